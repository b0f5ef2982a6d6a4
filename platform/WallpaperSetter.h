#pragma once
// Hands the wallpaper file to the running Linux desktop. The way is chosen from the
// session's desktop names; every hand-over is checked, and a failure raises
// EWallpaperError naming the desktop and what failed.
#include "Exceptions.h"
#include "ScreenLayout.h"
#include <QByteArray>
#include <QDeadlineTimer>
#include <QImage>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <memory>
#include <optional>

class TRootBackground;
class TSharedPixels;

QUORV_DECLARE_EXCEPTION(EWallpaperError, Exception)

// The outcome of one external command.
struct TCommandResult {
    bool started = false;   // false: the program could not be run at all
    bool timedOut = false;  // stopped at its time limit, with every process it started
    int exitCode = -1;
    int signal = 0;         // the signal that ended it, 0 when it exited
    QByteArray output;      // standard output
    QByteArray errors;      // standard error
    bool ok() const { return started && !timedOut && signal == 0 && exitCode == 0; }
};

// The seam between the setter and the outside: external commands (never through a
// shell), the one D-Bus call of the Plasma desktop, and the X display's monitors and
// workspaces. Tests replace it.
class ICommandRunner {
public:
    virtual ~ICommandRunner() = default;
    // A command still running after timeoutMs is killed together with its children.
    virtual TCommandResult Run(const QString& program, const QStringList& args, int timeoutMs) = 0;
    // Runs a script in the Plasma shell; returns an empty string on success, else the error.
    virtual QString EvaluatePlasmaScript(const QString& script, int timeoutMs) = 0;
    // What the display shows: its monitors by output name and its number of workspaces.
    virtual TScreenLayout ScreenLayout(const QString& display) = 0;
};

// The real runner: QProcess without a shell, QtDBus on the session bus, Xlib.
class TProcessRunner : public ICommandRunner {
public:
    TProcessRunner() = default;
    // Plasma calls go over this already connected bus instead (a private bus in tests).
    explicit TProcessRunner(const QString& busConnectionName) : fBusName(busConnectionName) {}
    TCommandResult Run(const QString& program, const QStringList& args, int timeoutMs) override;
    QString EvaluatePlasmaScript(const QString& script, int timeoutMs) override;
    TScreenLayout ScreenLayout(const QString& display) override { return ReadScreenLayout(display); }

private:
    QString fBusName;
};

// What the session says about its desktop.
struct TDesktopSession {
    QString currentDesktop;  // XDG_CURRENT_DESKTOP as it is, tokens separated by ':'
    bool swaySocket = false; // SWAYSOCK is set
    QString display;         // DISPLAY
    bool wayland = false;    // WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland"
    static TDesktopSession FromEnvironment();
    // The name used in messages: the desktop names, or "X11" / "unknown desktop".
    QString Name() const;
};

enum class TWallpaperBackend { Unsupported, Gnome, Cinnamon, Mate, Xfce, Plasma, Lxqt, Lxde, Sway, X11Root };

// The backend for a session: the first known token of XDG_CURRENT_DESKTOP, then
// SWAYSOCK, then the root window of an X11 session; Unsupported when nothing serves.
TWallpaperBackend ChooseWallpaperBackend(const TDesktopSession& session);
const char* WallpaperBackendName(TWallpaperBackend backend);

class TWallpaperSetter {
public:
    // runner: nullptr uses a TProcessRunner of its own.
    explicit TWallpaperSetter(const TDesktopSession& session = TDesktopSession::FromEnvironment(),
                              ICommandRunner* runner = nullptr);
    ~TWallpaperSetter();
    TWallpaperSetter(const TWallpaperSetter&) = delete;
    TWallpaperSetter& operator=(const TWallpaperSetter&) = delete;

    TWallpaperBackend Backend() const { return fBackend; }

    // Makes the file the desktop background; raises EWallpaperError when it cannot.
    // Desktops that keep the path they were given reload only a new name: callers hand
    // over a changed picture under another name.
    // Pixels, when not null, are the file's picture in memory: a backend that uploads pixels
    // itself takes them instead of reading the file back.
    void SetWallpaper(const QString& path, const QImage& pixels = QImage());
    // Begins the hand-over of Pixels before their file is written: the root window's server takes
    // them meanwhile, and SetWallpaper with the same pixels, unchanged, finishes it. A setter
    // gone first leaves the desktop as it was. The other backends take only the file, so it does
    // nothing there; what fails here is met again, and reported, by SetWallpaper.
    void Prepare(const QImage& pixels);
    // The file the desktop shows as wallpaper, as far as it can tell; empty when it cannot.
    QString CurrentWallpaper();
    // Of Files, those that no desktop setting SetWallpaper writes names now, so that they may go.
    // The settings are read back where the desktop tells (gsettings, xfconf); elsewhere they name
    // what the last SetWallpaper handed over, and the root window names no file. When it cannot
    // tell, the one file that may go is that of a SetWallpaper that failed before it changed any
    // setting.
    QStringList Unnamed(const QStringList& files);

    // Every command of one hand-over shares this time: a hanging desktop tool holds the
    // program up this long at most.
    static constexpr int HandOverTimeoutMs = 10000;
    void SetHandOverTimeout(int ms) { fHandOverTimeoutMs = ms; }

private:
    int RemainingMs() const;
    TCommandResult Run(const QString& program, const QStringList& args);
    // Changes: the command changes a setting (once it has started, the setting may hold its value).
    TCommandResult Check(const QString& program, const QStringList& args, const QString& what, bool changes = false);
    [[noreturn]] void Fail(const QString& cause) const;

    void HandOver(const QString& absolute, const QImage& pixels);
    void SetGSettingsUri(const QString& schema, const QStringList& keys, const QString& value);
    QString GetGSetting(const QString& schema, const QString& key);
    QStringList GnomeKeys();
    // What the settings SetWallpaper writes name now, read back; nullopt when they cannot be.
    std::optional<QStringList> ReadNamedFiles();
    void SetXfce(const QString& path);
    void SetXfceProperty(const QString& property, const QString& path, bool create);
    // The desktop's last-image properties as it lists them, and one property's value.
    QStringList XfceLastImages(const QString& what);
    QString ReadXfce(const QString& property);
    void SetPlasma(const QString& path);
    void SetPcmanfm(const QString& program, const QString& path);
    void SetSway(const QString& path);

    TDesktopSession fSession;
    TWallpaperBackend fBackend;
    ICommandRunner* fRunner;
    ICommandRunner* fOwnRunner = nullptr;
    std::unique_ptr<TRootBackground> fPrepared;
    const uchar* fPreparedBits = nullptr;
    int fHandOverTimeoutMs = HandOverTimeoutMs;
    QDeadlineTimer fDeadline;
    QString fTried;      // the file of the last SetWallpaper
    bool fHandedOver = false; // and it succeeded
    bool fChanged = false;    // it started to change a setting
};

// Makes the file the wallpaper of the running desktop (raises EWallpaperError); Pixels as for
// TWallpaperSetter::SetWallpaper.
void SetDesktopWallpaper(const QString& path, const QImage& pixels = QImage());
// Memory for the picture that the running desktop's hand-over takes without a copy (the root
// window's shared memory); nullptr where the desktop is given only the file.
std::unique_ptr<TSharedPixels> WallpaperPixelMemory(std::size_t bytes);
// The running desktop's current wallpaper file; empty when it cannot tell.
QString CurrentDesktopWallpaper();

// Quoting helpers, shared with the tests.
QString GVariantStringLiteral(const QString& text);
// Parses a GVariant string as gsettings prints it ('…' or "…"); empty when it is no string.
QString ParseGVariantString(const QString& printed);
