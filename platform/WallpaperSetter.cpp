#include "WallpaperSetter.h"
#include "RootWindow.h"
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Running commands

TCommandResult TProcessRunner::Run(const QString& program, const QStringList& args, int timeoutMs)
{
    TCommandResult r;
    const QDeadlineTimer deadline(timeoutMs);
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    // A process group of its own: a command that overruns is stopped with whatever it started.
    p.setChildProcessModifier([] { ::setpgid(0, 0); });
    p.start(program, args);
    if (!p.waitForStarted(int(std::max<qint64>(deadline.remainingTime(), 1))))
        return r;
    r.started = true;
    const pid_t group = pid_t(p.processId());
    if (!p.waitForFinished(int(std::max<qint64>(deadline.remainingTime(), 1)))) {
        ::kill(-group, SIGKILL);
        p.waitForFinished(2000);
        r.timedOut = true;
        return r;
    }
    r.output = p.readAllStandardOutput();
    r.errors = p.readAllStandardError();
    // After a crash QProcess keeps the signal's number as the exit code.
    if (p.exitStatus() == QProcess::NormalExit)
        r.exitCode = p.exitCode();
    else
        r.signal = p.exitCode() > 0 ? p.exitCode() : SIGKILL;
    return r;
}

QString TProcessRunner::EvaluatePlasmaScript(const QString& script, int timeoutMs)
{
    QDBusConnection bus = fBusName.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(fBusName);
    if (!bus.isConnected())
        return "no D-Bus session bus: " + bus.lastError().message();
    QDBusMessage call = QDBusMessage::createMethodCall("org.kde.plasmashell", "/PlasmaShell",
                                                       "org.kde.PlasmaShell", "evaluateScript");
    call << script;
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return reply.errorName() + ": " + reply.errorMessage();
    if (reply.type() != QDBusMessage::ReplyMessage)
        return "no reply from the Plasma shell";
    return QString();
}

// ---------------------------------------------------------------------------
// The session

TDesktopSession TDesktopSession::FromEnvironment()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    TDesktopSession s;
    s.currentDesktop = env.value("XDG_CURRENT_DESKTOP");
    s.swaySocket = !env.value("SWAYSOCK").isEmpty();
    s.display = env.value("DISPLAY");
    s.wayland = !env.value("WAYLAND_DISPLAY").isEmpty() ||
                env.value("XDG_SESSION_TYPE").compare("wayland", Qt::CaseInsensitive) == 0;
    return s;
}

QString TDesktopSession::Name() const
{
    if (!currentDesktop.isEmpty())
        return currentDesktop;
    if (swaySocket)
        return "sway";
    if (!display.isEmpty() && !wayland)
        return "X11 (no desktop environment)";
    return "unknown desktop";
}

TWallpaperBackend ChooseWallpaperBackend(const TDesktopSession& session)
{
    struct Known {
        const char* token;
        TWallpaperBackend backend;
    };
    static const Known known[] = {
        {"GNOME", TWallpaperBackend::Gnome},       {"Unity", TWallpaperBackend::Gnome},
        {"Budgie", TWallpaperBackend::Gnome},      {"X-Cinnamon", TWallpaperBackend::Cinnamon},
        {"Cinnamon", TWallpaperBackend::Cinnamon}, {"MATE", TWallpaperBackend::Mate},
        {"XFCE", TWallpaperBackend::Xfce},         {"KDE", TWallpaperBackend::Plasma},
        {"LXQt", TWallpaperBackend::Lxqt},         {"LXDE", TWallpaperBackend::Lxde},
        {"sway", TWallpaperBackend::Sway},
    };
    const QStringList tokens = session.currentDesktop.split(':', Qt::SkipEmptyParts);
    for (const QString& raw : tokens) {
        const QString t = raw.trimmed();
        for (const Known& k : known)
            if (t.compare(QLatin1String(k.token), Qt::CaseInsensitive) == 0)
                return k.backend;
    }
    if (session.swaySocket)
        return TWallpaperBackend::Sway;
    if (!session.display.isEmpty() && !session.wayland)
        return TWallpaperBackend::X11Root;
    return TWallpaperBackend::Unsupported;
}

const char* WallpaperBackendName(TWallpaperBackend backend)
{
    switch (backend) {
    case TWallpaperBackend::Gnome: return "gsettings (GNOME)";
    case TWallpaperBackend::Cinnamon: return "gsettings (Cinnamon)";
    case TWallpaperBackend::Mate: return "gsettings (MATE)";
    case TWallpaperBackend::Xfce: return "xfconf-query";
    case TWallpaperBackend::Plasma: return "Plasma scripting";
    case TWallpaperBackend::Lxqt: return "pcmanfm-qt";
    case TWallpaperBackend::Lxde: return "pcmanfm";
    case TWallpaperBackend::Sway: return "swaymsg";
    case TWallpaperBackend::X11Root: return "X11 root window";
    case TWallpaperBackend::Unsupported: break;
    }
    return "none";
}

// ---------------------------------------------------------------------------
// Quoting

// The text between quotes, with the quote and the backslash escaped by a backslash.
static QString Quoted(const QString& text, QChar quote)
{
    QString s = quote;
    for (const QChar c : text) {
        if (c == '\\' || c == quote)
            s += '\\';
        s += c;
    }
    return s + quote;
}

QString GVariantStringLiteral(const QString& text)
{
    return Quoted(text, '\'');
}

QString ParseGVariantString(const QString& printed)
{
    const QString t = printed.trimmed();
    if (t.size() < 2)
        return QString();
    const QChar q = t.front();
    if ((q != '\'' && q != '"') || t.back() != q)
        return QString();
    QString s;
    for (qsizetype i = 1; i < t.size() - 1; ++i) {
        QChar c = t[i];
        if (c == '\\' && i + 1 < t.size() - 1) {
            c = t[++i];
            if (c == 'n')
                c = '\n';
            else if (c == 't')
                c = '\t';
        }
        s += c;
    }
    return s;
}

// A command's one line of output, without its line end (blanks in it are kept).
static QString OutputLine(const TCommandResult& r)
{
    QString s = QString::fromUtf8(r.output);
    if (s.endsWith('\n'))
        s.chop(1);
    return s;
}

static QString FileUri(const QString& path)
{
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
}

// The file a URI names; empty for anything but a local file.
static QString LocalFile(const QString& uri)
{
    const QUrl url(uri);
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

// ---------------------------------------------------------------------------
// The setter

TWallpaperSetter::TWallpaperSetter(const TDesktopSession& session, ICommandRunner* runner)
    : fSession(session), fBackend(ChooseWallpaperBackend(session)), fRunner(runner)
{
    if (!fRunner)
        fRunner = fOwnRunner = new TProcessRunner;
}

TWallpaperSetter::~TWallpaperSetter()
{
    delete fOwnRunner;
}

void TWallpaperSetter::Fail(const QString& cause) const
{
    throw EWallpaperError(QString("Could not set the wallpaper on the desktop \"%1\": %2").arg(fSession.Name(), cause));
}

// What is left of the hand-over's time; a command is not started once it is used up.
int TWallpaperSetter::RemainingMs() const
{
    return int(std::max<qint64>(fDeadline.remainingTime(), 0));
}

TCommandResult TWallpaperSetter::Run(const QString& program, const QStringList& args)
{
    const int remaining = RemainingMs();
    if (remaining == 0) {
        TCommandResult r;
        r.started = r.timedOut = true;
        return r;
    }
    return fRunner->Run(program, args, remaining);
}

static QString SignalName(int signal)
{
    const char* abbrev = sigabbrev_np(signal);
    const char* text = strsignal(signal);
    return QString("%1%2 (%3)").arg(abbrev ? "SIG" : "signal ", abbrev ? abbrev : QByteArray::number(signal).constData(),
                                    QString::fromLocal8Bit(text ? text : "unknown"));
}

TCommandResult TWallpaperSetter::Check(const QString& program, const QStringList& args, const QString& what, bool changes)
{
    const TCommandResult r = Run(program, args);
    if (changes && r.started)
        fChanged = true;
    if (!r.started)
        Fail(QString("%1 could not be run (is it installed?) while trying to %2").arg(program, what));
    if (r.timedOut)
        Fail(QString("%1 did not finish while trying to %2, and the hand-over may take %3 seconds at most")
                 .arg(program, what).arg(fHandOverTimeoutMs / 1000.0));
    if (r.signal != 0)
        Fail(QString("%1 was ended by the signal %2 while trying to %3").arg(program, SignalName(r.signal), what));
    if (r.exitCode != 0) {
        const QString err = QString::fromLocal8Bit(r.errors).trimmed();
        Fail(QString("%1 failed with exit code %2 while trying to %3%4")
                 .arg(program).arg(r.exitCode).arg(what, err.isEmpty() ? QString() : ": " + err));
    }
    return r;
}

QString TWallpaperSetter::GetGSetting(const QString& schema, const QString& key)
{
    const TCommandResult r = Check("gsettings", {"get", schema, key}, "read " + schema + " " + key);
    return ParseGVariantString(QString::fromUtf8(r.output));
}

// Each key is read first: when it already holds the value (the file name never changes),
// a blank is set in between so that the desktop sees a change and reloads the file.
void TWallpaperSetter::SetGSettingsUri(const QString& schema, const QStringList& keys, const QString& value)
{
    for (const QString& key : keys) {
        const QString what = "set " + schema + " " + key;
        if (GetGSetting(schema, key) == value)
            Check("gsettings", {"set", schema, key, GVariantStringLiteral(QString())}, what, true);
        Check("gsettings", {"set", schema, key, GVariantStringLiteral(value)}, what, true);
        const QString back = GetGSetting(schema, key);
        if (back != value)
            Fail(QString("%1 %2 reads back \"%3\" instead of \"%4\"").arg(schema, key, back, value));
    }
}

static constexpr const char* GnomeSchema = "org.gnome.desktop.background";
static constexpr const char* CinnamonSchema = "org.cinnamon.desktop.background";
static constexpr const char* MateSchema = "org.mate.background";
static constexpr const char* XfceChannel = "xfce4-desktop";
// How often a property the starting desktop wrote over is set again before that is an error.
static constexpr int XfceRounds = 3;

void TWallpaperSetter::SetXfce(const QString& path)
{
    const QStringList props = XfceLastImages("list the desktop's properties");
    // The desktop reads one property per monitor (by output name) and workspace, and makes it
    // only as it starts: a new profile may hold nothing but older per-monitor ones till then.
    // Its toolkit knows one X screen per display, always numbered 0.
    QStringList missing;
    const TScreenLayout layout = fRunner->ScreenLayout(fSession.display);
    for (const QString& output : layout.outputs)
        for (int w = 0; w < layout.workspaces; ++w) {
            const QString p = QString("/backdrop/screen0/monitor%1/workspace%2/last-image").arg(output).arg(w);
            if (!props.contains(p))
                missing << p;
        }
    if (props.isEmpty() && missing.isEmpty())
        Fail("xfconf-query lists no monitor's last-image property and the display names no monitor "
             "(is the XFCE desktop running?)");
    for (const QString& p : missing)
        SetXfceProperty(p, path, true);
    for (const QString& p : props)
        SetXfceProperty(p, path, false);
    // A desktop that is starting makes its own properties from what it read before, and may
    // write its default over one made here meanwhile: such ones are set again, a few times.
    const QStringList all = missing + props;
    for (int round = 1;; ++round) {
        QStringList lost;
        QString found;
        for (const QString& p : all) {
            const QString value = ReadXfce(p);
            if (value != path) {
                if (lost.isEmpty())
                    found = value;
                lost << p;
            }
        }
        if (lost.isEmpty())
            return;
        if (round == XfceRounds)
            Fail(QString("%1 reads back \"%2\" instead of \"%3\"").arg(lost.first(), found, path));
        for (const QString& p : lost)
            SetXfceProperty(p, path, false);
    }
}

// Sets one property, Create making it; one that already holds Path gets a blank first, so
// that the desktop sees a change.
void TWallpaperSetter::SetXfceProperty(const QString& property, const QString& path, bool create)
{
    const QString what = "set " + property;
    if (create) {
        Check("xfconf-query", {"-c", XfceChannel, "-p", property, "-n", "-t", "string", "-s", path}, what, true);
        return;
    }
    if (ReadXfce(property) == path)
        Check("xfconf-query", {"-c", XfceChannel, "-p", property, "-s", ""}, what, true);
    Check("xfconf-query", {"-c", XfceChannel, "-p", property, "-s", path}, what, true);
}

QStringList TWallpaperSetter::XfceLastImages(const QString& what)
{
    const TCommandResult list = Check("xfconf-query", {"-c", XfceChannel, "-l"}, what);
    QStringList props;
    for (const QString& line : QString::fromUtf8(list.output).split('\n', Qt::SkipEmptyParts))
        if (line.trimmed().endsWith("/last-image"))
            props << line.trimmed();
    return props;
}

QString TWallpaperSetter::ReadXfce(const QString& property)
{
    return OutputLine(Check("xfconf-query", {"-c", XfceChannel, "-p", property}, "read " + property));
}

static QString PlasmaWallpaperScript(const QString& uri)
{
    // The string goes in as a JSON literal, which is also a valid script literal.
    QString literal = QString::fromUtf8(QJsonDocument(QJsonArray{uri}).toJson(QJsonDocument::Compact));
    literal = literal.mid(1, literal.size() - 2);
    return QString("var all = desktops();\n"
                   "for (var i = 0; i < all.length; i++) {\n"
                   "  var d = all[i];\n"
                   "  d.wallpaperPlugin = \"org.kde.image\";\n"
                   "  d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
                   "  d.writeConfig(\"Image\", \"\");\n"
                   "  d.writeConfig(\"Image\", %1);\n"
                   "}\n")
        .arg(literal);
}

void TWallpaperSetter::SetPlasma(const QString& path)
{
    fChanged = true; // the shell may have run the script even when no answer came
    const QString error = fRunner->EvaluatePlasmaScript(PlasmaWallpaperScript(FileUri(path)), std::max(RemainingMs(), 1));
    if (!error.isEmpty())
        Fail("the Plasma shell refused the wallpaper script: " + error);
}

void TWallpaperSetter::SetPcmanfm(const QString& program, const QString& path)
{
    // The picture is already screen-sized; a desktop left at "no wallpaper" (a new profile's
    // "none", or "color") would otherwise show nothing of it.
    Check(program, {"--set-wallpaper", path, "--wallpaper-mode", "stretch"}, "set the wallpaper", true);
}

void TWallpaperSetter::SetSway(const QString& path)
{
    Check("swaymsg", {QString("output * bg %1 fill").arg(Quoted(path, '"'))}, "set the output background", true);
}

void TWallpaperSetter::SetWallpaper(const QString& path, const QImage& pixels)
{
    fDeadline = QDeadlineTimer(fHandOverTimeoutMs);
    const QString absolute = QFileInfo(path).absoluteFilePath();
    fTried = absolute;
    fHandedOver = fChanged = false;
    if (!QFileInfo(path).isFile())
        Fail(QString("the file \"%1\" does not exist").arg(path));
    HandOver(absolute, pixels);
    fHandedOver = true;
}

void TWallpaperSetter::HandOver(const QString& absolute, const QImage& pixels)
{
    switch (fBackend) {
    case TWallpaperBackend::Gnome: SetGSettingsUri(GnomeSchema, GnomeKeys(), FileUri(absolute)); break;
    case TWallpaperBackend::Cinnamon: SetGSettingsUri(CinnamonSchema, {"picture-uri"}, FileUri(absolute)); break;
    case TWallpaperBackend::Mate: SetGSettingsUri(MateSchema, {"picture-filename"}, absolute); break;
    case TWallpaperBackend::Xfce: SetXfce(absolute); break;
    case TWallpaperBackend::Plasma: SetPlasma(absolute); break;
    case TWallpaperBackend::Lxqt: SetPcmanfm("pcmanfm-qt", absolute); break;
    case TWallpaperBackend::Lxde: SetPcmanfm("pcmanfm", absolute); break;
    case TWallpaperBackend::Sway: SetSway(absolute); break;
    case TWallpaperBackend::X11Root:
        try {
            const std::unique_ptr<TRootBackground> prepared = std::move(fPrepared);
            if (prepared && !pixels.isNull() && fPreparedBits == pixels.constBits())
                prepared->Show();
            else
                SetRootWindowBackground(fSession.display, absolute, pixels);
        } catch (const ERootWindowError& e) {
            Fail(e.message());
        }
        break;
    case TWallpaperBackend::Unsupported:
        Fail("no way to set the wallpaper is known for this desktop");
    }
}

QStringList TWallpaperSetter::GnomeKeys()
{
    QStringList keys{"picture-uri"};
    const TCommandResult r = Check("gsettings", {"list-keys", GnomeSchema}, QString("list ") + GnomeSchema);
    if (QString::fromUtf8(r.output).split('\n').contains("picture-uri-dark"))
        keys << "picture-uri-dark";
    return keys;
}

void TWallpaperSetter::Prepare(const QImage& pixels)
{
    fPrepared.reset();
    if (fBackend != TWallpaperBackend::X11Root || pixels.isNull())
        return;
    try {
        fPrepared = std::make_unique<TRootBackground>(fSession.display, QString(), pixels);
        fPreparedBits = pixels.constBits();
    } catch (const ERootWindowError&) {
        // SetWallpaper tries again the whole way and reports what fails.
    }
}

QString TWallpaperSetter::CurrentWallpaper()
{
    fDeadline = QDeadlineTimer(fHandOverTimeoutMs);
    try {
        switch (fBackend) {
        case TWallpaperBackend::Gnome:
        case TWallpaperBackend::Cinnamon:
            return LocalFile(GetGSetting(fBackend == TWallpaperBackend::Gnome ? GnomeSchema : CinnamonSchema, "picture-uri"));
        case TWallpaperBackend::Mate: return GetGSetting(MateSchema, "picture-filename");
        case TWallpaperBackend::Xfce: {
            const QStringList props = XfceLastImages("list");
            return props.isEmpty() ? QString() : ReadXfce(props.first());
        }
        default: return QString(); // these desktops do not tell
        }
    } catch (const EWallpaperError&) {
        return QString();
    }
}

std::optional<QStringList> TWallpaperSetter::ReadNamedFiles()
{
    QStringList named;
    try {
        switch (fBackend) {
        case TWallpaperBackend::Gnome:
            for (const QString& key : GnomeKeys())
                named << LocalFile(GetGSetting(GnomeSchema, key));
            break;
        case TWallpaperBackend::Cinnamon: named << LocalFile(GetGSetting(CinnamonSchema, "picture-uri")); break;
        case TWallpaperBackend::Mate: named << GetGSetting(MateSchema, "picture-filename"); break;
        // Every monitor's and workspace's, also those a desktop that is starting made meanwhile
        // from what it read before.
        case TWallpaperBackend::Xfce:
            for (const QString& p : XfceLastImages("list the desktop's properties"))
                named << ReadXfce(p);
            break;
        case TWallpaperBackend::X11Root:     // the root window holds pixels, no file name
        case TWallpaperBackend::Unsupported: // nothing was written
            break;
        default:
            // These desktops do not tell: after a hand-over they hold what it gave them.
            if (!fHandedOver)
                return std::nullopt;
            named << fTried;
        }
    } catch (const EWallpaperError&) {
        return std::nullopt;
    }
    return named;
}

// One file under two names (a link in the path) counts as named too.
static bool SameFile(const QString& a, const QString& b)
{
    const QFileInfo fa(a), fb(b);
    if (fa.absoluteFilePath() == fb.absoluteFilePath())
        return true;
    const QString ca = fa.canonicalFilePath();
    return !ca.isEmpty() && ca == fb.canonicalFilePath();
}

QStringList TWallpaperSetter::Unnamed(const QStringList& files)
{
    // Reading back shares the hand-over's time: a hanging tool holds the change up once only.
    if (fTried.isEmpty())
        fDeadline = QDeadlineTimer(fHandOverTimeoutMs);
    const std::optional<QStringList> named = ReadNamedFiles();
    // Not knowing, only a file that no setting was given may go.
    const QStringList known = named ? *named : QStringList{};
    const bool given = fHandedOver || fChanged;
    QStringList unnamed;
    for (const QString& file : files) {
        if (!named && (given || fTried.isEmpty() || !SameFile(fTried, file)))
            continue;
        if (std::none_of(known.begin(), known.end(), [&](const QString& n) { return !n.isEmpty() && SameFile(n, file); }))
            unnamed << file;
    }
    return unnamed;
}

void SetDesktopWallpaper(const QString& path, const QImage& pixels)
{
    TWallpaperSetter().SetWallpaper(path, pixels);
}

std::unique_ptr<TSharedPixels> WallpaperPixelMemory(std::size_t bytes)
{
    if (ChooseWallpaperBackend(TDesktopSession::FromEnvironment()) != TWallpaperBackend::X11Root)
        return nullptr;
    return TSharedPixels::Allocate(bytes);
}

QString CurrentDesktopWallpaper()
{
    return TWallpaperSetter().CurrentWallpaper();
}
