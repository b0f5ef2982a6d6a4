#include "RootWindow.h"
#include <QFile>
#include <QImage>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include "XProperties.h"

namespace {

int gXErrors = 0;
int gLastXError = 0;

int CountXError(Display*, XErrorEvent* e)
{
    ++gXErrors;
    gLastXError = e->error_code;
    return 0;
}

Pixmap ReadPixmapProperty(Display* dpy, Window root, Atom atom)
{
    unsigned long pixmap = 0;
    return ReadProperty32(dpy, root, atom, XA_PIXMAP, pixmap) ? Pixmap(pixmap) : 0;
}

} // namespace

namespace {
std::mutex gSharedLock;
std::vector<const TSharedPixels*> gShared; // every live segment, for Find
} // namespace

std::unique_ptr<TSharedPixels> TSharedPixels::Allocate(std::size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return nullptr;
    void* data = shmat(id, nullptr, 0);
    // Linux still lets the server attach a segment marked for removal; marked now, it cannot be
    // left behind by a process that dies before the hand-over.
    shmctl(id, IPC_RMID, nullptr);
    if (data == reinterpret_cast<void*>(-1))
        return nullptr;
    std::unique_ptr<TSharedPixels> pixels(new TSharedPixels(id, data, bytes));
    const std::lock_guard lock(gSharedLock);
    gShared.push_back(pixels.get());
    return pixels;
}

const TSharedPixels* TSharedPixels::Find(const void* data, std::size_t bytes)
{
    const auto* at = static_cast<const char*>(data);
    const std::lock_guard lock(gSharedLock);
    for (const TSharedPixels* p : gShared) {
        const auto* start = static_cast<const char*>(p->fData);
        if (at >= start && at <= start + p->fSize && bytes <= std::size_t(start + p->fSize - at))
            return p;
    }
    return nullptr;
}

TSharedPixels::~TSharedPixels()
{
    {
        const std::lock_guard lock(gSharedLock);
        gShared.erase(std::find(gShared.begin(), gShared.end(), this));
    }
    shmdt(fData);
}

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

// A pixmap whose pixels are the segment itself, where the server offers such pixmaps: nothing
// is copied on either side. 0 where it cannot be had (no shared pixmaps, a refused attach).
Pixmap CreateSharedPixmap(Display* dpy, Window root, int depth, const TSharedPixels& shared, const QImage& image)
{
    int major = 0, minor = 0;
    Bool pixmaps = False;
    if (!XShmQueryVersion(dpy, &major, &minor, &pixmaps) || !pixmaps || XShmPixmapFormat(dpy) != ZPixmap)
        return 0;
    XShmSegmentInfo shm{};
    shm.shmid = shared.Id();
    shm.shmaddr = static_cast<char*>(shared.Data());
    shm.readOnly = False; // other clients may draw on a root pixmap
    const int errorsBefore = gXErrors;
    Pixmap pixmap = 0;
    if (XShmAttach(dpy, &shm)) {
        XSync(dpy, False);
        if (gXErrors == errorsBefore) {
            char* bits = const_cast<char*>(reinterpret_cast<const char*>(image.constBits()));
            pixmap = XShmCreatePixmap(dpy, root, bits, &shm, unsigned(image.width()), unsigned(image.height()),
                                      unsigned(depth));
            XSync(dpy, False);
            if (gXErrors != errorsBefore)
                pixmap = 0;
        }
        // The pixmap keeps the server's own attachment for as long as it lives.
        XShmDetach(dpy, &shm);
        XSync(dpy, False);
    }
    // A refusal is no error of the hand-over: the pixels go another way.
    gXErrors = errorsBefore;
    return pixmap;
}

// Uploads through shared memory when the server offers it (a local server): from the pixels'
// own segment when they lie in one, else through a copy in a segment made for it. False when
// it cannot, and the caller sends the pixels over the connection instead.
bool PutImageShared(Display* dpy, Visual* visual, int depth, Pixmap pixmap, GC gc, const QImage& image,
                    const TSharedPixels* shared)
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
        std::unique_ptr<TSharedPixels> own;
        if (!shared) {
            own = TSharedPixels::Allocate(size_t(xi->bytes_per_line) * h);
            if (own)
                std::memcpy(own->Data(), image.constBits(), size_t(xi->bytes_per_line) * h);
        }
        const TSharedPixels* segment = shared ? shared : own.get();
        if (segment) {
            shm.shmid = segment->Id();
            shm.shmaddr = static_cast<char*>(segment->Data());
            xi->data = shared ? const_cast<char*>(reinterpret_cast<const char*>(image.constBits())) : shm.shmaddr;
            shm.readOnly = True;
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
        }
    }
    xi->data = nullptr;
    XDestroyImage(xi);
    return done;
}

} // namespace

// The connection, its error trap and the new pixmap, from the upload to the switch. Gone
// before the switch, it frees the pixmap: the root window stays as it was.
struct TRootBackground::TState {
    Display* dpy = nullptr;
    XErrorHandler previous = nullptr;
    Window root = 0;
    Pixmap pixmap = 0;
    bool shown = false;
    ~TState()
    {
        if (!dpy)
            return;
        if (pixmap && !shown)
            XFreePixmap(dpy, pixmap);
        XCloseDisplay(dpy); // its last round trip still meets the counting handler
        XSetErrorHandler(previous);
    }
};

TRootBackground::TRootBackground(const QString& displayName, const QString& path, const QImage& pixels)
    : d(std::make_unique<TState>())
{
    QImage image;
    if (pixels.isNull())
        image = ReadBmp32(path);
    else if (pixels.depth() == 32) // opaque 32-bit pixels are RGB32 as they stand: a view, not a copy
        image = QImage(pixels.constBits(), pixels.width(), pixels.height(), pixels.bytesPerLine(), QImage::Format_RGB32);
    else
        image = pixels;
    if (image.isNull())
        image = QImage(path);
    if (image.isNull())
        throw ERootWindowError(QString("the file \"%1\" cannot be read as an image").arg(path));
    if (image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_RGB32);

    const QByteArray name = displayName.toLocal8Bit();
    Display* dpy = d->dpy = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!dpy)
        throw ERootWindowError(QString("the X display \"%1\" cannot be opened").arg(displayName));
    d->previous = XSetErrorHandler(CountXError);
    gXErrors = 0;
    const int screen = DefaultScreen(dpy);
    const Window root = d->root = RootWindow(dpy, screen);
    const int depth = DefaultDepth(dpy, screen);
    Visual* visual = DefaultVisual(dpy, screen);
    if (visual->c_class != TrueColor && visual->c_class != DirectColor)
        throw ERootWindowError(QString("the X screen's visual (depth %1) has no direct colours").arg(depth));

    const int w = image.width(), h = image.height();
    QByteArray converted;
    XImage* xi = CreateVisualImage(dpy, visual, depth, image, converted);
    if (!xi)
        throw ERootWindowError("the X image cannot be created");
    const bool direct = VisualImageIsDirect(xi, image);

    const TSharedPixels* shared =
        direct ? TSharedPixels::Find(image.constBits(), size_t(image.bytesPerLine()) * size_t(h)) : nullptr;
    Pixmap pixmap = shared ? CreateSharedPixmap(dpy, root, depth, *shared, image) : 0;
    GC gc = 0;
    if (pixmap) {
        // The server reads the new pages in now, while the caller goes on (writing the file):
        // the switch then paints the root window from memory the server already has mapped.
        gc = XCreateGC(dpy, pixmap, 0, nullptr);
        XCopyArea(dpy, pixmap, pixmap, gc, 0, 0, unsigned(w), unsigned(h), 0, 0);
    } else {
        pixmap = XCreatePixmap(dpy, root, unsigned(w), unsigned(h), unsigned(depth));
        gc = XCreateGC(dpy, pixmap, 0, nullptr);
        if (!(direct && PutImageShared(dpy, visual, depth, pixmap, gc, image, shared)))
            XPutImage(dpy, pixmap, gc, xi, 0, 0, 0, 0, unsigned(w), unsigned(h));
    }
    d->pixmap = pixmap;
    XFreeGC(dpy, gc);
    DestroyVisualImage(xi);
    XFlush(dpy);
}

TRootBackground::~TRootBackground() = default;

void TRootBackground::Show()
{
    Display* dpy = d->dpy;
    const Window root = d->root;
    const Pixmap pixmap = d->pixmap;
    XSync(dpy, False);
    if (gXErrors)
        throw ERootWindowError(QString("the X server refused the background pixmap (error %1)").arg(gLastXError));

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
        throw ERootWindowError(QString("the X server refused the root background (error %1)").arg(gLastXError));

    // The previous setter left its pixmap to the server; when both properties name it,
    // it is such a retained pixmap, and freeing its owner's resources frees it.
    if (oldEset && oldEset == oldRoot && oldRoot != pixmap) {
        XKillClient(dpy, oldRoot);
        XSync(dpy, False);
        gXErrors = 0; // it may be gone already
    }

    if (ReadPixmapProperty(dpy, root, rootAtom) != pixmap || ReadPixmapProperty(dpy, root, esetAtom) != pixmap)
        throw ERootWindowError("the root window does not name the new background pixmap");
    // The pixmap must outlive this connection.
    XSetCloseDownMode(dpy, RetainPermanent);
    d->shown = true;
}

void SetRootWindowBackground(const QString& displayName, const QString& path, const QImage& pixels)
{
    TRootBackground(displayName, path, pixels).Show();
}
