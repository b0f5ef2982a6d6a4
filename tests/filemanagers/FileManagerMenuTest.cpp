// The "Set as wallpaper with Quorvantile" entry in real file managers on a private X server:
// registered through the built library, found on a file's right-click menu and chosen there
// through the accessibility bus, as an assistive tool would; the root window then shows it.
#include "support/Accessibility.h"
#include "support/RootPixmap.h"
#include "support/TestProcesses.h"
#include "support/TestSupport.h"
#include "support/WindowManagers.h"
#include "support/WindowStack.h"
#include <QDir>
#include <QImage>
#include <QLibrary>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString kEntry = "Set as wallpaper with Quorvantile";
// The picture: a name with blanks, quotes, '#', '%', what a shell would expand and non-ASCII, of
// one colour the screen must show.
const QString kPictureName = "Ein \"Bild\" #1 %41 café's $HOME `id`.jpg";
constexpr QRgb kPictureColour = qRgb(40, 90, 200);

struct FileManagerCase {
    const char* name;
    const char* program;
    QStringList args; // before the folder
    // On every file's menu and on none of the folder's own: once it shows, the file's menu is
    // open whole (the toolkits build a menu before they show it).
    QString fileMenuItem;
    QString submenu; // where the file manager puts the entry, when not on the menu itself
};

void PrintTo(const FileManagerCase& c, std::ostream* os)
{
    *os << c.name;
}

// Caja reads the shared file-manager actions through its actions extension, which puts them in a
// submenu; PCManFM-Qt reads them itself, PCManFM through libfm's modules.
const FileManagerCase kCases[] = {
    {"Thunar", "thunar", {}, "Rename...", {}},
    {"Nemo", "nemo", {}, "Rename...", {}},
    {"Caja", "caja", {"--no-desktop"}, "Rename...", "Caja-Actions actions"},
    {"PCManFMQt", "pcmanfm-qt", {}, "Rename", {}},
    {"PCManFM", "pcmanfm", {}, "Rename...", {}},
};

bool near(QRgb a, QRgb b)
{
    // JPEG keeps a flat colour within a step or two.
    return std::abs(qRed(a) - qRed(b)) <= 6 && std::abs(qGreen(a) - qGreen(b)) <= 6 && std::abs(qBlue(a) - qBlue(b)) <= 6;
}

class FileManagerMenu : public ::testing::TestWithParam<FileManagerCase> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(QStandardPaths::findExecutable(GetParam().program).isEmpty())
            << GetParam().program << " is missing (the setup installs it)";
        ASSERT_TRUE(fSession.x.running()) << "Xvfb did not start (the setup installs it)";
        ASSERT_TRUE(fPictures.isValid());
        registerEntries();
        ASSERT_NO_FATAL_FAILURE(testsupport::storeStretchedPicture());
        fBus = fSession.startBus();
        ASSERT_FALSE(fBus.isEmpty()) << "no session bus";
        testsupport::WindowStack stack(fSession.x.display());
        ASSERT_TRUE(stack.ok());
        testsupport::startGrouped(fSession.manager, "openbox", {}, sessionEnv());
        ASSERT_TRUE(QTest::qWaitFor([&] { return stack.managerRunning(); }, 15000)) << "openbox did not start";
    }

    void TearDown() override { testsupport::stopGrouped(fFileManager); }

    // The built executable and library copied into a folder whose name the entries must quote
    // (the library names the executable by its real path); once for the whole suite.
    static void SetUpTestSuite()
    {
        sPrograms = new QTemporaryDir();
        const QString folder = programFolder();
        const QString library = QFileInfo(QUORV_EXTENSION_LIBRARY).fileName();
        if (!QDir().mkpath(folder) || !QFile::copy(testsupport::executablePath(), folder + "/quorvantile") ||
            !QFile::copy(QUORV_EXTENSION_LIBRARY, folder + "/" + library))
            ADD_FAILURE() << "cannot make " << folder.toStdString();
    }
    static void TearDownTestSuite()
    {
        delete sPrograms;
        sPrograms = nullptr;
    }
    // "%d" is a code of the entries' formats.
    static QString programFolder() { return sPrograms->filePath("Quorvantile 100%d \"it's\" $HOME"); }

    // Registers the entries as the program's first start does, in this test's home, or
    // unregisters them.
    void registerEntries(const char* call = "DllRegisterServer")
    {
        QLibrary library(programFolder() + "/" + QFileInfo(QUORV_EXTENSION_LIBRARY).fileName());
        ASSERT_TRUE(library.load()) << library.errorString().toStdString();
        using Entry = int (*)();
        const auto server = reinterpret_cast<Entry>(library.resolve(call));
        ASSERT_NE(server, nullptr);
        ASSERT_EQ(server(), 0);
    }

    // The file managers' session: the test's own home and XDG folders (their entries), no
    // desktop named, so that the program sets the root window; the accessibility bridge on.
    QProcessEnvironment sessionEnv() const
    {
        QProcessEnvironment e = fSession.env();
        e.insert("HOME", QDir(qEnvironmentVariable("XDG_CONFIG_HOME") + "/..").absolutePath());
        e.insert("DBUS_SESSION_BUS_ADDRESS", fBus);
        e.insert("QT_QPA_PLATFORM", "xcb");
        e.insert("GIO_USE_VFS", "local");
        e.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        e.insert("GTK_MODULES", "gail:atk-bridge"); // GTK 2 (PCManFM) loads its bridge only when asked
        for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "NO_AT_BRIDGE"})
            e.remove(name);
        return e;
    }

    // A folder holding File only, opened in the file manager, and File's menu opened (see
    // showMenu). False when the menu did not show.
    bool openMenuOn(const QString& file, testsupport::AccessibilityBus& a11y)
    {
        const QString folder = QFileInfo(file).absolutePath();
        testsupport::startGrouped(fFileManager, GetParam().program, GetParam().args + QStringList{folder}, sessionEnv());
        if (!fFileManager.waitForStarted(10000))
            return false;
        const QString pid = QString::number(fFileManager.processId());
        fWindow.clear();
        if (!QTest::qWaitFor(
                [&] {
                    fWindow = testsupport::toolOutput(fSession.env(), "xdotool", {"search", "--onlyvisible", "--pid", pid})
                                  .section('\n', 0, 0);
                    return !fWindow.isEmpty();
                },
                30000))
            return false;
        return showMenu(a11y);
    }

    // The window's file selected and its menu opened with the menu's key, as a keyboard user does.
    // The keys may come before the folder is listed (nothing selected, the folder's own menu):
    // closed and sent again until the file's menu shows.
    bool showMenu(testsupport::AccessibilityBus& a11y)
    {
        for (int attempt = 0; attempt < 10; ++attempt) {
            fSession.xdotool({"windowactivate", "--sync", fWindow});
            fSession.xdotool({"key", "--clearmodifiers", "ctrl+a", "Menu"});
            if (QTest::qWaitFor([&] { return !a11y.find("menu item", GetParam().fileMenuItem).service.isEmpty(); }, 5000))
                return true;
            fSession.xdotool({"key", "Escape"});
        }
        return false;
    }

    // Closes the open menu, and the submenu opened in it.
    void closeMenu(testsupport::AccessibilityBus& a11y)
    {
        for (int i = 0; i < 3 && !a11y.find("menu item", GetParam().fileMenuItem).service.isEmpty(); ++i) {
            fSession.xdotool({"key", "Escape"});
            QTest::qWaitFor([&] { return a11y.find("menu item", GetParam().fileMenuItem).service.isEmpty(); }, 2000);
        }
    }

    // A JPEG of a plain name in a folder of its own; empty where it could not be written.
    QString plainPicture()
    {
        const QString picture = fPictures.filePath("jpeg/picture.jpg");
        QDir().mkpath(QFileInfo(picture).path());
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(kPictureColour);
        return image.save(picture, "JPG") ? picture : QString();
    }

    // Whether the menu, shown again and again, comes to offer the entry (Offered) or not, as a
    // file manager takes a change in once its watch of the folder reports it; Names: what it
    // offered last.
    bool comesToOffer(testsupport::AccessibilityBus& a11y, bool offeredNow, QStringList& names)
    {
        return QTest::qWaitFor(
            [&] {
                closeMenu(a11y);
                names = showMenu(a11y) ? offered(a11y) : QStringList();
                return !names.isEmpty() && names.contains(kEntry) == offeredNow;
            },
            20000);
    }

    // Every entry the open menu offers, those of the file manager's submenu included.
    QStringList offered(testsupport::AccessibilityBus& a11y) { return offered(a11y, GetParam().submenu); }
    // Every entry the open menu offers, those of Submenu included where it has one.
    QStringList offered(testsupport::AccessibilityBus& a11y, const QString& submenu)
    {
        QStringList names = a11y.names("menu item");
        if (!submenu.isEmpty()) {
            const testsupport::AccessibleNode sub = a11y.find("menu", submenu);
            if (!sub.service.isEmpty() && a11y.doAction(sub) &&
                !QTest::qWaitFor([&] { return a11y.names("menu item").size() > names.size(); }, 5000))
                ADD_FAILURE() << submenu.toStdString() << " did not open";
            names = a11y.names("menu item");
        }
        return names;
    }

    testsupport::WindowManagerSession fSession;
    QProcess fFileManager;
    QString fWindow; // the file manager's window, once it shows
    QString fBus;
    QTemporaryDir fPictures;
    static QTemporaryDir* sPrograms;
};
QTemporaryDir* FileManagerMenu::sPrograms = nullptr;

TEST_P(FileManagerMenu, ChoosingTheEntryOnAJpegMakesItTheWallpaper)
{
    QDir().mkpath(fPictures.filePath("jpeg"));
    const QString picture = fPictures.filePath("jpeg/" + kPictureName);
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(kPictureColour);
    ASSERT_TRUE(image.save(picture, "JPG", 100));
    testsupport::RootPixmap root(fSession.x.display());
    ASSERT_TRUE(root.ok());
    ASSERT_EQ(root.property("_XROOTPMAP_ID"), 0u) << "the screen had a wallpaper before";

    testsupport::AccessibilityBus a11y(fBus);
    ASSERT_TRUE(a11y.connected()) << "no accessibility bus (the setup installs at-spi2-core)";
    ASSERT_TRUE(openMenuOn(picture, a11y)) << GetParam().name << " showed no menu for the picture";
    ASSERT_TRUE(offered(a11y).contains(kEntry)) << offered(a11y).join(", ").toStdString();
    const testsupport::AccessibleNode entry = a11y.find("menu item", kEntry);
    ASSERT_TRUE(a11y.doAction(entry));

    const QRect screen(0, 0, 1280, 800);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return root.property("_XROOTPMAP_ID") != 0 && root.grab(screen.width(), screen.height()) &&
                   near(QRgb(root.pixel(screen.width() / 2, screen.height() / 2)), kPictureColour);
        },
        60000))
        << "the wallpaper did not become the picture";
    for (const QPoint& p : {screen.topLeft(), screen.bottomRight(), QPoint(0, screen.bottom())})
        EXPECT_TRUE(near(QRgb(root.pixel(p.x(), p.y())), kPictureColour)) << p.x() << "," << p.y();
}

// Files the program does not read as pictures get no entry: a PNG, which the file managers know
// as an image, and a text file.
TEST_P(FileManagerMenu, APngOrATextFileIsNotOffered)
{
    for (const char* name : {"png/picture.png", "text/notes.txt"}) {
        SCOPED_TRACE(name);
        const QString file = fPictures.filePath(name);
        QDir().mkpath(QFileInfo(file).absolutePath());
        if (file.endsWith(".png")) {
            QImage image(64, 48, QImage::Format_RGB32);
            image.fill(kPictureColour);
            ASSERT_TRUE(image.save(file, "PNG"));
        } else {
            QFile text(file);
            ASSERT_TRUE(text.open(QIODevice::WriteOnly));
            text.write("A few words, no picture.\n");
        }
        testsupport::AccessibilityBus a11y(fBus);
        ASSERT_TRUE(a11y.connected());
        ASSERT_TRUE(openMenuOn(file, a11y)) << GetParam().name << " showed no menu for " << name;
        const QStringList names = offered(a11y);
        EXPECT_FALSE(names.contains(kEntry)) << names.join(", ").toStdString();
        testsupport::stopGrouped(fFileManager);
    }
}

INSTANTIATE_TEST_SUITE_P(RealFileManagers, FileManagerMenu, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FileManagerCase>& info) { return info.param.name; });

// Thunar reads the system's actions ("Open Terminal Here", on a folder's menu) only where the user
// has no file of their own: it offers them beside our entry once registered, and still once
// unregistered.
class ThunarsOwnActions : public FileManagerMenu {};

TEST_P(ThunarsOwnActions, StayBesideTheEntryAndAfterIt)
{
    const QString folder = fPictures.filePath("folders/sub");
    const QString picture = plainPicture();
    ASSERT_FALSE(picture.isEmpty());
    QDir().mkpath(folder);
    for (const bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "registered" : "unregistered");
        if (!registered)
            registerEntries("DllUnregisterServer");
        testsupport::AccessibilityBus a11y(fBus);
        ASSERT_TRUE(a11y.connected());
        ASSERT_TRUE(openMenuOn(folder, a11y)) << "no menu for the folder";
        EXPECT_TRUE(offered(a11y).contains("Open Terminal Here")) << offered(a11y).join(", ").toStdString();
        testsupport::stopGrouped(fFileManager);
        ASSERT_TRUE(openMenuOn(picture, a11y)) << "no menu for the picture";
        EXPECT_EQ(offered(a11y).contains(kEntry), registered) << offered(a11y).join(", ").toStdString();
        testsupport::stopGrouped(fFileManager);
    }
}

INSTANTIATE_TEST_SUITE_P(RealFileManagers, ThunarsOwnActions, ::testing::Values(kCases[0]),
                         [](const ::testing::TestParamInfo<FileManagerCase>& info) { return info.param.name; });

// Nemo, Caja and PCManFM read the entries' folder as it changes: a running one no longer offers
// the entry once it is unregistered, and offers it again once it is registered again.
class LiveFileManagers : public FileManagerMenu {};

TEST_P(LiveFileManagers, FollowTheEntryAsItGoesAndComesBack)
{
    const QString picture = plainPicture();
    ASSERT_FALSE(picture.isEmpty());
    testsupport::AccessibilityBus a11y(fBus);
    ASSERT_TRUE(a11y.connected());
    ASSERT_TRUE(openMenuOn(picture, a11y)) << GetParam().name << " showed no menu for the picture";
    ASSERT_TRUE(offered(a11y).contains(kEntry)) << offered(a11y).join(", ").toStdString();
    for (const bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "registered again" : "unregistered");
        closeMenu(a11y);
        registerEntries(registered ? "DllRegisterServer" : "DllUnregisterServer");
        QStringList names;
        EXPECT_TRUE(comesToOffer(a11y, registered, names)) << names.join(", ").toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(RealFileManagers, LiveFileManagers, ::testing::Values(kCases[1], kCases[2], kCases[4]),
                         [](const ::testing::TestParamInfo<FileManagerCase>& info) { return info.param.name; });

// A new user's first start while a file manager runs (XFCE and LXQt start theirs with the
// session): the welcome window names the one that shows the entry only once it starts again,
// and says how; done as it says, the file manager offers the entry. Nemo follows the entry as it
// comes, and is not named.
class FirstStartWhileRunning : public FileManagerMenu {};

TEST_P(FirstStartWhileRunning, TheWelcomeWindowSaysWhichToStartAgain)
{
    const QString name = GetParam().name;
    const QString named = name == "PCManFMQt" ? "PCManFM-Qt" : name == "Nemo" ? "" : name;
    // A new user's home: nothing registered, none of the entries' folders, no settings.
    registerEntries("DllUnregisterServer");
    for (const char* folder : {"file-manager", "nemo"})
        QDir(qEnvironmentVariable("XDG_DATA_HOME") + "/" + folder).removeRecursively();
    testsupport::clearStore();
    const QString picture = plainPicture();
    ASSERT_FALSE(picture.isEmpty());
    testsupport::AccessibilityBus a11y(fBus);
    ASSERT_TRUE(a11y.connected());
    ASSERT_TRUE(openMenuOn(picture, a11y)) << GetParam().name << " showed no menu for the picture";
    ASSERT_FALSE(offered(a11y).contains(kEntry));
    closeMenu(a11y);

    QProcess program;
    testsupport::startGrouped(program, programFolder() + "/quorvantile", {}, sessionEnv());
    QString said;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto found = a11y.showing([](const testsupport::AccessibleNode& n) {
                return n.role == "label" && n.name.startsWith("Right-click a picture");
            });
            said = found.empty() ? QString() : found.front().name;
            return !said.isEmpty();
        },
        60000))
        << "no welcome window";
    testsupport::stopGrouped(program);
    if (named.isEmpty()) {
        EXPECT_FALSE(said.contains("is running")) << said.toStdString();
        // It shows the entry as it comes.
        QStringList names;
        EXPECT_TRUE(comesToOffer(a11y, true, names)) << names.join(", ").toStdString();
        return;
    }
    EXPECT_TRUE(said.contains(named + " is running and shows \"" + kEntry + "\" only once it starts again: "))
        << said.toStdString();
    if (name == "Thunar") {
        EXPECT_TRUE(said.contains("quit it with \"thunar -q\"")) << said.toStdString();
        QProcess quit;
        quit.setProcessEnvironment(sessionEnv());
        testsupport::bindToTest(quit);
        quit.start("thunar", {"-q"});
        EXPECT_TRUE(quit.waitForFinished(20000));
        EXPECT_TRUE(fFileManager.waitForFinished(20000)) << "thunar -q did not quit it";
    } else {
        EXPECT_TRUE(said.contains("log out and in again")) << said.toStdString();
        testsupport::stopGrouped(fFileManager);
    }
    ASSERT_TRUE(openMenuOn(picture, a11y)) << GetParam().name << " showed no menu for the picture";
    EXPECT_TRUE(offered(a11y).contains(kEntry)) << offered(a11y).join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(RealFileManagers, FirstStartWhileRunning,
                         ::testing::Values(kCases[0], kCases[3], kCases[4], kCases[1]),
                         [](const ::testing::TestParamInfo<FileManagerCase>& info) { return info.param.name; });

// Caja with its actions extension offers the entry once, in that extension's submenu, and not a
// second time under Scripts.
class CajaWithItsActions : public FileManagerMenu {};

TEST_P(CajaWithItsActions, OffersTheEntryOnce)
{
    const QString picture = plainPicture();
    ASSERT_FALSE(picture.isEmpty());
    testsupport::AccessibilityBus a11y(fBus);
    ASSERT_TRUE(a11y.connected());
    ASSERT_TRUE(openMenuOn(picture, a11y)) << "no menu for the picture";
    int offeredTimes = 0;
    for (const char* submenu : {"Scripts", "Caja-Actions actions"}) {
        SCOPED_TRACE(submenu);
        closeMenu(a11y);
        ASSERT_TRUE(showMenu(a11y));
        const QStringList names = offered(a11y, submenu);
        offeredTimes += int(names.count(kEntry));
    }
    EXPECT_EQ(offeredTimes, 1);
}

INSTANTIATE_TEST_SUITE_P(RealFileManagers, CajaWithItsActions, ::testing::Values(kCases[2]),
                         [](const ::testing::TestParamInfo<FileManagerCase>& info) { return info.param.name; });

} // namespace
