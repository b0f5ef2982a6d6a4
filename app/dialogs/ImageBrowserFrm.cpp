/*
 * Shows a frameless, fixed-size window with a list of picture paths, a preview of the selected one
 * and a button that makes it the wallpaper. Two panels placed edge to edge carry all the controls,
 * and the window's mask is cut to their union. The constructor routes mouse events from the
 * panels, the title strips, the preview and the list to one event filter, which drags the window.
 * Selecting an item loads its picture: a still one is copied into the preview, while an animated
 * one stays loaded with a canvas that is redrawn on each change until the selection changes, the
 * window hides or it is destroyed.
 */
#include "ImageBrowserFrm.h"
#include "app/MainWin.h"
#include "graphics/G32.h"
#include "graphics/Pictures.h"
#include "platform/Controls.h"
#include "platform/ExceptionGuard.h"
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QVBoxLayout>

namespace {
constexpr int ClientWidth = 343;
constexpr int ClientHeight = 430;
// Splits the client area: the top panel spans 0 to 262 and the bottom panel 262 to 430, so the
// bottom panel is 168 pixels high.
constexpr int TopHeight = 262;

// A bold white caption on the application palette's dark colour, filling its own background, that
// stands as a panel's title bar.
QLabel* titleStrip(const QString& caption, QWidget* parent)
{
    auto* l = new QLabel(caption, parent);
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, QApplication::palette().color(QPalette::Dark)); // the button shadow colour
    p.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(p);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->setContentsMargins(6, 3, 6, 3);
    return l;
}

// Fills its background, so the panel paints everything inside its rectangle of the mask.
QWidget* panel(QWidget* parent, const char* name)
{
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    w->setAutoFillBackground(true);
    return w;
}
} // namespace

TImageBrowserForm::TImageBrowserForm(QWidget* owner)
    // A dialog is its owner's for the window manager (transient for it), so it stays above the
    // settings that open it; an ordinary window would be a stranger they may cover.
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName("ImageBrowserForm");
    setWindowTitle("Quorvantile Image Browser");
    // The panels are placed by setGeometry rather than by a layout, so a fixed size keeps them
    // covering the whole window.
    setFixedSize(ClientWidth, ClientHeight);

    pnlTop = panel(this, "pnlTop");
    pnlTop->setGeometry(0, 0, ClientWidth, TopHeight);
    auto* top = new QVBoxLayout(pnlTop);
    top->setContentsMargins(0, 0, 0, 6);
    pnl = titleStrip("Quorvantile Image Browser", pnlTop);
    pnl->setObjectName("pnl");
    top->addWidget(pnl);
    imgPreview = new QLabel(pnlTop);
    imgPreview->setObjectName("imgPreview");
    imgPreview->setFixedSize(PreviewWidth, PreviewHeight);
    imgPreview->setAlignment(Qt::AlignCenter);
    imgPreview->setWordWrap(true);
    imgPreview->setFrameShape(QFrame::StyledPanel);
    top->addWidget(imgPreview, 0, Qt::AlignHCenter);
    actnSetAsWallpaper = new QAction("Set Wallpaper", this);
    actnSetAsWallpaper->setObjectName("actnSetAsWallpaper");
    // Run through guarded, so an exception from setting the wallpaper is handled there instead of
    // leaving the slot.
    connect(actnSetAsWallpaper, &QAction::triggered, this, [this] { guarded([this] { actnSetAsWallpaperExecute(); }); });
    btnSetAsWallpaper = new QPushButton(actnSetAsWallpaper->text(), pnlTop);
    btnSetAsWallpaper->setObjectName("btnSetAsWallpaper");
    connect(btnSetAsWallpaper, &QPushButton::clicked, actnSetAsWallpaper, &QAction::trigger);
    // The button follows the action's enabled state, which actnSetAsWallpaperUpdate sets from the
    // selection.
    connect(actnSetAsWallpaper, &QAction::changed, this,
            [this] { btnSetAsWallpaper->setEnabled(actnSetAsWallpaper->isEnabled()); });
    btnClose = new QPushButton("Close Browser", pnlTop);
    btnClose->setObjectName("btnClose");
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(6, 0, 6, 0);
    buttons->addWidget(btnSetAsWallpaper);
    buttons->addStretch();
    buttons->addWidget(btnClose);
    top->addLayout(buttons);

    pnlBottom = panel(this, "pnlBottom");
    // Right under the top panel: a gap between them would let the desktop show through the shape.
    pnlBottom->setGeometry(0, TopHeight, ClientWidth, ClientHeight - TopHeight);
    auto* bottom = new QVBoxLayout(pnlBottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);
    bottom->addWidget(titleStrip("Images in Current Theme", pnlBottom));
    lstvwImages = new QListWidget(pnlBottom);
    lstvwImages->setObjectName("lstvwImages");
    lstvwImages->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(lstvwImages, &QListWidget::itemSelectionChanged, this, [this] {
        lstvwImagesSelectItem();
        actnSetAsWallpaperUpdate();
    });
    bottom->addWidget(lstvwImages);

    // Every part of the window drags it.
    for (QWidget* w : {static_cast<QWidget*>(pnlTop), pnlBottom, static_cast<QWidget*>(pnl), static_cast<QWidget*>(imgPreview),
                       lstvwImages->viewport()})
        w->installEventFilter(this);
    // Finds the bottom panel's title strip, so it drags the window too.
    for (QLabel* strip : pnlBottom->findChildren<QLabel*>())
        strip->installEventFilter(this);

    // Runs last, since Reshape reads the geometry of both panels.
    FormCreate();
}

void TImageBrowserForm::FormCreate()
{
    Reshape();
    actnSetAsWallpaperUpdate();
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

void TImageBrowserForm::Reshape()
{
    // With the fixed sizes, the union is (0,0,343,262) plus (0,262,343,168): the whole 343×430
    // area.
    setMask(QRegion(pnlTop->geometry()) | QRegion(pnlBottom->geometry()));
}

void TImageBrowserForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    Reshape();
}

bool TImageBrowserForm::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
            // The press point's offset from the frame's corner: a press at global (500,300) on a
            // window at (400,200) gives (100,100), and each later move puts the corner at the
            // cursor less that offset.
            fDragOrigin = e->globalPosition().toPoint() - frameGeometry().topLeft();
            fDragging = true;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (fDragging && (e->buttons() & Qt::LeftButton)) {
            const QPoint target = e->globalPosition().toPoint() - fDragOrigin;
            // An unchanged position skips the move and the new mask.
            if (target != frameGeometry().topLeft()) {
                move(target);
                Reshape();
            }
            // A drag on the list moves the window instead of extending the selection.
            if (watched == lstvwImages->viewport())
                return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        fDragging = false;
        break;
    default:
        break;
    }
    // Events not consumed reach the watched widget as usual, so a click on the list still selects
    // an item.
    return QDialog::eventFilter(watched, event);
}

TImageBrowserForm::~TImageBrowserForm()
{
    StopAnimation();
}

void TImageBrowserForm::hideEvent(QHideEvent* event)
{
    // A closed window plays nothing.
    StopAnimation();
    QDialog::hideEvent(event);
}

// Dropping the picture ends its change callbacks, which refer to this window, and the canvas goes
// with it.
void TImageBrowserForm::StopAnimation()
{
    fAnimation.reset();
    fAnimationCanvas.reset();
}

// Returns a copy of a still picture. An empty picture, or one that has no graphic, gives a null
// image. An animated picture also gives a null image, once it is set up and its first frame shown.
// Load errors reach the caller.
QImage TImageBrowserForm::LoadPreviewPicture(const QString& path)
{
    auto picture = std::make_unique<TPicture>();
    picture->LoadFromFile(path);
    TGraphic* graphic = picture->Graphic();
    if (!graphic || graphic->Empty())
        return QImage();
    if (!graphic->Animated()) {
        TBitmap32 bitmap;
        // When the graphic cannot hand over its pixels, the picture is assigned to the bitmap
        // instead.
        if (!graphic->MovePixelsTo(bitmap))
            bitmap.Assign(*picture);
        if (bitmap.Empty() || !bitmap.Handle())
            return QImage();
        return bitmap.Handle()->copy();
    }
    // Played into a canvas of the preview's size: each change of the picture is a new frame.
    fStretched = graphic->Width() > PreviewWidth || graphic->Height() > PreviewHeight;
    fAnimationCanvas = std::make_unique<TBitmap32>();
    // A graphic larger than the preview in either direction gets a canvas of the preview's size,
    // into which Draw stretches it; a smaller one gets a canvas of its own size.
    fAnimationCanvas->SetSize(fStretched ? PreviewWidth : graphic->Width(), fStretched ? PreviewHeight : graphic->Height());
    const QColor back = imgPreview->palette().color(QPalette::Window);
    // The preview's background colour shows wherever the frames leave the canvas uncovered.
    fAnimationCanvas->Clear(Color32(back.red(), back.green(), back.blue()));
    // The window takes ownership before OnChange is hooked, so the picture lives as long as its
    // callback can fire; graphic still points into it.
    fAnimation = std::move(picture);
    graphic->OnChange = [this](TObject*) { ShowAnimationFrame(); };
    ShowAnimationFrame();
    return QImage();
}

void TImageBrowserForm::ShowAnimationFrame()
{
    if (!fAnimation || !fAnimationCanvas)
        return;
    fAnimation->Graphic()->Draw(*fAnimationCanvas, Rect(0, 0, fAnimationCanvas->Width(), fAnimationCanvas->Height()));
    if (const QImage* frame = fAnimationCanvas->Handle())
        imgPreview->setPixmap(QPixmap::fromImage(*frame));
}

void TImageBrowserForm::lstvwImagesSelectItem()
{
    // The previous animation stops first, so its callback cannot paint over the new preview.
    StopAnimation();
    fStretched = false;
    fPreviewError.clear();
    imgPreview->clear();
    const QList<QListWidgetItem*> selected = lstvwImages->selectedItems();
    if (selected.isEmpty())
        return;
    QImage picture;
    try {
        picture = LoadPreviewPicture(selected.first()->text());
    } catch (const Exception& e) {
        // An error after the animation was set up, such as in drawing its first frame, leaves none
        // running.
        StopAnimation();
        fPreviewError = e.message();
        imgPreview->setText(QString("This picture cannot be shown:\n%1").arg(e.message()));
        return;
    }
    // A null image means there is nothing to show, or that an animation is already drawing itself.
    if (picture.isNull())
        return;
    // Larger pictures are squeezed into the preview without keeping their shape, smaller ones shown as they are.
    fStretched = picture.width() > PreviewWidth || picture.height() > PreviewHeight;
    // A picture too wide but short still becomes exactly PreviewWidth by PreviewHeight, distorted.
    if (fStretched)
        picture = picture.scaled(PreviewWidth, PreviewHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    imgPreview->setPixmap(QPixmap::fromImage(picture));
}

void TImageBrowserForm::actnSetAsWallpaperUpdate()
{
    actnSetAsWallpaper->setEnabled(!lstvwImages->selectedItems().isEmpty());
}

void TImageBrowserForm::actnSetAsWallpaperExecute()
{
    const QList<QListWidgetItem*> selected = lstvwImages->selectedItems();
    // Nothing to apply without a selection or a main window.
    if (selected.isEmpty() || !MainWindow)
        return;
    const TScreenCursorScope hourglass(crHourGlass);
    // A picture that fails leaves the current one as it was: the desktop still shows that.
    MainWindow->ApplyImage(selected.first()->text());
}
