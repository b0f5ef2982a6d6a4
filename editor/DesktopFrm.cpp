#include "DesktopFrm.h"
#include "editor/DeskInspectorFrm.h"
#include "editor/ObjectPal.h"
#include "graphics/G32_Image.h"
#include "objects/CustomLayers.h"
#include "platform/ExceptionGuard.h"
#include "platform/OwnedWindows.h"
#include "platform/Paths.h"
#include <QAction>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

// ---------------------------------------------------------------- pure rules

namespace {

// Moves R into Area; a rectangle larger than the area keeps to its left or top edge.
QRect ClampInto(QRect R, const QRect& Area)
{
    R.moveLeft(std::max(Area.left(), std::min(R.left(), Area.left() + Area.width() - R.width())));
    R.moveTop(std::max(Area.top(), std::min(R.top(), Area.top() + Area.height() - R.height())));
    return R;
}

// The docked editor's column: the palette's bar, then the inspector and the picture. Its smallest
// size has the bar's rows at the column's smallest width, where a box takes the bar at one row:
// a window manager that keeps to it shows every button.
class TBarColumn : public QVBoxLayout {
public:
    using QVBoxLayout::QVBoxLayout;
    QSize minimumSize() const override
    {
        QSize m = QVBoxLayout::minimumSize();
        QLayoutItem* bar = itemAt(0);
        if (bar && !bar->isEmpty() && bar->hasHeightForWidth())
            m.rheight() += std::max(0, bar->heightForWidth(m.width()) - bar->minimumSize().height());
        return m;
    }
};

} // namespace

TEditorPlacement EditorPlacement(const QRect& Screen, const QSize& InspectorFrame, QSize EditorFrame,
                                 const QSize& PaletteFrame, const std::function<int(int)>& EditorHeightForWidth)
{
    // Narrower, its objects could hardly be told apart: the inspector then lies over part of it.
    constexpr int kSmallestEditorWidth = 240;
    const auto heightFor = [&](int width) {
        return EditorHeightForWidth ? EditorHeightForWidth(width)
                                    : int(qint64(width) * EditorFrame.height() / std::max(1, EditorFrame.width()));
    };
    // Where the screen has no room for the editor beside the inspector and under the palette, the
    // editor is made smaller, its picture in its proportion, so that no tool covers the picture.
    const int roomWidth = Screen.width() - InspectorFrame.width(), roomHeight = Screen.height() - PaletteFrame.height();
    if (EditorFrame.width() > roomWidth || EditorFrame.height() > roomHeight) {
        int width = std::max(std::min(EditorFrame.width(), roomWidth), kSmallestEditorWidth);
        while (width > kSmallestEditorWidth && heightFor(width) > roomHeight)
            --width;
        EditorFrame = QSize(width, heightFor(width));
    }
    TEditorPlacement p;
    // The pair as high as the higher of the two: a small editor beside the inspector.
    const int pairWidth = InspectorFrame.width() + EditorFrame.width();
    const int pairHeight = std::max(EditorFrame.height(), InspectorFrame.height());
    QRect pair(Screen.left() + (Screen.width() - pairWidth) / 2, Screen.top() + (Screen.height() - pairHeight) / 2,
               pairWidth, pairHeight);
    // Room for the palette above; the editor's own frame on screen comes first.
    pair.moveTop(std::max(pair.top(), Screen.top() + PaletteFrame.height()));
    pair = ClampInto(pair, Screen);
    p.Inspector = ClampInto(QRect(pair.topLeft(), InspectorFrame), Screen);
    p.Editor = ClampInto(QRect(QPoint(pair.left() + InspectorFrame.width(), pair.top()), EditorFrame), Screen);
    p.Palette = ClampInto(QRect(QPoint(pair.left() + (pairWidth - PaletteFrame.width()) / 2, pair.top() - PaletteFrame.height()),
                                PaletteFrame),
                          Screen);
    return p;
}

TToolPlacement ToolPlacementFor(const QString& PlatformName)
{
    // A Wayland client cannot place its windows: the compositor centres them over each other.
    return PlatformName.startsWith("wayland") ? tpDocked : tpWindows;
}

int ProportionalHeight(int Width, TSize Screen)
{
    return Screen.cx > 0 ? int(std::trunc(double(Width) * Screen.cy / Screen.cx)) : Width;
}

QRect PictureRect(const QRect& Area, TSize Screen)
{
    int w = Area.width(), h = ProportionalHeight(w, Screen);
    if (h > Area.height() && Screen.cy > 0) {
        h = Area.height();
        w = int(std::trunc(double(h) * Screen.cx / Screen.cy));
    }
    return QRect(Area.left() + (Area.width() - w) / 2, Area.top() + (Area.height() - h) / 2, w, h);
}

TFloatRect CtrlResize(const TFloatRect& OldLocation, const TFloatRect& NewLocation, TRubberbandDragState DragState,
                      TShiftState Shift)
{
    if (DragState == rdMove || DragState == rdNone || (Shift & ssCtrl) == 0)
        return NewLocation;
    const float cx = (OldLocation.Left + OldLocation.Right) / 2, cy = (OldLocation.Top + OldLocation.Bottom) / 2;
    float hw = (OldLocation.Right - OldLocation.Left) / 2, hh = (OldLocation.Bottom - OldLocation.Top) / 2;
    const TRubberbandDragState s = DragState;
    if (s == rdSizeL || s == rdSizeLT || s == rdSizeLB)
        hw = cx - NewLocation.Left;
    if (s == rdSizeR || s == rdSizeRT || s == rdSizeRB)
        hw = NewLocation.Right - cx;
    if (s == rdSizeT || s == rdSizeLT || s == rdSizeRT)
        hh = cy - NewLocation.Top;
    if (s == rdSizeB || s == rdSizeLB || s == rdSizeRB)
        hh = NewLocation.Bottom - cy;
    hw = std::max(hw, 2.0f);
    hh = std::max(hh, 2.0f);
    return FloatRect(cx - hw, cy - hh, cx + hw, cy + hh);
}

TOrderEnabling OrderEnabling(int Index, int Count)
{
    return TOrderEnabling{Index != Count - 2, Index != 0};
}

// ---------------------------------------------------------------- the window

TDesktopForm::TDesktopForm(QWidget* Owner, IDesktopEditorHost& Host, IFileDialogs& Dialogs, TToolPlacement Tools)
    : QDialog(Owner), fHost(Host), fScreen(ScreenPixels())
{
    setWindowTitle("Customize wallpaper overlays");
    setObjectName("DesktopForm");
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    fDocked = (Tools == tpPlatform ? ToolPlacementFor(QGuiApplication::platformName()) : Tools) == tpDocked;
    // The picture keeps the screen's proportion inside whatever the window is given.
    fPictureArea = new QWidget(this);
    fPictureArea->setAutoFillBackground(true);
    QPalette dark = fPictureArea->palette();
    dark.setColor(QPalette::Window, Qt::black);
    fPictureArea->setPalette(dark);
    fPictureArea->installEventFilter(this);
    imgvwDesktop = new TImage32(fPictureArea);
    imgvwDesktop->setObjectName("imgvwDesktop");
    imgvwDesktop->SetColor(0x000000);
    imgvwDesktop->installEventFilter(this);

    auto action = [this](const char* caption, const char* name, void (TDesktopForm::*execute)()) {
        auto* a = new QAction(caption, this);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, [this, execute] { (this->*execute)(); });
        return a;
    };
    actnBringToFront = action("Bring to &Front", "actnBringToFront", &TDesktopForm::actnBringToFrontExecute);
    actnSendToBack = action("Send to &Back", "actnSendToBack", &TDesktopForm::actnSendToBackExecute);
    actnSendBackOne = action("Send Back &One", "actnSendBackOne", &TDesktopForm::actnSendBackOneExecute);
    actnBringForwardOne = action("Bring For&ward One", "actnBringForwardOne", &TDesktopForm::actnBringForwardOneExecute);
    actnMaximizeObject = action("&Maximize Object", "actnMaximizeObject", &TDesktopForm::actnMaximizeObjectExecute);
    actnOriginalSizeObj = action("Restore Original &Size", "actnOriginalSizeObj", &TDesktopForm::actnOriginalSizeObjExecute);
    actnShowDeskInspector = new QAction("Show &Desk Inspector", this);
    actnShowObjectPalette = new QAction("Show Object &Palette", this);
    actnUpdateWallpaper = action("&Update Wallpaper", "actnUpdateWallpaper", &TDesktopForm::actnUpdateWallpaperExecute);

    fObjectPalette = new TObjectPalForm(this, Dialogs);
    fObjectPalette->OnAddObject = [this](QObject* s, std::unique_ptr<TBaseObjectSettings> o) {
        ObjectPalAddObject(s, std::move(o));
    };
    fObjectPalette->OnDeleteObject = [this](QObject* s, TBaseObjectSettings* o) { ObjectPalDeleteObject(s, o); };
    fObjectPalette->SetUpdateWallpaperAction(actnUpdateWallpaper);
    fInspector = new TDeskInspectorForm(this, fObjectPalette);
    fInspector->OnObjectSelected = [this](TObject*) { InspectorObjectSelected(); };
    fInspector->SelectBitmapFile = [this](QWidget* Owner, TBaseObjectSettings& Settings, const QString& PropName) {
        return fHost.SelectBitmapFile(Owner, Settings, PropName);
    };
    connect(actnShowDeskInspector, &QAction::triggered, this, [this] {
        fInspector->show();
        fInspector->raise();
    });
    connect(actnShowObjectPalette, &QAction::triggered, this, [this] {
        fObjectPalette->show();
        fObjectPalette->raise();
    });

    popImage = new QMenu(this);
    popImage->addAction(fObjectPalette->actnAddCalendar);
    popImage->addAction(fObjectPalette->actnAddText);
    popImage->addAction(fObjectPalette->actnAddBitmapObj);
    popImage->addAction(fObjectPalette->actnLoadObject);
    popImage->addAction(fObjectPalette->actnSaveObject);
    popImage->addAction(fObjectPalette->actnDeleteCurrent);
    QAction* mnuDash = popImage->addSeparator();
    mnuDash->setObjectName("mnuDash");
    popImage->addActions({actnBringToFront, actnSendToBack, actnSendBackOne, actnBringForwardOne, actnMaximizeObject,
                          actnOriginalSizeObj});
    popImage->addSeparator();
    popImage->addActions({actnShowDeskInspector, actnShowObjectPalette, actnUpdateWallpaper});
    popImage->addSeparator();
    popImage->addAction("&Close", this, [this] { close(); });
    imgvwDesktop->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(imgvwDesktop, &QWidget::customContextMenuRequested, this, [this, mnuDash](const QPoint& p) {
        mnuDash->setVisible(fSelectedLayer != nullptr);
        UpdateActions(); // a picture may have loaded since the selection
        popImage->popup(imgvwDesktop->mapToGlobal(p));
    });

    // Any button on an empty spot deselects.
    imgvwDesktop->OnMouseDown = [this](TCustomImage32*, TMouseButton, TShiftState, int, int, TCustomLayer* layer) {
        if (!layer)
            SelectLayer(nullptr);
    };
    imgvwDesktop->OnDblClick = [this](TObject*) { imgvwDesktopDblClick(); };

    BuildLayout();
    if (!fDocked) {
        PlaceWindows();
        fObjectPalette->installEventFilter(this);
        fFrameWatch = new TFrameWatch(
            [this](QWindow* framed) {
                for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(fInspector),
                                   static_cast<QWidget*>(fObjectPalette)})
                    if (w->windowHandle() == framed)
                        PlaceAgainIfFramedOtherwise(w, false);
            },
            this);
    }
    UpdateActions();

    // A session that ends asks first for what its programs hold; the editor stays open.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, [this] {
            if (fShowing)
                guarded([this] { SaveObjects(); });
        });
}

TDesktopForm::~TDesktopForm()
{
    EndEditing();
    fInspector->OnObjectSelected = nullptr;
    fObjectPalette->OnAddObject = nullptr;
    fObjectPalette->OnDeleteObject = nullptr;
    // The layers go before the windows that list their settings.
    fSelectedLayer = nullptr;
    fRubberBand = nullptr;
    imgvwDesktop->Layers()->Clear();
}

void TDesktopForm::BuildLayout()
{
    if (!fDocked) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(fPictureArea);
        resize(640, ProportionalHeight(640, fScreen));
        return;
    }
    // The palette's buttons as a bar across the top, the inspector as a panel at the picture's
    // left: the bar has the whole width for its rows, so that a narrow window keeps every button.
    const int inspectorWidth = fInspector->sizeHint().width();
    fInspector->setWindowFlags(Qt::Widget);
    fObjectPalette->setWindowFlags(Qt::Widget);
    // Hidden until each showing shows them, as the windows are: the editor's own showing would
    // show them first, and the inspector's showing would then put the palette away.
    fInspector->hide();
    fObjectPalette->hide();
    auto* column = new TBarColumn(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(fObjectPalette);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(fInspector);
    row->addWidget(fPictureArea, 1);
    column->addLayout(row, 1);
    const QSize bar = fObjectPalette->sizeHint();
    constexpr int pictureWidth = 640;
    // No larger than the screen: the compositor shows a floating window at the size it asks for.
    const QSize want(std::max(inspectorWidth + pictureWidth, bar.width()),
                     bar.height() + ProportionalHeight(pictureWidth, fScreen));
    const QScreen* s = screen();
    resize(s ? want.boundedTo(s->availableGeometry().size()) : want);
}

QMargins TDesktopForm::FrameMargins(QWidget* Window) const
{
    const QWindow* w = Window->windowHandle();
    QMargins said;
    if (SaidFrameExtents(w, said))
        return said;
    // A tool not framed yet gets the frame the window manager gave its owner.
    if (Window != this)
        return FrameMargins(const_cast<TDesktopForm*>(this));
    return FrameOf(w);
}

void TDesktopForm::PlaceWindows()
{
    const QScreen* s = screen();
    const QRect area = s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
    // Each frame read once: the window manager may say one while this runs.
    QWidget* const windows[] = {this, fInspector, fObjectPalette};
    QMargins margins[3];
    QSize frames[3];
    for (int i = 0; i < 3; ++i)
        margins[i] = FrameMargins(windows[i]);
    // Its buttons in rows where the screen is narrower than their row, every row shown.
    fObjectPalette->FitWindowTo(area.width() - margins[2].left() - margins[2].right());
    for (int i = 0; i < 3; ++i)
        frames[i] = windows[i]->size().grownBy(margins[i]);
    // The editor's window is its picture, in the screen's proportion.
    const QMargins& own = margins[0];
    const TEditorPlacement p = EditorPlacement(area, frames[1], frames[0], frames[2], [&](int frameWidth) {
        return ProportionalHeight(frameWidth - own.left() - own.right(), fScreen) + own.top() + own.bottom();
    });
    // Only a small screen sizes the editor: to what leaves its picture in sight beside the tools.
    if (p.Editor.size() != frames[0])
        resize(size() + p.Editor.size() - frames[0]);
    // Each window's own area inside the frame the window manager says it gives: moved by its
    // frame, Qt would go by a frame of its own guessing, which is none at all under kwin.
    const QRect placed[] = {p.Editor, p.Inspector, p.Palette};
    for (int i = 0; i < 3; ++i) {
        const QPoint client = placed[i].topLeft() + QPoint(margins[i].left(), margins[i].top());
        windows[i]->setGeometry(QRect(client, windows[i]->size()));
        fPlacedMargins[windows[i]] = margins[i];
        fPlacedSizes[windows[i]] = windows[i]->size();
    }
}

void TDesktopForm::PlaceAgainIfFramedOtherwise(QWidget* Window, bool FirstExposure)
{
    // A maximised editor keeps its place; a frame said between showings is read at the next one.
    if (!fShowing || fToolsPending ||
        (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        return;
    // The palette's size is the window manager's alone; the inspector's is the user's once shown.
    const bool sizeCounts = FirstExposure || Window == fObjectPalette;
    if (FrameMargins(Window) != fPlacedMargins.value(Window) ||
        (sizeCounts && Window->size() != fPlacedSizes.value(Window)))
        PlaceWindows();
}

void TDesktopForm::ShowTools()
{
    // A tool mapped before its owner is managed is left to stack on its own by the window manager.
    const QWindow* own = windowHandle();
    if (!fDocked && !(own && own->isExposed())) {
        fToolsPending = true;
        return;
    }
    fToolsPending = false;
    if (!fDocked) {
        KeepOwnedWindowsAbove(windowHandle());
        fFramed.clear();
        for (QWidget* tool : {static_cast<QWidget*>(fInspector), static_cast<QWidget*>(fObjectPalette)}) {
            // Made once the editor's own window is, which owns it.
            tool->winId();
            QWindow* w = tool->windowHandle();
            if (fFrameWatch->Watch(w)) {
                KeepOffTaskbar(w);
                w->installEventFilter(this);
            }
        }
        PlaceWindows();
    }
    fInspector->show();
    fObjectPalette->show();
    // Panels shown while the editor itself is being shown are not laid out by that showing.
    if (fDocked) {
        layout()->invalidate();
        layout()->activate();
    }
}

bool TDesktopForm::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Event->type() == QEvent::Resize && Watched == fPictureArea) {
        // The window's size is the window manager's: the picture takes the screen's proportion
        // inside whatever room is left to it.
        imgvwDesktop->setGeometry(PictureRect(fPictureArea->rect(), fScreen));
    } else if (Event->type() == QEvent::Resize && Watched == imgvwDesktop) {
        PictureResized();
    } else if (Event->type() == QEvent::Expose && !fDocked) {
        auto* window = qobject_cast<QWindow*>(Watched);
        if (window && window->isExposed()) {
            if (window == windowHandle() && fToolsPending) {
                ShowTools();
            } else {
                // A tool framed otherwise than the placement took it to be is placed again.
                for (QWidget* tool : {static_cast<QWidget*>(fInspector), static_cast<QWidget*>(fObjectPalette)})
                    if (window == tool->windowHandle()) {
                        const bool first = !fFramed.contains(tool);
                        fFramed.insert(tool);
                        PlaceAgainIfFramedOtherwise(tool, first);
                    }
            }
        }
    } else if (Event->type() == QEvent::Resize && !fDocked && Watched == fObjectPalette) {
        // kwin gives the palette a taller window than it asks for once it is shown.
        PlaceAgainIfFramedOtherwise(fObjectPalette, false);
    }
    return QDialog::eventFilter(Watched, Event);
}

void TDesktopForm::RegisterLayer(TObjectLayer* Layer)
{
    Layer->SetMouseEvents(true);
    Layer->OnMouseDown = [this](TCustomLayer* sender, TMouseButton, TShiftState, int, int) { SelectLayer(sender); };
    fInspector->AddDeskItem(Layer->Settings());
}

void TDesktopForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A window the window system shows again (after minimizing) keeps what the user did in it.
    if (event->spontaneous())
        return;
    if (QWindow* w = windowHandle()) {
        w->installEventFilter(this);
        // The tools are placed again whenever the editor's frame turns out otherwise.
        if (fFrameWatch)
            fFrameWatch->Watch(w);
    }
    // No exception may cross the event loop: a damaged objects file goes to the error window.
    guarded([this] { FormShow(); });
    // Closed once the error is said and the window's own loop runs: a close while the error
    // window's loop ran, before that loop began, would leave it waiting for ever.
    if (fCloseUnread) {
        fCloseUnread = false;
        QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
    }
}

void TDesktopForm::FormShow()
{
    if (!WallpaperFile.isEmpty() && QFileInfo(WallpaperFile).isFile()) {
        // Composed apart: a picture that turns out damaged leaves the one shown.
        TBitmap32 composed;
        composed.SetSize(fScreen.cx, fScreen.cy);
        fHost.DrawWallpaperPicture(WallpaperFile, composed);
        fWallpaper.TakePixels(composed);
        PictureResized();
    }
    ShowTools();
    fInspector->ClearDeskItems();
    fSelectedLayer = nullptr;
    fRubberBand = nullptr;
    // Layers read before a damaged record still get the mouse and a list entry.
    auto registerAll = [this] {
        TLayerCollection& layers = *imgvwDesktop->Layers();
        for (int i = 0; i < layers.Count(); ++i)
            if (auto* layer = dynamic_cast<TObjectLayer*>(layers.Items(i)))
                RegisterLayer(layer);
    };
    fShowing = true;
    fKeepFileAsItIs = false;
    try {
        LoadObjectLayers(*imgvwDesktop);
    } catch (const EObjectsNotReadable& e) {
        // Nothing is wrong with the bytes, so nothing moves, and the editor does not open on
        // an empty set it would save over them.
        fKeepFileAsItIs = true;
        fCloseUnread = true;
        throw EObjectsNotReadable(e.message() + "\n\nThe file is left as it is, and the editor does not open on "
                                                "objects it could not read.");
    } catch (const Exception& e) {
        registerAll();
        UpdateActions();
        // Closing saves the objects read, fewer than the file holds: its bytes go aside first.
        const QString file = ObjectsFileName();
        if (!QFileInfo::exists(file))
            throw;
        QString kept;
        try {
            kept = KeepDamagedFile(file);
        } catch (const Exception& keep) {
            fKeepFileAsItIs = true;
            throw EReadError(e.message() + "\n\n" + keep.message() +
                             "\nThe file is left as it is: the editor will not save over it.");
        }
        throw EReadError(e.message() + "\n\n" +
                         Format("Its bytes are kept unchanged as %s. The objects read before the damage are shown "
                                "and are saved in its place when the editor closes.",
                                qUtf8Printable(kept)));
    }
    registerAll();
    UpdateActions();
}

void TDesktopForm::SaveObjects()
{
    if (!fKeepFileAsItIs)
        SaveObjectLayers(*imgvwDesktop);
}

void TDesktopForm::EndEditing()
{
    if (!fShowing)
        return;
    fShowing = false;
    fToolsPending = false;
    guarded([this] { SaveObjects(); });
    fInspector->hide();
    fObjectPalette->hide();
}

void TDesktopForm::LayoutObjects()
{
    const float W = float(imgvwDesktop->width()), H = float(imgvwDesktop->height());
    TLayerCollection& layers = *imgvwDesktop->Layers();
    for (int i = 0; i < layers.Count(); ++i)
        if (auto* layer = dynamic_cast<TObjectLayer*>(layers.Items(i))) {
            const TBaseObjectSettings& s = *layer->Settings();
            layer->SetLocation(FloatRect(float(W * s.Left), float(H * s.Top), float(W * s.Left + W * s.WidthRatio),
                                         float(H * s.Top + H * s.HeightRatio)));
        }
    if (fRubberBand && fRubberBand->ChildLayer())
        fRubberBand->SetLocation(fRubberBand->ChildLayer()->Location());
}

void TDesktopForm::PictureResized()
{
    // The wallpaper as composed, scaled: each object's fractions mean the same spot of it here
    // as on the desktop.
    ShowScaled(fWallpaper, *imgvwDesktop);
    LayoutObjects();
}

void TDesktopForm::SelectLayer(TCustomLayer* Layer)
{
    if (Layer == fSelectedLayer)
        return;
    auto* objectLayer = dynamic_cast<TObjectLayer*>(Layer);
    // Checked first, so that a refused layer leaves the selection as it was.
    if (Layer && !objectLayer)
        throw Exception("Only TObjectLayer's are currently supported (programming error)");
    if (fRubberBand) {
        if (auto* old = dynamic_cast<TAutoResizingLayer*>(fRubberBand->ChildLayer()))
            old->RubberBand = nullptr;
        fRubberBand->SetChildLayer(nullptr);
        fRubberBand->SetLayerOptions(loNoUpdate);
        imgvwDesktop->Changed();
    }
    fSelectedLayer = objectLayer;
    if (objectLayer) {
        if (!fRubberBand) {
            fRubberBand = new TRubberbandLayer(imgvwDesktop->Layers());
            fRubberBand->MinWidth = 1.0f;
            fRubberBand->MinHeight = 1.0f;
            fRubberBand->OnResizing = [this](TRubberbandLayer*, const TFloatRect& o, TFloatRect& n,
                                             TRubberbandDragState d, TShiftState s) { RubberBandResizing(o, n, d, s); };
        } else {
            fRubberBand->BringToFront();
        }
        fRubberBand->SetChildLayer(objectLayer);
        if (auto* autoLayer = dynamic_cast<TAutoResizingLayer*>(objectLayer))
            autoLayer->RubberBand = fRubberBand;
        fRubberBand->SetLayerOptions(loVisible | loMouseEvents | loNoUpdate);
        imgvwDesktop->Changed();
        fInspector->SetCurrentObject(objectLayer->Settings());
    } else {
        fInspector->SetCurrentObject(nullptr);
    }
    fObjectPalette->SetCurrentObject(fInspector->CurrentObject());
    UpdateActions();
}

void TDesktopForm::UpdateActions()
{
    const bool selected = fSelectedLayer != nullptr;
    const TOrderEnabling e = selected ? OrderEnabling(fSelectedLayer->Index(), imgvwDesktop->Layers()->Count())
                                      : TOrderEnabling{false, false};
    for (QAction* a : {actnBringToFront, actnBringForwardOne}) {
        a->setVisible(selected);
        a->setEnabled(e.Front);
    }
    for (QAction* a : {actnSendToBack, actnSendBackOne}) {
        a->setVisible(selected);
        a->setEnabled(e.Back);
    }
    actnMaximizeObject->setEnabled(selected);
    // Without a picture there is no size to restore: the object would shrink to nothing.
    const auto* picture = dynamic_cast<TObjBitmapLayer*>(fSelectedLayer);
    actnOriginalSizeObj->setEnabled(picture && !picture->LoadedFileName().isEmpty());
}

void TDesktopForm::UpdateSettingsFromLocation(TObjectLayer* Layer, const TFloatRect& R)
{
    const double W = imgvwDesktop->width(), H = imgvwDesktop->height();
    if (!Layer || W <= 0 || H <= 0)
        return;
    TBaseObjectSettings& s = *Layer->Settings();
    s.Left = R.Left / W;
    s.Top = R.Top / H;
    s.WidthRatio = (R.Right - R.Left) / W;
    s.HeightRatio = (R.Bottom - R.Top) / H;
}

void TDesktopForm::RubberBandResizing(const TFloatRect& OldLocation, TFloatRect& NewLocation,
                                      TRubberbandDragState DragState, TShiftState Shift)
{
    NewLocation = CtrlResize(OldLocation, NewLocation, DragState, Shift);
    UpdateSettingsFromLocation(dynamic_cast<TObjectLayer*>(fRubberBand ? fRubberBand->ChildLayer() : nullptr),
                               NewLocation);
}

void TDesktopForm::SetIndex(int Index)
{
    if (!fSelectedLayer)
        return;
    fSelectedLayer->SetIndex(Index);
    UpdateActions();
}

void TDesktopForm::actnBringToFrontExecute()
{
    SetIndex(imgvwDesktop->Layers()->Count() - 2);
}

void TDesktopForm::actnSendToBackExecute()
{
    SetIndex(0);
}

void TDesktopForm::actnSendBackOneExecute()
{
    if (fSelectedLayer)
        SetIndex(fSelectedLayer->Index() - 1);
}

void TDesktopForm::actnBringForwardOneExecute()
{
    if (fSelectedLayer)
        SetIndex(fSelectedLayer->Index() + 1);
}

void TDesktopForm::actnMaximizeObjectExecute()
{
    if (!fSelectedLayer || !fRubberBand)
        return;
    fRubberBand->SetLocation(FloatRect(0, 0, float(imgvwDesktop->width() - 1), float(imgvwDesktop->height() - 1)));
    UpdateSettingsFromLocation(fSelectedLayer, fSelectedLayer->Location());
}

void TDesktopForm::actnOriginalSizeObjExecute()
{
    auto* picture = dynamic_cast<TObjBitmapLayer*>(fSelectedLayer);
    if (!picture || !fRubberBand || picture->LoadedFileName().isEmpty() || picture->Bitmap().Empty())
        return;
    // Its own pixel size on the desktop, which the canvas shows scaled like everything else.
    fRubberBand->SetLocation(PictureSizeOnImage(fRubberBand->Location(), picture->Bitmap().Width(),
                                                picture->Bitmap().Height(),
                                                TSize{imgvwDesktop->width(), imgvwDesktop->height()}));
    UpdateSettingsFromLocation(picture, picture->Location());
}

void TDesktopForm::AddObjectLayer(std::unique_ptr<TBaseObjectSettings> Settings)
{
    TObjectLayer* layer = CreateNewLayer(*imgvwDesktop, std::move(Settings));
    layer->SetMouseEvents(true);
    layer->OnMouseDown = [this](TCustomLayer* sender, TMouseButton, TShiftState, int, int) { SelectLayer(sender); };
    SelectLayer(layer);
}

void TDesktopForm::ObjectPalAddObject(QObject*, std::unique_ptr<TBaseObjectSettings> Settings)
{
    if (!Settings)
        return;
    fInspector->AddDeskItem(Settings.get());
    AddObjectLayer(std::move(Settings));
}

void TDesktopForm::ObjectPalDeleteObject(QObject*, TBaseObjectSettings* Settings)
{
    fInspector->RemoveDeskItem(Settings);
    TLayerCollection& layers = *imgvwDesktop->Layers();
    for (int i = 0; i < layers.Count(); ++i) {
        auto* layer = dynamic_cast<TObjectLayer*>(layers.Items(i));
        if (layer && layer->Settings() == Settings) {
            if (layer == fSelectedLayer)
                SelectLayer(nullptr);
            delete layer;
            break;
        }
    }
    SelectLayer(nullptr);
    UpdateActions();
}

void TDesktopForm::InspectorObjectSelected()
{
    TBaseObjectSettings* current = fInspector->CurrentObject();
    if (!current) {
        SelectLayer(nullptr);
        return;
    }
    TLayerCollection& layers = *imgvwDesktop->Layers();
    for (int i = 0; i < layers.Count(); ++i) {
        auto* layer = dynamic_cast<TObjectLayer*>(layers.Items(i));
        if (layer && layer->Settings() == current) {
            SelectLayer(layer);
            return;
        }
    }
}

void TDesktopForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete) {
        if (fSelectedLayer)
            ObjectPalDeleteObject(this, fSelectedLayer->Settings());
        return;
    }
    QDialog::keyPressEvent(event);
}

void TDesktopForm::imgvwDesktopDblClick()
{
    if (auto* picture = dynamic_cast<TObjBitmapLayer*>(fSelectedLayer))
        if (fHost.SelectBitmapFile(this, *picture->Settings(), "FileName"))
            fInspector->vstreeProps->Invalidate(); // its file row names the new picture
}

void TDesktopForm::actnUpdateWallpaperExecute()
{
    SaveObjects();
    // Without a picture of its own the editor re-applies the current image.
    if (!WallpaperFile.isEmpty() && QFileInfo(WallpaperFile).isFile())
        fHost.SetCurrentImage(WallpaperFile);
    fHost.ApplyCurrentImage();
}

void TDesktopForm::done(int Result)
{
    // The close box, Escape and the menu's Close come here.
    EndEditing();
    QDialog::done(Result);
}

int TDesktopForm::exec()
{
    const int result = QDialog::exec();
    // The program ending (a signal, the session) ends every event loop without closing the window.
    EndEditing();
    return result;
}
