// The extension loader against small stand-in libraries, and the real extension's desktop entry.
#include "app/MainWin.h"
#include "vocabulary/SharedConstants.h"
#include "support/TestSupport.h"
#include <QDir>
#include <QAction>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <unistd.h>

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

namespace {
const QString Action = "quorvantile-set-wallpaper.desktop";

// A desktop of its own for GLib's tools: private data and configuration folders, the system's
// MIME database, a picture viewer installed system-wide and indexed for JPEG and GIF (not for BMP), and an
// application of the user's own for JPEG that the user's index does not list yet. The
// extension, loaded into this process, sees the same folders.
class GioDesktop {
public:
    GioDesktop()
    {
        for (const char* var : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP"})
            fSaved.append({var, qgetenv(var), qEnvironmentVariableIsSet(var)});
        qunsetenv("XDG_CURRENT_DESKTOP");
        for (const char* sub : {"home/applications", "system/applications", "config", "configdirs"})
            QDir().mkpath(fRoot.filePath(sub));
        write("system/applications/viewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Viewer\nExec=/bin/true %U\nMimeType=image/jpeg;image/gif;\n");
        write("system/applications/mimeinfo.cache", "[MIME Cache]\nimage/gif=viewer.desktop;\nimage/jpeg=viewer.desktop;\n");
        write("home/applications/mine.desktop",
              "[Desktop Entry]\nType=Application\nName=Mine\nExec=/bin/true %f\nMimeType=image/jpeg;text/plain;\n");
        // The system's shared MIME database, whose names and parents GLib files types under.
        QFile::link("/usr/share/mime", fRoot.filePath("system/mime"));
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
    QString Path(const QString& relative) const { return fRoot.filePath(relative); }
    QString Entry() const { return Path("home/applications/" + Action); }
    QString Cache() const { return Path("home/applications/mimeinfo.cache"); }
    QString Choices() const { return Path("config/mimeapps.list"); }
    // What "gio mime Type" says, line by line, as GLib's file managers see it.
    QStringList Mime(const QString& type) const { return gio({"mime", type}).split('\n', Qt::SkipEmptyParts); }
    // The same in a session of Desktop (empty: none set).
    QStringList MimeIn(const QString& desktop, const QString& type) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        desktop.isEmpty() ? env.remove("XDG_CURRENT_DESKTOP") : env.insert("XDG_CURRENT_DESKTOP", desktop);
        return run("gio", {"mime", type}, env).split('\n', Qt::SkipEmptyParts);
    }
    QString gio(const QStringList& args) const { return run("gio", args); }
    // Runs one of the desktop's tools to its end; what it said.
    QString run(const QString& program, const QStringList& args,
                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) const
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        EXPECT_TRUE(p.waitForFinished(30000)) << program.toStdString();
        const QByteArray said = p.readAllStandardOutput() + p.readAllStandardError();
        EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << said.toStdString();
        return QString::fromUtf8(said);
    }
    // A viewer installed system-wide for Types, and the system's index rebuilt as a package does.
    void Install(const QString& id, const QString& types, const QString& exec = "/bin/true %U")
    {
        write("system/applications/" + id, "[Desktop Entry]\nType=Application\nName=" + id.toUtf8() +
                                               "\nExec=" + exec.toUtf8() + "\nMimeType=" + types.toUtf8() + "\n");
        run("update-desktop-database", {Path("system/applications")});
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

// A program that notes its arguments in the file $QUORV_TEST_LAUNCH_LOG, or in Log where given.
bool writeStandIn(const QString& path, const QString& log = {})
{
    QFile exe(path);
    if (!exe.open(QIODevice::WriteOnly))
        return false;
    const QByteArray to = log.isEmpty() ? "$QUORV_TEST_LAUNCH_LOG" : "'" + log.toUtf8() + "'";
    exe.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > " + to + ".part\nmv " + to + ".part " + to + "\n");
    exe.close();
    return exe.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A copy of the extension in Folder, beside a stand-in program (see writeStandIn); its path, or
// empty where it could not be made.
QString besideAStandIn(const QString& folder)
{
    const QString lib = folder + "/libQuorvExtension.so";
    if (!QDir().mkpath(folder) || !QFile::copy(QUORV_EXTENSION_LIBRARY, lib) || !writeStandIn(folder + "/quorvantile"))
        return {};
    return lib;
}

// The error of an extension call; empty when it succeeded.
QString errorOf(const QString& library, std::uint8_t unregister)
{
    try {
        CallShellExtension(library, unregister);
        return QString();
    } catch (const Exception& e) {
        return e.message();
    }
}
} // namespace

TEST(ShellExtension, RegisteringInstallsTheDesktopEntryAndUnregisteringRemovesIt)
{
    GioDesktop desktop;
    desktop.Install("viewer.desktop", "image/bmp;image/gif;image/jpeg;image/vnd.microsoft.icon;");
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

// Offered in "Open With" right after registering, never the opener of a double click: the
// viewer stays the default where one opens the type; where none does (BMP here) the action
// is not offered either, so that it cannot become the opener.
TEST(ShellExtension, FileManagersListTheActionAtOnceAndTheViewerStaysTheDefault)
{
    ASSERT_TRUE(GioDesktop::HasGio()) << "gio is missing: scripts/setup.sh installs it (libglib2.0-bin)";
    GioDesktop desktop;
    CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
    for (const char* type : {"image/jpeg", "image/gif", "image/bmp"}) {
        SCOPED_TRACE(type);
        const QStringList mime = desktop.Mime(type);
        const bool opened = QString(type) != "image/bmp";
        EXPECT_EQ(lists(mime, Action), opened) << mime.join('\n').toStdString();
        EXPECT_EQ(defaultOf(mime), opened ? "viewer.desktop" : "") << mime.join('\n').toStdString();
    }

    // A second registration changes nothing; unregistering takes the action and the defaults
    // it recorded away again.
    const QByteArray cache = testsupport::fileBytes(desktop.Cache());
    const QByteArray choices = testsupport::fileBytes(desktop.Choices());
    CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
    EXPECT_EQ(testsupport::fileBytes(desktop.Cache()), cache);
    EXPECT_EQ(testsupport::fileBytes(desktop.Choices()), choices);
    CallShellExtension(QUORV_EXTENSION_LIBRARY, 1);
    EXPECT_FALSE(lists(desktop.Mime("image/jpeg"), Action));
    EXPECT_EQ(defaultOf(desktop.Mime("image/jpeg")), "viewer.desktop");
    EXPECT_FALSE(QFile::exists(desktop.Cache()));
    EXPECT_FALSE(QFile::exists(desktop.Choices()));
}

// After registering, after the user's index is rebuilt from the entries in the user's folder,
// and after registering again as every start does, GLib opens no picture type with the action.
// Where the only viewer declares BMP under its older name (image/x-ms-bmp, which GLib does not
// take for image/bmp, the type of a .bmp file), where nothing declares a type, and on a machine
// without viewers, the action is not offered for the type; where a viewer opens only a type's
// parent, that viewer is the default.
TEST(ShellExtension, GLibOpensNoPictureTypeWithTheAction)
{
    ASSERT_TRUE(GioDesktop::HasGio()) << "gio is missing: scripts/setup.sh installs it (libglib2.0-bin)";
    ASSERT_FALSE(QStandardPaths::findExecutable("update-mime-database").isEmpty())
        << "update-mime-database is missing: scripts/setup.sh installs it (shared-mime-info)";
    const QStringList pictures{"image/bmp",  "image/x-bmp",  "image/x-ms-bmp",          "image/gif",
                               "image/jpeg", "image/x-icon", "image/vnd.microsoft.icon"};
    const QString icons = "image/x-icon,image/vnd.microsoft.icon";
    struct Case {
        const char* machine;
        QString viewerTypes; // empty: no viewer at all
        bool iconIsAPicture; // the user's MIME database makes icons a sub-class of image/x-test-picture
        QString listed;      // the types the action is offered for
    };
    const Case cases[] = {
        {"BMP only under its older name", "image/x-ms-bmp;image/jpeg;image/gif;image/x-icon;", false,
         "image/x-ms-bmp,image/gif,image/jpeg," + icons},
        {"no GIF viewer", "image/jpeg;", false, "image/jpeg"},
        {"icons opened through their parent", "image/x-test-picture;image/jpeg;", true, "image/jpeg," + icons},
        {"no viewers", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        GioDesktop desktop;
        ASSERT_TRUE(QFile::remove(desktop.Path("system/applications/viewer.desktop")));
        if (c.viewerTypes.isEmpty())
            desktop.run("update-desktop-database", {desktop.Path("system/applications")});
        else
            desktop.Install("viewer.desktop", c.viewerTypes);
        if (c.iconIsAPicture) {
            QDir().mkpath(desktop.Path("home/mime/packages"));
            desktop.write("home/mime/packages/test.xml",
                          "<?xml version=\"1.0\"?>\n<mime-info "
                          "xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                          "<mime-type type=\"image/x-test-picture\"><comment>Picture</comment></mime-type>\n"
                          "<mime-type type=\"image/vnd.microsoft.icon\"><sub-class-of type=\"image/x-test-picture\"/>"
                          "</mime-type>\n</mime-info>\n");
            desktop.run("update-mime-database", {desktop.Path("home/mime")});
        }
        const QStringList listed = c.listed.split(',', Qt::SkipEmptyParts);
        auto holds = [&](const char* when, bool checkListed) {
            SCOPED_TRACE(when);
            for (const QString& type : pictures) {
                const QStringList mime = desktop.Mime(type);
                EXPECT_NE(defaultOf(mime).toStdString(), Action.toStdString()) << type.toStdString() << "\n" << mime.join('\n').toStdString();
                if (checkListed) {
                    EXPECT_EQ(lists(mime, Action), listed.contains(type))
                        << type.toStdString() << "\n" << mime.join('\n').toStdString();
                }
            }
        };
        CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
        holds("registered", true);
        if (c.iconIsAPicture) {
            EXPECT_EQ(defaultOf(desktop.Mime("image/vnd.microsoft.icon")), "viewer.desktop");
        }
        desktop.run("update-desktop-database", {desktop.Path("home/applications")});
        holds("the user's index rebuilt", false);
        CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
        holds("registered again", false);
        CallShellExtension(QUORV_EXTENSION_LIBRARY, 1);
        EXPECT_FALSE(QFile::exists(desktop.Choices()));
    }
}

// The user's applications index rebuilt from the entries in the user's folder, by the tools
// that do it for menu builders and installers, lists the action first for every picture type:
// the recorded defaults keep the viewer the opener.
TEST(ShellExtension, RebuildingTheUsersIndexLeavesTheViewerTheDefault)
{
    ASSERT_TRUE(GioDesktop::HasGio()) << "gio is missing: scripts/setup.sh installs it (libglib2.0-bin)";
    struct Tool {
        const char* program;
        QStringList args; // DIR: the user's applications folder; SOURCE: an entry to install
    };
    const Tool tools[] = {
        {"update-desktop-database", {"DIR"}},
        {"desktop-file-install", {"--rebuild-mime-info-cache", "--dir=DIR", "SOURCE"}},
    };
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.program);
        ASSERT_FALSE(QStandardPaths::findExecutable(tool.program).isEmpty())
            << tool.program << " is missing: scripts/setup.sh installs it (desktop-file-utils)";
        GioDesktop desktop;
        desktop.write("other.desktop", "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true\n");
        CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
        QStringList args = tool.args;
        args.replaceInStrings("DIR", desktop.Path("home/applications"));
        args.replaceInStrings("SOURCE", desktop.Path("other.desktop"));
        desktop.run(tool.program, args);
        ASSERT_TRUE(testsupport::fileBytes(desktop.Cache()).contains("image/gif=" + Action.toUtf8() + ";\n"))
            << "the index was not rebuilt";
        for (const char* type : {"image/jpeg", "image/gif"}) {
            SCOPED_TRACE(type);
            const QStringList mime = desktop.Mime(type);
            EXPECT_TRUE(lists(mime, Action)) << mime.join('\n').toStdString();
            EXPECT_EQ(defaultOf(mime), "viewer.desktop") << mime.join('\n').toStdString();
        }
        // Unregistered, the rebuilt index decides again: the user's own application first.
        CallShellExtension(QUORV_EXTENSION_LIBRARY, 1);
        const QStringList mime = desktop.Mime("image/jpeg");
        EXPECT_FALSE(lists(mime, Action));
        EXPECT_EQ(defaultOf(mime), "mine.desktop");
        EXPECT_FALSE(QFile::exists(desktop.Choices()));
    }
}

// The defaults the extension recorded go again exactly, wherever the user has not changed
// them; the user's own lines and bytes stay, line ends included.
TEST(ShellExtension, UnregisteringRemovesOnlyTheDefaultsItRecorded)
{
    ASSERT_TRUE(GioDesktop::HasGio()) << "gio is missing: scripts/setup.sh installs it (libglib2.0-bin)";
    const QByteArray own = "# mine\r\n[Added Associations]\r\ntext/plain=mine.desktop;\r\n\r\n"
                           "[Default Applications]\r\nimage/gif=mine.desktop;\r\ntext/plain=mine.desktop;\r\n";
    for (bool userChangesJpeg : {false, true}) {
        SCOPED_TRACE(userChangesJpeg ? "the user chose another JPEG opener" : "unchanged");
        GioDesktop desktop;
        desktop.write("config/mimeapps.list", own);
        CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
        EXPECT_EQ(defaultOf(desktop.Mime("image/jpeg")), "viewer.desktop");
        EXPECT_EQ(defaultOf(desktop.Mime("image/gif")), "mine.desktop");
        if (userChangesJpeg)
            desktop.gio({"mime", "image/jpeg", "mine.desktop"});
        CallShellExtension(QUORV_EXTENSION_LIBRARY, 1);
        if (userChangesJpeg) {
            EXPECT_EQ(defaultOf(desktop.Mime("image/jpeg")), "mine.desktop");
        } else {
            EXPECT_EQ(testsupport::fileBytes(desktop.Choices()), own);
        }
        EXPECT_EQ(defaultOf(desktop.Mime("image/gif")), "mine.desktop");
    }
}

namespace {
// Every file of the user's configuration and applications folders, hidden ones included, and its bytes.
std::map<QString, QByteArray> userFiles(const GioDesktop& desktop)
{
    std::map<QString, QByteArray> files;
    for (const char* folder : {"config", "home/applications"}) {
        const QDir dir(desktop.Path(folder));
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
            files[QString(folder) + "/" + name] = testsupport::fileBytes(dir.filePath(name));
    }
    return files;
}

std::string describe(const std::map<QString, QByteArray>& files)
{
    std::string text;
    for (const auto& [name, bytes] : files)
        text += "== " + name.toStdString() + "\n" + bytes.toStdString();
    return text;
}

// A desktop's own choices of a viewer for the picture types, as a desktop's package installs them.
QByteArray ownChoices(const char* viewer)
{
    QByteArray text = "[Default Applications]\n";
    for (const char* type : {"image/bmp", "image/gif", "image/jpeg"})
        text += QByteArray(type) + "=" + viewer + "\n";
    return text;
}
} // namespace

// A desktop's own choices (a system-wide "<desktop>-mimeapps.list" in an applications or a
// configuration folder, or the user's own) count only in that desktop's sessions: registered in
// one, the action opens no picture in any other, nor where no desktop is set, and each session
// keeps the opener it had; so does registering again, as a start in another desktop does, which
// changes no byte; unregistering gives every byte back.
TEST(ShellExtension, ADesktopsOwnChoicesCountOnlyInItsSessions)
{
    ASSERT_TRUE(GioDesktop::HasGio()) << "gio is missing: scripts/setup.sh installs it (libglib2.0-bin)";
    struct Case {
        const char* machine;
        const char* file;   // the desktop's own choices, naming the stand-in viewer desktop.desktop
        const char* owner;  // the desktop they are for
        const char* registeredIn;
        const char* startedIn;
    };
    const Case cases[] = {
        {"the system's for KDE", "system/applications/kde-mimeapps.list", "KDE", "KDE", "XFCE"},
        {"the system's for KDE, registered elsewhere", "system/applications/kde-mimeapps.list", "KDE", "XFCE", "KDE"},
        {"the system's for KDE, no desktop set", "system/applications/kde-mimeapps.list", "KDE", "", "KDE"},
        {"the user's own for KDE", "config/kde-mimeapps.list", "KDE", "KDE", ""},
        {"a configuration folder's for Cinnamon", "configdirs/x-cinnamon-mimeapps.list", "X-Cinnamon", "X-Cinnamon", "KDE"},
    };
    const QStringList sessions{"KDE", "XFCE", "", "X-Cinnamon", "ubuntu:GNOME"};
    const QStringList types{"image/bmp", "image/gif", "image/jpeg"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        GioDesktop desktop;
        // Outside its desktop the stand-in opens BMP (nothing else does), the viewer JPEG and, as
        // the user chose, GIF.
        desktop.Install("desktop.desktop", "image/bmp;");
        desktop.write(c.file, ownChoices("desktop.desktop"));
        desktop.write("config/mimeapps.list", "[Default Applications]\nimage/gif=viewer.desktop;\n");
        std::map<QString, QString> before;
        for (const QString& session : sessions)
            for (const QString& type : types)
                before[session + " " + type] = defaultOf(desktop.MimeIn(session, type));
        ASSERT_EQ(before[QString(c.owner) + " image/jpeg"], "desktop.desktop");
        ASSERT_EQ(before[" image/jpeg"], "viewer.desktop");
        const std::map<QString, QByteArray> unregistered = userFiles(desktop);

        auto holds = [&](const char* when) {
            SCOPED_TRACE(when);
            for (const QString& session : sessions)
                for (const QString& type : types) {
                    const QStringList mime = desktop.MimeIn(session, type);
                    EXPECT_EQ(defaultOf(mime), before[session + " " + type])
                        << "in " << session.toStdString() << ": " << mime.join('\n').toStdString();
                }
            EXPECT_TRUE(lists(desktop.MimeIn(c.registeredIn, "image/jpeg"), Action));
        };
        qputenv("XDG_CURRENT_DESKTOP", c.registeredIn);
        CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
        holds("registered");
        const std::map<QString, QByteArray> registered = userFiles(desktop);
        qputenv("XDG_CURRENT_DESKTOP", c.startedIn);
        CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
        holds("registered again at a start");
        EXPECT_EQ(describe(userFiles(desktop)), describe(registered));
        CallShellExtension(QUORV_EXTENSION_LIBRARY, 1);
        EXPECT_EQ(describe(userFiles(desktop)), describe(unregistered));
    }
}

namespace {
// A desktop whose registration writes every file it may: the user's own choices and index, and
// a system-wide choice of KDE's that takes a desktop's own record; registered in KDE.
void makeKilledRunsDesktop(GioDesktop& desktop)
{
    desktop.Install("desktop.desktop", "image/bmp;");
    desktop.write("system/applications/kde-mimeapps.list", ownChoices("desktop.desktop"));
    desktop.write("config/mimeapps.list", "# mine\n[Default Applications]\ntext/plain=mine.desktop;\n");
    desktop.write("home/applications/mimeinfo.cache", "[MIME Cache]\ntext/plain=mine.desktop;\n");
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
}

// Runs the extension in a child process killed just before its Nth change on the disk; false
// where it ended of itself, having made fewer.
bool killedAt(const char* call, int n)
{
    QProcess child;
    child.start(QUORV_EXTENSION_CHILD, {QUORV_EXTENSION_LIBRARY, call, QString::number(n)});
    EXPECT_TRUE(child.waitForFinished(30000));
    if (child.exitStatus() == QProcess::NormalExit) {
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        return false;
    }
    return true;
}
} // namespace

// A registration killed at each of its writes in turn (and the temporary file of that write left
// behind) is undone by the next unregistration, every byte of the user's files and applications
// folder as before, or completed by the next registration, every byte as a whole one writes them;
// so is an unregistration killed half-way. Meanwhile GLib never opens a picture with the action.
TEST(ShellExtension, ARunKilledAtAnyWriteIsUndoneOrCompletedByTheNext)
{
    ASSERT_TRUE(GioDesktop::HasGio()) << "gio is missing: scripts/setup.sh installs it (libglib2.0-bin)";
    std::map<QString, QByteArray> original, registered;
    {
        GioDesktop desktop;
        makeKilledRunsDesktop(desktop);
        original = userFiles(desktop);
        CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
        registered = userFiles(desktop);
        ASSERT_TRUE(registered["config/kde-mimeapps.list"].contains("image/jpeg=desktop.desktop;"));
    }
    struct Case {
        const char* killed;
        std::uint8_t next; // 0 registering, 1 unregistering
    };
    const Case cases[] = {{"register", 1}, {"register", 0}, {"unregister", 1}, {"unregister", 0}};
    for (const Case& c : cases) {
        int n = 1;
        for (;; ++n) {
            SCOPED_TRACE(std::string(c.killed) + " killed before write " + std::to_string(n) +
                         (c.next ? ", then unregistering" : ", then registering"));
            GioDesktop desktop;
            makeKilledRunsDesktop(desktop);
            if (std::string(c.killed) == "unregister")
                CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
            if (!killedAt(c.killed, n))
                break;
            for (const QString& session : {"KDE", ""})
                for (const char* type : {"image/bmp", "image/jpeg"})
                    EXPECT_NE(defaultOf(desktop.MimeIn(session, type)), Action) << session.toStdString() << " " << type;
            CallShellExtension(QUORV_EXTENSION_LIBRARY, c.next);
            EXPECT_EQ(describe(userFiles(desktop)), describe(c.next ? original : registered));
            if (!c.next) {
                CallShellExtension(QUORV_EXTENSION_LIBRARY, 1);
                EXPECT_EQ(describe(userFiles(desktop)), describe(original));
            }
        }
        EXPECT_GE(n, 3) << c.killed << " was never killed after a write";
    }
}

// Temporary files that a live process still writes (it holds a lock on them) stay, and so do
// files of other names; those that killed runs left go.
TEST(ShellExtension, OnlyTheTemporaryFilesOfKilledRunsAreRemoved)
{
    const QStringList kept{"config/.mimeapps.list.Live01", "config/mimeapps.list.Ab12Cd", "config/.mimeapps.list.bak",
                           "home/applications/.mimeinfo.cache.Ab12C", "home/applications/.other.desktop.Ab12Cd"};
    const QStringList removed{"config/.mimeapps.list.Ab12Cd", "config/.xfce-mimeapps.list.Zz9y8X",
                              "home/applications/.mimeinfo.cache.Ab12Cd",
                              "home/applications/.quorvantile-set-wallpaper.desktop.q1W2e3"};
    for (std::uint8_t unregister : {0, 1}) {
        GioDesktop desktop;
        for (const QString& name : kept + removed)
            desktop.write(name, "left\n");
        QFile live(desktop.Path(kept[0]));
        ASSERT_TRUE(live.open(QIODevice::ReadOnly));
        ASSERT_EQ(flock(live.handle(), LOCK_EX), 0);
        CallShellExtension(QUORV_EXTENSION_LIBRARY, unregister);
        for (const QString& name : kept)
            EXPECT_TRUE(QFile::exists(desktop.Path(name))) << name.toStdString();
        for (const QString& name : removed)
            EXPECT_FALSE(QFile::exists(desktop.Path(name))) << name.toStdString();
    }
}

// The viewer replaced after registering (one removed, another installed) and the user's index
// rebuilt: registering again, as the program does at every start, records in place of the one
// that is gone the first other application now listed (for JPEG the user's own, which the
// rebuilt index lists first), and unregistering removes those.
TEST(ShellExtension, ARecordedDefaultWhoseEntryIsGoneGivesWayToTheNextApplication)
{
    ASSERT_TRUE(GioDesktop::HasGio()) << "gio is missing: scripts/setup.sh installs it (libglib2.0-bin)";
    GioDesktop desktop;
    CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
    ASSERT_TRUE(QFile::remove(desktop.Path("system/applications/viewer.desktop")));
    desktop.write("system/applications/viewer2.desktop",
                  "[Desktop Entry]\nType=Application\nName=Viewer 2\nExec=/bin/true %U\nMimeType=image/jpeg;image/gif;\n");
    desktop.run("update-desktop-database", {desktop.Path("system/applications")});
    desktop.run("update-desktop-database", {desktop.Path("home/applications")});
    CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
    EXPECT_EQ(defaultOf(desktop.Mime("image/gif")), "viewer2.desktop");
    EXPECT_EQ(defaultOf(desktop.Mime("image/jpeg")), "mine.desktop");
    EXPECT_TRUE(testsupport::fileBytes(desktop.Choices()).contains("image/gif=viewer2.desktop;\nimage/jpeg=mine.desktop;\n"));
    CallShellExtension(QUORV_EXTENSION_LIBRARY, 1);
    EXPECT_FALSE(QFile::exists(desktop.Choices()));
}

// The user's index as GLib reads it: line ends, blanks and an unended last line are the
// user's; the action joins the user's own line for JPEG instead of a second one that would
// take its place, and unregistering gives back every byte, entries from a sub-folder and
// from outside the user's folder included.
TEST(ShellExtension, TheUsersOwnIndexKeepsItsEntriesAndEveryByte)
{
    ASSERT_TRUE(GioDesktop::HasGio()) << "gio is missing: scripts/setup.sh installs it (libglib2.0-bin)";
    const QByteArray caches[] = {
        "[MIME Cache]\r\nimage/jpeg=mine.desktop;\r\ntext/plain=mine.desktop;\r\n",
        "[MIME Cache] \nimage/jpeg=mine.desktop;\n",
        "[MIME Cache]\nimage/jpeg = mine.desktop;\n",
        "[MIME Cache]\n  image/jpeg=mine.desktop;\n",
        "[MIME Cache]\n\timage/jpeg\t=\tmine.desktop\n",
        "# kept\n[MIME Cache]\nimage/gif=my-apps-viewer2.desktop;viewer.desktop;\nimage/jpeg=mine.desktop;",
    };
    for (const QByteArray& cache : caches) {
        SCOPED_TRACE(cache.toStdString());
        GioDesktop desktop;
        QDir().mkpath(desktop.Path("home/applications/my-apps"));
        desktop.write("home/applications/my-apps/viewer2.desktop",
                      "[Desktop Entry]\nType=Application\nName=Viewer 2\nExec=/bin/true %f\nMimeType=image/gif;\n");
        desktop.write("home/applications/mimeinfo.cache", cache);
        CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
        const QStringList mime = desktop.Mime("image/jpeg");
        EXPECT_EQ(defaultOf(mime), "mine.desktop") << mime.join('\n').toStdString();
        EXPECT_TRUE(lists(mime, Action)) << mime.join('\n').toStdString();
        if (cache.contains("my-apps")) {
            EXPECT_EQ(defaultOf(desktop.Mime("image/gif")), "my-apps-viewer2.desktop");
        }
        CallShellExtension(QUORV_EXTENSION_LIBRARY, 1);
        EXPECT_EQ(testsupport::fileBytes(desktop.Cache()).toStdString(), cache.toStdString());
        EXPECT_FALSE(QFile::exists(desktop.Choices()));
    }
}

namespace {
// Makes Path unreadable to this thread until it ends, and Folders writable to it: root reads
// anything, so the file system is then asked as another user.
class TUnreadable {
public:
    TUnreadable(const QString& path, const QStringList& folders)
        : fPath(path)
        , fMode(QFile::permissions(path))
    {
        QFile::setPermissions(path, {});
        if (!fRoot)
            return;
        for (const QString& folder : folders) {
            fFolders.append({folder, QFile::permissions(folder)});
            QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
            for (QDir up(folder); up.cdUp() && up.path() != QDir::tempPath();)
                QFile::setPermissions(up.path(), QFile::permissions(up.path()) | QFile::ExeOther);
        }
        setfsgid(65534);
        setfsuid(65534);
    }
    ~TUnreadable()
    {
        if (fRoot) {
            setfsuid(0);
            setfsgid(0);
        }
        for (const auto& [folder, mode] : fFolders)
            QFile::setPermissions(folder, mode);
        QFile::setPermissions(fPath, fMode);
    }

private:
    QString fPath;
    QFileDevice::Permissions fMode;
    QList<std::pair<QString, QFileDevice::Permissions>> fFolders;
    bool fRoot = geteuid() == 0;
};
} // namespace

// An index that cannot be read, that GLib would not read, or that is read-only is never
// written: registering and unregistering fail and say why, and every file stays as it was.
TEST(ShellExtension, AnIndexThatCannotBeReadOrWrittenIsLeftAsItIsWithTheReason)
{
    enum Trouble { Unreadable, Refused, ReadOnly };
    struct Case {
        Trouble trouble;
        std::uint8_t unregister;
        const char* reason;
    };
    const Case cases[] = {
        {Unreadable, 0, "cannot be read ("},
        {Unreadable, 1, "cannot be read ("},
        {Refused, 0, "line 3 is neither a group, a key nor a comment"},
        {Refused, 1, "line 3 is neither a group, a key nor a comment"},
        {ReadOnly, 0, "is read-only"},
        {ReadOnly, 1, "is read-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reason) + (c.unregister ? ", unregistering" : ", registering"));
        GioDesktop desktop;
        if (c.unregister)
            CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
        QByteArray cache = c.unregister ? testsupport::fileBytes(desktop.Cache())
                                        : QByteArray("[MIME Cache]\nimage/jpeg=mine.desktop;\ntext/plain=mine.desktop;\n");
        if (c.trouble == Refused)
            cache.insert(cache.indexOf('\n', cache.indexOf('\n') + 1) + 1, "junk\n");
        desktop.write("home/applications/mimeinfo.cache", cache);
        if (c.trouble == ReadOnly)
            QFile::setPermissions(desktop.Cache(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        const QByteArray choices = testsupport::fileBytes(desktop.Choices());
        const bool registered = QFile::exists(desktop.Entry());
        const auto mode = QFile::permissions(desktop.Cache());
        QString error;
        if (c.trouble == Unreadable) {
            TUnreadable unreadable(desktop.Cache(), {desktop.Path("home/applications"), desktop.Path("config")});
            error = errorOf(QUORV_EXTENSION_LIBRARY, c.unregister);
        } else {
            error = errorOf(QUORV_EXTENSION_LIBRARY, c.unregister);
        }
        EXPECT_TRUE(error.contains("\"" + desktop.Cache() + "\"")) << error.toStdString();
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
        EXPECT_TRUE(error.endsWith("nothing was changed.")) << error.toStdString();
        EXPECT_EQ(testsupport::fileBytes(desktop.Cache()), cache);
        EXPECT_EQ(QFile::permissions(desktop.Cache()), mode);
        EXPECT_EQ(testsupport::fileBytes(desktop.Choices()), choices);
        EXPECT_EQ(QFile::exists(desktop.Entry()), registered);
        QFile::setPermissions(desktop.Cache(), QFile::ReadOwner | QFile::WriteOwner);
    }
}

// A registration or an unregistration is made whole or not at all: with the applications folder
// read-only, or a disk that fills up at the index (the last file written), every file keeps its
// bytes, the message says nothing was changed, and GLib answers as before.
TEST(ShellExtension, AChangeThatCannotBeMadeWholeLeavesEveryFileAsItWas)
{
    ASSERT_TRUE(GioDesktop::HasGio()) << "gio is missing: scripts/setup.sh installs it (libglib2.0-bin)";
    enum Trouble { ReadOnlyFolder, FullDisk };
    struct Case {
        Trouble trouble;
        std::uint8_t unregister;
        const char* reason;
    };
    const Case cases[] = {
        {ReadOnlyFolder, 0, "is read-only"},
        {ReadOnlyFolder, 1, "is read-only"},
        {FullDisk, 0, "cannot be written (File too large)"},
        {FullDisk, 1, "cannot be written (File too large)"},
    };
    // The user's own index, larger than the disk has room for.
    QByteArray big = "[MIME Cache]\n";
    for (int i = 0; big.size() < 48 * 1024; ++i)
        big += "text/x-own" + QByteArray::number(i) + "=mine.desktop;\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reason) + (c.unregister ? ", unregistering" : ", registering"));
        GioDesktop desktop;
        if (c.trouble == FullDisk)
            desktop.write("home/applications/mimeinfo.cache", big);
        if (c.unregister)
            CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
        const QStringList files{desktop.Choices(), desktop.Entry(), desktop.Cache()};
        QList<QByteArray> before;
        for (const QString& f : files)
            before << (QFile::exists(f) ? testsupport::fileBytes(f) : QByteArray("(none)"));
        const QString folder = desktop.Path("home/applications");
        const auto mode = QFile::permissions(folder);
        QString error;
        if (c.trouble == ReadOnlyFolder) {
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
            error = errorOf(QUORV_EXTENSION_LIBRARY, c.unregister);
            QFile::setPermissions(folder, mode);
        } else {
            testsupport::FileSizeLimit disk(16 * 1024);
            error = errorOf(QUORV_EXTENSION_LIBRARY, c.unregister);
        }
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
        EXPECT_TRUE(error.endsWith("nothing was changed.")) << error.toStdString();
        for (int i = 0; i < files.size(); ++i)
            EXPECT_EQ(QFile::exists(files[i]) ? testsupport::fileBytes(files[i]) : QByteArray("(none)"), before[i])
                << files[i].toStdString();
        EXPECT_EQ(QDir(folder).entryList({".*"}, QDir::Files | QDir::Hidden), QStringList()) << "a file left half-made";
        const QStringList mime = desktop.Mime("image/jpeg");
        EXPECT_EQ(lists(mime, Action), bool(c.unregister)) << mime.join('\n').toStdString();
        EXPECT_EQ(defaultOf(mime), "viewer.desktop") << mime.join('\n').toStdString();
    }
}

// An index the user keeps as a symbolic link elsewhere is written through the link, which stays.
TEST(ShellExtension, AnIndexThatIsALinkIsWrittenThroughIt)
{
    GioDesktop desktop;
    const QByteArray own = "[MIME Cache]\ntext/plain=mine.desktop;\n";
    desktop.write("kept.cache", own);
    ASSERT_TRUE(QFile::link(desktop.Path("kept.cache"), desktop.Cache()));
    CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
    EXPECT_TRUE(QFileInfo(desktop.Cache()).isSymLink());
    EXPECT_TRUE(testsupport::fileBytes(desktop.Path("kept.cache")).contains("image/jpeg=" + Action.toUtf8() + ";"));
    CallShellExtension(QUORV_EXTENSION_LIBRARY, 1);
    EXPECT_TRUE(QFileInfo(desktop.Cache()).isSymLink());
    EXPECT_EQ(testsupport::fileBytes(desktop.Path("kept.cache")), own);
}

// A program folder with the characters the entry format reserves, "%" among them: the
// entry loads, and launching it runs the program with "-file" and the picture.
TEST(ShellExtension, AProgramFolderWithReservedCharactersGivesAnEntryThatRuns)
{
    ASSERT_TRUE(GioDesktop::HasGio()) << "gio is missing: scripts/setup.sh installs it (libglib2.0-bin)";
    GioDesktop desktop;
    QTemporaryDir dir;
    const QString folder = dir.filePath("we$ird \"dir\" `x` \\ 100%");
    const QString lib = besideAStandIn(folder);
    ASSERT_FALSE(lib.isEmpty());
    const QString log = dir.filePath("launched.txt");

    CallShellExtension(lib, 0);
    EXPECT_TRUE(lists(desktop.Mime("image/jpeg"), Action));
    const QString picture = dir.filePath("a b'c $d %f.jpg");
    qputenv("QUORV_TEST_LAUNCH_LOG", log.toUtf8());
    const QString said = desktop.gio({"launch", desktop.Entry(), picture});
    qunsetenv("QUORV_TEST_LAUNCH_LOG");
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(log); }, 30000)) << said.toStdString();
    EXPECT_EQ(readAll(log), "-file\n" + picture + "\n");
    CallShellExtension(lib, 1);
}

// "Open Current Paper" opens the picture with the viewer GLib chooses for it, never with the
// action, also where GLib would choose the action (the user made it the default for BMP); where
// nothing else opens the picture (a .bmp whose only viewer declares BMP as image/x-ms-bmp), the
// program says so through its error window and runs nothing.
TEST(ShellExtension, OpenCurrentPaperNeverRunsTheAction)
{
    ASSERT_TRUE(GioDesktop::HasGio()) << "gio is missing: scripts/setup.sh installs it (libglib2.0-bin)";
    struct Case {
        const char* picture;
        const char* viewerTypes;
        QByteArray choices; // the user's mimeapps.list, written after registering
        bool opens;
    };
    const Case cases[] = {
        {"a.bmp", "image/bmp;image/jpeg;", "[Default Applications]\nimage/bmp=" + Action.toUtf8() + ";\n", true},
        {"b.jpg", "image/bmp;image/jpeg;", {}, true},
        {"c.bmp", "image/x-ms-bmp;", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        GioDesktop desktop;
        QTemporaryDir dir;
        const QString lib = besideAStandIn(dir.filePath("program"));
        ASSERT_FALSE(lib.isEmpty());
        const QString viewerLog = dir.filePath("viewer.txt"), actionLog = dir.filePath("action.txt");
        ASSERT_TRUE(writeStandIn(dir.filePath("viewer"), viewerLog));
        desktop.Install("viewer.desktop", c.viewerTypes, dir.filePath("viewer") + " %f");
        const QString picture = dir.filePath(c.picture);
        ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(picture));
        CallShellExtension(lib, 0);
        if (!c.choices.isEmpty()) {
            desktop.write("config/mimeapps.list", c.choices);
            ASSERT_EQ(defaultOf(desktop.Mime("image/bmp")), Action);
        }
        qputenv("QUORV_TEST_LAUNCH_LOG", actionLog.toUtf8());
        QStringList errors;
        {
            TMainWindow w;
            w.Services.ShowException = [&](const Exception& e, bool) { errors << e.message(); };
            w.CurrentImage = picture;
            QAction* open = w.findChild<QAction*>("mnuOpenPaper");
            ASSERT_NE(open, nullptr);
            open->trigger();
        }
        if (c.opens) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return QFile::exists(viewerLog); }, 30000));
            EXPECT_EQ(readAll(viewerLog), picture + "\n");
            EXPECT_EQ(errors, QStringList());
        } else {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_EQ(errors[0], "The picture " + picture +
                                     " cannot be opened: no application opens files of its type (image/bmp).");
        }
        EXPECT_FALSE(QFile::exists(actionLog)) << readAll(actionLog).toStdString();
        if (!c.opens) {
            EXPECT_FALSE(QFile::exists(viewerLog));
        }
        qunsetenv("QUORV_TEST_LAUNCH_LOG");
        CallShellExtension(lib, 1);
    }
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
        EXPECT_TRUE(e.message().startsWith("Call to DllRegisterServer failed in \"" + lib + "\"\n"));
        EXPECT_TRUE(e.message().contains(QFileInfo(lib).path() + "/quorvantile\" is not beside the extension"))
            << e.message().toStdString();
    }
    EXPECT_FALSE(QFile::exists(entryPath()));
}
