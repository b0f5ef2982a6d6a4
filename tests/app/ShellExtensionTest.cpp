// The extension loader against small stand-in libraries, and the real extension's desktop entry.
#include "app/MainWin.h"
#include "app/SharedConstants.h"
#include <QDir>
#include <QFile>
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

TEST(ShellExtension, AProgramFolderWithReservedCharactersIsQuotedInTheEntry)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("we$ird \"dir\" `x` \\ 100%");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString lib = folder + "/libQuorvExtension.so";
    ASSERT_TRUE(QFile::copy(QUORV_EXTENSION_LIBRARY, lib));
    QFile exe(folder + "/quorvantile");
    ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
    exe.close();
    exe.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    CallShellExtension(lib, 0);
    const QString entry = readAll(entryPath());
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    QString escaped = canonical;
    escaped.replace("\\", "\\\\\\\\").replace("$", "\\\\$").replace("\"", "\\\\\"").replace("`", "\\\\`").replace("%", "%%");
    EXPECT_TRUE(entry.contains("\nExec=\"" + escaped + "/quorvantile\" -file %f\n")) << entry.toStdString();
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
