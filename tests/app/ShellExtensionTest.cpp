// The extension loader against small stand-in libraries, and the real extension's menu entries.
#include "app/ExtensionNote.h"
#include "app/MainWin.h"
#include "platform/Registry.h"
#include "vocabulary/SharedConstants.h"
#include "support/NotificationService.h"
#include "support/RootPixmap.h"
#include "support/TestProcesses.h"
#include "support/TestSupport.h"
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <filesystem>
#include <functional>
#include <QAction>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <map>
#include <memory>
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
const QString Label = "Set as wallpaper with Quorvantile";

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

// A copy of the extension in Folder, beside a stand-in program and the icon (see writeStandIn); its path, or
// empty where it could not be made.
QString besideAStandIn(const QString& folder)
{
    const QString lib = folder + "/libQuorvExtension.so";
    if (!QDir().mkpath(folder) || !QFile::copy(QUORV_EXTENSION_LIBRARY, lib) || !writeStandIn(folder + "/quorvantile") ||
        !QFile::copy(QFileInfo(QString(QUORV_EXTENSION_LIBRARY)).path() + "/quorvantile.svg", folder + "/quorvantile.svg"))
        return {};
    return lib;
}

// The built program with its extension and icon, copied once into a folder whose name holds what
// the entries' formats reserve (quotes, "$", "`", and "%" before a letter that is one of their
// codes); the extension's path there, empty where it could not be made.
QString besideTheProgramInAHostileFolder()
{
    static QTemporaryDir dir;
    const QString folder = dir.filePath("Q's 100%d \"it\" $x `id`");
    const QString built = QFileInfo(QString(QUORV_EXTENSION_LIBRARY)).path();
    const QString lib = folder + "/libQuorvExtension.so";
    if (!QFile::exists(lib) &&
        (!QDir().mkpath(folder) || !QFile::copy(built + "/quorvantile", folder + "/quorvantile") ||
         !QFile::copy(built + "/quorvantile.svg", folder + "/quorvantile.svg") || !QFile::copy(QUORV_EXTENSION_LIBRARY, lib)))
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


// A home of the test's own: data and configuration folders in a temporary folder, and for
// GLib's tools a system data folder with the shared MIME database and a picture viewer. The
// extension, loaded into this process, sees the same folders.
class TUserHome {
public:
    TUserHome()
    {
        for (const char* var : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_STATE_HOME",
                                "XDG_CURRENT_DESKTOP", "PATH"})
            fSaved.append({var, qgetenv(var), qEnvironmentVariableIsSet(var)});
        qunsetenv("XDG_CURRENT_DESKTOP");
        for (const char* sub : {"data/applications", "system/applications", "config", "configdirs", "state"})
            QDir().mkpath(fRoot.filePath(sub));
        write("data/applications/mine.desktop",
              "[Desktop Entry]\nType=Application\nName=Mine\nExec=/bin/true %f\nMimeType=image/jpeg;text/plain;\n");
        QFile::link("/usr/share/mime", fRoot.filePath("system/mime"));
        qputenv("XDG_DATA_HOME", fRoot.filePath("data").toUtf8());
        qputenv("XDG_DATA_DIRS", fRoot.filePath("system").toUtf8());
        qputenv("XDG_CONFIG_HOME", fRoot.filePath("config").toUtf8());
        qputenv("XDG_CONFIG_DIRS", fRoot.filePath("configdirs").toUtf8());
        qputenv("XDG_STATE_HOME", fRoot.filePath("state").toUtf8());
        Install("viewer.desktop", "image/jpeg;image/gif;image/bmp;image/vnd.microsoft.icon;");
        InstallCaja(false);
    }
    // A Caja first on PATH, with its actions extension (which shows the file-manager action) or
    // without it (where only the Caja script shows the entry).
    void InstallCaja(bool withActions) const
    {
        const QString prefix = withActions ? "caja-with-actions" : "caja";
        write(prefix + "/bin/caja", "#!/bin/sh\n");
        QFile::setPermissions(Path(prefix + "/bin/caja"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (withActions)
            write(prefix + "/lib/x86_64-linux-gnu/caja/extensions-2.0/libcaja-actions-menu.so", "");
        qputenv("PATH", (Path(prefix + "/bin") + ":" + fSaved.back().value).toUtf8());
    }
    ~TUserHome()
    {
        for (const Saved& v : fSaved)
            v.set ? qputenv(v.name, v.value) : qunsetenv(v.name);
    }
    QString Path(const QString& relative) const { return fRoot.filePath(relative); }
    QString Uca() const { return Path("config/Thunar/uca.xml"); }
    void write(const QString& relative, const QByteArray& text) const
    {
        QDir().mkpath(QFileInfo(fRoot.filePath(relative)).path());
        QFile f(fRoot.filePath(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // Runs one of the desktop's tools to its end; what it said.
    QString run(const QString& program, const QStringList& args,
                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) const
    {
        QProcess p;
        p.setProcessEnvironment(env);
        testsupport::bindToTest(p);
        p.start(program, args);
        EXPECT_TRUE(p.waitForFinished(30000)) << program.toStdString();
        const QByteArray said = p.readAllStandardOutput() + p.readAllStandardError();
        EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << said.toStdString();
        return QString::fromUtf8(said);
    }
    // A viewer installed system-wide for Types, and the system's index rebuilt as a package does.
    void Install(const QString& id, const QString& types, const QString& exec = "/bin/true %U") const
    {
        write("system/applications/" + id, "[Desktop Entry]\nType=Application\nName=" + id.toUtf8() +
                                               "\nExec=" + exec.toUtf8() + "\nMimeType=" + types.toUtf8() + "\n");
        run("update-desktop-database", {Path("system/applications")});
    }
    void Uninstall(const QString& id) const
    {
        QFile::remove(Path("system/applications/" + id));
        run("update-desktop-database", {Path("system/applications")});
    }
    // What "gio mime Type" says in a session of Desktop (empty: none set).
    QString MimeIn(const QString& desktop, const QString& type) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        desktop.isEmpty() ? env.remove("XDG_CURRENT_DESKTOP") : env.insert("XDG_CURRENT_DESKTOP", desktop);
        return run("gio", {"mime", type}, env);
    }
    // Every folder and file under the data, configuration and state folders: its kind, mode and bytes.
    std::map<QString, QByteArray> Tree() const
    {
        std::map<QString, QByteArray> tree;
        for (const char* top : {"data", "config", "state"}) {
            QDirIterator it(Path(top), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QFileInfo info(it.next());
                const QString name = QDir(fRoot.path()).relativeFilePath(info.filePath());
                const QByteArray mode = QByteArray::number(int(info.permissions()), 16);
                tree[name] = info.isSymLink() ? "link to " + info.symLinkTarget().toUtf8()
                             : info.isDir()   ? "folder " + mode
                                              : "file " + mode + "\n" + testsupport::fileBytes(info.filePath());
            }
        }
        return tree;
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

// Tree as it was before a registration, with those folders that its file managers watch from
// their start which are there now: unregistering keeps them once made.
std::map<QString, QByteArray> withWatchedFolders(std::map<QString, QByteArray> tree, const TUserHome& home)
{
    const std::map<QString, QByteArray> now = home.Tree();
    for (const char* folder : {"data/nemo", "data/nemo/actions", "data/file-manager", "data/file-manager/actions"})
        if (!tree.count(folder) && now.count(folder) && now.at(folder).startsWith("folder "))
            tree[folder] = now.at(folder);
    return tree;
}

std::string describe(const std::map<QString, QByteArray>& tree)
{
    std::string text;
    for (const auto& [name, bytes] : tree)
        text += "== " + name.toStdString() + ": " + bytes.toStdString() + "\n";
    return text;
}

// The file managers' mechanisms, and where each finds the entry in the test's home.
enum class Mechanism { Nemo, ServiceMenu, FileManagerAction, Thunar, NautilusScript, CajaScript };
struct TMechanism {
    Mechanism m;
    const char* name;
    const char* file; // under the test's home
};
const TMechanism Mechanisms[] = {
    {Mechanism::Nemo, "Nemo", "data/nemo/actions/quorvantile-set-wallpaper.nemo_action"},
    {Mechanism::ServiceMenu, "KDE service menu", "data/kio/servicemenus/quorvantile-set-wallpaper.desktop"},
    {Mechanism::FileManagerAction, "file-manager action", "data/file-manager/actions/quorvantile-set-wallpaper.desktop"},
    {Mechanism::Thunar, "Thunar", "config/Thunar/uca.xml"},
    {Mechanism::NautilusScript, "Nautilus script", "data/nautilus/scripts/Set as wallpaper with Quorvantile"},
    {Mechanism::CajaScript, "Caja script", "config/caja/scripts/Set as wallpaper with Quorvantile"},
};

// A key file's groups and keys, each value with the key file's escapes undone.
using TKeyFile = std::map<QString, std::map<QString, QString>>;
TKeyFile readKeyFile(const QString& path)
{
    TKeyFile groups;
    QString group;
    for (const QString& line : QString::fromUtf8(testsupport::fileBytes(path)).split('\n')) {
        if (line.startsWith('[') && line.endsWith(']')) {
            group = line.mid(1, line.size() - 2);
            groups[group];
        } else if (!line.startsWith('#') && line.contains('=')) {
            QString value;
            const QString raw = line.section('=', 1);
            for (int i = 0; i < raw.size(); ++i) {
                if (raw[i] == '\\' && i + 1 < raw.size()) {
                    const QChar c = raw[++i];
                    value += c == 's' ? QChar(' ') : c == 't' ? QChar('\t') : c == 'n' ? QChar('\n') : c;
                } else {
                    value += raw[i];
                }
            }
            groups[group][line.section('=', 0, 0)] = value;
        }
    }
    return groups;
}

// The XFCE file manager's action named Id in the file: element name -> text ("" for an empty element).
std::map<QString, QString> thunarAction(const QString& path, const QString& id = "quorvantile-set-wallpaper")
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&f);
    std::map<QString, QString> action;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("action")) {
            action.clear();
            while (xml.readNextStartElement()) {
                const QString name = xml.name().toString();
                action[name] = xml.readElementText();
            }
            if (action["unique-id"] == id)
                return action;
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return {};
}

// A word quoted for the shell as GLib quotes a path it puts into a command line.
QString shellQuoted(const QString& word)
{
    return "'" + QString(word).replace("'", "'\\''") + "'";
}

// A command line with its "%" codes replaced as Nemo and Thunar do: Code gives the picture's
// path, quoted, and "%%" a "%".
QString expanded(const QString& command, QChar code, const QString& picture)
{
    QString out;
    for (int i = 0; i < command.size(); ++i) {
        if (command[i] != '%' || i + 1 == command.size()) {
            out += command[i];
            continue;
        }
        const QChar c = command[++i];
        out += c == code ? shellQuoted(picture) : c == '%' ? QString("%") : QString("%") + c;
    }
    return out;
}

// A desktop entry's Exec value, its key file's escapes undone, split into words as the entry
// format quotes them; empty where the quoting is broken.
QStringList execWords(const QString& exec)
{
    QStringList words;
    QString word;
    bool inWord = false, quoted = false;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == '"')
                quoted = false;
            else if (c == '\\' && i + 1 < exec.size() && QString("\"`$\\").contains(exec[i + 1]))
                word += exec[++i];
            else
                word += c;
        } else if (c == '"') {
            quoted = inWord = true;
        } else if (c == ' ') {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted)
        return {};
    if (inWord)
        words << word;
    return words;
}

// Runs the entry's command on Picture as its file manager would, in Env, to its end.
void runAsFileManager(const TUserHome& home, Mechanism m, const QString& picture, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    testsupport::bindToTest(p);
    const QString file = [&] {
        for (const TMechanism& each : Mechanisms)
            if (each.m == m)
                return home.Path(each.file);
        return QString();
    }();
    switch (m) {
    case Mechanism::Nemo:
        p.start("/bin/sh", {"-c", expanded(readKeyFile(file)["Nemo Action"]["Exec"], 'F', picture)});
        break;
    case Mechanism::Thunar:
        p.start("/bin/sh", {"-c", expanded(thunarAction(file)["command"], 'f', picture)});
        break;
    case Mechanism::ServiceMenu:
    case Mechanism::FileManagerAction: {
        // Both take the desktop entry's Exec words and codes; KIO first looks the program up by
        // its word as written, before "%%" becomes "%".
        TKeyFile keys = readKeyFile(file);
        const QStringList words =
            execWords(m == Mechanism::ServiceMenu ? keys["Desktop Action quorvantileSetWallpaper"]["Exec"]
                                                  : keys["X-Action-Profile picture"]["Exec"]);
        ASSERT_FALSE(words.isEmpty()) << "no Exec line";
        if (m == Mechanism::ServiceMenu) {
            ASSERT_TRUE(QFileInfo(words[0]).isExecutable()) << "Could not find the program " << words[0].toStdString();
        }
        QStringList args;
        for (const QString& word : words)
            args << (word == "%f" ? picture : expanded(word, 'f', picture));
        p.start(args[0], args.mid(1));
        break;
    }
    case Mechanism::NautilusScript:
    case Mechanism::CajaScript: {
        // The bare name, run in the picture's folder; the whole paths one a line in the variable.
        QProcessEnvironment withPaths = env;
        withPaths.insert(m == Mechanism::NautilusScript ? "NAUTILUS_SCRIPT_SELECTED_FILE_PATHS"
                                                        : "CAJA_SCRIPT_SELECTED_FILE_PATHS",
                         picture + "\n");
        p.setProcessEnvironment(withPaths);
        p.setWorkingDirectory(QFileInfo(picture).path());
        p.start(file, {QFileInfo(picture).fileName()});
        break;
    }
    }
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// A picture's name with the characters file managers must pass on intact.
QString hostileName(const QString& extension)
{
    return QString::fromUtf8("a b#c 100% %f 'q' \"d\" \xC3\xA9t\xC3\xA9.") + extension;
}
} // namespace

// Each entry as its file manager reads it: the keys its format requires, the exec bit where it
// is needed, the program's icon by a path that exists, and the picture types it is offered for
// (by GLib's type of real files where the file manager filters by type, by the patterns where
// the XFCE file manager does): JPEG, GIF, BMP and icons, never PNG or text.
TEST(ShellExtension, EachFileManagerReadsItsEntry)
{
    TUserHome home;
    const QString lib = besideTheProgramInAHostileFolder();
    ASSERT_FALSE(lib.isEmpty());
    CallShellExtension(lib, 0);
    const QString program = QFileInfo(lib).canonicalPath() + "/quorvantile";
    QTemporaryDir files;
    std::map<QString, QString> typeOf; // file name -> GLib's type
    // Small files whose names and first bytes give GLib their types.
    const std::pair<const char*, QByteArray> samples[] = {
        {"a.jpg", "\xFF\xD8\xFF\xE0"}, {"b.JPEG", "\xFF\xD8\xFF\xE0"}, {"c.gif", "GIF89a"},
        {"d.bmp", "BM"},                 {"e.ico", QByteArray("\0\0\1\0\1\0", 6)}, {"f.png", "\x89PNG\r\n\x1A\n"},
        {"g.txt", "text\n"}};
    for (const auto& [name, bytes] : samples) {
        const QString path = files.filePath(name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        typeOf[name] = home.run("gio", {"info", "--attributes=standard::content-type", path})
                           .section("standard::content-type: ", 1)
                           .trimmed();
    }
    auto offered = [&](const QStringList& types, const QString& name) { return types.contains(typeOf[name]); };
    auto checkTypes = [&](const QStringList& types) {
        for (const auto& [name, type] : typeOf)
            EXPECT_EQ(offered(types, name), !name.endsWith("png") && !name.endsWith("txt")) << name.toStdString() << " " << type.toStdString();
    };
    auto iconExists = [](const QString& icon) { return QFileInfo(icon).isAbsolute() && QFileInfo(icon).isFile(); };
    // The file-manager actions' readers expand "%" codes in the icon's path, "%%" to "%".
    auto codesExpanded = [](QString value) {
        value.replace("%%", QString(QChar(1)));
        return value.contains('%') ? QString() : value.replace(QChar(1), '%');
    };
    for (const TMechanism& m : Mechanisms) {
        SCOPED_TRACE(m.name);
        const QString file = home.Path(m.file);
        ASSERT_TRUE(QFile::exists(file));
        const bool needsExec = m.m == Mechanism::ServiceMenu || m.m == Mechanism::NautilusScript || m.m == Mechanism::CajaScript;
        if (needsExec) {
            EXPECT_TRUE(QFileInfo(file).permissions() & QFile::ExeUser);
        }
        TKeyFile keys = readKeyFile(file);
        switch (m.m) {
        case Mechanism::Nemo: {
            auto& a = keys["Nemo Action"];
            EXPECT_EQ(a["Name"], Label);
            EXPECT_TRUE(a["Exec"].endsWith(" -file %F")) << a["Exec"].toStdString();
            EXPECT_EQ(a["Selection"], "s");
            EXPECT_TRUE(iconExists(a["Icon-Name"])) << a["Icon-Name"].toStdString();
            checkTypes(a["Mimetypes"].split(';', Qt::SkipEmptyParts));
            break;
        }
        case Mechanism::ServiceMenu: {
            auto& e = keys["Desktop Entry"];
            EXPECT_EQ(e["Type"], "Service");
            EXPECT_EQ(e["Actions"], "quorvantileSetWallpaper;");
            checkTypes(e["MimeType"].split(';', Qt::SkipEmptyParts));
            auto& a = keys["Desktop Action quorvantileSetWallpaper"];
            EXPECT_EQ(a["Name"], Label);
            // Through the shell where the program's path holds "%" (see runAsFileManager).
            EXPECT_TRUE(a["Exec"].contains(" -file ") && a["Exec"].endsWith(" %f")) << a["Exec"].toStdString();
            EXPECT_TRUE(iconExists(a["Icon"])) << a["Icon"].toStdString();
            break;
        }
        case Mechanism::FileManagerAction: {
            auto& e = keys["Desktop Entry"];
            EXPECT_EQ(e["Type"], "Action");
            EXPECT_EQ(e["Name"], Label);
            EXPECT_TRUE(iconExists(codesExpanded(e["Icon"]))) << e["Icon"].toStdString();
            EXPECT_FALSE(e.count("Tooltip")) << "PCManFM shows the tooltip in place of the name";
            const QString profile = e["Profiles"].section(';', 0, 0);
            ASSERT_FALSE(profile.isEmpty());
            auto& p = keys["X-Action-Profile " + profile];
            EXPECT_TRUE(p["Exec"].endsWith(" -file %f"));
            checkTypes(p["MimeTypes"].split(';', Qt::SkipEmptyParts));
            break;
        }
        case Mechanism::Thunar: {
            std::map<QString, QString> a = thunarAction(file);
            EXPECT_EQ(a["name"], Label);
            EXPECT_TRUE(a["command"].endsWith(" -file %f"));
            EXPECT_TRUE(iconExists(a["icon"])) << a["icon"].toStdString();
            EXPECT_TRUE(a.count("image-files"));
            // Patterns are matched case by case, as the file manager matches them.
            const QStringList patterns = a["patterns"].split(';', Qt::SkipEmptyParts);
            for (const auto& [name, type] : typeOf) {
                bool matched = false;
                for (const QString& p : patterns)
                    matched = matched || QRegularExpression(QRegularExpression::wildcardToRegularExpression(
                                                                p, QRegularExpression::UnanchoredWildcardConversion) + "$")
                                             .match(name)
                                             .hasMatch();
                EXPECT_EQ(matched, !name.endsWith("png") && !name.endsWith("txt")) << name.toStdString();
            }
            break;
        }
        case Mechanism::NautilusScript:
        case Mechanism::CajaScript:
            EXPECT_TRUE(testsupport::fileBytes(file).startsWith("#!/bin/sh\n"));
            EXPECT_TRUE(testsupport::fileBytes(file).contains(shellQuoted(program).toUtf8()));
            break;
        }
    }
    // Nothing goes into the MIME tables: no application entry, no choices, no index.
    EXPECT_EQ(QDir(home.Path("data/applications")).entryList(QDir::Files | QDir::Hidden), QStringList{"mine.desktop"});
    EXPECT_FALSE(QFile::exists(home.Path("config/mimeapps.list")));
}

namespace {
void storeOptionsForAWholeScreenPicture()
{
    testsupport::clearStore();
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
    reg.WriteInteger("Display", 2);
    reg.WriteBool("Stretch", true);
    reg.WriteBool("ShowTips", false);
    reg.WriteBool("ShowDesktopObjs", false);
}
} // namespace

// Each entry's command, run as its file manager runs it on a picture whose name holds blanks,
// "#", "%", quotes and non-ASCII letters, makes that picture the wallpaper of a real X server,
// the program run from a folder whose name holds "%d", quotes and "$".
TEST(ShellExtension, EachEntrysCommandMakesThePictureTheWallpaper)
{
    testsupport::Xvfb x;
    ASSERT_TRUE(x.running()) << "Xvfb did not start (scripts/setup.sh installs it)";
    TUserHome home;
    storeOptionsForAWholeScreenPicture();
    const QString lib = besideTheProgramInAHostileFolder();
    ASSERT_FALSE(lib.isEmpty());
    CallShellExtension(lib, 0);
    QTemporaryDir pictures;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* var : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "WAYLAND_DISPLAY"})
        env.remove(var);
    env.insert("DISPLAY", x.display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    unsigned color = 0x102030;
    for (const TMechanism& m : Mechanisms) {
        SCOPED_TRACE(m.name);
        color += 0x201008;
        // The scripts match extensions in any case.
        const QString picture = pictures.filePath(QString(m.name) + " " + hostileName(m.m == Mechanism::NautilusScript ? "BMP" : "bmp"));
        ASSERT_FALSE(testsupport::writeSolidBmp(picture, 64, 48, color).isEmpty());
        runAsFileManager(home, m.m, picture, env);
        testsupport::RootPixmap root(x.display());
        EXPECT_TRUE(testsupport::waitUntil([&] { return root.grab(1024, 768) && root.pixel(512, 384) == color; }, 60000))
            << std::hex << root.pixel(512, 384) << " for " << color;
    }
}

// The Scripts menu offers the script for every file: a PNG, a text file and a folder are
// refused with a notification that says why, and the program is not run.
TEST(ShellExtension, TheScriptsRefuseWhatIsNotAPictureWithANotification)
{
    testsupport::PrivateSessionBus bus;
    ASSERT_TRUE(bus.running());
    testsupport::NotificationService service(bus.address());
    ASSERT_TRUE(service.registered());
    TUserHome home;
    QTemporaryDir dir;
    const QString lib = besideAStandIn(dir.filePath("program"));
    ASSERT_FALSE(lib.isEmpty());
    CallShellExtension(lib, 0);
    const QString log = dir.filePath("ran.txt");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    env.insert("QUORV_TEST_LAUNCH_LOG", log);
    QStringList refused{hostileName("png"), "notes.txt", "folder.jpg"};
    QDir().mkpath(dir.filePath("folder.jpg"));
    for (const QString& name : refused.mid(0, 2)) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    int expected = 0;
    for (Mechanism m : {Mechanism::NautilusScript, Mechanism::CajaScript})
        for (const QString& name : refused) {
            SCOPED_TRACE(name.toStdString());
            QProcess p;
            testsupport::bindToTest(p);
            QProcessEnvironment withPaths = env;
            withPaths.insert(m == Mechanism::NautilusScript ? "NAUTILUS_SCRIPT_SELECTED_FILE_PATHS"
                                                            : "CAJA_SCRIPT_SELECTED_FILE_PATHS",
                             dir.filePath(name) + "\n");
            p.setProcessEnvironment(withPaths);
            p.setWorkingDirectory(dir.path());
            p.start(home.Path(m == Mechanism::NautilusScript ? Mechanisms[4].file : Mechanisms[5].file), {name});
            ASSERT_TRUE(p.waitForFinished(30000));
            EXPECT_NE(p.exitCode(), 0);
            ASSERT_TRUE(service.waitForNotifications(++expected, 30000));
            const testsupport::ReceivedNotification n = service.received().back();
            EXPECT_EQ(n.summary, "Could not make " + name + " the wallpaper");
            EXPECT_EQ(n.body, "It is not a JPEG, GIF, BMP or icon file, the pictures Quorvantile makes the wallpaper.");
            EXPECT_TRUE(QFileInfo(n.appIcon).isFile()) << n.appIcon.toStdString();
            EXPECT_FALSE(QFile::exists(log)) << readAll(log).toStdString();
        }
    // A picture is handed on, path intact.
    const QString picture = dir.filePath(hostileName("JPG"));
    ASSERT_FALSE(testsupport::writeSolidBmp(picture, 4, 4, 0).isEmpty());
    runAsFileManager(home, Mechanism::NautilusScript, picture, env);
    EXPECT_EQ(readAll(log), "-file\n" + picture + "\n");
    EXPECT_EQ(service.received().size(), expected);
    CallShellExtension(lib, 1);
}

// A notification service that is installed but never starts, or one that takes the
// notification and never answers, holds a script's refusal at most two seconds, as it holds a
// failed "-file" run: it ends soon after, having said why on standard error.
TEST(ShellExtension, TheScriptsRefusalWaitsBrieflyForAServiceThatNeverAnswers)
{
    TUserHome home;
    QTemporaryDir dir;
    const QString lib = besideAStandIn(dir.filePath("program"));
    ASSERT_FALSE(lib.isEmpty());
    CallShellExtension(lib, 0);
    const QString text = dir.filePath("notes.txt");
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    for (const bool neverStarts : {true, false}) {
        SCOPED_TRACE(neverStarts ? "installed, never starts" : "never answers");
        testsupport::PrivateSessionBus bus(neverStarts ? testsupport::notificationsThatNeverStart()
                                                       : QMap<QString, QString>{});
        ASSERT_TRUE(bus.running());
        std::unique_ptr<testsupport::NotificationService> service;
        if (!neverStarts) {
            service = std::make_unique<testsupport::NotificationService>(
                bus.address(), QStringList{"body"}, testsupport::NotificationService::Answers::Held);
            ASSERT_TRUE(service->registered());
        }
        for (const TMechanism* m : {&Mechanisms[4], &Mechanisms[5]}) {
            SCOPED_TRACE(m->name);
            QProcess p;
            testsupport::bindToTest(p);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
            env.insert(m->m == Mechanism::NautilusScript ? "NAUTILUS_SCRIPT_SELECTED_FILE_PATHS"
                                                         : "CAJA_SCRIPT_SELECTED_FILE_PATHS",
                       text + "\n");
            p.setProcessEnvironment(env);
            p.setWorkingDirectory(dir.path());
            QElapsedTimer running;
            running.start();
            p.start(home.Path(m->file), {"notes.txt"});
            ASSERT_TRUE(p.waitForFinished(60000));
            // Two seconds and the script itself, with room for a slow machine; the bus's usual
            // reply time (25 seconds) fails.
            EXPECT_LT(running.elapsed(), 2000 + 2000);
            EXPECT_NE(p.exitCode(), 0);
            EXPECT_TRUE(p.readAllStandardError().contains("Could not make notes.txt the wallpaper"));
            if (neverStarts)
                EXPECT_TRUE(bus.startedOnDemand()) << "the script never asked for the service";
        }
        if (service)
            EXPECT_EQ(service->received().size(), 2);
    }
}

// GLib's openers in each desktop session, and with none set, are those of a home that was
// never registered: right after registering, after the chosen viewer is uninstalled, after a
// Cinnamon user chooses a new default, and with a viewer whose Exec line GLib refuses.
TEST(ShellExtension, GLibsOpenersAreThoseOfAHomeNeverRegistered)
{
    ASSERT_FALSE(QStandardPaths::findExecutable("gio").isEmpty()) << "scripts/setup.sh installs gio (libglib2.0-bin)";
    const QStringList sessions{"X-Cinnamon", "KDE", "XFCE", "GNOME", ""};
    const QStringList types{"image/jpeg", "image/gif", "image/bmp", "image/vnd.microsoft.icon"};
    struct Case {
        const char* what;
        std::function<void(const TUserHome&)> change;
    };
    const Case cases[] = {
        {"right after registering", [](const TUserHome&) {}},
        {"the viewer uninstalled", [](const TUserHome& h) { h.Uninstall("viewer.desktop"); }},
        {"a Cinnamon user's new default",
         [](const TUserHome& h) {
             QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
             env.insert("XDG_CURRENT_DESKTOP", "X-Cinnamon");
             h.run("gio", {"mime", "image/jpeg", "mine.desktop"}, env);
         }},
        {"a viewer whose Exec line GLib refuses",
         [](const TUserHome& h) { h.Install("broken.desktop", "image/jpeg;image/gif;", "/bin/true it's %U"); }},
    };
    auto openers = [&](const TUserHome& h) {
        std::map<QString, QString> said;
        for (const QString& session : sessions)
            for (const QString& type : types)
                said[session + " " + type] = h.MimeIn(session, type);
        return said;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<QString, QString> never, registered;
        {
            TUserHome h;
            c.change(h);
            never = openers(h);
        }
        {
            TUserHome h;
            CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
            c.change(h);
            registered = openers(h);
        }
        for (const auto& [what, said] : never)
            EXPECT_EQ(registered[what].toStdString(), said.toStdString()) << what.toStdString();
    }
}

namespace {
// The XFCE file manager's actions as users have them: its own default file, one with comments
// and CRLF line ends, an indented one, one without a line end at its end, one with an earlier
// copy of our action where another program left it, and the one it writes once the user has
// deleted every action.
const QByteArray ThunarDefault = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n\t<icon>utilities-terminal</icon>\n"
                                 "\t<name>Open Terminal Here</name>\n\t<unique-id>1700000000000000-1</unique-id>\n"
                                 "\t<command>exo-open --working-directory %f --launch TerminalEmulator</command>\n"
                                 "\t<description>Example for a custom action</description>\n\t<patterns>*</patterns>\n"
                                 "\t<startup-notify/>\n\t<directories/>\n</action>\n</actions>\n";
constexpr const char* thunarEmpty = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n";
const QByteArray ThunarOwn[] = {
    ThunarDefault,
    thunarEmpty,
    "<?xml version=\"1.0\"?>\r\n<!-- mine -->\r\n<actions>\r\n  <action><unique-id>x&amp;y</unique-id><name>A &lt;b&gt;</name>"
    "<command>a %f</command><![CDATA[<action>]]></action>\r\n  <!-- <action><unique-id>quorvantile-set-wallpaper</unique-id></action> -->\r\n</actions>\r\n",
    "<actions>\n    <action>\n        <name>Indented</name>\n    </action>\n    </actions>",
};

// A home in which a user keeps entries of their own beside where the extension puts its own.
void makeUsersOwnFiles(const TUserHome& home, const QByteArray& uca)
{
    if (!uca.isEmpty())
        home.write("config/Thunar/uca.xml", uca);
    home.write("config/Thunar/accels.scm", "; mine\n");
    home.write("data/nemo/actions/mine.nemo_action", "[Nemo Action]\nName=Mine\nExec=true\nSelection=s\nExtensions=any;\n");
    home.write("data/nautilus/scripts/My script", "#!/bin/sh\n");
    QDir().mkpath(home.Path("data/kio/servicemenus")); // an empty folder of the user's
    QDir().mkpath(home.Path("config/caja"));
}
} // namespace

// The system's actions as the XFCE file manager ships them, read where the user has no file of
// their own: a document type with an internal subset, no line end at the end.
QByteArray thunarSystemFile()
{
    return testsupport::fileBytes("/etc/xdg/Thunar/uca.xml");
}

// Unregistering leaves the data and configuration folders byte for byte as they were, a user's
// own actions file and its layout included (a copy of the system's one too, and one emptied by
// the user, which are never removed), whether the extension made the folders or found them;
// registering again changes nothing.
TEST(ShellExtension, UnregisteringLeavesEveryFolderAndByteAsBefore)
{
    std::vector<QByteArray> ucas(std::begin(ThunarOwn), std::end(ThunarOwn));
    ucas.push_back(thunarSystemFile());
    ASSERT_TRUE(ucas.back().contains("<!DOCTYPE actions [")) << "the setup installs thunar";
    ucas.push_back({}); // no file of the user's, nor any other
    for (const QByteArray& uca : ucas) {
        for (bool own : {true, false}) {
            if (!own && !uca.isEmpty())
                continue;
            SCOPED_TRACE(uca.toStdString() + (own ? "" : " (a bare home)"));
            TUserHome home;
            if (own)
                makeUsersOwnFiles(home, uca);
            const std::map<QString, QByteArray> before = home.Tree();
            CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
            const std::map<QString, QByteArray> registered = home.Tree();
            const std::map<QString, QString> ours = thunarAction(home.Uca());
            EXPECT_EQ(ours.at("name"), Label);
            if (!uca.isEmpty()) {
                // The user's bytes all stay, ours only added, with a line end after it.
                QByteArray now = testsupport::fileBytes(home.Uca());
                const qsizetype at = now.indexOf(Label.toUtf8());
                const qsizetype begin = now.lastIndexOf("<action>", at), end = now.indexOf("</action>", at) + 9;
                EXPECT_EQ(now.at(end), '\n');
                EXPECT_EQ(now.remove(begin, end - begin + 1).toStdString(), uca.toStdString());
            }
            CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
            EXPECT_EQ(describe(home.Tree()), describe(registered));
            CallShellExtension(QUORV_EXTENSION_LIBRARY, 1);
            EXPECT_EQ(describe(home.Tree()), describe(withWatchedFolders(before, home)));
            // Unregistering what is not registered is no failure, and changes nothing.
            EXPECT_NO_THROW(CallShellExtension(QUORV_EXTENSION_LIBRARY, 1));
            EXPECT_EQ(describe(home.Tree()), describe(withWatchedFolders(before, home)));
        }
    }
}

namespace {
// The name of each of the XFCE file manager's actions in the file, in order; the file must be
// well-formed.
QStringList thunarActionNames(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&f);
    QStringList names;
    bool named = true;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("action"))
            named = false;
        else if (xml.isStartElement() && xml.name() == QLatin1String("name") && !named) {
            names << xml.readElementText();
            named = true;
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return names;
}
} // namespace

// Where the user has no actions file, the XFCE file manager reads the first of the system's
// folders that holds one ("Open Terminal Here" as it ships). The file registering makes for the
// user is that one, its document type byte for byte, with our action added, so that the file
// manager offers what it offered before; unregistering removes the file while it is as made
// (also where the system's file changed since), so that the file manager reads the system's
// again, and where the user changed it since, takes out only our action.
TEST(ShellExtension, AThunarFileMadeFromTheSystemsGoesWhileItIsAsMade)
{
    const QByteArray system = thunarSystemFile();
    ASSERT_TRUE(system.contains("Open Terminal Here")) << "the setup installs thunar";
    const QByteArray changedCommand = "--launch TerminalEmulator --hold</command>";
    enum Since { Nothing, SystemChanged, UserChanged };
    for (Since since : {Nothing, SystemChanged, UserChanged}) {
        SCOPED_TRACE(since == Nothing ? "unchanged" : since == SystemChanged ? "the system's changed" : "the user's changed");
        TUserHome home;
        // An earlier system folder without the file, then the one with it.
        home.write("configdirs2/Thunar/uca.xml", system);
        qputenv("XDG_CONFIG_DIRS", (home.Path("configdirs") + ":" + home.Path("configdirs2")).toUtf8());
        const std::map<QString, QByteArray> before = home.Tree();
        CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
        const QByteArray made = testsupport::fileBytes(home.Uca());
        EXPECT_TRUE(made.startsWith(system.left(system.indexOf("<actions>")))) << made.left(2000).toStdString();
        EXPECT_EQ(thunarActionNames(home.Uca()), QStringList({"Open Terminal Here", Label}));
        CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
        EXPECT_EQ(testsupport::fileBytes(home.Uca()), made);
        if (since == SystemChanged)
            home.write("configdirs2/Thunar/uca.xml", QByteArray(system).replace("Open Terminal Here", "Open a Terminal Here"));
        if (since == UserChanged)
            home.write("config/Thunar/uca.xml", QByteArray(made).replace("--launch TerminalEmulator</command>", changedCommand));
        CallShellExtension(QUORV_EXTENSION_LIBRARY, 1);
        if (since == UserChanged) {
            EXPECT_EQ(testsupport::fileBytes(home.Uca()).toStdString(),
                      QByteArray(system).replace("--launch TerminalEmulator</command>", changedCommand).toStdString());
        } else {
            EXPECT_EQ(describe(home.Tree()), describe(withWatchedFolders(before, home)));
        }
    }
}

// An actions file the user keeps as a link elsewhere (among their dotfiles, say) is written
// through the link, which stays, and unregistering gives its file back byte for byte, also one
// that holds no action of its own.
TEST(ShellExtension, AnActionsFileThatIsALinkIsWrittenThroughIt)
{
    for (const QByteArray& own : {ThunarDefault, QByteArray(thunarEmpty)}) {
        SCOPED_TRACE(own.toStdString());
        TUserHome home;
        home.write("dotfiles/uca.xml", own);
        ASSERT_TRUE(QDir().mkpath(home.Path("config/Thunar")));
        ASSERT_TRUE(QFile::link(home.Path("dotfiles/uca.xml"), home.Uca()));
        CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
        EXPECT_TRUE(QFileInfo(home.Uca()).isSymLink());
        EXPECT_EQ(thunarAction(home.Path("dotfiles/uca.xml"))["name"], Label);
        CallShellExtension(QUORV_EXTENSION_LIBRARY, 1);
        EXPECT_TRUE(QFileInfo(home.Uca()).isSymLink());
        EXPECT_EQ(testsupport::fileBytes(home.Path("dotfiles/uca.xml")), own);
    }
}

namespace {
// A stand-in of a running file manager: a process the process table names Name, on Display, of
// this user or, where Uid is given, of that one.
class TRunning {
public:
    TRunning(const QString& name, const QString& display, int uid = -1)
    {
        const QString program = fDir.filePath(name);
        EXPECT_TRUE(QFile::link("/bin/sleep", program));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        env.remove("WAYLAND_DISPLAY");
        fProcess.setProcessEnvironment(env);
        testsupport::bindToTest(fProcess);
        if (uid >= 0)
            fProcess.start("setpriv", {"--reuid=" + QString::number(uid), "--regid=" + QString::number(uid),
                                       "--clear-groups", program, "600"});
        else
            fProcess.start(program, {"600"});
        EXPECT_TRUE(fProcess.waitForStarted(10000));
        // The process table names it once it runs the program.
        const QString comm = "/proc/" + QString::number(fProcess.processId()) + "/comm";
        EXPECT_TRUE(QTest::qWaitFor([&] { return readAll(comm).trimmed() == name; }, 10000)) << readAll(comm).toStdString();
    }
    ~TRunning()
    {
        fProcess.kill();
        fProcess.waitForFinished(10000);
    }

private:
    QTemporaryDir fDir;
    QProcess fProcess;
};

// Waits until the clock is past what the process table and the file times can tell apart.
void letTimePass()
{
    const qint64 until = QDateTime::currentMSecsSinceEpoch() + 100;
    QTest::qWaitFor([&] { return QDateTime::currentMSecsSinceEpoch() > until; }, 1000);
}
} // namespace

// The message after registering or unregistering names the running file managers of this
// desktop that read their entries only as they start, where they started before the change:
// Thunar and PCManFM-Qt, and PCManFM where the folder it watches was made after it started; and
// says how to start them again. Those started after the change, those of another desktop or of
// another user are not named.
TEST(ShellExtension, TheMessageNamesTheRunningFileManagersThatMissTheChange)
{
    const QString display = ":quorv-" + QString::number(QCoreApplication::applicationPid());
    const QByteArray ourDisplay = qgetenv("DISPLAY"), ourWayland = qgetenv("WAYLAND_DISPLAY");
    qputenv("DISPLAY", display.toUtf8());
    qunsetenv("WAYLAND_DISPLAY");
    const QString thunarShows = "Thunar is running and shows \"Set as wallpaper with Quorvantile\" only once it starts "
                                "again: quit it with \"thunar -q\" (it starts again with the next folder you open), or log "
                                "out and in again.";
    const QString thunarOffers = "Thunar is running and offers \"Set as wallpaper with Quorvantile\" until it starts again: "
                                 "quit it with \"thunar -q\" (it starts again with the next folder you open), or log out and "
                                 "in again.";
    struct Case {
        const char* what;
        const char* name;   // the file manager that runs, if any
        bool before;        // it started before the registration
        bool folderThere;   // the file-manager actions' folder was there before
        int uid;            // another user's, or -1
        const char* other;  // on another display
        QString registering, unregistering;
    };
    const Case cases[] = {
        {"none runs", nullptr, true, false, -1, nullptr, "", ""},
        {"Thunar", "thunar", true, false, -1, nullptr, thunarShows, thunarOffers},
        // It read the entry as it started, and registering again changes nothing.
        {"Thunar started since", "thunar", false, false, -1, nullptr, "", thunarOffers},
        {"PCManFM-Qt", "pcmanfm-qt", true, true, -1, nullptr,
         "PCManFM-Qt is running and shows \"Set as wallpaper with Quorvantile\" only once it starts again: log out and "
         "in again.",
         "PCManFM-Qt is running and offers \"Set as wallpaper with Quorvantile\" until it starts again: log out and in "
         "again."},
        {"PCManFM, no folder", "pcmanfm", true, false, -1, nullptr,
         "PCManFM is running and shows \"Set as wallpaper with Quorvantile\" only once it starts again: log out and in "
         "again.",
         ""},
        {"PCManFM, its folder there", "pcmanfm", true, true, -1, nullptr, "", ""},
        {"Thunar of another desktop", "thunar", true, false, -1, ":other", "", ""},
        {"Thunar of another user", "thunar", true, false, 65534, nullptr, "", ""},
    };
    for (const Case& c : cases) {
        if (c.uid >= 0 && geteuid() != 0)
            continue; // only root starts another user's process
        SCOPED_TRACE(c.what);
        TUserHome home;
        if (c.folderThere) {
            QDir().mkpath(home.Path("data/file-manager/actions"));
            letTimePass();
        }
        std::unique_ptr<TRunning> running;
        if (c.name && c.before) {
            running = std::make_unique<TRunning>(c.name, c.other ? c.other : display, c.uid);
            letTimePass();
        }
        TExtensionNote note;
        CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
        if (c.name && !c.before) {
            letTimePass();
            running = std::make_unique<TRunning>(c.name, display, c.uid);
            note = TExtensionNote();
            CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
        }
        EXPECT_EQ(note.Text(true).toStdString(), c.registering.toStdString());
        letTimePass();
        TExtensionNote unregistering;
        CallShellExtension(QUORV_EXTENSION_LIBRARY, 1);
        EXPECT_EQ(unregistering.Text(false).toStdString(), c.unregistering.toStdString());
    }
    qputenv("DISPLAY", ourDisplay);
    if (!ourWayland.isEmpty())
        qputenv("WAYLAND_DISPLAY", ourWayland);
}

// Caja with its actions extension shows the file-manager action, and would show the Caja script
// a second time, under Scripts: where the extension is installed beside the Caja on PATH (as the
// setup installs Caja), no Caja script is written, and one written before goes, with the folders
// made for it, at the next registration (every start registers again); it comes back where the
// extension has gone.
TEST(ShellExtension, CajaShowsTheEntryOnce)
{
    TUserHome home;
    const QString script = home.Path(Mechanisms[5].file), action = home.Path(Mechanisms[2].file);
    CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
    ASSERT_TRUE(QFile::exists(script));
    home.InstallCaja(true);
    CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
    EXPECT_FALSE(QFile::exists(script));
    EXPECT_FALSE(QFileInfo::exists(home.Path("config/caja")));
    EXPECT_TRUE(QFile::exists(action));
    home.InstallCaja(false);
    CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
    EXPECT_TRUE(QFile::exists(script));
    // The system's Caja, after the stand-ins' folders on PATH.
    qputenv("PATH", qgetenv("PATH").split(':').mid(1).join(':'));
    ASSERT_FALSE(QStandardPaths::findExecutable("caja").isEmpty()) << "the setup installs caja";
    CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
    EXPECT_FALSE(QFile::exists(script));
    CallShellExtension(QUORV_EXTENSION_LIBRARY, 1);
}

// Registered again from another folder (the program moved), every entry runs the executable
// there, whatever characters the shell and the entry formats reserve its folder's name holds; a
// removed entry and a lost exec bit are put back, as the check at every start does.
TEST(ShellExtension, RegisteringAgainAfterAMovePointsEveryEntryThere)
{
    TUserHome home;
    QTemporaryDir dir;
    ASSERT_FALSE(besideAStandIn(dir.filePath("old")).isEmpty());
    // The program that was there notes where it was run in a log of its own.
    const QString oldLog = dir.filePath("old ran.txt");
    ASSERT_TRUE(writeStandIn(dir.filePath("old/quorvantile"), oldLog));
    CallShellExtension(dir.filePath("old/libQuorvExtension.so"), 0);
    const QString lib = besideAStandIn(dir.filePath("we$ird \"dir\" `x` \\ #1 'q' 100%d %%f \xC3\xA9"));
    ASSERT_FALSE(lib.isEmpty());
    ASSERT_TRUE(QFile::remove(home.Path(Mechanisms[0].file)));
    ASSERT_TRUE(QFile::setPermissions(home.Path(Mechanisms[1].file), QFile::ReadOwner | QFile::WriteOwner));
    CallShellExtension(lib, 0);
    const QString log = dir.filePath("ran.txt");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUORV_TEST_LAUNCH_LOG", log);
    const QString picture = dir.filePath(hostileName("jpg"));
    ASSERT_TRUE(QImage(4, 4, QImage::Format_RGB32).save(picture, "JPEG"));
    for (const TMechanism& m : Mechanisms) {
        SCOPED_TRACE(m.name);
        QFile::remove(log);
        runAsFileManager(home, m.m, picture, env);
        EXPECT_TRUE(testsupport::waitUntil([&] { return QFile::exists(log); }, 30000));
        EXPECT_EQ(readAll(log), "-file\n" + picture + "\n");
    }
    EXPECT_FALSE(QFile::exists(oldLog)) << readAll(oldLog).toStdString();
    EXPECT_TRUE(QFileInfo(home.Path(Mechanisms[1].file)).permissions() & QFile::ExeOwner);
    EXPECT_EQ(testsupport::fileBytes(home.Uca()).count("<unique-id>quorvantile-set-wallpaper<"), 1);
    CallShellExtension(lib, 1);
}

namespace {
// An earlier design's registration, as that design wrote it: an application entry listed in
// the user's index, that recorded the defaults it added to the user's choices and to
// Cinnamon's own. Returns the files before it, for the tests to compare.
struct TOldRegistration {
    QByteArray choices = "# mine\n[Default Applications]\ntext/plain=mine.desktop;\n";
    QByteArray cache = "[MIME Cache]\ntext/plain=mine.desktop;\n";
};
void writeOldRegistration(const TUserHome& home, const TOldRegistration& before)
{
    home.write("data/applications/quorvantile-set-wallpaper.desktop",
               "[Desktop Entry]\nType=Application\nName=Set as wallpaper\nIcon=quorvantile\n"
               "Exec=\"/old/quorvantile\" -file %f\nMimeType=image/gif;image/jpeg;\nNoDisplay=true\nTerminal=false\n"
               "X-Quorvantile-Recorded-Defaults=image/gif:viewer.desktop;image/jpeg:viewer.desktop;\n"
               "X-Quorvantile-Recorded-Desktop-Defaults=x-cinnamon:image/jpeg:viewer.desktop;\n");
    if (!before.cache.isNull())
        home.write("data/applications/mimeinfo.cache",
                   before.cache + "image/gif=quorvantile-set-wallpaper.desktop;\nimage/jpeg=quorvantile-set-wallpaper.desktop;\n");
    else
        home.write("data/applications/mimeinfo.cache",
                   "[MIME Cache]\nimage/gif=quorvantile-set-wallpaper.desktop;\nimage/jpeg=quorvantile-set-wallpaper.desktop;\n");
    home.write("config/mimeapps.list", (before.choices.isNull() ? QByteArray("[Default Applications]\n") : before.choices) +
                                           "image/gif=viewer.desktop;\nimage/jpeg=viewer.desktop;\n");
    home.write("config/x-cinnamon-mimeapps.list", "[Default Applications]\nimage/jpeg=viewer.desktop;\n");
}

// The trees of a home that Make fills, as it is and once registered.
std::pair<std::map<QString, QByteArray>, std::map<QString, QByteArray>>
beforeAndRegistered(const std::function<void(const TUserHome&)>& make)
{
    TUserHome home;
    make(home);
    const std::map<QString, QByteArray> before = home.Tree();
    CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
    return {before, home.Tree()};
}

// Runs the extension in a child process killed just before its Nth change on the disk; false
// where it ended of itself, having made fewer.
bool killedAt(const char* call, int n)
{
    QProcess child;
    testsupport::bindToTest(child);
    child.start(QUORV_EXTENSION_CHILD, {QUORV_EXTENSION_LIBRARY, call, QString::number(n)});
    EXPECT_TRUE(child.waitForFinished(30000));
    if (child.exitStatus() == QProcess::NormalExit) {
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        return false;
    }
    return true;
}
} // namespace

// The earlier design's registration is undone by the next registration, unregistration or
// start: its entry and index listing go, and of the user's choices exactly the default lines it
// recorded, where the user has not changed them; an applications folder it alone made goes too.
TEST(ShellExtension, AnEarlierDesignsRegistrationIsUndone)
{
    struct Case {
        const char* what;
        TOldRegistration before;
        bool userChoseGif; // the user made another GIF default since
    };
    const Case cases[] = {
        {"the user's own files", {}, false},
        {"the user chose another GIF opener", {}, true},
        {"files it made itself", {QByteArray(), QByteArray()}, false},
    };
    for (const Case& c : cases)
        for (std::uint8_t unregister : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (unregister ? ", unregistering" : ", registering"));
            TUserHome home;
            if (c.before.cache.isNull())
                ASSERT_TRUE(QDir(home.Path("data/applications")).removeRecursively());
            else
                home.write("data/applications/mimeinfo.cache", c.before.cache);
            if (!c.before.choices.isNull())
                home.write("config/mimeapps.list", c.before.choices);
            const std::map<QString, QByteArray> original = home.Tree();
            writeOldRegistration(home, c.before);
            if (c.userChoseGif)
                home.run("gio", {"mime", "image/gif", "mine.desktop"});
            // A start finds it registered, and registers again.
            EXPECT_EQ(ShellExtensionCallAtStart(), 0);
            CallShellExtension(QUORV_EXTENSION_LIBRARY, unregister);
            EXPECT_FALSE(QFile::exists(home.Path("data/applications/quorvantile-set-wallpaper.desktop")));
            EXPECT_FALSE(QFile::exists(home.Path("config/x-cinnamon-mimeapps.list")));
            if (c.userChoseGif) {
                TKeyFile choices = readKeyFile(home.Path("config/mimeapps.list"));
                EXPECT_EQ(choices["Default Applications"]["image/gif"].remove(';'), "mine.desktop");
                EXPECT_EQ(choices["Default Applications"].count("image/jpeg"), 0u);
                continue;
            }
            if (!unregister)
                CallShellExtension(QUORV_EXTENSION_LIBRARY, 1);
            EXPECT_EQ(describe(home.Tree()), describe(withWatchedFolders(original, home)));
        }
}

// A registration or unregistration killed at each of its changes in turn (the temporary file of
// that write left behind, a folder made for an entry not yet written, an entry's folders half
// removed), with an earlier design's registration to undo as well, is undone by the next
// unregistration, every folder and byte as before, or completed by the next registration, every
// byte as a whole one leaves them. The next start completes what the user chose: an
// unregistration killed once it began is finished, not registered again.
TEST(ShellExtension, ARunKilledAtAnyWriteIsUndoneOrCompletedByTheNext)
{
    auto makeHome = [](const TUserHome& home, bool old) {
        makeUsersOwnFiles(home, ThunarDefault);
        home.write("data/applications/mimeinfo.cache", TOldRegistration().cache);
        home.write("config/mimeapps.list", TOldRegistration().choices);
        if (old)
            writeOldRegistration(home, {});
    };
    const auto [original, registered] = beforeAndRegistered([&](const TUserHome& home) { makeHome(home, false); });
    enum Next { Registering, Unregistering, AStart };
    struct Case {
        const char* killed;
        bool old; // an earlier design's registration to undo
        Next next;
    };
    const Case cases[] = {{"register", true, Unregistering},    {"register", true, Registering},
                          {"register", false, Unregistering},   {"unregister", false, Unregistering},
                          {"unregister", false, Registering},   {"unregister", true, Unregistering},
                          {"unregister", false, AStart},        {"unregister", true, AStart}};
    const char* nextNames[] = {", then registering", ", then unregistering", ", then a start"};
    for (const Case& c : cases) {
        int n = 1;
        for (;; ++n) {
            SCOPED_TRACE(std::string(c.killed) + (c.old ? " of an earlier registration" : "") + " killed before change " +
                         std::to_string(n) + nextNames[c.next]);
            TUserHome home;
            makeHome(home, c.old && std::string(c.killed) == "register");
            if (std::string(c.killed) == "unregister") {
                CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
                if (c.old)
                    writeOldRegistration(home, {});
            }
            if (!killedAt(c.killed, n))
                break;
            if (c.next == AStart) {
                // Killed before its first change, the unregistration was never chosen: the start
                // keeps the registration.
                const int call = ShellExtensionCallAtStart();
                EXPECT_EQ(call, n == 1 ? 0 : 1);
                if (call >= 0)
                    CallShellExtension(QUORV_EXTENSION_LIBRARY, std::uint8_t(call), true);
                EXPECT_EQ(describe(home.Tree()), describe(n == 1 ? registered : withWatchedFolders(original, home)));
                continue;
            }
            CallShellExtension(QUORV_EXTENSION_LIBRARY, c.next == Unregistering);
            EXPECT_EQ(describe(home.Tree()), describe(c.next == Unregistering ? withWatchedFolders(original, home) : registered));
        }
        EXPECT_GE(n, 5) << c.killed << " was never killed after a change";
    }
}

// Registrations and unregistrations run by several processes at once end as one of them alone
// would: every entry there and the record saying so, or the home as it was before.
TEST(ShellExtension, RunsAtOnceEndAsOneOfThemAlone)
{
    const auto [original, registered] = beforeAndRegistered([](const TUserHome& home) { makeUsersOwnFiles(home, ThunarDefault); });
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TUserHome home;
        makeUsersOwnFiles(home, ThunarDefault);
        std::vector<std::unique_ptr<QProcess>> children;
        for (int i = 0; i < 8; ++i) {
            children.push_back(std::make_unique<QProcess>());
            testsupport::bindToTest(*children.back());
            children.back()->start(QUORV_EXTENSION_CHILD, {QUORV_EXTENSION_LIBRARY, i % 2 ? "unregister" : "register", "0"});
        }
        for (auto& child : children) {
            ASSERT_TRUE(child->waitForFinished(30000));
            EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardError().toStdString();
        }
        const std::string now = describe(home.Tree());
        EXPECT_TRUE(now == describe(withWatchedFolders(original, home)) || now == describe(registered)) << now;
        EXPECT_EQ(ShellExtensionCallAtStart(), now == describe(registered) ? 0 : -1);
    }
}

// Temporary files that a live process still writes (it holds a lock on them) stay, and so do
// files of other names; those that killed runs left go.
TEST(ShellExtension, OnlyTheTemporaryFilesOfKilledRunsAreRemoved)
{
    const QStringList kept{"data/nemo/actions/.quorvantile-set-wallpaper.nemo_action.Live01",
                           "data/nemo/actions/.mine.nemo_action.Ab12Cd", "config/Thunar/.uca.xml.bak",
                           "config/Thunar/uca.xml.Ab12Cd", "data/applications/.mimeinfo.cache.Ab12C"};
    const QStringList removed{"data/nemo/actions/.quorvantile-set-wallpaper.nemo_action.Ab12Cd",
                              "data/kio/servicemenus/.quorvantile-set-wallpaper.desktop.q1W2e3",
                              "config/Thunar/.uca.xml.Zz9y8X",
                              "data/nautilus/scripts/.Set as wallpaper with Quorvantile.Ab12Cd",
                              "data/applications/.mimeinfo.cache.Ab12Cd", "config/.mimeapps.list.Ab12Cd",
                              "data/applications/.quorvantile-set-wallpaper.desktop.q1W2e3"};
    for (std::uint8_t unregister : {0, 1}) {
        TUserHome home;
        writeOldRegistration(home, {});
        for (const QString& name : kept + removed)
            home.write(name, "left\n");
        QFile live(home.Path(kept[0]));
        ASSERT_TRUE(live.open(QIODevice::ReadOnly));
        ASSERT_EQ(flock(live.handle(), LOCK_EX), 0);
        CallShellExtension(QUORV_EXTENSION_LIBRARY, unregister);
        for (const QString& name : kept)
            EXPECT_TRUE(QFile::exists(home.Path(name))) << name.toStdString();
        for (const QString& name : removed)
            EXPECT_FALSE(QFile::exists(home.Path(name))) << name.toStdString();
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


// An actions file that cannot be read, that is no file of actions, that is a link into a
// read-only folder (as dotfile managers keep it), or whose folder is read-only, and a disk that
// fills up at it: Thunar's action alone is not written or removed, its file and folder as they
// were; every other file manager's entry is written or removed, and the earlier design's
// registration undone; the error names the file and why, and says the rest was done.
TEST(ShellExtension, AnActionsFileThatCannotBeChangedBlocksNoOtherEntry)
{
    enum Trouble { Unreadable, Refused, LinkIntoReadOnly, ReadOnlyFolder, FullDisk };
    struct Case {
        Trouble trouble;
        std::uint8_t unregister;
        const char* reason;
    };
    const Case cases[] = {
        {Unreadable, 0, "cannot be read ("},
        {Unreadable, 1, "cannot be read ("},
        {Refused, 0, "line 4: </actions> closes no open element"},
        {Refused, 1, "line 4: </actions> closes no open element"},
        {LinkIntoReadOnly, 0, "is read-only"},
        {LinkIntoReadOnly, 1, "is read-only"},
        {ReadOnlyFolder, 0, "is read-only"},
        {ReadOnlyFolder, 1, "is read-only"},
        {FullDisk, 0, "cannot be written (File too large)"},
        {FullDisk, 1, "cannot be written (File too large)"},
    };
    // The user's own actions, larger than the disk has room for.
    QByteArray big = "<actions>\n";
    while (big.size() < 48 * 1024)
        big += "<action><name>Mine</name><unique-id>" + QByteArray::number(big.size()) + "</unique-id></action>\n";
    big += "</actions>\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reason) + (c.unregister ? ", unregistering" : ", registering"));
        TUserHome home;
        writeOldRegistration(home, {});
        const QString uca = c.trouble == LinkIntoReadOnly ? home.Path("dotfiles/uca.xml") : home.Uca();
        home.write(QDir(home.Path("")).relativeFilePath(uca), c.trouble == FullDisk ? big : ThunarDefault);
        if (c.trouble == LinkIntoReadOnly) {
            ASSERT_TRUE(QDir().mkpath(home.Path("config/Thunar")) && QFile::link(uca, home.Uca()));
        }
        if (c.unregister)
            CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
        if (c.trouble == Refused)
            home.write("config/Thunar/uca.xml", "<?xml version=\"1.0\"?>\n<actions>\n<action>\n</actions>\n");
        const QByteArray before = testsupport::fileBytes(uca);
        const QString folder = QFileInfo(uca).path();
        const auto mode = QFile::permissions(folder);
        QString error;
        if (c.trouble == Unreadable) {
            QStringList folders{home.Path("data"), home.Path("config"), home.Path("state")};
            for (const auto& [name, kind] : home.Tree())
                if (kind.startsWith("folder"))
                    folders << home.Path(name);
            TUnreadable unreadable(home.Uca(), folders);
            error = errorOf(QUORV_EXTENSION_LIBRARY, c.unregister);
        } else if (c.trouble == ReadOnlyFolder || c.trouble == LinkIntoReadOnly) {
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
            error = errorOf(QUORV_EXTENSION_LIBRARY, c.unregister);
            QFile::setPermissions(folder, mode);
        } else if (c.trouble == FullDisk) {
            testsupport::FileSizeLimit disk(16 * 1024);
            error = errorOf(QUORV_EXTENSION_LIBRARY, c.unregister);
        } else {
            error = errorOf(QUORV_EXTENSION_LIBRARY, c.unregister);
        }
        const QString failed = c.unregister ? "could not be removed" : "could not be written";
        EXPECT_TRUE(error.contains("\nThunar's action " + failed + ": \"" + home.Uca() + "\"")) << error.toStdString();
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
        EXPECT_TRUE(error.endsWith(c.unregister ? "\nEverything else was removed." : "\nEverything else was written."))
            << error.toStdString();
        EXPECT_EQ(error.count(home.Uca()), 1) << error.toStdString();
        EXPECT_EQ(testsupport::fileBytes(uca), before);
        EXPECT_EQ(QFileInfo(home.Uca()).isSymLink(), c.trouble == LinkIntoReadOnly);
        for (const TMechanism& m : Mechanisms) {
            if (m.m != Mechanism::Thunar) {
                EXPECT_EQ(QFile::exists(home.Path(m.file)), !c.unregister) << m.name;
            }
        }
        EXPECT_FALSE(QFile::exists(home.Path("data/applications/quorvantile-set-wallpaper.desktop")));
    }
}

// A failure is named once: a start that fails again over the same unchanged file says nothing,
// while registering from the settings always says what failed; a changed file is named again,
// and a mended one takes the action at the next start without a word.
TEST(ShellExtension, AStartNamesAFailureOnlyWhileItIsNew)
{
    TUserHome home;
    // A half-written actions file, and one entry left from before.
    home.write("config/Thunar/uca.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n\t<name>Mine</name>\n");
    home.write(Mechanisms[0].file, "[Nemo Action]\nName=Set as wallpaper with Quorvantile\n");
    auto start = [&]() -> QString {
        if (ShellExtensionCallAtStart() != 0)
            return "not registering";
        try {
            CallShellExtension(QUORV_EXTENSION_LIBRARY, 0, true);
            return {};
        } catch (const Exception& e) {
            return e.message();
        }
    };
    const QString named = "Call to DllRegisterServer failed in \"" + QString(QUORV_EXTENSION_LIBRARY) + "\"\nThunar's action could not be written: \"" +
                          home.Uca() + "\": line 5: <actions> is not closed.\nEverything else was written.";
    EXPECT_EQ(start(), named);
    for (const TMechanism& m : Mechanisms) {
        if (m.m != Mechanism::Thunar) {
            EXPECT_TRUE(readAll(home.Path(m.file)).contains(Label)) << m.name;
        }
    }
    EXPECT_EQ(start(), QString());
    EXPECT_EQ(start(), QString());
    EXPECT_EQ(errorOf(QUORV_EXTENSION_LIBRARY, 0), named);
    EXPECT_EQ(start(), QString());
    // Changed, and still not well-formed.
    home.write("config/Thunar/uca.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n");
    EXPECT_EQ(start(), QString(named).replace("line 5", "line 4"));
    EXPECT_EQ(start(), QString());
    home.write("config/Thunar/uca.xml", ThunarDefault);
    EXPECT_EQ(start(), QString());
    EXPECT_EQ(thunarAction(home.Uca())["name"], Label);
}

// "Open Current Paper" opens the picture with the viewer GLib chooses for it; where nothing
// opens it, the program says so through its error window.
TEST(ShellExtension, OpenCurrentPaperOpensTheViewer)
{
    for (bool viewer : {true, false}) {
        SCOPED_TRACE(viewer ? "a viewer" : "no viewer");
        TUserHome home;
        CallShellExtension(QUORV_EXTENSION_LIBRARY, 0);
        QTemporaryDir dir;
        const QString viewerLog = dir.filePath("viewer.txt");
        home.Uninstall("viewer.desktop");
        if (viewer) {
            ASSERT_TRUE(writeStandIn(dir.filePath("viewer"), viewerLog));
            home.Install("viewer.desktop", "image/bmp;", dir.filePath("viewer") + " %f");
        }
        const QString picture = dir.filePath(hostileName("bmp"));
        ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(picture, "BMP"));
        QStringList errors;
        {
            TMainWindow w;
            w.Services.ShowException = [&](const Exception& e, bool) { errors << e.message(); };
            w.CurrentImage = picture;
            QAction* open = w.findChild<QAction*>("mnuOpenPaper");
            ASSERT_NE(open, nullptr);
            open->trigger();
        }
        if (viewer) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return QFile::exists(viewerLog); }, 30000));
            EXPECT_EQ(readAll(viewerLog), picture + "\n");
            EXPECT_EQ(errors, QStringList());
        } else {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].startsWith("The picture " + picture + " cannot be opened: ")) << errors[0].toStdString();
        }
        CallShellExtension(QUORV_EXTENSION_LIBRARY, 1);
    }
}

// A program folder whose name no entry can hold as it is (a control character, or bytes that
// are not UTF-8, which the entries' formats and their readers need) is refused with the reason,
// and nothing is written.
TEST(ShellExtension, AProgramFolderNoEntryCanHoldIsRefused)
{
    const struct {
        QByteArray name;
        const char* reason;
    } cases[] = {
        {"line\nend", "it holds a control character"},
        {"latin1 \xE9t\xE9", "it is not UTF-8"},
        {"overlong \xC0\xAF", "it is not UTF-8"},
        {"surrogate \xED\xA0\x80", "it is not UTF-8"},
        {"cut \xC3", "it is not UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        TUserHome home;
        QTemporaryDir dir;
        // The folder is made by its bytes, which a QString cannot carry; the library is loaded
        // through a link of a plain name, and finds the program beside what the link leads to.
        QTemporaryDir source;
        ASSERT_FALSE(besideAStandIn(source.filePath("program")).isEmpty());
        const std::filesystem::path folder = std::filesystem::path(QFile::encodeName(dir.path()).toStdString()) / c.name.toStdString();
        std::filesystem::copy(QFile::encodeName(source.filePath("program")).toStdString(), folder);
        const QString link = dir.filePath("libQuorvExtension.so");
        ASSERT_EQ(symlink((folder / "libQuorvExtension.so").c_str(), QFile::encodeName(link).constData()), 0);
        const std::map<QString, QByteArray> before = home.Tree();
        const QString error = errorOf(link, 0);
        EXPECT_TRUE(error.contains("cannot stand in a menu entry: " + QString(c.reason))) << error.toStdString();
        EXPECT_TRUE(error.endsWith("nothing was changed.")) << error.toStdString();
        EXPECT_EQ(describe(home.Tree()), describe(before));
    }
}

TEST(ShellExtension, WithoutAnExecutableBesideItRegisteringFails)
{
    TUserHome home;
    QTemporaryDir dir;
    const QString lib = dir.filePath("libQuorvExtension.so");
    ASSERT_TRUE(QFile::copy(QUORV_EXTENSION_LIBRARY, lib));
    const std::map<QString, QByteArray> before = home.Tree();
    try {
        CallShellExtension(lib, 0);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.message().startsWith("Call to DllRegisterServer failed in \"" + lib + "\"\n"));
        EXPECT_TRUE(e.message().contains(QFileInfo(lib).path() + "/quorvantile\" is not beside the extension"))
            << e.message().toStdString();
    }
    EXPECT_EQ(describe(home.Tree()), describe(before));
}
