// The Trash as the desktop's file managers read it: GLib (gio, with gvfs on a session bus of the
// test's own) puts every picture back under its own name, byte for byte.
#include "platform/Trash.h"
#include "support/TestProcesses.h"
#include "support/TestSupport.h"
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Files by their bytes: the names here need not be UTF-8, which QFile cannot address.
bool writeBytes(const QByteArray& path, const QByteArray& data)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool whole = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    return ::close(fd) == 0 && whole;
}

QByteArray readBytes(const QByteArray& path)
{
    QByteArray data;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<missing>";
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        data.append(buffer, n);
    ::close(fd);
    return data;
}

bool exists(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A session bus that starts GLib's virtual file system on demand, as a desktop session does;
// gio reads trash:// through it. Started after the trashing, so it sees the Trash as it is.
class GioSession {
public:
    GioSession()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // No FUSE mount of gvfs in the test's runtime folder.
        env.insert("GVFS_DISABLE_FUSE", "1");
        fDaemon.setProcessEnvironment(env);
        testsupport::bindToTest(fDaemon);
        fDaemon.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        if (!fDaemon.waitForStarted(5000))
            return;
        while (!fDaemon.canReadLine())
            if (!fDaemon.waitForReadyRead(10000))
                return;
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(fDaemon.readLine()).trimmed());
        fEnv = env;
    }
    ~GioSession() { testsupport::stopProcess(fDaemon); }
    bool running() const { return fEnv.contains("DBUS_SESSION_BUS_ADDRESS"); }

    // gio's standard output; Failure gets its standard error where it fails.
    QByteArray gio(const QStringList& args, QString* failure = nullptr)
    {
        QProcess p;
        p.setProcessEnvironment(fEnv);
        testsupport::bindToTest(p);
        p.start("gio", args);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            if (failure)
                *failure = "gio " + args.join(' ') + ": " + QString::fromLocal8Bit(p.readAllStandardError());
            return QByteArray();
        }
        return p.readAllStandardOutput();
    }
    // "uri<TAB>original path" for each entry in the Trash, once gio lists Count of them.
    QList<QByteArray> waitForEntries(int count)
    {
        QList<QByteArray> lines;
        testsupport::waitUntil(
            [&] {
                lines = gio({"trash", "--list"}).split('\n');
                lines.removeAll(QByteArray());
                return lines.size() >= count;
            },
            20000);
        return lines;
    }
    // Restore, as a file manager's "Restore" does.
    QString restore(const QByteArray& uri)
    {
        QString failure;
        gio({"trash", "--restore", QString::fromLatin1(uri)}, &failure);
        return failure;
    }

private:
    QProcess fDaemon;
    QProcessEnvironment fEnv;
};

// Each case has a Trash and a picture folder of its own, beside each other (one volume).
struct TrashFixture : ::testing::Test {
    QTemporaryDir root{QDir::tempPath() + "/quorv-trash-XXXXXX"};
    QByteArray dataHome, trash, pictures, before;

    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        before = qgetenv("XDG_DATA_HOME");
        dataHome = QFile::encodeName(root.filePath("data"));
        trash = dataHome + "/Trash";
        pictures = QFile::encodeName(root.filePath("pictures"));
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(pictures)));
        qputenv("XDG_DATA_HOME", dataHome);
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", before); }

    // The note of an entry, as key/value pairs after its group line; empty when it is not one.
    static QMap<QByteArray, QByteArray> note(const QByteArray& info)
    {
        QMap<QByteArray, QByteArray> keys;
        const QList<QByteArray> lines = readBytes(info).split('\n');
        if (lines.isEmpty() || lines.first() != "[Trash Info]")
            return keys;
        for (const QByteArray& line : lines.mid(1))
            if (const qsizetype eq = line.indexOf('='); eq > 0)
                keys.insert(line.left(eq), line.mid(eq + 1));
        return keys;
    }
};

struct NameCase {
    const char* label;
    QByteArray name;
    // gio 2.74 restores a name with bytes outside printable ASCII under an escaped form of them
    // ("\xc3\xa9"), its own entries too; for those the note is read here alone.
    bool gioRestores;
};
class HostileNames : public TrashFixture, public ::testing::WithParamInterface<NameCase> {};

} // namespace

// The note says where the picture was so that any reader of the Trash gets back exactly its bytes,
// and when, in local time; GLib then restores it under its own name.
TEST_P(HostileNames, ComeBackUnderTheirOwnName)
{
    const NameCase& c = GetParam();
    const QByteArray path = pictures + "/" + c.name;
    const QByteArray content = "picture named " + c.name;
    ASSERT_TRUE(writeBytes(path, content));

    // The entry's date has whole seconds, from a clock (time()) that may lag Qt's by a tick: the
    // bound is the whole second before the one the test began in.
    QDateTime start = QDateTime::currentDateTime();
    start = start.addMSecs(-start.time().msec()).addSecs(-1);
    const TTrashResult result = MoveFileToTrash(path);
    ASSERT_EQ(result.Outcome, TTrashOutcome::Moved) << qPrintable(result.Reason);
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(readBytes(trash + "/files/" + c.name), content);
    const auto keys = note(trash + "/info/" + c.name + ".trashinfo");
    ASSERT_TRUE(keys.contains("Path")) << "no note";
    EXPECT_EQ(QByteArray::fromPercentEncoding(keys["Path"]), path);
    EXPECT_TRUE(QRegularExpression("^[\\x21-\\x7e]+$").match(QString::fromLatin1(keys["Path"])).hasMatch())
        << keys["Path"].constData() << ": a URI path has no blanks, controls or other bytes";
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$")
                    .match(QString::fromLatin1(keys["DeletionDate"]))
                    .hasMatch())
        << keys["DeletionDate"].constData();
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(keys["DeletionDate"]), Qt::ISODate);
    EXPECT_TRUE(when >= start && when <= QDateTime::currentDateTime()) << keys["DeletionDate"].constData();

    if (!c.gioRestores) {
        // Names a QTemporaryDir cannot remove.
        ::unlink((trash + "/files/" + c.name).constData());
        ::unlink((trash + "/info/" + c.name + ".trashinfo").constData());
        return;
    }
    GioSession gio;
    ASSERT_TRUE(gio.running());
    const QList<QByteArray> listed = gio.waitForEntries(1);
    ASSERT_EQ(listed.size(), 1) << "gio does not see the entry";
    const QString failure = gio.restore(listed.first().split('\t').first());
    EXPECT_TRUE(failure.isEmpty()) << qPrintable(failure);
    EXPECT_EQ(readBytes(path), content) << "not back under its own name";
    EXPECT_EQ(entries(QFile::decodeName(pictures)).size(), 1) << qPrintable(entries(QFile::decodeName(pictures)).join(" | "));
    EXPECT_TRUE(entries(QFile::decodeName(trash + "/files")).isEmpty());
    EXPECT_TRUE(entries(QFile::decodeName(trash + "/info")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(All, HostileNames,
                         ::testing::Values(NameCase{"PercentTwenty", "trip%20day 1.jpg", true},
                                           NameCase{"PercentHashQuestion", "100% #1?.jpg", true},
                                           NameCase{"Utf8AndBlanks", "\xc3\xa9t\xc3\xa9 \xc3\xa0  N\xc3\xaemes.jpg", false},
                                           NameCase{"Reserved", "a+b=c;d,e&f@g:h[1]'!$(x)*.jpg", true},
                                           NameCase{"Newline", "new\nline.jpg", false},
                                           NameCase{"NotUtf8", "bad\xff\xfe name.jpg", false}),
                         [](const ::testing::TestParamInfo<NameCase>& i) { return std::string(i.param.label); });

// Two pictures of one name, a stray file and a stray note of that name already in the Trash: each
// picture gets an entry of its own, nothing in the Trash is replaced, and each comes back to its
// own folder with its own bytes.
TEST_F(TrashFixture, PicturesOfOneNameEachGetAnEntryAndNothingIsReplaced)
{
    for (const char* sub : {"/files", "/info"})
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(trash + sub)));
    ASSERT_TRUE(writeBytes(trash + "/files/same.jpg", "stray file"));
    ASSERT_TRUE(writeBytes(trash + "/info/same.jpg.2.trashinfo", "stray note"));
    QList<QByteArray> paths;
    for (const char* sub : {"/a", "/b"}) {
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(pictures + sub)));
        paths << pictures + sub + "/same.jpg";
        ASSERT_TRUE(writeBytes(paths.last(), "picture in " + QByteArray(sub)));
        const TTrashResult result = MoveFileToTrash(paths.last());
        ASSERT_EQ(result.Outcome, TTrashOutcome::Moved) << qPrintable(result.Reason);
    }
    EXPECT_EQ(entries(QFile::decodeName(trash + "/files")), QStringList({"same.jpg", "same.jpg.3", "same.jpg.4"}));
    EXPECT_EQ(entries(QFile::decodeName(trash + "/info")),
              QStringList({"same.jpg.2.trashinfo", "same.jpg.3.trashinfo", "same.jpg.4.trashinfo"}));
    EXPECT_EQ(readBytes(trash + "/files/same.jpg"), "stray file");
    EXPECT_EQ(readBytes(trash + "/info/same.jpg.2.trashinfo"), "stray note");

    GioSession gio;
    ASSERT_TRUE(gio.running());
    int restored = 0;
    for (const QByteArray& line : gio.waitForEntries(2)) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 2 && paths.contains(fields[1])) {
            EXPECT_EQ(gio.restore(fields[0]), QString());
            ++restored;
        }
    }
    EXPECT_EQ(restored, 2);
    EXPECT_EQ(readBytes(paths[0]), "picture in /a");
    EXPECT_EQ(readBytes(paths[1]), "picture in /b");
    EXPECT_EQ(readBytes(trash + "/files/same.jpg"), "stray file");
}

// A Trash that cannot be made keeps the picture where it is and says why in the system's words.
TEST_F(TrashFixture, ATrashThatCannotBeMadeLeavesThePicture)
{
    ASSERT_TRUE(writeBytes(dataHome, "a file where the data folder would be"));
    const QByteArray path = pictures + "/kept.jpg";
    ASSERT_TRUE(writeBytes(path, "kept"));
    const TTrashResult result = MoveFileToTrash(path);
    EXPECT_EQ(result.Outcome, TTrashOutcome::NotTrashed);
    EXPECT_EQ(result.Reason, QFile::decodeName(trash) + "/files: Not a directory");
    EXPECT_EQ(readBytes(path), "kept");
}

// Another volume. A volume is mounted only in a mount namespace of a child process (root in it:
// the real one in CI, a mapped one for a developer), so nothing outside sees it and it goes with
// the child. ramfs, since GLib treats tmpfs as the system's own and shows no Trash there.
namespace {
struct VolumeCase {
    const char* label;
    // What the volume holds before: "" nothing, "sticky" .Trash as 1777, "open" .Trash as 0777,
    // "link" .Trash a link to a sticky folder, "blocked" a file named .Trash-$uid.
    const char* prepared;
    // Where the picture must go, relative to the volume's top; empty when it must stay.
    const char* trash;
};
class OtherVolume : public ::testing::TestWithParam<VolumeCase> {};

const VolumeCase volumeCases[] = {
    {"NoSharedTrash", "", ".Trash-$uid"},
    {"StickySharedTrash", "sticky", ".Trash/$uid"},
    {"SharedTrashWithoutStickyBit", "open", ".Trash-$uid"},
    {"SharedTrashIsALink", "link", ".Trash-$uid"},
    {"NoTrashCanBeMade", "blocked", ""},
};
} // namespace

TEST(DISABLED_OtherVolumeChild, Run)
{
    const QByteArray label = qgetenv("QUORV_TRASH_VOLUME_CASE");
    const VolumeCase* c = nullptr;
    for (const VolumeCase& v : volumeCases)
        if (label == v.label)
            c = &v;
    ASSERT_NE(c, nullptr) << "runs only as the child of OtherVolume";
    QTemporaryDir mountPoint(QDir::tempPath() + "/quorv-volume-XXXXXX");
    const QByteArray top = QFile::encodeName(mountPoint.path());
    ASSERT_EQ(::mount("quorv-test", top.constData(), "ramfs", 0, "mode=0755"), 0) << std::strerror(errno);
    // Detached at the end whatever holds it, so that the folder under it can go.
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{top};
    const QByteArray uid = QByteArray::number(::getuid());
    const QByteArray elsewhere = top + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.constData(), 0777), 0);
    ASSERT_EQ(::chmod(elsewhere.constData(), 01777), 0);
    const QString prepared = c->prepared;
    if (prepared == "sticky" || prepared == "open") {
        ASSERT_EQ(::mkdir((top + "/.Trash").constData(), 0777), 0);
        ASSERT_EQ(::chmod((top + "/.Trash").constData(), prepared == "sticky" ? 01777 : 0777), 0);
    } else if (prepared == "link") {
        ASSERT_EQ(::symlink(elsewhere.constData(), (top + "/.Trash").constData()), 0);
    } else if (prepared == "blocked") {
        ASSERT_TRUE(writeBytes(top + "/.Trash-" + uid, ""));
    }
    ASSERT_EQ(::mkdir((top + "/sub dir").constData(), 0755), 0);
    const QByteArray path = top + "/sub dir/on the %41 volume.jpg";
    ASSERT_TRUE(writeBytes(path, "on the volume"));

    const TTrashResult result = MoveFileToTrash(path);
    const QByteArray expected = QByteArray(c->trash).replace("$uid", uid);
    if (expected.isEmpty()) {
        EXPECT_EQ(result.Outcome, TTrashOutcome::NotTrashed);
        EXPECT_EQ(result.Reason, "its volume has no Trash (" + QFile::decodeName(top) + "/.Trash-" + uid + ": Not a directory)");
        EXPECT_EQ(readBytes(path), "on the volume");
        return;
    }
    ASSERT_EQ(result.Outcome, TTrashOutcome::Moved) << qPrintable(result.Reason);
    const QByteArray trash = top + "/" + expected;
    struct stat st {};
    ASSERT_EQ(::lstat(trash.constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "a Trash of one user on a shared volume is private";
    EXPECT_EQ(readBytes(trash + "/files/on the %41 volume.jpg"), "on the volume");
    // From the volume's top, so that it holds wherever the volume is mounted next.
    EXPECT_EQ(readBytes(trash + "/info/on the %41 volume.jpg.trashinfo").split('\n').value(1),
              "Path=sub%20dir/on%20the%20%2541%20volume.jpg");
    EXPECT_EQ(entries(QFile::decodeName(elsewhere)), QStringList()) << "a link's target is no Trash";
    GioSession gio;
    ASSERT_TRUE(gio.running());
    const QList<QByteArray> listed = gio.waitForEntries(1);
    ASSERT_EQ(listed.size(), 1) << "gio does not see the entry";
    EXPECT_EQ(listed.first().split('\t').value(1), path);
    EXPECT_EQ(gio.restore(listed.first().split('\t').first()), QString());
    EXPECT_EQ(readBytes(path), "on the volume");
}

TEST_P(OtherVolume, GetsItsOwnTrashOnlyWhereItIsSafe)
{
    QByteArray out;
    EXPECT_TRUE(testsupport::passesInMountNamespace("DISABLED_OtherVolumeChild.Run",
                                                    {QString("QUORV_TRASH_VOLUME_CASE=") + GetParam().label}, &out))
        << out.constData();
}

INSTANTIATE_TEST_SUITE_P(All, OtherVolume, ::testing::ValuesIn(volumeCases),
                         [](const ::testing::TestParamInfo<VolumeCase>& i) { return std::string(i.param.label); });
