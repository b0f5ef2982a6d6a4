#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "support/TestProcesses.h"
#include "support/TestSupport.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QStringList namesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// A pid that no process has now: a child that has ended and been reaped.
pid_t deadPid()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

} // namespace

// A writer killed in the middle leaves the old file whole, and nothing that the next
// start does not clear away.
TEST(SaveFileAtomically, WriterKilledMidwayLeavesTheOldFileAndNoLeftovers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath("Quorvantile Wallpaper.bmp");
    SaveFileAtomically(target, QByteArray("old picture"), false);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        testsupport::bindForkedChild();
        try {
            SaveFileAtomically(target, [&](QIODevice& out) {
                out.write(QByteArray(1 << 20, 'n'));
                static_cast<void>(::write(ready[1], "x", 1));
                pause(); // killed here, half way through
            }, false);
        } catch (...) {
        }
        _exit(1);
    }
    ASSERT_GT(writer, 0);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::kill(writer, SIGKILL);
    ASSERT_EQ(waitpid(writer, nullptr, 0), writer);
    ::close(ready[0]);
    ::close(ready[1]);

    EXPECT_EQ(testsupport::fileBytes(target), "old picture");
    RemoveStaleTemporaryFiles(dir.path());
    EXPECT_EQ(namesIn(dir.path()), QStringList{"Quorvantile Wallpaper.bmp"});
}

TEST(SaveFileAtomically, OnlyOurPatternOfGoneWritersIsRemoved)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const pid_t gone = deadPid();
    const QStringList kept = {
        QString("Quorvantile Wallpaper.bmp.%1.tmp").arg(getppid()), // a writer still at work
        QString("Quorvantile Wallpaper.bmp.%1.tmp").arg(getpid()),  // this process's own
        "notes.tmp",
        QString("holiday.jpg.%1.tmp.bak").arg(gone),
        QString("holiday.%1x.tmp").arg(gone),
    };
    const QStringList removed = {
        QString("Quorvantile Wallpaper.bmp.%1.tmp").arg(gone),
        QString("QuorvantileObjects.binary.%1.tmp").arg(gone),
    };
    for (const QString& n : kept + removed) {
        QFile f(dir.filePath(n));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(RemoveStaleTemporaryFiles(dir.path()), 2);
    QStringList expected = kept;
    expected.sort();
    EXPECT_EQ(namesIn(dir.path()), expected);
}

// A write that fails (here: past the file size limit) raises, keeps the old file and leaves
// no temporary file behind; so does a writer that throws.
TEST(SaveFileAtomically, FailedWriteKeepsTheOldFileAndLeavesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath("w.bmp");
    for (bool durable : {false, true}) {
        SaveFileAtomically(target, QByteArray("old"), durable);
        rlimit before{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before;
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        bool raised = false;
        try {
            SaveFileAtomically(target, QByteArray(1 << 20, 'x'), durable);
        } catch (const Exception& e) {
            raised = true;
            EXPECT_STREQ(e.className(), "EInOutError");
            EXPECT_TRUE(e.message().contains("w.bmp")) << qPrintable(e.message());
        }
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_TRUE(raised) << "durable " << durable;
        EXPECT_THROW(SaveFileAtomically(target, [](QIODevice& out) {
            out.write("partial");
            throw EConvertError("the writer gave up");
        }, durable), EConvertError);
        EXPECT_EQ(testsupport::fileBytes(target), "old") << "durable " << durable;
        EXPECT_EQ(namesIn(dir.path()), QStringList{"w.bmp"}) << "durable " << durable;
    }
}

namespace {

struct LimitedSave {
    const char* name;
    qint64 size;  // bytes of the new file
    qint64 piece; // written in pieces of this many bytes (a stream of small fields), or whole
    qint64 limit; // what the file system lets the file grow to
};

class SaveFileAgainstALimit : public ::testing::TestWithParam<std::tuple<LimitedSave, bool>> {};

QByteArray patterned(qint64 size, char seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        b[i] = char(seed + i * 7 + i / 251);
    return b;
}

} // namespace

// A write the file system refuses (as a full disk does) raises naming the file and leaves the
// old file byte for byte; one it allows writes the new file whole.
TEST_P(SaveFileAgainstALimit, RaisesAndKeepsTheOldFileOrWritesTheNewWhole)
{
    const auto& [c, durable] = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath("QuorvantileObjects.binary");
    const QByteArray old = patterned(5000, 'o');
    SaveFileAtomically(target, old, durable);
    const QByteArray fresh = patterned(c.size, 'n');

    QString failure;
    {
        testsupport::FileSizeLimit limit(c.limit);
        try {
            SaveFileAtomically(target, [&](QIODevice& out) {
                for (qint64 at = 0; at < fresh.size(); at += c.piece)
                    out.write(fresh.constData() + at, std::min(c.piece, fresh.size() - at));
            }, durable);
        } catch (const Exception& e) {
            failure = QString(e.className()) + ": " + e.message();
        }
    }
    if (c.size <= c.limit) {
        EXPECT_TRUE(failure.isEmpty()) << qPrintable(failure);
        EXPECT_EQ(testsupport::fileBytes(target), fresh);
    } else {
        EXPECT_TRUE(failure.startsWith("EInOutError: Cannot write file \"" + target + "\": ")) << qPrintable(failure);
        EXPECT_TRUE(failure.endsWith(QString::fromLocal8Bit(std::strerror(EFBIG)))) << qPrintable(failure);
        EXPECT_EQ(testsupport::fileBytes(target), old);
    }
    EXPECT_EQ(namesIn(dir.path()), QStringList{"QuorvantileObjects.binary"});
}

INSTANTIATE_TEST_SUITE_P(
    All, SaveFileAgainstALimit,
    ::testing::Combine(::testing::Values(LimitedSave{"SmallWhole", 3000, 3000, 1000},
                                         LimitedSave{"SmallInFields", 3000, 4, 1000},
                                         LimitedSave{"LargeWhole", 1 << 20, 1 << 20, 200 * 1024},
                                         LimitedSave{"LargeInRows", 300 * 1024, 100, 200 * 1024},
                                         LimitedSave{"CutAtTheLastByte", 4097, 1, 4096},
                                         LimitedSave{"FitsExactly", 3000, 4, 3000},
                                         LimitedSave{"LargeFits", 300 * 1024, 100, 300 * 1024}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<LimitedSave, bool>>& i) {
        return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "Durable" : "Quick");
    });

// What the user made is saved where a link of theirs leads, and keeps the permissions they gave it.
TEST(SaveFileAtomically, DurableSaveKeepsTheLinkAndThePermissions)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkdir("elsewhere");
    const QString real = dir.filePath("elsewhere/objects");
    const QString link = dir.filePath("QuorvantileObjects.binary");
    SaveFileAtomically(real, QByteArray("old"));
    ASSERT_TRUE(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_TRUE(QFile::link(real, link));

    SaveFileAtomically(link, QByteArray("new"));
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), real);
    EXPECT_EQ(testsupport::fileBytes(real), "new");
    EXPECT_EQ(QFile::permissions(real), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

namespace {

struct UnwritableTarget {
    const char* name;
    // Prepares the folder and returns the path to write.
    std::function<QString(const QString& dir)> target;
};

class SaveFileUnwritable : public ::testing::TestWithParam<std::tuple<UnwritableTarget, bool>> {};

} // namespace

// A target that cannot be created or replaced raises naming it, and the folder is left as it was.
TEST_P(SaveFileUnwritable, RaisesNamingTheFileAndLeavesTheFolderAsItWas)
{
    const auto& [c, durable] = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SaveFileAtomically(dir.filePath("options.conf"), QByteArray("old contents\n"), false);
    const QString path = c.target(dir.path());
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    try {
        SaveFileAtomically(path, QByteArray("new contents\n"), durable);
        ADD_FAILURE() << "the failed write was reported as done";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.className(), "EInOutError");
        EXPECT_TRUE(e.message().startsWith("Cannot ")) << qPrintable(e.message());
        EXPECT_TRUE(e.message().contains(path)) << qPrintable(e.message());
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    EXPECT_EQ(testsupport::fileBytes(dir.filePath("options.conf")), "old contents\n");
}

INSTANTIATE_TEST_SUITE_P(
    All, SaveFileUnwritable,
    ::testing::Combine(::testing::Values(UnwritableTarget{"FolderMissing", [](const QString& d) { return d + "/gone/options.conf"; }},
                                         UnwritableTarget{"TargetIsAFolder",
                                                          [](const QString& d) {
                                                              QDir(d).mkdir("a folder");
                                                              return d + "/a folder";
                                                          }}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<UnwritableTarget, bool>>& i) {
        return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "Durable" : "Quick");
    });

// A damaged file goes aside whole, and never over an earlier damaged copy.
TEST(KeepDamagedFile, MovesTheBytesAsideUnderAFreeName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("objects.binary");
    const std::vector<std::pair<QByteArray, QString>> steps{
        {QByteArray("first\0damage", 12), path + ".damaged"},
        {"second damage", path + ".damaged-2"},
        {"third damage", path + ".damaged-3"},
    };
    for (const auto& [bytes, kept] : steps) {
        SaveFileAtomically(path, bytes);
        EXPECT_EQ(KeepDamagedFile(path), kept);
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_EQ(testsupport::fileBytes(kept), bytes);
    }
    EXPECT_EQ(testsupport::fileBytes(path + ".damaged"), QByteArray("first\0damage", 12));

    // A file that cannot be moved: an error naming it.
    const QString gone = dir.filePath("gone/objects.binary");
    try {
        KeepDamagedFile(gone);
        ADD_FAILURE() << "the failed move was reported as done";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.className(), "EInOutError");
        EXPECT_TRUE(e.message().contains(gone)) << qPrintable(e.message());
    }
}

// Where the damaged file cannot be moved, the message gives the move's own reason, and the
// file stays where it was.
TEST(KeepDamagedFile, AFailedMoveSaysWhyTheMoveFailed)
{
    struct Case {
        const char* name;
        std::function<QString(const QString& dir)> prepare; // returns the damaged file's path
        int error;
    };
    const std::vector<Case> cases{
        {"gone", [](const QString& d) { return d + "/objects.binary"; }, ENOENT},
        {"folder not writable",
         [](const QString& d) {
             QDir(d).mkdir("locked");
             SaveFileAtomically(d + "/locked/objects.binary", QByteArray("damaged"));
             QFile::setPermissions(d + "/locked", QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
             return d + "/locked/objects.binary";
         },
         EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = c.prepare(dir.path());
        const QByteArray before = testsupport::fileBytes(path);
        QString message;
        {
            testsupport::AsAnotherUser other(path);
            try {
                KeepDamagedFile(path);
            } catch (const Exception& e) {
                message = e.message();
            }
        }
        EXPECT_EQ(message.toStdString(),
                  QString("Cannot move aside file \"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(c.error))).toStdString());
        EXPECT_EQ(testsupport::fileBytes(path), before);
        QFile::setPermissions(QFileInfo(path).absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}


namespace {
unsigned modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

uid_t ownerOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

std::string passedOver(const QString& path, const QString& why) { return QString("\"%1\" (%2)").arg(path, why).toStdString(); }
std::string text(const QString& s) { return s.toStdString(); }
std::string text(const QStringList& list) { return list.join('\n').toStdString(); }
} // namespace

// In a temporary folder every user can write, a name that is not a folder of the user's own that
// no one else may enter is left as it is and the next name of the sequence is used, every time.
TEST(RuntimeFolder, ANameThatIsNotTheUsersPrivateFolderIsPassedOverForTheNext)
{
    struct Case {
        const char* label;
        std::function<QString(const QString& name)> make; // returns why it is passed over
    };
    const auto own = [](unsigned mode, const char* why) {
        return [mode, why](const QString& name) {
            EXPECT_TRUE(QDir().mkdir(name));
            ::chmod(QFile::encodeName(name).constData(), mode);
            return QString(why);
        };
    };
    QTemporaryDir elsewhere;
    const Case cases[] = {
        {"another user's", [](const QString& name) { return testsupport::makeForeignFolder(name, 0700); }},
        {"another user's, open to all", [](const QString& name) { return testsupport::makeForeignFolder(name, 0777); }},
        {"the user's, readable by all", own(0755, "other users have access to it, mode 0755")},
        {"the user's, open to the group", own(0770, "other users have access to it, mode 0770")},
        {"the user's, with the sticky bit for all", own(01777, "other users have access to it, mode 1777")},
        {"a link to a private folder of the user's",
         [&](const QString& name) {
             EXPECT_TRUE(QFile::link(elsewhere.path(), name));
             return QString("it is a symbolic link");
         }},
        {"a link that leads nowhere",
         [](const QString& name) {
             EXPECT_TRUE(QFile::link("/no/such/folder", name));
             return QString("it is a symbolic link");
         }},
        {"a file",
         [](const QString& name) {
             SaveFileAtomically(name, QByteArray("x"));
             return QString("it is a file, not a folder");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::SharedTempFolder temp;
        const QString first = temp.runtimeName(0);
        const QString why = c.make(first);
        const unsigned mode = modeOf(first);
        const uid_t owner = ownerOf(first);
        for (int start = 0; start < 2; ++start) {
            const TPrivateFolder folder = OpenRuntimeFolder();
            ASSERT_TRUE(folder.isOpen()) << folder.failure().toStdString();
            EXPECT_EQ(text(folder.path()), text(temp.runtimeName(1)));
            EXPECT_EQ(text(folder.passedOver()), passedOver(first, why));
            EXPECT_EQ(modeOf(temp.runtimeName(1)), 0700u);
            EXPECT_EQ(ownerOf(temp.runtimeName(1)), ::getuid());
        }
        EXPECT_EQ(modeOf(first), mode) << "what is there stays as it was";
        EXPECT_EQ(ownerOf(first), owner);
    }
}

// Every name of the sequence that others hold is passed over in turn; where all are, none is used.
TEST(RuntimeFolder, NamesAreTriedInTheirOrderAndNoneIsUsedWhenAllAreTaken)
{
    testsupport::SharedTempFolder temp;
    const QString why = testsupport::makeForeignFolder(temp.runtimeName(0));
    ASSERT_EQ(testsupport::makeForeignFolder(temp.runtimeName(1)), why);
    TPrivateFolder folder = OpenRuntimeFolder();
    EXPECT_EQ(text(folder.path()), text(temp.runtimeName(2)));
    EXPECT_EQ(text(folder.passedOver()), passedOver(temp.runtimeName(0), why) + "\n" + passedOver(temp.runtimeName(1), why));

    folder = TPrivateFolder();
    ASSERT_TRUE(QDir(temp.runtimeName(2)).removeRecursively());
    for (int n = 2; n < 100; ++n)
        testsupport::makeForeignFolder(temp.runtimeName(n));
    folder = OpenRuntimeFolder();
    EXPECT_FALSE(folder.isOpen());
    EXPECT_EQ(text(folder.path()), text(temp.runtimeName(0)));
    EXPECT_EQ(folder.passedOver().size(), 100);
    EXPECT_FALSE(folder.failure().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(temp.runtimeName(100)));
}

// A folder the program makes is the user's alone, whatever the umask.
TEST(RuntimeFolder, OneThatIsMadeIsPrivateWhateverTheUmask)
{
    for (const mode_t mask : {mode_t(0), mode_t(022), mode_t(077), mode_t(0277), mode_t(0777)}) {
        SCOPED_TRACE(mask);
        testsupport::SharedTempFolder temp;
        const mode_t before = ::umask(mask);
        const TPrivateFolder folder = OpenRuntimeFolder();
        ::umask(before);
        ASSERT_TRUE(folder.isOpen()) << folder.failure().toStdString();
        EXPECT_EQ(text(folder.path()), text(temp.runtimeName(0)));
        EXPECT_TRUE(folder.passedOver().isEmpty());
        EXPECT_EQ(modeOf(temp.runtimeName(0)), 0700u);
    }
}

// The session's runtime folder is used where it is the user's own and private, through a link
// too; else it is passed over as the names in the temporary folder are.
TEST(RuntimeFolder, TheSessionsFolderIsUsedOnlyWhereItIsTheUsersPrivateFolder)
{
    struct Case {
        const char* label;
        std::function<QString(const QString& xdg)> make; // why it is passed over; empty: used
    };
    QTemporaryDir elsewhere;
    const Case cases[] = {
        {"private", [](const QString& xdg) { EXPECT_TRUE(QDir().mkdir(xdg)); ::chmod(QFile::encodeName(xdg).constData(), 0700); return QString(); }},
        {"missing, so made", [](const QString&) { return QString(); }},
        {"a link to a private folder", [&](const QString& xdg) { EXPECT_TRUE(QFile::link(elsewhere.path(), xdg)); return QString(); }},
        {"another user's", [](const QString& xdg) { return testsupport::makeForeignFolder(xdg, 0700); }},
        {"open to others", [](const QString& xdg) { EXPECT_TRUE(QDir().mkdir(xdg)); ::chmod(QFile::encodeName(xdg).constData(), 0711); return QString("other users have access to it, mode 0711"); }},
        {"a link to nothing", [](const QString& xdg) { EXPECT_TRUE(QFile::link("/no/such/folder", xdg)); return QString("No such file or directory"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::SharedTempFolder temp;
        const QString xdg = temp.path() + "/run-user";
        const QString why = c.make(xdg);
        const TPrivateFolder folder = OpenRuntimeFolder(xdg, temp.path());
        ASSERT_TRUE(folder.isOpen()) << folder.failure().toStdString();
        if (why.isEmpty()) {
            EXPECT_EQ(text(folder.path()), text(xdg));
            EXPECT_TRUE(folder.passedOver().isEmpty());
            EXPECT_FALSE(QFileInfo::exists(temp.runtimeName(0)));
            EXPECT_EQ(modeOf(QFileInfo(xdg).canonicalFilePath()), 0700u);
        } else {
            EXPECT_EQ(text(folder.path()), text(temp.runtimeName(0)));
            EXPECT_EQ(text(folder.passedOver()), passedOver(xdg, why));
        }
    }
}

// Where no folder can be made, the one that was tried and the system's reason are given.
TEST(RuntimeFolder, NoFolderWhereNoneCanBeMadeSaysWhy)
{
    testsupport::SharedTempFolder temp;
    const QString missing = temp.path() + "/gone";
    const TPrivateFolder folder = OpenRuntimeFolder({}, missing);
    EXPECT_FALSE(folder.isOpen());
    EXPECT_EQ(text(folder.path()), text(QString("%1/quorvantile-%2").arg(missing).arg(::getuid())));
    EXPECT_EQ(text(folder.failure()), text(ErrorText(ENOENT)));
}

// What is in the folder is reached through the folder that was checked: another user who renames
// it and puts a folder of their own under its name is not written to.
TEST(RuntimeFolder, EntriesAreInTheFolderThatWasCheckedWhateverBecameOfItsName)
{
    testsupport::SharedTempFolder temp;
    const TPrivateFolder folder = OpenRuntimeFolder();
    ASSERT_TRUE(folder.isOpen());
    const QString moved = temp.path() + "/moved";
    ASSERT_TRUE(QDir().rename(temp.runtimeName(0), moved));
    testsupport::makeForeignFolder(temp.runtimeName(0), 0777);
    SaveFileAtomically(folder.entry("note"), QByteArray("mine"));
    EXPECT_EQ(testsupport::fileBytes(moved + "/note"), QByteArray("mine"));
    EXPECT_FALSE(QFileInfo::exists(temp.runtimeName(0) + "/note"));
    EXPECT_EQ(text(folder.path()), text(temp.runtimeName(0))) << "the name is kept for messages";
}
