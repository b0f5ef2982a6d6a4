#pragma once
// The main window: never shown; owns the settings, the themes, the history, the timers
// and the notification-area icon for the life of the process, and carries the change command.
#include "SettingsTracker.h"
#include "platform/Exceptions.h"
#include <QRect>
#include <QStringList>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QAction;
class QImage;
class QMenu;
class QTimer;
class TBitmap32;
class TPixelMemory;
class TFileLock;
class TThemeList;
class TTrayNotifyIcon;
class TWallpaperSetter;
class TTipPanel;
class QLabel;

class TMainWindow : public QWidget {
    Q_OBJECT
public:
    // Interactive: errors reach the exception window; otherwise (a "-file" run) standard error.
    explicit TMainWindow(bool interactive = true);
    ~TMainWindow() override;

    // Start-up and shutdown.
    void LoadSettings();
    void SaveSettings();
    void Startup();
    void ShowFileAsWallpaper(const QString& path);

    // Commands.
    void ChangeWallpaper();
    void ApplyCurrentImage();
    // Composes and hands over Path; it becomes the current image only once that succeeded.
    void ApplyImage(const QString& path);
    void PreviousWallpaper();
    void PlaceCurrentImage(int mode);
    void DeleteCurrentImage();
    void SettingsChanged();
    void OpenDocument(const QString& fileName, bool relative);
    // "Open Current Paper": the picture opens as a double click would open it, but never with
    // the program's own file-manager action, which would make it the wallpaper; where nothing
    // else opens it, raises saying so.
    void OpenCurrentPaper();
    // Calls the shell extension's DllRegisterServer (0) or DllUnregisterServer (1). Returns
    // which running file managers show the change only once they start again, and how (see
    // TExtensionNote); empty where none.
    QString RegisterShellExtension(std::uint8_t Unregister);
    void RefreshIcons();
    void UpdateAutoChangeTimer();
    void UpdateRefreshIconsTimer();
    void UpdateTextColorItems();
    void AppException(const Exception& e);

    // Composition and hand-over.
    void BuildWallpaperBitmap(const QString& imagePath, bool forceTile, QString& wallpaperPath, bool forceCenter);
    void SetSystemWallpaper(const QString& wallpaperPath);
    void ShowTip(const QString& text);
    void HideTip();
    int GetTaskbarEdge(QRect& r) const;

    // Event handlers.
    void tmrChangeAutoTimer();
    void mnuRefreshIconsClick();
    void TrayIconClick();
    void TrayIconDblClick();
    void TrayIconPopup(bool& doPopup);
    // A later start of the program (not a "-file" run) reached this one. Where the icon can
    // be reached, it brings the program forward; without a notification area a start from the
    // menu is the only way in, and it does what the icon's double click does.
    void LaterStart();
    // A "-file" run made Path the wallpaper: it becomes the current picture, with the history
    // and the timer as after a click on the icon. News that comes while a change is applied is
    // taken once the change is over.
    void FileShown(const QString& path, bool tiled);
    void mnRightClickPopup();
    void mnuSettingsClick();
    void mnuHelpClick();
    void mnuAboutClick();
    void mnuAutoChangeClick();
    void mnuWhiteTextClick();
    void mnuBlackTextClick();
    void actnShowDeskObjsExecute();
    void actnRefreshCurrImageExecute();
    void ThemeMenuItemClick(QAction* item);

    std::unique_ptr<TSettings> Settings;
    std::unique_ptr<TThemeList> ThemeList;
    QStringList History;
    QString CurrentImage;
    bool NoThemes = true;
    bool DialogOpen = false;
    bool InExceptionHandler = false;
    bool Busy = false;
    bool CurrentTiled = false;
    // A "-file" run: the themes are neither read nor written, and the settings are saved at
    // the end only when the run changed them.
    bool FileRun = false;
    std::unique_ptr<TTipPanel> TipPanel;
    QLabel* TipImage = nullptr;

    QTimer* tmrChangeAuto = nullptr;
    QTimer* tmrRefreshIcons = nullptr;
    TTrayNotifyIcon* TrayIcon = nullptr;
    QMenu* mnRightClick = nullptr;
    QMenu* mnuThemes = nullptr;
    QMenu* mnuCurrentPaper = nullptr;
    QAction* mnuChangeWallpaper = nullptr;
    QAction* mnuPrevious = nullptr;
    QAction* mnuCurrent = nullptr;
    QAction* mnuTile = nullptr;
    QAction* mnuCenter = nullptr;
    QAction* mnuDeleteCurrent = nullptr;
    QAction* mnuAutoChange = nullptr;
    QAction* mnuWhiteText = nullptr;
    QAction* mnuBlackText = nullptr;
    QAction* mnuRefreshIcons = nullptr;
    QAction* actnShowDeskObjs = nullptr;
    QAction* actnRefreshCurrImage = nullptr;

    // The windows and system services the commands reach; tests replace them.
    struct Services {
        std::function<void(bool cancelEnabled)> ShowSettingsDialog;
        std::function<void()> ShowHelpWindow;
        std::function<void()> ShowAboutBox;
        std::function<void()> ShowFirstTimeWindow;
        // The "no pictures" question; true for Yes.
        std::function<bool()> AskOpenSettings;
        std::function<void(const QString& path)> OpenUrl;
        // Opens a picture with the desktop's application other than the action; false with why.
        std::function<bool(const QString& path, QString& why)> OpenPicture;
        std::function<void(const QString& wallpaperPath)> SetDesktopWallpaper;
        // Of the given wallpaper files, those no setting of the desktop's that the last
        // SetDesktopWallpaper wrote names any more (none when it cannot tell).
        std::function<QStringList(const QStringList& files)> UnnamedWallpapers;
        // Hands the composed pixels to the desktop ahead of their file, which SetDesktopWallpaper
        // then finishes; the desktop shows nothing of them before that.
        std::function<void(const QImage& pixels)> PrepareDesktopWallpaper;
        // Memory for a composed picture that SetDesktopWallpaper takes without a copy; nullptr
        // leaves the picture on the heap.
        std::function<std::unique_ptr<TPixelMemory>(std::size_t bytes)> WallpaperMemory;
        std::function<void(TColor text, TColor background, bool transparent)> SetDesktopIconColors;
        std::function<bool()> HasDesktopIconView;
        std::function<void()> RefreshDesktop;
        std::function<void(const Exception& e, bool offerDelete)> ShowException;
        // The shell extension library that RegisterShellExtension calls.
        std::function<QString()> ShellExtensionPath;
        // Sends a desktop notification and returns at once; Answered comes later from the event
        // loop, true when a notification service took it.
        std::function<void(const QString& summary, const QString& body, std::function<void(bool taken)> answered)>
            Notify;
    };
    Services Services;

    // The wallpaper file the last change handed over (the first name before any change).
    static QString WallpaperFileName();
    // The name the next change writes: one the desktop has not shown, since a desktop that
    // keeps the path it was given reloads the picture only for a new name, and one it showed
    // a while ago may still be in its cache.
    static QString NextWallpaperFileName();
    static QIcon ProgramIcon();

private:
    void FormCreate(bool interactive);
    void CreateLists();
    void CreateMenu();
    void FormDestroy();
    // Without a notification area: says so, and how to reach the settings (see LaterStart), on
    // standard error at every start and once through a desktop notification.
    void TellNoNotificationArea();
    bool CheckForImages();
    // Runs a choice of the theme list; false, once the question about no pictures was asked,
    // when the pictures found gone left none.
    bool ChooseImage(const std::function<QString()>& choose, QString& image);
    // "Reset Timer After Manual Wallpaper Change": the automatic interval starts again.
    void RestartTimerAfterManualChange();
    // A change is being applied: no command starts another inside it.
    bool ChangeRunning() const;
    // "Previous Wallpaper" has a picture other than the one shown to go back to: one that is
    // still there, before the current one in random order's history, or in an enabled theme.
    bool HasOlderPicture() const;
    // Appends a picture chosen at random, dropping the oldest beyond "History Size".
    void AddToHistory(const QString& image);
    void AskToOpenSettings();
    void RunDialog(const std::function<void()>& show);
    void ApplyIconColors();
    // The white/black text commands: store the colour when it changed, apply it at once.
    void SetIconTextColor(TColor color);
    // Shows the tip, composes and hands over the picture, hides the tip whatever happens.
    void ComposeAndApply(const QString& imagePath, bool forceTile, bool forceCenter);
    static bool FileExists(const QString& path);
    TSettings fLoadedSettings; // as read at start, for the "-file" run's save
    // The picture of the wallpaper file just written, until it is handed over.
    std::unique_ptr<TBitmap32> fComposed;
    QString fComposedPath;
    // What a "-file" run said while a change was applied, for when it is over.
    std::optional<std::pair<QString, bool>> fShownMeanwhile;
    // The hand-over begun with those pixels, until the change is over.
    std::unique_ptr<TWallpaperSetter> fHandOver;
    // Held by a change from the choice of its file's name till the older files are gone, so that
    // the changes of this user's processes (a "-file" run per picture, all at once) take turns.
    std::unique_ptr<TFileLock> fWallpaperLock;
    // Removes those of Files that no desktop setting names any more.
    void RemoveUnnamedWallpapers(const QStringList& files);
};

extern TMainWindow* MainWindow;

// The application object as the program starts it: its names, version and quitting rule, and its
// windows kept above the windows that own them.
void SetUpApplication();

// The shell extension library beside the executable, and the call of one of its entry
// points: each failure raises with its own message; the library is released every time.
// NewFailuresOnly: a call that failed only as the one before it did, over the same unchanged
// files, raises nothing, and a message names only what it had not named.
QString ShellExtensionPath();
void CallShellExtension(const QString& path, std::uint8_t unregister, bool newFailuresOnly = false);
// The entry point a start calls to complete what the user chose last: 1 (unregistering) where
// the extension's record says so, 0 (registering) where it records a registration or any of its
// menu entries, or an earlier design's registration, is there; -1 none.
int ShellExtensionCallAtStart();

// The folder the wallpaper bitmap is written to (the per-user data folder), without a trailing "/".
QString GetWindowsFolder();
