// The extension loader against small stand-in libraries, and the real extension's desktop entry.
#include "app/MainWin.h"
#include "vocabulary/SharedConstants.h"
#include "support/TestSupport.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
QString standIn(const char* kind)
{
    return QString(QUORV_TEST_EXTENSION_DIR) + "/libtest_extension_" + kind + ".so";
}

bool mapped(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    QFile maps("/proc/self/maps");
    return !canonical.isEmpty() && maps.open(QIODevice::ReadOnly) && maps.readAll().contains(canonical.toUtf8());
}

QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           "/applications/quorvantile-set-wallpaper.desktop";
}
} // namespace

TEST(ShellExtension, EachOutcomeHasItsMessageAndTheLibraryIsReleased)
{
    QTemporaryDir dir;
    const QString notALibrary = dir.filePath("libQuorvExtension.so");
    QFile f(notALibrary);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a library");
    f.close();
    const QString log = dir.filePath("calls.log");
    qputenv("QUORV_TEST_EXTENSION_LOG", log.toUtf8());

    struct Case {
        QString path;
        std::uint8_t unregister;
        const char* className; // nullptr: success
        QString message;
    };
    const QString missing = dir.filePath("missing/libQuorvExtension.so");
    const Case cases[] = {
        {standIn("ok"), 0, nullptr, {}},
        {standIn("ok"), 1, nullptr, {}},
        {standIn("fails"), 0, "Exception", "Call to DllRegisterServer failed in \"" + standIn("fails") + "\""},
        {standIn("fails"), 1, "Exception", "Call to DllUnregisterServer failed in \"" + standIn("fails") + "\""},
        {standIn("noentry"), 0, "Exception", "DllRegisterServer procedure not found in \"" + standIn("noentry") + "\""},
        {missing, 0, "EQuorvException",
         "Quorvantile extension dll could not be found.\n\rIt should be located at: " + missing},
        {notALibrary, 1, "EQuorvException", "Failed to load a needed applicaton extension: \"" + notALibrary + "\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        try {
            CallShellExtension(c.path, c.unregister);
            EXPECT_EQ(c.className, nullptr) << "no error";
        } catch (const Exception& e) {
            ASSERT_NE(c.className, nullptr) << e.message().toStdString();
            EXPECT_STREQ(e.className(), c.className);
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_FALSE(mapped(c.path));
    }
    EXPECT_EQ(readAll(log), "DllRegisterServer\nDllUnregisterServer\nDllRegisterServer\nDllUnregisterServer\n");
    qunsetenv("QUORV_TEST_EXTENSION_LOG");
}

TEST(ShellExtension, RegisteringInstallsTheDesktopEntryAndUnregisteringRemovesIt)
{
    QFile::remove(entryPath());
    CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
    const QString entry = readAll(entryPath());
    const QString program = QFileInfo(QString(QUORV_EXTENSION_LIBRARY)).canonicalPath() + "/quorvantile";
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n")) << entry.toStdString();
    EXPECT_TRUE(entry.contains("\nName=Set as wallpaper\n"));
    EXPECT_TRUE(entry.contains("\nExec=\"" + program + "\" -file %f\n")) << entry.toStdString();
    for (const char* type : {"image/bmp;", "image/gif;", "image/jpeg;", "image/vnd.microsoft.icon;"})
        EXPECT_TRUE(entry.contains(type)) << type;
    EXPECT_FALSE(QFile::exists(entryPath() + ".tmp"));

    CallShellExtension(QUORV_EXTENSION_LIBRARY, 1);
    EXPECT_FALSE(QFile::exists(entryPath()));
    // Unregistering what is not registered is no failure.
    EXPECT_NO_THROW(CallShellExtension(QUORV_EXTENSION_LIBRARY, 1));
}

namespace {
// A desktop of its own for GLib's tools: private data and configuration folders, with a
// picture viewer installed system-wide and indexed for JPEG and GIF (not for BMP). The
// extension, loaded into this process, sees the same folders.
class GioDesktop {
public:
    GioDesktop()
    {
        for (const char* var : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
            fSaved.append({var, qgetenv(var), qEnvironmentVariableIsSet(var)});
        for (const char* sub : {"home/applications", "system/applications", "config", "configdirs"})
            QDir().mkpath(fRoot.filePath(sub));
        write("system/applications/viewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Viewer\nExec=/bin/true %U\nMimeType=image/jpeg;image/gif;\n");
        write("system/applications/mimeinfo.cache", "[MIME Cache]\nimage/gif=viewer.desktop;\nimage/jpeg=viewer.desktop;\n");
        qputenv("XDG_DATA_HOME", fRoot.filePath("home").toUtf8());
        qputenv("XDG_DATA_DIRS", fRoot.filePath("system").toUtf8());
        qputenv("XDG_CONFIG_HOME", fRoot.filePath("config").toUtf8());
        qputenv("XDG_CONFIG_DIRS", fRoot.filePath("configdirs").toUtf8());
    }
    ~GioDesktop()
    {
        for (const Saved& v : fSaved)
            v.set ? qputenv(v.name, v.value) : qunsetenv(v.name);
    }
    static bool HasGio() { return !QStandardPaths::findExecutable("gio").isEmpty(); }
    QString Entry() const { return fRoot.filePath("home/applications/quorvantile-set-wallpaper.desktop"); }
    QString Cache() const { return fRoot.filePath("home/applications/mimeinfo.cache"); }
    // What "gio mime Type" says, line by line, as GLib's file managers see it.
    QStringList Mime(const QString& type) const { return gio({"mime", type}).split('\n', Qt::SkipEmptyParts); }
    QString gio(const QStringList& args) const
    {
        QProcess p;
        p.start("gio", args);
        EXPECT_TRUE(p.waitForFinished(30000));
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    }
    void write(const QString& relative, const QByteArray& text)
    {
        QFile f(fRoot.filePath(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

private:
    struct Saved {
        const char* name;
        QByteArray value;
        bool set;
    };
    QList<Saved> fSaved;
    QTemporaryDir fRoot;
};

bool lists(const QStringList& mime, const QString& id)
{
    return mime.contains("\t" + id);
}

QString defaultOf(const QStringList& mime)
{
    for (const QString& line : mime)
        if (line.startsWith("Default application for"))
            return line.section(": ", 1).trimmed();
    return QString();
}
} // namespace

// Offered in "Open With" right after registering, never the opener of a double click: the
// viewer stays the default where one opens the type, and where none does (BMP here) the
// action does not take over either.
TEST(ShellExtension, FileManagersListTheActionAtOnceAndTheViewerStaysTheDefault)
{
    ASSERT_TRUE(GioDesktop::HasGio()) << "gio is missing: scripts/setup.sh installs it (libglib2.0-bin)";
    GioDesktop desktop;
    const QString action = "quorvantile-set-wallpaper.desktop";
    CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
    for (const char* type : {"image/jpeg", "image/gif"}) {
        SCOPED_TRACE(type);
        const QStringList mime = desktop.Mime(type);
        EXPECT_TRUE(lists(mime, action)) << mime.join('\n').toStdString();
        EXPECT_EQ(defaultOf(mime), "viewer.desktop") << mime.join('\n').toStdString();
    }
    EXPECT_NE(defaultOf(desktop.Mime("image/bmp")), action);

    // A second registration changes nothing; unregistering takes the action and what it
    // copied into the user's index away again.
    CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
    EXPECT_EQ(defaultOf(desktop.Mime("image/jpeg")), "viewer.desktop");
    CallShellExtension(QUORV_EXTENSION_LIBRARY, 1);
    EXPECT_FALSE(lists(desktop.Mime("image/jpeg"), action));
    EXPECT_EQ(defaultOf(desktop.Mime("image/jpeg")), "viewer.desktop");
    EXPECT_FALSE(QFile::exists(desktop.Cache()));
}

// The user's own index keeps its other entries, ahead of the action.
TEST(ShellExtension, TheUsersOwnIndexKeepsItsEntries)
{
    ASSERT_TRUE(GioDesktop::HasGio()) << "gio is missing: scripts/setup.sh installs it (libglib2.0-bin)";
    GioDesktop desktop;
    desktop.write("home/applications/mine.desktop",
                  "[Desktop Entry]\nType=Application\nName=Mine\nExec=/bin/true %f\nMimeType=image/jpeg;text/plain;\n");
    desktop.write("home/applications/mimeinfo.cache", "[MIME Cache]\nimage/jpeg=mine.desktop;\ntext/plain=mine.desktop;\n");
    CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
    EXPECT_EQ(readAll(desktop.Cache()), "[MIME Cache]\nimage/jpeg=mine.desktop;viewer.desktop;quorvantile-set-wallpaper.desktop;\n"
                                        "text/plain=mine.desktop;\n"
                                        "image/gif=viewer.desktop;quorvantile-set-wallpaper.desktop;\n");
    EXPECT_EQ(defaultOf(desktop.Mime("image/jpeg")), "mine.desktop");
    CallShellExtension(QUORV_EXTENSION_LIBRARY, 1);
    EXPECT_EQ(readAll(desktop.Cache()), "[MIME Cache]\nimage/jpeg=mine.desktop;\ntext/plain=mine.desktop;\n");
}

// A program folder with the characters the entry format reserves, "%" among them: the
// entry loads, and launching it runs the program with "-file" and the picture.
TEST(ShellExtension, AProgramFolderWithReservedCharactersGivesAnEntryThatRuns)
{
    ASSERT_TRUE(GioDesktop::HasGio()) << "gio is missing: scripts/setup.sh installs it (libglib2.0-bin)";
    GioDesktop desktop;
    QTemporaryDir dir;
    const QString folder = dir.filePath("we$ird \"dir\" `x` \\ 100%");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString lib = folder + "/libQuorvExtension.so";
    ASSERT_TRUE(QFile::copy(QUORV_EXTENSION_LIBRARY, lib));
    const QString log = dir.filePath("launched.txt");
    QFile exe(folder + "/quorvantile");
    ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
    exe.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$QUORV_TEST_LAUNCH_LOG.part\"\n"
              "mv \"$QUORV_TEST_LAUNCH_LOG.part\" \"$QUORV_TEST_LAUNCH_LOG\"\n");
    exe.close();
    exe.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    CallShellExtension(lib, 0);
    EXPECT_TRUE(lists(desktop.Mime("image/jpeg"), "quorvantile-set-wallpaper.desktop"));
    const QString picture = dir.filePath("a b'c $d %f.jpg");
    qputenv("QUORV_TEST_LAUNCH_LOG", log.toUtf8());
    const QString said = desktop.gio({"launch", desktop.Entry(), picture});
    qunsetenv("QUORV_TEST_LAUNCH_LOG");
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(log); }, 30000)) << said.toStdString();
    EXPECT_EQ(readAll(log), "-file\n" + picture + "\n");
    CallShellExtension(lib, 1);
}

TEST(ShellExtension, WithoutAnExecutableBesideItRegisteringFails)
{
    QTemporaryDir dir;
    const QString lib = dir.filePath("libQuorvExtension.so");
    ASSERT_TRUE(QFile::copy(QUORV_EXTENSION_LIBRARY, lib));
    QFile::remove(entryPath());
    try {
        CallShellExtension(lib, 0);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), "Call to DllRegisterServer failed in \"" + lib + "\"");
    }
    EXPECT_FALSE(QFile::exists(entryPath()));
}
