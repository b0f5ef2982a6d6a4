#include "platform/RootWindow.h"
#include "platform/WallpaperSetter.h"
#include "support/TestSupport.h"
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The X11 root window, on a private X server.

int gTestXErrors = 0;
int CountErrors(Display*, XErrorEvent*)
{
    ++gTestXErrors;
    return 0;
}

class RootWindowWallpaper : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!xvfb.running())
            GTEST_FAIL() << "Xvfb did not start (the setup installs it)";
        ASSERT_TRUE(dir.isValid());
        dpy = XOpenDisplay(xvfb.display().toLocal8Bit().constData());
        ASSERT_NE(dpy, nullptr);
        previousHandler = XSetErrorHandler(CountErrors);
    }
    void TearDown() override
    {
        if (dpy) {
            XSetErrorHandler(previousHandler);
            XCloseDisplay(dpy);
        }
    }
    Window Root() const { return DefaultRootWindow(dpy); }
    Pixmap Property(const char* name)
    {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        Pixmap p = 0;
        XGetWindowProperty(dpy, Root(), XInternAtom(dpy, name, False), 0, 1, False, AnyPropertyType, &type, &format, &n,
                           &after, &data);
        if (data && type == XA_PIXMAP && n == 1)
            p = *reinterpret_cast<Pixmap*>(data);
        if (data)
            XFree(data);
        return p;
    }
    bool PixmapExists(Pixmap p)
    {
        gTestXErrors = 0;
        Window r;
        int x, y;
        unsigned w = 0, h = 0, b, d;
        XGetGeometry(dpy, p, &r, &x, &y, &w, &h, &b, &d);
        XSync(dpy, False);
        return gTestXErrors == 0;
    }
    // A picture whose every quarter has its own colour, with a gradient row to catch byte order.
    QString MakePicture(const QString& name, QRgb topLeft)
    {
        QImage img(1024, 768, QImage::Format_RGB32);
        for (int y = 0; y < 768; ++y)
            for (int x = 0; x < 1024; ++x) {
                QRgb c = y < 384 ? (x < 512 ? topLeft : qRgb(255, 0, 0)) : (x < 512 ? qRgb(0, 255, 0) : qRgb(0, 0, 255));
                if (y == 700)
                    c = qRgb(x & 255, (x * 3) & 255, 255 - (x & 255));
                img.setPixel(x, y, c);
            }
        const QString path = dir.path() + "/" + name;
        EXPECT_TRUE(img.save(path, "BMP"));
        return path;
    }
    QRgb Pixel(XImage* xi, int x, int y)
    {
        const unsigned long p = XGetPixel(xi, x, y);
        return qRgb(int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255));
    }

    testsupport::Xvfb xvfb;
    QTemporaryDir dir;
    Display* dpy = nullptr;
    XErrorHandler previousHandler = nullptr;
};

TEST_F(RootWindowWallpaper, ShowsThePictureAndNamesThePixmap)
{
    const QString path = MakePicture("with blanks 'n quotes.bmp", qRgb(10, 200, 30));
    TDesktopSession s;
    s.display = xvfb.display();
    TWallpaperSetter setter(s);
    ASSERT_EQ(setter.Backend(), TWallpaperBackend::X11Root);
    setter.SetWallpaper(path);

    const Pixmap root = Property("_XROOTPMAP_ID");
    ASSERT_NE(root, 0u);
    EXPECT_EQ(Property("ESETROOT_PMAP_ID"), root);
    ASSERT_TRUE(PixmapExists(root)); // kept after the setter's connection closed

    // Both the pixmap and what the root window shows.
    for (Drawable d : {Drawable(root), Drawable(Root())}) {
        XImage* xi = XGetImage(dpy, d, 0, 0, 1024, 768, AllPlanes, ZPixmap);
        ASSERT_NE(xi, nullptr);
        EXPECT_EQ(Pixel(xi, 0, 0), qRgb(10, 200, 30));
        EXPECT_EQ(Pixel(xi, 511, 383), qRgb(10, 200, 30));
        EXPECT_EQ(Pixel(xi, 512, 0), qRgb(255, 0, 0));
        EXPECT_EQ(Pixel(xi, 0, 767), qRgb(0, 255, 0));
        EXPECT_EQ(Pixel(xi, 1023, 767), qRgb(0, 0, 255));
        for (int x : {0, 1, 77, 300, 1023})
            EXPECT_EQ(Pixel(xi, x, 700), qRgb(x & 255, (x * 3) & 255, 255 - (x & 255))) << x;
        XDestroyImage(xi);
    }
}

// Resident memory of the X server, found through its lock file.
long ServerMemoryKb(const QString& display)
{
    QFile lock(QString("/tmp/.X%1-lock").arg(display.mid(1)));
    if (!lock.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray pid = lock.readAll().trimmed();
    QFile status("/proc/" + pid + "/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Pixels the caller already has are uploaded as they are: every pixel on the root window is
// theirs, and the file (holding another picture here) is not read back.
TEST_F(RootWindowWallpaper, PixelsInMemoryAreShownWithoutReadingTheFile)
{
    const QString path = MakePicture("on disk.bmp", qRgb(1, 1, 1));
    QImage pixels(1024, 768, QImage::Format_ARGB32);
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x)
            pixels.setPixel(x, y, qRgb((x * 7 + y) & 255, (y * 3) & 255, (x ^ y) & 255));
    TDesktopSession s;
    s.display = xvfb.display();
    TWallpaperSetter(s).SetWallpaper(path, pixels);
    XImage* xi = XGetImage(dpy, Root(), 0, 0, 1024, 768, AllPlanes, ZPixmap);
    ASSERT_NE(xi, nullptr);
    int bad = 0;
    for (int y = 0; y < 768 && bad < 5; ++y)
        for (int x = 0; x < 1024 && bad < 5; ++x)
            if (Pixel(xi, x, y) != (pixels.pixel(x, y) | 0xFF000000u)) {
                ++bad;
                ADD_FAILURE() << x << "," << y;
            }
    XDestroyImage(xi);
}

// Segments made by this process that still exist, and how many processes have each attached.
std::vector<int> OurSegmentsAttachments()
{
    std::vector<int> attached;
    QFile f("/proc/sysvipc/shm");
    if (!f.open(QIODevice::ReadOnly))
        return attached;
    const QList<QByteArray> lines = f.readAll().split('\n');
    const QList<QByteArray> head = lines.value(0).simplified().split(' ');
    const qsizetype cpid = head.indexOf("cpid"), nattch = head.indexOf("nattch");
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> cols = lines[i].simplified().split(' ');
        if (cols.size() > std::max(cpid, nattch) && cols[cpid].toLong() == long(getpid()))
            attached.push_back(cols[nattch].toInt());
    }
    return attached;
}

// A picture in shared memory, different at every pixel.
std::unique_ptr<TSharedPixels> SharedPicture(int w, int h, int seed, QImage& view)
{
    auto shared = TSharedPixels::Allocate(std::size_t(w) * h * 4);
    if (!shared)
        return nullptr;
    view = QImage(static_cast<uchar*>(shared->Data()), w, h, w * 4, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            view.setPixel(x, y, qRgb((x * 7 + y + seed) & 255, (y * 3 + seed) & 255, (x ^ y) & 255));
    return shared;
}

// Pixels in shared memory become the background pixmap itself: once they are handed over,
// this side's memory can go; after several changes only the shown one's segment is left,
// attached by the server alone.
TEST_F(RootWindowWallpaper, SharedPixelsLeaveOnlyTheShownBackgroundsSegment)
{
    const QString path = MakePicture("on disk.bmp", qRgb(1, 1, 1));
    TDesktopSession s;
    s.display = xvfb.display();
    QImage view;
    for (int seed = 0; seed < 4; ++seed) {
        auto shared = SharedPicture(1024, 768, seed, view);
        ASSERT_NE(shared, nullptr);
        TWallpaperSetter(s).SetWallpaper(path, view);
    }
    EXPECT_EQ(OurSegmentsAttachments(), std::vector<int>{1});
    XImage* xi = XGetImage(dpy, Root(), 0, 0, 1024, 768, AllPlanes, ZPixmap);
    ASSERT_NE(xi, nullptr);
    int bad = 0;
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x)
            if (Pixel(xi, x, y) != qRgb((x * 7 + y + 3) & 255, (y * 3 + 3) & 255, (x ^ y) & 255) && bad++ == 0)
                ADD_FAILURE() << "first wrong pixel at " << x << "," << y;
    XDestroyImage(xi);
    EXPECT_EQ(bad, 0);
}

// A hand-over begun ahead of its file shows nothing until it is finished, and a setter gone
// before that leaves the root window and its pixmap as they were, the pixels' memory released.
TEST_F(RootWindowWallpaper, PreparedPixelsShowOnlyOnceTheHandOverIsFinished)
{
    const QString path = MakePicture("shown.bmp", qRgb(10, 200, 30));
    TDesktopSession s;
    s.display = xvfb.display();
    TWallpaperSetter(s).SetWallpaper(path);
    const Pixmap shown = Property("_XROOTPMAP_ID");
    auto rootPixel = [this](int x, int y) {
        XImage* xi = XGetImage(dpy, Root(), x, y, 1, 1, AllPlanes, ZPixmap);
        const QRgb c = xi ? Pixel(xi, 0, 0) : 0;
        if (xi)
            XDestroyImage(xi);
        return c;
    };
    QImage view;
    auto shared = SharedPicture(1024, 768, 9, view);
    ASSERT_NE(shared, nullptr);
    {
        TWallpaperSetter setter(s);
        setter.Prepare(view);
        EXPECT_EQ(Property("_XROOTPMAP_ID"), shown);
        EXPECT_EQ(rootPixel(0, 0), qRgb(10, 200, 30));
    }
    EXPECT_EQ(Property("_XROOTPMAP_ID"), shown);
    EXPECT_EQ(Property("ESETROOT_PMAP_ID"), shown);
    EXPECT_TRUE(PixmapExists(shown));
    EXPECT_EQ(rootPixel(0, 0), qRgb(10, 200, 30));
    EXPECT_EQ(OurSegmentsAttachments(), std::vector<int>{1}) << "the server kept the dropped pixels";

    {
        TWallpaperSetter setter(s);
        setter.Prepare(view);
        setter.SetWallpaper(path, view);
    }
    EXPECT_NE(Property("_XROOTPMAP_ID"), shown);
    EXPECT_FALSE(PixmapExists(shown));
    for (auto [x, y] : {std::pair{0, 0}, {1023, 0}, {517, 384}, {1023, 767}})
        EXPECT_EQ(rootPixel(x, y), view.pixel(x, y) | 0xFF000000u) << x << "," << y;
}

TEST_F(RootWindowWallpaper, RepeatedChangesFreeThePreviousPixmap)
{
    TDesktopSession s;
    s.display = xvfb.display();
    TWallpaperSetter setter(s);
    const QString a = MakePicture("a.bmp", qRgb(1, 2, 3));
    const QString b = MakePicture("b.bmp", qRgb(200, 100, 50));
    std::vector<Pixmap> seen;
    long before = 0;
    for (int i = 0; i < 14; ++i) {
        setter.SetWallpaper(i % 2 ? b : a);
        seen.push_back(Property("_XROOTPMAP_ID"));
        if (i == 3) // the server's own heap settles in the first few changes
            before = ServerMemoryKb(xvfb.display());
    }
    // Ids come back once their owner is gone, so only a pixmap whose id is not
    // reused later can be looked for.
    int checked = 0;
    for (size_t i = 0; i + 1 < seen.size(); ++i) {
        EXPECT_NE(seen[i], seen[i + 1]);
        if (std::find(seen.begin() + long(i) + 1, seen.end(), seen[i]) != seen.end())
            continue;
        ++checked;
        EXPECT_FALSE(PixmapExists(seen[i])) << "pixmap of change " << i << " was left to the server";
    }
    EXPECT_GT(checked, 0);
    EXPECT_TRUE(PixmapExists(seen.back()));
    // Ten more changes of a 3 MB picture: a leak would add 30 MB; the server's heap
    // wanders by a few MB at most.
    const long after = ServerMemoryKb(xvfb.display());
    if (before > 0 && after > 0) {
        EXPECT_LT(after - before, 3 * 3072) << "server memory grew from " << before << " kB to " << after << " kB";
    }
    XImage* xi = XGetImage(dpy, Root(), 0, 0, 1, 1, AllPlanes, ZPixmap);
    ASSERT_NE(xi, nullptr);
    EXPECT_EQ(Pixel(xi, 0, 0), qRgb(200, 100, 50));
    XDestroyImage(xi);
}

TEST_F(RootWindowWallpaper, ForeignPixmapOwnerIsLeftAlone)
{
    // Another program's root pixmap that is not marked as retained for us must not be freed.
    const Pixmap foreign = XCreatePixmap(dpy, Root(), 8, 8, unsigned(DefaultDepth(dpy, 0)));
    XChangeProperty(dpy, Root(), XInternAtom(dpy, "_XROOTPMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&foreign), 1);
    XDeleteProperty(dpy, Root(), XInternAtom(dpy, "ESETROOT_PMAP_ID", False));
    XSync(dpy, False);
    SetRootWindowBackground(xvfb.display(), MakePicture("c.bmp", qRgb(9, 9, 9)));
    EXPECT_TRUE(PixmapExists(foreign));
    EXPECT_NE(Property("_XROOTPMAP_ID"), foreign);
}

TEST_F(RootWindowWallpaper, UnreadableFileAndMissingDisplayRaise)
{
    const QString junk = dir.path() + "/junk.bmp";
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    f.close();
    TDesktopSession s;
    s.display = xvfb.display();
    EXPECT_THROW(TWallpaperSetter(s).SetWallpaper(junk), EWallpaperError);
    try {
        SetRootWindowBackground(":4999", MakePicture("d.bmp", qRgb(0, 0, 0)));
        FAIL() << "a missing display was taken as success";
    } catch (const ERootWindowError& e) {
        EXPECT_TRUE(e.message().contains(":4999")) << qPrintable(e.message());
    }
}

// Pixels in shared memory reach the root window byte for byte whichever way the server takes
// them: as the background pixmap itself, by a plain upload where it has no shared memory, and
// where it refuses to attach the segment (a client over TCP).
struct ServerCase {
    const char* name;
    QStringList options;
    bool tcp;
    int segmentsLeft; // of this process's, once the hand-over is over
};

class SharedPixelsOnServer : public ::testing::TestWithParam<ServerCase> {};

TEST_P(SharedPixelsOnServer, RootShowsThemByteForByte)
{
    const ServerCase c = GetParam();
    testsupport::Xvfb xvfb("1024x768x24", c.options);
    if (!xvfb.running())
        GTEST_FAIL() << "Xvfb did not start (the setup installs it)";
    QTemporaryDir dir;
    const QString path = dir.path() + "/on disk.bmp";
    QImage onDisk(8, 8, QImage::Format_RGB32);
    onDisk.fill(Qt::black);
    ASSERT_TRUE(onDisk.save(path, "BMP"));
    QImage view;
    auto shared = SharedPicture(1024, 768, 5, view);
    ASSERT_NE(shared, nullptr);
    TDesktopSession s;
    s.display = c.tcp ? "localhost" + xvfb.display() : xvfb.display();
    TWallpaperSetter(s).SetWallpaper(path, view);
    const QImage expected = view.copy();
    shared.reset();
    EXPECT_EQ(int(OurSegmentsAttachments().size()), c.segmentsLeft);

    Display* dpy = XOpenDisplay(xvfb.display().toLocal8Bit().constData());
    ASSERT_NE(dpy, nullptr);
    int bad = 0;
    XImage* xi = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, 1024, 768, AllPlanes, ZPixmap);
    ASSERT_NE(xi, nullptr);
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x) {
            const unsigned long p = XGetPixel(xi, x, y);
            if (qRgb(int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)) != expected.pixel(x, y) && bad++ == 0)
                ADD_FAILURE() << "first wrong pixel at " << x << "," << y;
        }
    XDestroyImage(xi);
    XCloseDisplay(dpy);
    EXPECT_EQ(bad, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SharedPixelsOnServer,
    ::testing::Values(ServerCase{"SharedPixmap", {}, false, 1},
                      ServerCase{"NoSharedMemory", {"-extension", "MIT-SHM"}, false, 0},
                      ServerCase{"AttachRefused", {"-listen", "tcp", "-ac"}, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A 16-bit screen: the picture goes through the screen's own pixel format (5-6-5).
TEST(RootWindowWallpaperDepth16, ConvertsToTheScreensPixelFormat)
{
    testsupport::Xvfb xvfb("640x480x16");
    if (!xvfb.running())
        GTEST_FAIL() << "Xvfb did not start (the setup installs it)";
    QTemporaryDir dir;
    QImage img(640, 480, QImage::Format_RGB32);
    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255), qRgb(128, 128, 128)};
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            img.setPixel(x, y, colours[x / 128]);
    const QString path = dir.path() + "/deep.bmp";
    ASSERT_TRUE(img.save(path, "BMP"));
    SetRootWindowBackground(xvfb.display(), path);

    Display* dpy = XOpenDisplay(xvfb.display().toLocal8Bit().constData());
    ASSERT_NE(dpy, nullptr);
    ASSERT_EQ(DefaultDepth(dpy, 0), 16);
    XImage* xi = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, 640, 480, AllPlanes, ZPixmap);
    ASSERT_NE(xi, nullptr);
    const unsigned long expected[] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x8410};
    for (int i = 0; i < 5; ++i)
        for (int y : {0, 479}) {
            EXPECT_EQ(XGetPixel(xi, i * 128, y), expected[i]) << i;
            EXPECT_EQ(XGetPixel(xi, i * 128 + 127, y), expected[i]) << i;
        }
    XDestroyImage(xi);
    XCloseDisplay(dpy);
}

} // namespace
