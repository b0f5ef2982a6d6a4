#include "HelpFrm.h"
#include "app/MainWin.h"
#include "platform/Paths.h"
#include "platform/OwnedWindows.h"
#include "platform/Registry.h"
#include "platform/ShellOpen.h"
#include "platform/WindowTiling.h"
#include <QEvent>
#include <QWindowStateChangeEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <functional>

namespace {
constexpr const char* HelpFile = "help/quorv_help.html";

// A stored value of the wrong type is left out like an absent one: a help window is no
// reason to stop with an error.
bool readInt(const TRegistry& reg, const char* name, int& value)
{
    if (!reg.ValueExists(name))
        return false;
    try {
        value = reg.ReadInteger(name);
        return true;
    } catch (const Exception&) {
        return false;
    }
}
// The placement is a convenience: a store that cannot be written is reported by the program's next save.
void flush(TRegistry& reg)
{
    try {
        reg.Flush();
    } catch (const Exception&) {
    }
}
} // namespace

THelpForm::THelpForm(QWidget* owner)
    : QDialog(owner)
{
    setObjectName("HelpForm");
    setWindowTitle("Quorvantile Help");
    // A dialog, so that it is its owner's window: transient for the settings, the window manager
    // keeps it above them instead of opening it behind the modal settings.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    resize(800, 554);
    FormCreate();
    PlaceWindow();
}

THelpForm::~THelpForm()
{
    if (isVisible())
        fTiled = IsTiledByWindowManager(this);
    SavePlacement();
}

void THelpForm::done(int result)
{
    if (isVisible())
        fTiled = IsTiledByWindowManager(this);
    QDialog::done(result);
}

void THelpForm::FormCreate()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Browser = new QTextBrowser(this);
    Browser->setObjectName("Browser");
    // Links leave the help file through the desktop's own programs.
    Browser->setOpenLinks(false);
    connect(Browser, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (url.isRelative() || (url.isLocalFile() && url.fileName().endsWith(".html")))
            Browser->setSource(Browser->source().resolved(url));
        else
            ShellOpen(url);
    });
    layout->addWidget(Browser);
    const QString path = ProgramFile(HelpFile);
    if (QFileInfo(path).isFile())
        Browser->setSource(QUrl::fromLocalFile(path));
    else
        Browser->setPlainText(QString("The help file %1 is missing: reinstalling Quorvantile puts it back.").arg(path));
}

void THelpForm::PlaceWindow()
{
    // Until the window manager frames Help, the frame it gave the owner stands in for Help's.
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    const QMargins frame = owner && owner->isVisible() ? FrameOf(owner->windowHandle()) : QMargins();
    const QRect area = AvailableArea();
    const QSize framed = size().grownBy(frame);
    int left = area.left() + int(area.width() / 2.0 - framed.width() / 2.0);
    int top = area.top() + int(area.height() / 2.0 - framed.height() / 2.0);
    int w = width(), h = height();
    bool maximized = false;
    TRegistry reg;
    if (reg.OpenKey(TRegistry::RootKey, false)) {
        readInt(reg, "Help top", top);
        readInt(reg, "Help left", left);
        readInt(reg, "Help Width", w);
        readInt(reg, "Help Height", h);
        if (reg.ValueExists("Help Maximized")) {
            try {
                maximized = reg.ReadBool("Help Maximized");
            } catch (const Exception&) {
            }
        }
    }
    // Moved by its frame: the window manager puts the frame there.
    const QRect fitted = FitInto(QRect(QPoint(left, top), QSize(std::max(w, 200), std::max(h, 150)).grownBy(frame)), area);
    resize(fitted.size().shrunkBy(frame));
    move(fitted.topLeft());
    fPlacedFrame = frame;
    fNormalBounds = QRect(pos(), size());
    if (maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
}

QRect THelpForm::AvailableArea() const
{
    const QScreen* s = screen();
    return s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
}

void THelpForm::FramedAgain()
{
    const QMargins said = FrameOf(windowHandle());
    if (said == fPlacedFrame || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        return;
    // Placed by its own area inside the frame said: Qt would go by a frame of its own guessing,
    // which is none at all under kwin.
    setGeometry(FitInto(geometry().marginsAdded(said), AvailableArea()).marginsRemoved(said));
    fPlacedFrame = said;
}

void THelpForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The frame the window manager gives may take Help past the screen's free area: it goes back in.
    if (!fFrameWatch && windowHandle()) {
        fFrameWatch = new TFrameWatch([this](QWindow*) { FramedAgain(); }, this);
        fFrameWatch->Watch(windowHandle());
    }
}

void THelpForm::WriteBounds(TRegistry& reg, const QRect& b)
{
    reg.WriteInteger("Help top", b.top());
    reg.WriteInteger("Help left", b.left());
    reg.WriteInteger("Help Width", b.width());
    reg.WriteInteger("Help Height", b.height());
}

void THelpForm::SavePlacement()
{
    TRegistry reg;
    if (!reg.OpenKey(TRegistry::RootKey, true))
        return;
    if (isMaximized()) {
        reg.WriteBool("Help Maximized", true);
    } else if (!fTiled) {
        WriteBounds(reg, fNormalBounds);
        reg.WriteBool("Help Maximized", false);
    }
    flush(reg);
}

void THelpForm::NoteNormalBounds()
{
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)))
        fNormalBounds = QRect(pos(), size());
}

void THelpForm::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    NoteNormalBounds();
}

void THelpForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    NoteNormalBounds();
}

void THelpForm::changeEvent(QEvent* event)
{
    // Maximising keeps the bounds to come back to: they are stored at once.
    if (event->type() == QEvent::WindowStateChange) {
        const auto* e = static_cast<QWindowStateChangeEvent*>(event);
        TRegistry reg;
        if (isMaximized() && !(e->oldState() & Qt::WindowMaximized) && reg.OpenKey(TRegistry::RootKey, true)) {
            WriteBounds(reg, fNormalBounds);
            flush(reg);
        }
    }
    QDialog::changeEvent(event);
}

void ShowHelpWindow(QWidget* owner)
{
    THelpForm form(owner);
    form.exec();
}
