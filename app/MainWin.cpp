#include "MainWin.h"
#include "BitmapUtils.h"
#include "DeskIcons.h"
#include "ExtensionNote.h"
#include "QuorvTip.h"
#include "vocabulary/SharedConstants.h"
#include "ThemeManager.h"
#include "TrayIcon.h"
#include "dialogs/ExceptionFrm.h"
#include "dialogs/MessageFrm.h"
#include "dialogs/AboutFrm.h"
#include "dialogs/FirstTimeFrm.h"
#include "dialogs/HelpFrm.h"
#include "dialogs/SettingsFrm.h"
#include "MultipleInstance.h"
#include "graphics/G32.h"
#include "graphics/G32_Image.h"
#include "graphics/Pictures.h"
#include "objects/CustomLayers.h"
#include "platform/DesktopNotification.h"
#include "platform/extension/MenuEntries.h"
#include "platform/extension/OldRegistration.h"
#include "platform/extension/RegistrationRecord.h"
#include "platform/extension/ThunarActions.h"
#include "platform/ExceptionGuard.h"
#include "platform/FileLock.h"
#include "platform/OwnedWindows.h"
#include "platform/Paths.h"
#include "platform/Random.h"
#include "platform/Registry.h"
#include "platform/RootWindow.h"
#include "platform/ShellOpen.h"
#include "platform/WallpaperSetter.h"
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QMap>
#include <QLabel>
#include <QMenu>
#include <QStandardPaths>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidgetAction>
#include <algorithm>
#include <climits>
#include <cstdio>

TMainWindow* MainWindow = nullptr;

namespace {
// A canvas in the root window's shared memory: the hand-over gives it to the server as it is.
class TSharedCanvas : public TPixelMemory {
public:
    explicit TSharedCanvas(std::unique_ptr<TSharedPixels> memory) : fMemory(std::move(memory)) {}
    void* Data() const override { return fMemory->Data(); }
private:
    std::unique_ptr<TSharedPixels> fMemory;
};

// Restores DialogOpen on every path, also when the window throws.
class DialogGuard {
public:
    explicit DialogGuard(bool& flag) : fFlag(flag), fOld(flag) { fFlag = true; }
    ~DialogGuard() { fFlag = fOld; }
private:
    bool& fFlag;
    bool fOld;
};

// Qt timers hold int milliseconds: compute in 64 bits, clamp, and stop the timer for 0 or less.
void armTimer(QTimer* t, qint64 ms, bool enabled)
{
    if (!enabled || ms <= 0) {
        t->stop();
        return;
    }
    t->setInterval(static_cast<int>(std::min<qint64>(ms, INT_MAX)));
    t->start();
}

QAction* headerItem(QMenu* menu, const QString& caption, const QString& name)
{
    auto* label = new QLabel(caption);
    label->setObjectName(name + "Label");
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QString("QLabel { background: %1; color: white; font-weight: bold; padding: 2px 3px; }")
                             .arg(menu->palette().color(QPalette::Dark).name()));
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(label);
    action->setText(caption);
    action->setObjectName(name);
    action->setEnabled(false);
    menu->addAction(action);
    return action;
}

void setHeaderCaption(QAction* header, const QString& caption)
{
    header->setText(caption);
    if (auto* wa = qobject_cast<QWidgetAction*>(header))
        if (auto* label = qobject_cast<QLabel*>(wa->defaultWidget()))
            label->setText(caption);
}
} // namespace

QString GetWindowsFolder()
{
    QString dir = DataFolder();
    while (dir.endsWith('/') && dir.size() > 1)
        dir.chop(1);
    return dir;
}

namespace {
const QString kWallpaperStem = QStringLiteral("Quorvantile Wallpaper");

// The turn of a wallpaper file by its name: "Quorvantile Wallpaper.bmp" is the first, then
// "Quorvantile Wallpaper 2.bmp" and on; 0 for any other name.
qint64 wallpaperTurn(const QString& name)
{
    if (!name.startsWith(kWallpaperStem) || !name.endsWith(".bmp"))
        return 0;
    const QStringView middle = QStringView(name).mid(kWallpaperStem.size(), name.size() - kWallpaperStem.size() - 4);
    if (middle.isEmpty())
        return 1;
    if (middle.size() < 2 || middle[0] != ' ' || middle[1] == '0')
        return 0;
    for (QChar c : middle.mid(1))
        if (c < '0' || c > '9')
            return 0;
    bool ok = false;
    const qint64 turn = middle.mid(1).toLongLong(&ok);
    return ok && turn >= 2 ? turn : 0;
}

// Every change of this user's processes takes it, the running program's and each "-file" run's.
QString wallpaperLockFile()
{
    return GetWindowsFolder() + "/wallpaper.lock";
}

QString wallpaperFileOfTurn(qint64 turn)
{
    return GetWindowsFolder() + "/" + kWallpaperStem + (turn <= 1 ? QString() : QString(" %1").arg(turn)) + ".bmp";
}

// The wallpaper files in the data folder by their turns, as paths.
QMap<qint64, QString> wallpaperFiles()
{
    QMap<qint64, QString> files;
    const QDir dir(GetWindowsFolder());
    for (const QString& name : dir.entryList({kWallpaperStem + "*.bmp"}, QDir::Files))
        if (const qint64 turn = wallpaperTurn(name); turn > 0)
            files.insert(turn, dir.filePath(name));
    return files;
}

// The turn of the newest wallpaper file in the data folder; 0 when there is none.
qint64 newestWallpaperTurn()
{
    const QMap<qint64, QString> files = wallpaperFiles();
    return files.isEmpty() ? 0 : files.lastKey();
}
} // namespace

// Found on the disk, not kept in memory: a "-file" run and the running program count on from
// each other's files.
QString TMainWindow::WallpaperFileName()
{
    return wallpaperFileOfTurn(std::max<qint64>(newestWallpaperTurn(), 1));
}

QString TMainWindow::NextWallpaperFileName()
{
    const qint64 newest = newestWallpaperTurn();
    return wallpaperFileOfTurn(newest == LLONG_MAX ? 1 : newest + 1);
}

QIcon TMainWindow::ProgramIcon()
{
    // A small landscape under a sun: drawn, so no icon file has to travel with the program.
    QIcon icon;
    for (int size : {16, 22, 32, 48}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal s = size / 16.0;
        p.setPen(QPen(QColor(30, 40, 70), s));
        QLinearGradient sky(0, 0, 0, size);
        sky.setColorAt(0, QColor(70, 130, 220));
        sky.setColorAt(1, QColor(180, 215, 250));
        p.setBrush(sky);
        p.drawRoundedRect(QRectF(0.5 * s, 1.5 * s, 15 * s, 13 * s), 2 * s, 2 * s);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 210, 60));
        p.drawEllipse(QPointF(11 * s, 5 * s), 2 * s, 2 * s);
        p.setBrush(QColor(40, 120, 60));
        QPolygonF hills;
        hills << QPointF(1 * s, 14 * s) << QPointF(5.5 * s, 7 * s) << QPointF(9 * s, 11 * s) << QPointF(11.5 * s, 9 * s)
              << QPointF(15 * s, 14 * s);
        p.drawPolygon(hills);
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

void SetUpApplication()
{
    QApplication::setOrganizationName("Vesk");
    QApplication::setApplicationName("Quorvantile");
    QApplication::setApplicationVersion(VersionString());
    // Where the window system names a window's program by its menu entry (Wayland's task lists).
    QGuiApplication::setDesktopFileName("quorvantile");
    QApplication::setQuitOnLastWindowClosed(false);
    KeepOwnedWindowsInFront();
}

TMainWindow::TMainWindow(bool interactive)
{
    MainWindow = this;
    FormCreate(interactive);
}

TMainWindow::~TMainWindow()
{
    FormDestroy();
    if (MainWindow == this) {
        SetLaterStartHandler(nullptr);
        SetShownHandler(nullptr);
        MainWindow = nullptr;
    }
}

void TMainWindow::FormCreate(bool interactive)
{
    InExceptionHandler = false;
    Busy = false;
    FileRun = !interactive;
    // What an earlier run killed in the middle of a write left behind.
    RemoveStaleTemporaryFiles(DataFolder());
    RemoveStaleTemporaryFiles(QFileInfo(TRegistry::FileName()).absolutePath());
    // No application display name: the platform would append it to every window's title.
    setWindowTitle(ApplicationTitle());
    setWindowIcon(ProgramIcon());
    if (interactive)
        SetExceptionHandler([this](const Exception& e) { AppException(e); });
    CurrentTiled = false;
    Settings = std::make_unique<TSettings>();

    Services.ShowSettingsDialog = [](bool cancelEnabled) { ShowSettingsDialog(cancelEnabled); };
    Services.ShowHelpWindow = [] { ShowHelpWindow(); };
    Services.ShowAboutBox = [] { ShowAboutBox(); };
    Services.ShowFirstTimeWindow = [] { ShowFirstTimeWindow(); };
    Services.AskOpenSettings = [this] { return ::AskOpenSettings(this); };
    Services.OpenUrl = [](const QString& path) { ShellOpen(QUrl::fromLocalFile(path)); };
    Services.OpenPicture = [](const QString& path, QString& why) {
        return ShellOpenFile(path, why);
    };
    // The root-window backend takes the pixels just written instead of reading the file back.
    Services.SetDesktopWallpaper = [this](const QString& path) {
        const QImage* pixels = fComposed && path == fComposedPath ? fComposed->Handle() : nullptr;
        if (!fHandOver)
            fHandOver = std::make_unique<TWallpaperSetter>();
        fHandOver->SetWallpaper(path, pixels ? *pixels : QImage());
    };
    // Asks the setter of the hand-over: on desktops that do not tell, it knows what it gave them.
    Services.UnnamedWallpapers = [this](const QStringList& files) {
        return fHandOver ? fHandOver->Unnamed(files) : TWallpaperSetter().Unnamed(files);
    };
    Services.PrepareDesktopWallpaper = [this](const QImage& pixels) {
        fHandOver = std::make_unique<TWallpaperSetter>();
        fHandOver->Prepare(pixels);
    };
    Services.WallpaperMemory = [](std::size_t bytes) -> std::unique_ptr<TPixelMemory> {
        std::unique_ptr<TSharedPixels> shared = WallpaperPixelMemory(bytes);
        if (!shared)
            return nullptr;
        return std::make_unique<TSharedCanvas>(std::move(shared));
    };
    Services.SetDesktopIconColors = [](TColor text, TColor bg, bool transparent) {
        SetDesktopIconColors(text, bg, transparent);
    };
    Services.HasDesktopIconView = [] { return ::HasDesktopIconView(); };
    Services.RefreshDesktop = [] { ::RefreshDesktop(); };
    Services.ShowException = [this](const Exception& e, bool) { ShowExceptionWindow(e, this); };
    Services.ShellExtensionPath = [] { return ::ShellExtensionPath(); };
    Services.Notify = [](const QString& summary, const QString& body, std::function<void(bool)> answered) {
        TDBusNotifier().Notify(summary, body, std::move(answered));
    };

    tmrChangeAuto = new QTimer(this);
    tmrChangeAuto->setObjectName("tmrChangeAuto");
    connect(tmrChangeAuto, &QTimer::timeout, this, [this] { guarded([this] { tmrChangeAutoTimer(); }); });
    tmrRefreshIcons = new QTimer(this);
    tmrRefreshIcons->setObjectName("tmrRefreshIcons");
    connect(tmrRefreshIcons, &QTimer::timeout, this, [this] { guarded([this] { mnuRefreshIconsClick(); }); });

    // A "-file" run ends before it could show the icon: no notification area is asked for one,
    // and the icon's menu is not made either (its images and header labels start the widget style).
    if (!FileRun) {
        // Every window of the program then carries its icon in the title bar and the task list.
        QApplication::setWindowIcon(ProgramIcon());
        CreateMenu();
        TrayIcon = new TTrayNotifyIcon(this);
        TrayIcon->SetIcon(ProgramIcon());
        TrayIcon->SetHint("Click to change Wallpaper");
        TrayIcon->SetHideTask(true);
        TrayIcon->SetPopupMenu(mnRightClick);
        TrayIcon->OnClick = [this](QObject*) { guarded([this] { TrayIconClick(); }); };
        TrayIcon->OnDblClick = [this](QObject*) { guarded([this] { TrayIconDblClick(); }); };
        TrayIcon->OnPopup = [this](QObject*, bool& doPopup) { TrayIconPopup(doPopup); };
    }

    CreateLists();
    guarded([this] { LoadSettings(); });
    if (actnShowDeskObjs)
        actnShowDeskObjs->setChecked(Settings->ShowDesktopObjs);
}

void TMainWindow::CreateLists()
{
    Randomize();
    CurrentImage.clear();
    DialogOpen = false;
    History.clear();
    ThemeList = std::make_unique<TThemeList>();
    TipImage = nullptr;
    TipPanel.reset();
}

namespace {
// The menu's image list, by index: change, help, settings, themes, text file, notes,
// refresh, web page.
QIcon RightClickImage(int index)
{
    static constexpr QStyle::StandardPixmap images[] = {
        QStyle::SP_BrowserReload, QStyle::SP_DialogHelpButton, QStyle::SP_FileDialogDetailedView,
        QStyle::SP_DirIcon, QStyle::SP_FileDialogContentsView, QStyle::SP_FileIcon,
        QStyle::SP_BrowserReload, QStyle::SP_FileLinkIcon};
    return QApplication::style()->standardIcon(images[index]);
}
} // namespace

void TMainWindow::CreateMenu()
{
    mnRightClick = new QMenu(this);
    mnRightClick->setObjectName("mnRightClick");
    mnRightClick->setSeparatorsCollapsible(false);
    connect(mnRightClick, &QMenu::aboutToShow, this, [this] { mnRightClickPopup(); });
    QMenu* m = mnRightClick;
    auto item = [this](QMenu* menu, const QString& caption, const QString& name, std::function<void()> fn) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, [fn] { guarded(fn); });
        return a;
    };

    headerItem(m, "Quorvantile", "mnuQuorvantile");
    mnuChangeWallpaper = item(m, "&Change Wallpaper", "mnuChangeWallpaper", [this] { ChangeWallpaper(); });
    mnuChangeWallpaper->setIcon(RightClickImage(0));
    QFont bold = mnuChangeWallpaper->font();
    bold.setBold(true);
    mnuChangeWallpaper->setFont(bold);
    m->setDefaultAction(mnuChangeWallpaper);
    mnuPrevious = item(m, "&Previous Wallpaper", "mnuPrevious", [this] { PreviousWallpaper(); });
    mnuPrevious->setEnabled(false);
    mnuCurrentPaper = m->addMenu("Curren&t Wallpaper");
    mnuCurrentPaper->setObjectName("mnuCurrentPaper");
    mnuCurrentPaper->menuAction()->setObjectName("mnuCurrentPaperItem");
    mnuCurrent = headerItem(mnuCurrentPaper, "<Current>", "mnuCurrent");
    mnuTile = item(mnuCurrentPaper, "&Tile Current Paper", "mnuTile", [this] { PlaceCurrentImage(1); });
    mnuCenter = item(mnuCurrentPaper, "&Center Current Paper", "mnuCenter", [this] { PlaceCurrentImage(0); });
    // The picture the menu named as it opened (kept there), not the current one: a change since
    // (the timer, a "-file" run) has moved that on, and the file named is the one deleted.
    mnuDeleteCurrent = item(mnuCurrentPaper, "&Delete Current Paper", "mnuDeleteCurrent", [this] {
        const QString named = mnuDeleteCurrent->data().toString();
        ::DeleteImageFile(named.isEmpty() ? CurrentImage : named, this);
    });
    item(mnuCurrentPaper, "&Open Current Paper", "mnuOpenPaper", [this] { OpenCurrentPaper(); });

    headerItem(m, "Options", "mnuPlaceOptions");
    item(m, "&Settings", "mnuSettings", [this] { mnuSettingsClick(); })->setIcon(RightClickImage(2));
    item(m, "&Help", "mnuHelp", [this] { mnuHelpClick(); })->setIcon(RightClickImage(1));
    mnuAutoChange = item(m, "A&utoChange", "mnuAutoChange", [this] { mnuAutoChangeClick(); });
    mnuAutoChange->setCheckable(true);
    mnuThemes = m->addMenu(RightClickImage(3), "Themes");
    mnuThemes->setObjectName("mnuThemes");

    headerItem(m, "Desktop", "mnuDesktopStuff");
    mnuWhiteText = item(m, "&White Text", "mnuWhiteText", [this] { mnuWhiteTextClick(); });
    mnuWhiteText->setVisible(false);
    mnuBlackText = item(m, "&Black Text", "mnuBlackText", [this] { mnuBlackTextClick(); });
    mnuBlackText->setVisible(false);
    mnuRefreshIcons = item(m, "Refresh &Icons", "mnuRefreshIcons", [this] { mnuRefreshIconsClick(); });
    actnShowDeskObjs = item(m, "Show Desktop Objects", "actnShowDeskObjs", [this] { actnShowDeskObjsExecute(); });
    actnShowDeskObjs->setCheckable(true);
    actnRefreshCurrImage = item(m, "&Refresh Current Image", "actnRefreshCurrImage", [this] { actnRefreshCurrImageExecute(); });
    actnRefreshCurrImage->setIcon(RightClickImage(6));

    headerItem(m, "Program", "mnuProgram");
    QMenu* notes = m->addMenu(RightClickImage(5), "&Notes");
    notes->setObjectName("mnuNotes");
    item(notes, "Readme.txt", "mnuReadme", [this] { OpenDocument("Readme.txt", true); })->setIcon(RightClickImage(4));
    item(notes, "History.txt", "mnuHistory", [this] { OpenDocument("History.txt", true); })->setIcon(RightClickImage(5));
    item(notes, "License.txt", "mnuLicense", [this] { OpenDocument("License.txt", true); })->setIcon(RightClickImage(4));
    item(notes, "Help File.html", "mnuHelpFile", [this] { OpenDocument("help/quorv_help.html", true); })
        ->setIcon(RightClickImage(7));
    item(m, "&About", "mnuAbout", [this] { mnuAboutClick(); });
    item(m, "E&xit", "mnuExit", [] { QCoreApplication::quit(); });
}

void TMainWindow::LoadSettings()
{
    NoThemes = true;
    TRegistry reg;
    reg.CheckReadWhole();
    if (!reg.OpenKey(TRegistry::RootKey, false))
        return;
    // Damaged stored values are reported together once everything else has been read and armed.
    TStoreErrors errors;
    // One picture needs no themes: not scanning them keeps a "-file" run as quick as the picture.
    if (!FileRun) {
        ThemeList->LoadFromRegistry(reg, errors);
        NoThemes = ThemeList->Count() == 0;
        if (FileExists(ThemeList->LastImageName))
            CurrentImage = ThemeList->LastImageName;
    }
    Settings->LoadFromRegistry(reg, errors);
    fLoadedSettings = *Settings;
    UpdateRefreshIconsTimer();
    errors.Raise();
}

void TMainWindow::SaveSettings()
{
    // The themes a "-file" run never read stay as they are stored.
    if (FileRun && *Settings == fLoadedSettings)
        return;
    TRegistry reg;
    if (!reg.OpenKey(TRegistry::RootKey, true))
        return;
    if (!FileRun)
        ThemeList->SaveToRegistry(reg);
    Settings->SaveToRegistry(reg);
    reg.Flush();
    UpdateRefreshIconsTimer();
}

void TMainWindow::Startup()
{
    TrayIcon->SetIconVisible(true);
    if (!TrayIcon->AreaAvailable())
        TellNoNotificationArea();
    // Answered from the event loop: the later start's message is still being read, and the
    // settings run a loop of their own.
    SetLaterStartHandler([w = QPointer<TMainWindow>(this)] {
        QTimer::singleShot(0, w, [w] { guarded([w] { w->LaterStart(); }); });
    });
    SetShownHandler([this](const QString& path, bool tiled) { guarded([&] { FileShown(path, tiled); }); });
    // The entries name the executable: registering again repairs one removed or left pointing
    // where the program no longer is, and undoes an earlier design's registration; a run killed
    // half-way is completed as the user chose. A failure already named is not named again.
    if (const int call = ShellExtensionCallAtStart(); call >= 0)
        guarded([this, call] { CallShellExtension(Services.ShellExtensionPath(), std::uint8_t(call), true); });
    if (NoThemes) {
        TThemeManager* general = ThemeList->AddTheme();
        general->Name = Msg::GeneralTheme;
        general->AddFolder(ProgramFile("samples"), false, true);
        const QString space = ProgramFile("space");
        if (QFileInfo(space).isDir()) {
            TThemeManager* astro = ThemeList->AddTheme();
            astro->Name = "Astrophotography";
            astro->AddFolder(space, true, true);
        }
        ThemeList->RefreshAll();
        // Not a first run where the store could not be read: the start said why.
        if (!TRegistry::WritesRefused().isEmpty())
            return;
        DialogGuard guard(DialogOpen);
        Services.ShowFirstTimeWindow();
        return;
    }
    UpdateAutoChangeTimer();
    RefreshIcons();
    UpdateTextColorItems();
    if (Settings->RefreshOnStartup && FileExists(CurrentImage))
        ApplyCurrentImage();
}

void TMainWindow::TellNoNotificationArea()
{
    // The one line of it on standard error, at every start: the tray layer leaves the telling here.
    std::fprintf(stderr, "quorvantile: no notification area was found on this desktop, so there is no icon to click "
                         "until one starts; start Quorvantile again to open its settings.\n");
    std::fflush(stderr);
    // The notification once, not at every login: remembered once a notification service took it.
    static const char told[] = "NoNotificationAreaTold";
    TRegistry reg;
    if (reg.OpenKey(TRegistry::RootKey, false) && reg.ValueExists(told)) {
        try {
            if (reg.ReadBool(told))
                return;
        } catch (const ERegistryException&) {
            // An unreadable value: tell again, and the write mends the store.
        }
    }
    // The start never waits on the desktop's services: the answer comes through the event loop.
    Services.Notify(Msg::NoNotificationAreaSummary, Msg::NoNotificationAreaBody, [](bool taken) {
        if (!taken)
            return;
        TRegistry store;
        if (!TRegistry::WritesRefused().isEmpty() || !store.OpenKey(TRegistry::RootKey, true))
            return;
        store.WriteBool(told, true);
        store.Flush();
    });
}

void TMainWindow::FormDestroy()
{
    HideTip();
    // A store that could not be read is left as it is; the start said so, and a window now would hold up the end.
    if (TRegistry::WritesRefused().isEmpty())
        guarded([this] { SaveSettings(); });
    else
        std::fprintf(stderr, "quorvantile: the options were not saved: %s could not be read when the program started\n",
                     qUtf8Printable(TRegistry::FileName()));
    SetExceptionHandler(nullptr);
    ThemeList.reset();
    Settings.reset();
}

bool TMainWindow::FileExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// ---- the change command ----

bool TMainWindow::CheckForImages()
{
    // A folder whose pictures all left the lists while it was away may be back.
    if (ThemeList->HasImages() || ThemeList->RescanReturned())
        return true;
    AskToOpenSettings();
    return false;
}

void TMainWindow::AskToOpenSettings()
{
    DialogGuard guard(DialogOpen);
    BringApplicationToFront();
    if (Services.AskOpenSettings())
        Services.ShowSettingsDialog(false);
}

bool TMainWindow::ChooseImage(const std::function<QString()>& choose, QString& image)
{
    // The choice names its picture as the last one at once; it is that only once it is shown.
    const QString shown = ThemeList->LastImageName;
    struct Restore {
        TThemeList& list;
        const QString& shown;
        ~Restore() { list.LastImageName = shown; }
    } restore{*ThemeList, shown};
    try {
        image = choose();
        return true;
    } catch (const EThemeException&) {
        // The choice passes over pictures that are gone; with none left, no error but the question.
        if (ThemeList->HasImages())
            throw;
        AskToOpenSettings();
        return false;
    }
}

void TMainWindow::ChangeWallpaper()
{
    if (ChangeRunning())
        return;
    if (!CheckForImages())
        return;
    const bool sequential = Settings->ChangeStyle != 0;
    QString image;
    if (!ChooseImage([&] { return sequential ? ThemeList->GetNextImage() : ThemeList->GetRandomImage(); }, image))
        return;
    ApplyImage(image);
    if (!sequential)
        AddToHistory(image);
}

void TMainWindow::AddToHistory(const QString& image)
{
    const int limit = std::max(Settings->HistorySize, 1);
    while (History.size() >= limit)
        History.removeFirst();
    History.append(image);
}

bool TMainWindow::HasOlderPicture() const
{
    // Pictures gone since they were listed are passed over by the step back too.
    const auto other = [this](const QString& path) { return path != CurrentImage && FileExists(path); };
    if (Settings->ChangeStyle == 0)
        return std::any_of(History.begin(), std::prev(History.end(), History.isEmpty() ? 0 : 1), other);
    for (int i = 0; i < ThemeList->Count(); ++i) {
        const TThemeManager* theme = ThemeList->GetTheme(i);
        if (theme->Enabled && (std::any_of(theme->ImagesShown.begin(), theme->ImagesShown.end(), other) ||
                               std::any_of(theme->ImagesToShow.begin(), theme->ImagesToShow.end(), other)))
            return true;
    }
    return false;
}

bool TMainWindow::ChangeRunning() const
{
    // A press the change's flush delivered (a menu item, a window's button) would run a second
    // change inside the first: dropped, as the icon's clicks are.
    return Busy;
}

void TMainWindow::ComposeAndApply(const QString& imagePath, bool forceTile, bool forceCenter)
{
    ShowTip(Msg::ChangingWallpaper);
    struct HideOnExit {
        TMainWindow* w;
        ~HideOnExit() { w->HideTip(); }
    } hide{this};
    QString wallpaper;
    struct DropPixels {
        TMainWindow* w;
        ~DropPixels()
        {
            w->fWallpaperLock.reset();
            w->fHandOver.reset(); // one not finished leaves the desktop as it was
            w->fComposed.reset();
        }
    } drop{this};
    BuildWallpaperBitmap(imagePath, forceTile, wallpaper, forceCenter);
    SetSystemWallpaper(wallpaper);
    RefreshIcons();
}

void TMainWindow::ApplyCurrentImage()
{
    ApplyImage(CurrentImage);
}

void TMainWindow::ApplyImage(const QString& path)
{
    if (ChangeRunning())
        return;
    Busy = true;
    struct ClearBusy {
        TMainWindow* w;
        ~ClearBusy()
        {
            // The change held the GUI thread: clicks on the icon made meanwhile are still queued
            // and would act once it is done. Taken while Busy is set, they are dropped.
            if (w->TrayIcon)
                guarded([icon = w->TrayIcon] { icon->DropQueuedPresses(); });
            w->Busy = false;
            if (const auto shown = std::exchange(w->fShownMeanwhile, std::nullopt))
                guarded([&] { w->FileShown(shown->first, shown->second); });
        }
    } clearBusy{this};
    const QString image = path; // Path may be CurrentImage itself
    ComposeAndApply(image, false, false);
    // Only a picture on screen is the current one, and the one the next start shows again.
    CurrentImage = image;
    ThemeList->LastImageName = image;
}

void TMainWindow::PlaceCurrentImage(int mode)
{
    if (ChangeRunning())
        return;
    ComposeAndApply(CurrentImage, mode == 1, mode == 0);
}

void TMainWindow::PreviousWallpaper()
{
    if (ChangeRunning())
        return;
    QString previous;
    if (Settings->ChangeStyle != 0) {
        if (!ChooseImage([this] { return ThemeList->GetPreviousImage(); }, previous))
            return;
    } else {
        // Pictures gone since they were shown are passed over.
        while (History.size() > 1 && !QFileInfo::exists(History[History.size() - 2]))
            History.removeAt(History.size() - 2);
        if (History.size() <= 1)
            return;
        previous = History[History.size() - 2];
    }
    if (previous.isEmpty())
        return;
    ApplyImage(previous);
    if (Settings->ChangeStyle == 0)
        History.removeLast();
}

void TMainWindow::ShowFileAsWallpaper(const QString& path)
{
    ComposeAndApply(path, false, false);
}

void TMainWindow::DeleteCurrentImage()
{
    ::DeleteImageFile(CurrentImage, this);
}

void TMainWindow::SettingsChanged()
{
    SaveSettings();
    UpdateAutoChangeTimer();
    UpdateTextColorItems();
}

void TMainWindow::OpenDocument(const QString& fileName, bool relative)
{
    const QString path = relative ? ProgramFile(fileName) : fileName;
    if (Services.OpenUrl)
        Services.OpenUrl(path);
}

void TMainWindow::OpenCurrentPaper()
{
    QString why;
    if (!CurrentImage.isEmpty() && Services.OpenPicture && !Services.OpenPicture(CurrentImage, why))
        throw EQuorvException(Format(Msg::PictureNotOpened, qUtf8Printable(CurrentImage), qUtf8Printable(why)));
}

QString ShellExtensionPath()
{
    return ProgramFolder() + "libQuorvExtension.so";
}

void CallShellExtension(const QString& path, std::uint8_t unregister, bool newFailuresOnly)
{
    if (!QFileInfo(path).isFile())
        throw EQuorvException(Format(Msg::ExtensionNotFound, qUtf8Printable(path)));
    QLibrary library(path);
    if (!library.load())
        throw EQuorvException(Format(Msg::ExtensionLoadFailed, qUtf8Printable(path)));
    struct Unload {
        QLibrary& l;
        ~Unload() { l.unload(); }
    } unload{library};
    const char* name = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    using TEntry = std::int32_t (*)();
    const auto entry = reinterpret_cast<TEntry>(library.resolve(name));
    if (!entry)
        throw Exception(Format(Msg::ExtensionProcNotFound, name, qUtf8Printable(path)));
    if (entry() != 0) {
        QString message = Format(Msg::ExtensionCallFailed, name, qUtf8Printable(path));
        // Our own library says why; a library without that entry point leaves the message as it is.
        using TReason = const char* (*)();
        const char* reasonName = newFailuresOnly ? "QuorvExtensionNewFailures" : "QuorvExtensionLastError";
        if (const auto reason = reinterpret_cast<TReason>(library.resolve(reasonName))) {
            const char* why = reason();
            if (newFailuresOnly && (!why || !*why))
                return;
            if (why && *why)
                message += "\n" + QString::fromUtf8(why);
        }
        throw Exception(message);
    }
}

int ShellExtensionCallAtStart()
{
    using namespace registrationrecord;
    QFile file(QString::fromStdString(registrationrecord::PathOf()));
    const Choice choice = file.open(QIODevice::ReadOnly) ? Parse(file.readAll().toStdString()).choice : Choice::None;
    if (choice != Choice::None)
        return choice == Choice::Unregister ? 1 : 0;
    using namespace menuentries;
    for (Kind kind : FileKinds)
        if (QFileInfo::exists(QString::fromStdString(PathOf(kind))))
            return 0;
    QFile uca(QString::fromStdString(ThunarFile()));
    if (uca.open(QIODevice::ReadOnly))
        for (const thunaractions::Action& a : thunaractions::Parse(uca.readAll().toStdString()).actions)
            if (a.uniqueId == ThunarId)
                return 0;
    return QFileInfo::exists(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/applications/" +
                             oldregistration::EntryName)
               ? 0
               : -1;
}

QString TMainWindow::RegisterShellExtension(std::uint8_t Unregister)
{
    const TExtensionNote note;
    CallShellExtension(Services.ShellExtensionPath(), Unregister);
    return note.Text(Unregister == 0);
}

void TMainWindow::ApplyIconColors()
{
    Services.SetDesktopIconColors(Settings->DesktopTextColor, Settings->DesktopBGColor, Settings->TransparentIconOn);
}

void TMainWindow::RefreshIcons()
{
    if (DialogOpen || Settings->UseDefaultColors)
        return;
    // Gives the desktop a moment to redraw its icons before their colours are set; where
    // there is no icon view (every Linux desktop today) nothing is recoloured, so nothing waits.
    if (Services.HasDesktopIconView())
        QThread::msleep(10);
    ApplyIconColors();
}

void TMainWindow::UpdateAutoChangeTimer()
{
    const qint64 unit = Settings->AutoChangeStyle >= 1 ? 3600LL * 1000 : 60LL * 1000;
    armTimer(tmrChangeAuto, qint64(Settings->AutoChangeTime) * unit, Settings->AutoChange);
}

void TMainWindow::UpdateRefreshIconsTimer()
{
    qint64 ms = qint64(Settings->AutoRefreshInterval) * 1000;
    if (Settings->AutoRefreshStyle == 0)
        ms *= 60;
    else if (Settings->AutoRefreshStyle == 1)
        ms *= 3600;
    armTimer(tmrRefreshIcons, ms, Settings->AutoRefreshIcons);
}

void TMainWindow::UpdateTextColorItems()
{
    if (!mnRightClick)
        return;
    mnuWhiteText->setVisible(!Settings->UseDefaultColors);
    mnuBlackText->setVisible(!Settings->UseDefaultColors);
}

// ---- composition ----

void TMainWindow::BuildWallpaperBitmap(const QString& imagePath, bool forceTile, QString& wallpaperPath,
                                       bool forceCenter)
{
    TWallpaperPicture picture(imagePath);
    CurrentTiled = ShouldTile(picture.Width(), picture.Height(), *Settings);
    if (forceTile)
        CurrentTiled = true;
    else if (forceCenter)
        CurrentTiled = false;

    // The size the objects' places and picture sizes are fractions of.
    const TSize size = ScreenPixels();
    TImage32 image(nullptr);
    // Composed where the hand-over takes it from: no screen-sized copy on the way to the desktop.
    const auto memory = [this, size] { return Services.WallpaperMemory(std::size_t(size.cx) * std::size_t(size.cy) * 4); };
    ComposeWallpaper(picture, CurrentTiled, *Settings, size, image, memory);
    if (Settings->ShowDesktopObjs)
        LoadObjectLayers(image);
    TBitmap32 dest;
    TBitmap32* result = &PaintedImage(image, dest, memory);
    result->ResetAlpha(); // a wallpaper has no transparency
    // The desktop takes the pixels while their file is written, and shows them once it is whole.
    if (Services.PrepareDesktopWallpaper)
        Services.PrepareDesktopWallpaper(*result->Handle());
    // The composition, the heavy part, is done by now: the changes of other processes wait only
    // for the file to be written and handed over.
    if (!fWallpaperLock)
        fWallpaperLock = std::make_unique<TFileLock>(wallpaperLockFile());
    // A name the desktop has not shown (see NextWallpaperFileName).
    wallpaperPath = NextWallpaperFileName();
    result->SaveToFile(wallpaperPath, false); // made again at every change
    fComposed = std::make_unique<TBitmap32>();
    fComposed->TakePixels(*result);
    fComposedPath = wallpaperPath;
}

void TMainWindow::SetSystemWallpaper(const QString& wallpaperPath)
{
    struct Release {
        TMainWindow* w;
        ~Release() { w->fWallpaperLock.reset(); }
    } release{this};
    if (!fWallpaperLock) // a file not written by BuildWallpaperBitmap
        fWallpaperLock = std::make_unique<TFileLock>(wallpaperLockFile());
    try {
        Services.SetDesktopWallpaper(wallpaperPath);
    } catch (...) {
        // The desktop still shows an older file: the next change tries this name again, unless
        // a setting took it before the hand-over failed.
        RemoveUnnamedWallpapers({wallpaperPath});
        throw;
    }
    // The older files go once no setting names them; a newer one (another run's) stays.
    const QMap<qint64, QString> files = wallpaperFiles();
    const auto shown = files.lowerBound(wallpaperTurn(QFileInfo(wallpaperPath).fileName()));
    QStringList older;
    for (auto file = files.cbegin(); file != shown; ++file)
        older << file.value();
    if (!older.isEmpty())
        RemoveUnnamedWallpapers(older);
}

void TMainWindow::RemoveUnnamedWallpapers(const QStringList& files)
{
    for (const QString& file : Services.UnnamedWallpapers(files))
        QFile::remove(file);
}

void TMainWindow::ShowTip(const QString& text)
{
    ShowTipPanel(TipPanel, Settings->ShowTips, text, ProgramIcon(), font());
    TipImage = TipPanel ? TipPanel->Image : nullptr;
}

void TMainWindow::HideTip()
{
    HideTipPanel(TipPanel);
    TipImage = nullptr;
}

int TMainWindow::GetTaskbarEdge(QRect& r) const
{
    return ::GetTaskbarEdge(r);
}

// ---- handlers ----

void TMainWindow::tmrChangeAutoTimer()
{
    if (!DialogOpen)
        ChangeWallpaper();
}

void TMainWindow::mnuRefreshIconsClick()
{
    RefreshIcons();
}

void TMainWindow::TrayIconClick()
{
    if (DialogOpen) {
        BringApplicationToFront();
        return;
    }
    if (Busy)
        return;
    ChangeWallpaper();
    RestartTimerAfterManualChange();
}

void TMainWindow::RestartTimerAfterManualChange()
{
    if (Settings->FBResetTimer && Settings->AutoChange) {
        tmrChangeAuto->stop();
        UpdateAutoChangeTimer();
    }
}

void TMainWindow::FileShown(const QString& path, bool tiled)
{
    if (ChangeRunning()) {
        // The change's end would name its own picture over this one.
        fShownMeanwhile = std::pair(path, tiled);
        return;
    }
    // Any process of the user can write to the socket: only a picture the program reads becomes
    // the one the menu opens and deletes and the next start shows.
    const QFileInfo file(path);
    if (!file.isFile() || !TPicture::ReadableExtensions().contains(file.suffix().toLower()))
        return;
    CurrentImage = path;
    CurrentTiled = tiled;
    ThemeList->LastImageName = path;
    if (Settings->ChangeStyle == 0)
        AddToHistory(path);
    RestartTimerAfterManualChange();
}

void TMainWindow::TrayIconDblClick()
{
    if (!Busy)
        mnuSettingsClick();
}

void TMainWindow::LaterStart()
{
    if (TrayIcon && !TrayIcon->AreaAvailable())
        TrayIconDblClick();
    else
        BringApplicationToFront();
}

void TMainWindow::TrayIconPopup(bool& doPopup)
{
    if (DialogOpen && !Busy) {
        BringApplicationToFront();
        doPopup = false;
    }
}

void TMainWindow::RunDialog(const std::function<void()>& show)
{
    if (DialogOpen) {
        BringApplicationToFront();
        return;
    }
    DialogGuard guard(DialogOpen);
    show();
}

void TMainWindow::mnuSettingsClick()
{
    RunDialog([this] { Services.ShowSettingsDialog(true); });
}

void TMainWindow::mnuHelpClick()
{
    if (!DialogOpen)
        RunDialog([this] { Services.ShowHelpWindow(); });
}

void TMainWindow::mnuAboutClick()
{
    RunDialog([this] { Services.ShowAboutBox(); });
}

void TMainWindow::mnuAutoChangeClick()
{
    Settings->SetAutoChange(!Settings->AutoChange);
    SaveSettings();
    UpdateAutoChangeTimer();
}

void TMainWindow::SetIconTextColor(TColor color)
{
    if (Settings->UseDefaultColors)
        return;
    if (Settings->DesktopTextColor != color) {
        Settings->SetDesktopTextColor(color);
        SaveSettings();
    }
    ApplyIconColors();
}

void TMainWindow::mnuWhiteTextClick()
{
    SetIconTextColor(clWhite);
}

void TMainWindow::mnuBlackTextClick()
{
    SetIconTextColor(clBlack);
}

void TMainWindow::actnShowDeskObjsExecute()
{
    Settings->ShowDesktopObjs = !Settings->ShowDesktopObjs;
    actnShowDeskObjs->setChecked(Settings->ShowDesktopObjs);
    if (FileExists(CurrentImage))
        ApplyCurrentImage();
}

void TMainWindow::actnRefreshCurrImageExecute()
{
    ApplyCurrentImage();
}

void TMainWindow::mnRightClickPopup()
{
    mnuAutoChange->setChecked(Settings->AutoChange);
    mnuRefreshIcons->setVisible(!Settings->UseDefaultColors);
    mnuPrevious->setEnabled(HasOlderPicture());
    mnuThemes->clear();
    for (int i = 0; i < ThemeList->Count(); ++i) {
        TThemeManager* theme = ThemeList->GetTheme(i);
        QAction* a = mnuThemes->addAction(theme->Name);
        a->setCheckable(true);
        a->setChecked(theme->Enabled);
        a->setData(QVariant::fromValue<void*>(theme));
        connect(a, &QAction::triggered, this, [this, a] { ThemeMenuItemClick(a); });
    }
    mnuDeleteCurrent->setData(CurrentImage);
    if (FileExists(CurrentImage)) {
        mnuCurrentPaper->setEnabled(true);
        setHeaderCaption(mnuCurrent, QFileInfo(CurrentImage).fileName());
        mnuTile->setEnabled(!CurrentTiled);
        mnuCenter->setEnabled(CurrentTiled);
    } else {
        mnuCurrentPaper->setEnabled(false);
    }
    actnShowDeskObjs->setChecked(Settings->ShowDesktopObjs);
    actnRefreshCurrImage->setEnabled(FileExists(CurrentImage));
}

void TMainWindow::ThemeMenuItemClick(QAction* item)
{
    auto* theme = static_cast<TThemeManager*>(item->data().value<void*>());
    for (int i = 0; i < ThemeList->Count(); ++i)
        if (ThemeList->GetTheme(i) == theme)
            theme->Enabled = !theme->Enabled;
}

// ---- errors ----

void TMainWindow::AppException(const Exception& e)
{
    if (InExceptionHandler)
        return;
    InExceptionHandler = true;
    struct Reset {
        bool& b;
        ~Reset() { b = false; }
    } reset{InExceptionHandler};
    DialogGuard guard(DialogOpen);
    const bool decoding = IsDecodingError(e) && !e.fileName().isEmpty();
    std::fprintf(stderr, "quorvantile: %s: %s\n", e.className(), qUtf8Printable(e.message()));
    Services.ShowException(e, decoding);
}
