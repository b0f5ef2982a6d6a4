#include "WallpaperSetter.h"
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>
#include <QtEndian>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

// ---------------------------------------------------------------------------
// Running commands

TCommandResult TProcessRunner::Run(const QString& program, const QStringList& args, int timeoutMs)
{
    TCommandResult r;
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForStarted(timeoutMs))
        return r;
    r.started = true;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        r.timedOut = true;
        return r;
    }
    r.output = p.readAllStandardOutput();
    r.errors = p.readAllStandardError();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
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

TCommandResult TWallpaperSetter::Run(const QString& program, const QStringList& args)
{
    return fRunner->Run(program, args, CommandTimeoutMs);
}

TCommandResult TWallpaperSetter::Check(const QString& program, const QStringList& args, const QString& what)
{
    const TCommandResult r = Run(program, args);
    if (!r.started)
        Fail(QString("%1 could not be run (is it installed?) while trying to %2").arg(program, what));
    if (r.timedOut)
        Fail(QString("%1 did not finish within %2 seconds while trying to %3")
                 .arg(program).arg(CommandTimeoutMs / 1000).arg(what));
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
            Check("gsettings", {"set", schema, key, GVariantStringLiteral(QString())}, what);
        Check("gsettings", {"set", schema, key, GVariantStringLiteral(value)}, what);
        const QString back = GetGSetting(schema, key);
        if (back != value)
            Fail(QString("%1 %2 reads back \"%3\" instead of \"%4\"").arg(schema, key, back, value));
    }
}

void TWallpaperSetter::SetXfce(const QString& path)
{
    const QString channel = "xfce4-desktop";
    const TCommandResult list = Check("xfconf-query", {"-c", channel, "-l"}, "list the desktop's properties");
    QStringList props;
    for (const QString& line : QString::fromUtf8(list.output).split('\n', Qt::SkipEmptyParts))
        if (line.trimmed().endsWith("/last-image"))
            props << line.trimmed();
    if (props.isEmpty())
        Fail("xfconf-query lists no monitor's last-image property (is the XFCE desktop running?)");
    for (const QString& p : props) {
        const QString what = "set " + p;
        const TCommandResult cur = Check("xfconf-query", {"-c", channel, "-p", p}, "read " + p);
        if (OutputLine(cur) == path)
            Check("xfconf-query", {"-c", channel, "-p", p, "-s", ""}, what);
        Check("xfconf-query", {"-c", channel, "-p", p, "-s", path}, what);
        const TCommandResult back = Check("xfconf-query", {"-c", channel, "-p", p}, "read " + p);
        const QString value = OutputLine(back);
        if (value != path)
            Fail(QString("%1 reads back \"%2\" instead of \"%3\"").arg(p, value, path));
    }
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
    const QString error = fRunner->EvaluatePlasmaScript(PlasmaWallpaperScript(FileUri(path)), CommandTimeoutMs);
    if (!error.isEmpty())
        Fail("the Plasma shell refused the wallpaper script: " + error);
}

void TWallpaperSetter::SetPcmanfm(const QString& program, const QString& path)
{
    Check(program, {"--set-wallpaper", path}, "set the wallpaper");
}

void TWallpaperSetter::SetSway(const QString& path)
{
    Check("swaymsg", {QString("output * bg %1 fill").arg(Quoted(path, '"'))}, "set the output background");
}

void TWallpaperSetter::SetWallpaper(const QString& path)
{
    if (!QFileInfo(path).isFile())
        Fail(QString("the file \"%1\" does not exist").arg(path));
    const QString absolute = QFileInfo(path).absoluteFilePath();
    switch (fBackend) {
    case TWallpaperBackend::Gnome: {
        const QString schema = "org.gnome.desktop.background";
        QStringList keys{"picture-uri"};
        const TCommandResult r = Check("gsettings", {"list-keys", schema}, "list " + schema);
        if (QString::fromUtf8(r.output).split('\n').contains("picture-uri-dark"))
            keys << "picture-uri-dark";
        SetGSettingsUri(schema, keys, FileUri(absolute));
        break;
    }
    case TWallpaperBackend::Cinnamon:
        SetGSettingsUri("org.cinnamon.desktop.background", {"picture-uri"}, FileUri(absolute));
        break;
    case TWallpaperBackend::Mate:
        SetGSettingsUri("org.mate.background", {"picture-filename"}, absolute);
        break;
    case TWallpaperBackend::Xfce: SetXfce(absolute); break;
    case TWallpaperBackend::Plasma: SetPlasma(absolute); break;
    case TWallpaperBackend::Lxqt: SetPcmanfm("pcmanfm-qt", absolute); break;
    case TWallpaperBackend::Lxde: SetPcmanfm("pcmanfm", absolute); break;
    case TWallpaperBackend::Sway: SetSway(absolute); break;
    case TWallpaperBackend::X11Root:
        try {
            SetRootWindowWallpaper(fSession.display, absolute);
        } catch (const EWallpaperError& e) {
            Fail(e.message());
        }
        break;
    case TWallpaperBackend::Unsupported:
        Fail("no way to set the wallpaper is known for this desktop");
    }
}

QString TWallpaperSetter::CurrentWallpaper()
{
    try {
        switch (fBackend) {
        case TWallpaperBackend::Gnome:
        case TWallpaperBackend::Cinnamon: {
            const QUrl url(GetGSetting(fBackend == TWallpaperBackend::Gnome ? "org.gnome.desktop.background"
                                                                            : "org.cinnamon.desktop.background",
                                       "picture-uri"));
            return url.isLocalFile() ? url.toLocalFile() : QString();
        }
        case TWallpaperBackend::Mate: return GetGSetting("org.mate.background", "picture-filename");
        case TWallpaperBackend::Xfce: {
            const TCommandResult list = Check("xfconf-query", {"-c", "xfce4-desktop", "-l"}, "list");
            for (const QString& line : QString::fromUtf8(list.output).split('\n', Qt::SkipEmptyParts))
                if (line.trimmed().endsWith("/last-image")) {
                    const TCommandResult r =
                        Check("xfconf-query", {"-c", "xfce4-desktop", "-p", line.trimmed()}, "read");
                    return OutputLine(r);
                }
            return QString();
        }
        default: return QString(); // these desktops do not tell
        }
    } catch (const EWallpaperError&) {
        return QString();
    }
}

void SetDesktopWallpaper(const QString& path)
{
    TWallpaperSetter().SetWallpaper(path);
}

QString CurrentDesktopWallpaper()
{
    return TWallpaperSetter().CurrentWallpaper();
}

// ---------------------------------------------------------------------------
// The X11 root window

namespace {

int gXErrors = 0;
int gLastXError = 0;

int CountXError(Display*, XErrorEvent* e)
{
    ++gXErrors;
    gLastXError = e->error_code;
    return 0;
}

// Installs the counting handler for the life of the object; Xlib's handler is process-wide.
struct XErrorTrap {
    XErrorHandler previous;
    XErrorTrap() : previous(XSetErrorHandler(CountXError)) { gXErrors = 0; }
    ~XErrorTrap() { XSetErrorHandler(previous); }
};

Pixmap ReadPixmapProperty(Display* dpy, Window root, Atom atom)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Pixmap result = 0;
    if (XGetWindowProperty(dpy, root, atom, 0, 1, False, XA_PIXMAP, &type, &format, &count, &after, &data) ==
            Success &&
        type == XA_PIXMAP && format == 32 && count == 1 && data)
        result = *reinterpret_cast<Pixmap*>(data);
    if (data)
        XFree(data);
    return result;
}

int MaskShift(unsigned long mask)
{
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

int MaskBits(unsigned long mask)
{
    int n = 0;
    for (; mask; mask >>= 1)
        n += int(mask & 1);
    return n;
}

struct DisplayCloser {
    Display* dpy;
    ~DisplayCloser()
    {
        if (dpy)
            XCloseDisplay(dpy);
    }
};

} // namespace

namespace {

// A 32-bit uncompressed BMP (what the composition writes) read straight into RGB32 rows,
// without a general decoder; a null image for any other file.
QImage ReadBmp32(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 54)
        return QImage();
    const uchar* data = file.map(0, file.size());
    if (!data || data[0] != 'B' || data[1] != 'M')
        return QImage();
    auto le32 = [data](int at) { return qFromLittleEndian<qint32>(data + at); };
    const qint64 offset = le32(10);
    const int w = le32(18), rawH = le32(22);
    const int bpp = qFromLittleEndian<quint16>(data + 28), compression = le32(30);
    const int h = rawH < 0 ? -rawH : rawH;
    if (bpp != 32 || compression != 0 || w <= 0 || h <= 0 || w > 32767 || h > 32767 ||
        offset < 54 || offset + qint64(w) * h * 4 > file.size())
        return QImage();
    QImage image(w, h, QImage::Format_RGB32);
    if (image.isNull())
        return QImage();
    for (int y = 0; y < h; ++y) {
        const int fileRow = rawH > 0 ? h - 1 - y : y;
        std::memcpy(image.scanLine(y), data + offset + qint64(fileRow) * w * 4, size_t(w) * 4);
    }
    return image;
}

// Uploads through shared memory when the server offers it (a local server); false when it
// cannot, and the caller sends the pixels over the connection instead.
bool PutImageShared(Display* dpy, Visual* visual, int depth, Pixmap pixmap, GC gc, const QImage& image)
{
    if (!XShmQueryExtension(dpy))
        return false;
    const int w = image.width(), h = image.height();
    XShmSegmentInfo shm{};
    XImage* xi = XShmCreateImage(dpy, visual, unsigned(depth), ZPixmap, nullptr, &shm, unsigned(w), unsigned(h));
    if (!xi)
        return false;
    bool done = false;
    if (xi->bytes_per_line == image.bytesPerLine()) {
        shm.shmid = shmget(IPC_PRIVATE, size_t(xi->bytes_per_line) * h, IPC_CREAT | 0600);
        if (shm.shmid >= 0) {
            void* addr = shmat(shm.shmid, nullptr, 0);
            if (addr != reinterpret_cast<void*>(-1)) {
                shm.shmaddr = xi->data = static_cast<char*>(addr);
                shm.readOnly = True;
                std::memcpy(addr, image.constBits(), size_t(xi->bytes_per_line) * h);
                const int errorsBefore = gXErrors;
                if (XShmAttach(dpy, &shm)) {
                    XSync(dpy, False);
                    if (gXErrors == errorsBefore) {
                        XShmPutImage(dpy, pixmap, gc, xi, 0, 0, 0, 0, unsigned(w), unsigned(h), False);
                        XSync(dpy, False);
                        done = gXErrors == errorsBefore;
                    }
                    XShmDetach(dpy, &shm);
                    XSync(dpy, False);
                }
                // A refused attach is no error of the hand-over: the pixels go the plain way.
                gXErrors = errorsBefore;
                shmdt(addr);
            }
            shmctl(shm.shmid, IPC_RMID, nullptr);
        }
    }
    xi->data = nullptr;
    XDestroyImage(xi);
    return done;
}

} // namespace

void SetRootWindowWallpaper(const QString& displayName, const QString& path)
{
    QImage image = ReadBmp32(path);
    if (image.isNull())
        image = QImage(path);
    if (image.isNull())
        throw EWallpaperError(QString("the file \"%1\" cannot be read as an image").arg(path));
    image = image.convertToFormat(QImage::Format_RGB32);

    const QByteArray name = displayName.toLocal8Bit();
    DisplayCloser closer{XOpenDisplay(name.isEmpty() ? nullptr : name.constData())};
    Display* dpy = closer.dpy;
    if (!dpy)
        throw EWallpaperError(QString("the X display \"%1\" cannot be opened").arg(displayName));
    XErrorTrap trap;
    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);
    const int depth = DefaultDepth(dpy, screen);
    Visual* visual = DefaultVisual(dpy, screen);
    if (visual->c_class != TrueColor && visual->c_class != DirectColor)
        throw EWallpaperError(QString("the X screen's visual (depth %1) has no direct colours").arg(depth));

    const int w = image.width(), h = image.height();
    XImage* xi = XCreateImage(dpy, visual, unsigned(depth), ZPixmap, 0, nullptr, unsigned(w), unsigned(h), 32, 0);
    if (!xi)
        throw EWallpaperError("the X image cannot be created");
    const bool direct = xi->bits_per_pixel == 32 && xi->red_mask == 0xFF0000 && xi->green_mask == 0xFF00 &&
                        xi->blue_mask == 0xFF && xi->byte_order == LSBFirst &&
                        xi->bytes_per_line == image.bytesPerLine();
    QByteArray converted;
    if (direct) {
        xi->data = reinterpret_cast<char*>(image.bits());
    } else {
        converted.resize(qsizetype(xi->bytes_per_line) * h);
        xi->data = converted.data();
        const int rs = MaskShift(xi->red_mask), gs = MaskShift(xi->green_mask), bs = MaskShift(xi->blue_mask);
        const int rb = MaskBits(xi->red_mask), gb = MaskBits(xi->green_mask), bb = MaskBits(xi->blue_mask);
        for (int y = 0; y < h; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                const QRgb c = line[x];
                const unsigned long px = ((unsigned long)(qRed(c) >> (8 - rb)) << rs) |
                                         ((unsigned long)(qGreen(c) >> (8 - gb)) << gs) |
                                         ((unsigned long)(qBlue(c) >> (8 - bb)) << bs);
                XPutPixel(xi, x, y, px);
            }
        }
    }

    const Pixmap pixmap = XCreatePixmap(dpy, root, unsigned(w), unsigned(h), unsigned(depth));
    GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
    if (!(direct && PutImageShared(dpy, visual, depth, pixmap, gc, image)))
        XPutImage(dpy, pixmap, gc, xi, 0, 0, 0, 0, unsigned(w), unsigned(h));
    XFreeGC(dpy, gc);
    xi->data = nullptr; // the pixels belong to the QImage or the byte array
    XDestroyImage(xi);
    XSync(dpy, False);
    if (gXErrors) {
        const int code = gLastXError;
        XFreePixmap(dpy, pixmap);
        XSync(dpy, False);
        throw EWallpaperError(QString("the X server refused the background pixmap (error %1)").arg(code));
    }

    const Atom rootAtom = XInternAtom(dpy, "_XROOTPMAP_ID", False);
    const Atom esetAtom = XInternAtom(dpy, "ESETROOT_PMAP_ID", False);
    const Pixmap oldRoot = ReadPixmapProperty(dpy, root, rootAtom);
    const Pixmap oldEset = ReadPixmapProperty(dpy, root, esetAtom);

    XSetWindowBackgroundPixmap(dpy, root, pixmap);
    XClearWindow(dpy, root);
    XChangeProperty(dpy, root, rootAtom, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pixmap), 1);
    XChangeProperty(dpy, root, esetAtom, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pixmap), 1);
    XSync(dpy, False);
    if (gXErrors)
        throw EWallpaperError(QString("the X server refused the root background (error %1)").arg(gLastXError));

    // The previous setter left its pixmap to the server; when both properties name it,
    // it is such a retained pixmap, and freeing its owner's resources frees it.
    if (oldEset && oldEset == oldRoot && oldRoot != pixmap) {
        XKillClient(dpy, oldRoot);
        XSync(dpy, False);
        gXErrors = 0; // it may be gone already
    }

    if (ReadPixmapProperty(dpy, root, rootAtom) != pixmap || ReadPixmapProperty(dpy, root, esetAtom) != pixmap)
        throw EWallpaperError("the root window does not name the new background pixmap");
    // The pixmap must outlive this connection.
    XSetCloseDownMode(dpy, RetainPermanent);
}
