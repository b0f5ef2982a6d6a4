#include "ThemeTestSupport.h"
#include "app/DiscMon.h"
#include "app/ThemeManager.h"
#include "platform/ThreadSync.h"
#include "support/FuseShare.h"
#include "support/TestProcesses.h"
#include "support/TestSupport.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

using namespace themetest;

namespace {

// Runs the event loop until Done holds or the time is up; true when it holds.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

// Runs the event loop for a while (to see that nothing more arrives).
void settle(int ms)
{
    waitFor([] { return false; }, ms);
}


struct Recorder {
    int changes = 0;
    int invalids = 0;
    bool offGuiThread = false;
    std::function<void()> onChange;
    void attach(TDiscMonitorThread& m)
    {
        m.OnChange = [this](TDiscMonitorThread*) {
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                offGuiThread = true;
            ++changes;
            if (onChange)
                onChange();
        };
        m.OnInvalid = [this](TDiscMonitorThread*) { ++invalids; };
    }
};

TDiscMonitorPtr startMonitor(const QString& dir, bool subTree, Recorder& r)
{
    TDiscMonitorPtr m(new TDiscMonitorThread);
    m->SetDirectory(dir);
    m->SetSubTree(subTree);
    r.attach(*m);
    m->Resume();
    return m;
}

} // namespace

TEST(DiscMonitor, DeliversAChangeOnTheGuiThread)
{
    QTemporaryDir tmp;
    Recorder r;
    auto m = startMonitor(tmp.path(), false, r);
    // Resume returns with the watch in place: a file made at once is seen.
    EXPECT_TRUE(m->Watching());
    ASSERT_TRUE(touch(tmp.path() + "/new.jpg"));
    EXPECT_TRUE(waitFor([&] { return r.changes > 0; }));
    EXPECT_FALSE(r.offGuiThread);
    EXPECT_EQ(r.invalids, 0);
}

struct SubTreeCase {
    const char* name;
    bool subTree;
    bool expectChange;
};
class DiscMonitorSubTree : public ::testing::TestWithParam<SubTreeCase> {};

TEST_P(DiscMonitorSubTree, SeesSubFoldersOnlyWhenAsked)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/sub/deep"));
    Recorder r;
    auto m = startMonitor(tmp.path(), GetParam().subTree, r);
    ASSERT_TRUE(touch(tmp.path() + "/sub/deep/x.jpg"));
    if (GetParam().expectChange) {
        EXPECT_TRUE(waitFor([&] { return r.changes > 0; }));
    } else {
        settle(400);
        EXPECT_EQ(r.changes, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(All, DiscMonitorSubTree, ::testing::Values(
    SubTreeCase{"On", true, true}, SubTreeCase{"Off", false, false}),
    [](const ::testing::TestParamInfo<SubTreeCase>& i) { return std::string(i.param.name); });

TEST(DiscMonitor, WatchesASubFolderMadeAfterTheStart)
{
    QTemporaryDir tmp;
    Recorder r;
    auto m = startMonitor(tmp.path(), true, r);
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/later/deeper"));
    ASSERT_TRUE(waitFor([&] { return r.changes > 0; }));
    settle(200);
    const int before = r.changes;
    ASSERT_TRUE(touch(tmp.path() + "/later/deeper/new.gif"));
    EXPECT_TRUE(waitFor([&] { return r.changes > before; }));
}

TEST(DiscMonitor, SubTreeChangeRestartsTheWaitNotTheThread)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/sub"));
    Recorder r;
    auto m = startMonitor(tmp.path(), false, r);
    m->SetSubTree(true);
    EXPECT_FALSE(m->Watching()); // not yet with the new setting
    ASSERT_TRUE(m->WaitWatching(5000));
    EXPECT_TRUE(m->isRunning());
    ASSERT_TRUE(touch(tmp.path() + "/sub/x.bmp"));
    EXPECT_TRUE(waitFor([&] { return r.changes > 0; }));
}

TEST(DiscMonitor, ChangesDuringTheHandlerAreReportedOnceMore)
{
    QTemporaryDir tmp;
    Recorder r;
    // The first report makes ten more files while the monitor waits for the handler.
    r.onChange = [&] {
        if (r.changes == 1)
            for (int i = 0; i < 10; ++i)
                touch(tmp.path() + QString("/burst%1.jpg").arg(i));
    };
    auto m = startMonitor(tmp.path(), false, r);
    ASSERT_TRUE(touch(tmp.path() + "/first.jpg"));
    EXPECT_TRUE(waitFor([&] { return r.changes >= 2; }));
    settle(300);
    EXPECT_EQ(r.changes, 2); // the burst is one report, not ten
}

TEST(DiscMonitor, VanishedFolderIsReportedOnce)
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/gone";
    ASSERT_TRUE(QDir().mkpath(dir));
    Recorder r;
    auto m = startMonitor(dir, true, r);
    ASSERT_TRUE(QDir(dir).removeRecursively());
    EXPECT_TRUE(waitFor([&] { return r.invalids > 0; }));
    settle(400);
    EXPECT_EQ(r.invalids, 1);
    // Freeing it now ends it at once through the kill event.
    QElapsedTimer t;
    t.start();
    m.reset();
    EXPECT_LT(t.elapsed(), 1000);
}

TEST(DiscMonitor, MissingFolderIsInvalidFromTheStart)
{
    QTemporaryDir tmp;
    Recorder r;
    auto m = startMonitor(tmp.path() + "/missing", false, r);
    EXPECT_TRUE(waitFor([&] { return r.invalids > 0; }));
    // A restart with a folder that exists watches it.
    EXPECT_FALSE(m->Watching());
    m->SetDirectory(tmp.path());
    ASSERT_TRUE(m->WaitWatching(5000));
    ASSERT_TRUE(touch(tmp.path() + "/x.jpg"));
    EXPECT_TRUE(waitFor([&] { return r.changes > 0; }));
    EXPECT_EQ(r.invalids, 1);
}

// No event loop runs here (as at the end of a command-line run): the monitor is blocked
// in its call into the GUI thread when it is freed.
TEST(DiscMonitor, FreeingWhileADeliveryIsPendingNeitherBlocksNorDelivers)
{
    QTemporaryDir tmp;
    Recorder r;
    auto m = startMonitor(tmp.path(), false, r);
    ASSERT_TRUE(touch(tmp.path() + "/x.jpg"));
    QElapsedTimer wait;
    wait.start();
    // Polled without running the event loop: delivering the call here would defeat the test.
    while (!HasPendingSynchronize() && wait.elapsed() < 3000)
        QThread::msleep(2);
    ASSERT_TRUE(HasPendingSynchronize());
    QElapsedTimer t;
    t.start();
    m.reset();
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_FALSE(HasPendingSynchronize());
    settle(100); // the wake-up left in the event queue finds nothing to run
    EXPECT_EQ(r.changes, 0);
}

TEST(DiscMonitor, NeverStartedMonitorFreesAtOnce)
{
    TDiscMonitorPtr m(new TDiscMonitorThread);
    m->SetDirectory("/tmp");
    EXPECT_TRUE(m->Suspended());
    m.reset();
}

TEST(DiscMonitor, EveryDescriptorIsClosed)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/a/b"));
    {
        Recorder warmUp; // whatever the libraries open once, on first use
        startMonitor(tmp.path(), true, warmUp);
    }
    const int before = testsupport::openDescriptors();
    for (const QString& dir : {tmp.path(), tmp.path() + "/missing"}) {
        for (bool subTree : {false, true}) {
            Recorder r;
            auto m = startMonitor(dir, subTree, r);
            touch(tmp.path() + "/a/b/x.jpg");
            m->SetSubTree(!subTree); // a restart in between
            if (dir == tmp.path()) {
                EXPECT_TRUE(m->WaitWatching(5000));
            }
            settle(100);
        }
    }
    {
        Recorder r;
        const QString gone = tmp.path() + "/gone";
        QDir().mkpath(gone);
        auto m = startMonitor(gone, false, r);
        QDir(gone).removeRecursively();
        waitFor([&] { return r.invalids > 0; });
    }
    EXPECT_EQ(testsupport::openDescriptors(), before);
}

TEST(ThemeMonitor, DroppedPictureIsPickedUpWithoutARestart)
{
    QTemporaryDir tmp;
    const QString dir = makeFolder(tmp, "watched", {"a.jpg"});
    QDir().mkpath(dir + "/sub");
    TThemeList list;
    TThemeManager* t = list.AddTheme("Watched", dir, true, true);
    list.RefreshAll();
    ASSERT_TRUE(t->GetFolderInfo(0)->Monitor()->Watching()); // watched before it was scanned
    ASSERT_EQ(t->ImagesToShow.size(), 1);
    list.GetNextImage();
    ASSERT_TRUE(touch(dir + "/b.gif"));
    EXPECT_TRUE(waitFor([&] { return t->ImagesToShow.size() + t->ImagesShown.size() == 2; }));
    EXPECT_TRUE(t->ImagesShown.isEmpty()); // the rescan began a new cycle
    // A new sub-folder of the watched tree, and a picture in it.
    ASSERT_TRUE(QDir().mkpath(dir + "/new/inner"));
    ASSERT_TRUE(touch(dir + "/new/inner/c.bmp"));
    EXPECT_TRUE(waitFor([&] { return t->ImagesToShow.size() == 3; }));
    // An unwatched theme does not follow.
    TThemeManager* still = list.AddTheme("Still", makeFolder(tmp, "still", {"s.jpg"}), false, false);
    still->RefreshImages();
    touch(tmp.path() + "/still/t.jpg");
    settle(300);
    EXPECT_EQ(still->ImagesToShow.size(), 1);
}

// A picture added the moment the first scan is done is there at the next look, without
// waiting for the monitor to settle first.
TEST(ThemeMonitor, PictureAddedRightAfterTheScanIsNotMissed)
{
    for (int round = 0; round < 5; ++round) {
        QTemporaryDir tmp;
        const QString dir = makeFolder(tmp, "quick", {"a.jpg"});
        TThemeList list;
        TThemeManager* t = list.AddTheme("Quick", dir, false, true);
        list.RefreshAll();
        ASSERT_TRUE(touch(dir + "/b.jpg"));
        EXPECT_TRUE(waitFor([&] { return t->ImagesToShow.size() + t->ImagesShown.size() == 2; })) << "round " << round;
    }
}

TEST(ThemeMonitor, FreeingTheListStopsEveryMonitorWithChangesInFlight)
{
    QTemporaryDir tmp;
    auto list = std::make_unique<TThemeList>();
    QStringList dirs;
    for (int i = 0; i < 4; ++i) {
        dirs << makeFolder(tmp, QString("t%1").arg(i), {"a.jpg"});
        list->AddTheme(QString("T%1").arg(i), dirs.last(), true, true);
        list->GetTheme(i)->AddFolder(makeFolder(tmp, QString("t%1b").arg(i), {}), false, true);
    }
    list->RefreshAll();
    for (const QString& d : dirs)
        touch(d + "/b.jpg");
    QElapsedTimer wait;
    wait.start();
    // Polled without running the event loop: delivering the call here would defeat the test.
    while (!HasPendingSynchronize() && wait.elapsed() < 3000)
        QThread::msleep(2);
    ASSERT_TRUE(HasPendingSynchronize()); // deliveries now wait for the GUI thread
    QElapsedTimer t;
    t.start();
    list.reset();
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_FALSE(HasPendingSynchronize());
    settle(100);
}

namespace {
// Ways a watched folder goes and comes back; the mount happens in a private mount namespace.
struct ReturnCase {
    const char* label;
    const char* how; // "move", "remake", "mount"
};
const ReturnCase returnCases[] = {
    {"MovedAwayAndBack", "move"},
    {"DeletedAndMadeAgain", "remake"},
    {"ItsDriveTakenOffAndMountedAgain", "mount"},
};

bool run(const QString& program, const QStringList& args)
{
    return testsupport::execute(program, args) == 0;
}

// The folder goes, comes back, and is watched again: each step is one report at least, and a
// picture made in the folder that is back is reported too.
void goAndComeBack(const ReturnCase& c, const QString& base)
{
    const QString dir = base + "/stick";
    ASSERT_TRUE(QDir().mkpath(dir));
    if (c.how == QByteArray("mount")) {
        ASSERT_TRUE(run("mount", {"-t", "tmpfs", "-o", "size=64k", "none", dir}));
    }
    ASSERT_TRUE(touch(dir + "/a.jpg"));
    Recorder r;
    auto m = startMonitor(dir, false, r);
    ASSERT_TRUE(m->Watching());

    if (c.how == QByteArray("move"))
        ASSERT_TRUE(QDir().rename(dir, base + "/elsewhere"));
    else if (c.how == QByteArray("remake"))
        ASSERT_TRUE(QDir(dir).removeRecursively());
    else
        ASSERT_TRUE(run("umount", {dir}));
    ASSERT_TRUE(waitFor([&] { return r.changes > 0; })) << "gone";
    // Gone for a while: nothing more is reported meanwhile.
    settle(300);
    const int whileGone = r.changes;

    if (c.how == QByteArray("move"))
        ASSERT_TRUE(QDir().rename(base + "/elsewhere", dir));
    else if (c.how == QByteArray("remake"))
        ASSERT_TRUE(touch(dir + "/a.jpg"));
    else
        ASSERT_TRUE(run("mount", {"-t", "tmpfs", "-o", "size=64k", "none", dir}));
    EXPECT_TRUE(waitFor([&] { return r.changes > whileGone && m->Watching(); })) << "back";
    settle(300);
    const int back = r.changes;
    ASSERT_TRUE(touch(dir + "/b.jpg"));
    EXPECT_TRUE(waitFor([&] { return r.changes > back; })) << "watched again";
    if (c.how == QByteArray("mount"))
        ::umount2(QFile::encodeName(dir).constData(), MNT_DETACH);
}
} // namespace

class DiscMonitorReturn : public ::testing::TestWithParam<ReturnCase> {};

TEST_P(DiscMonitorReturn, AFolderThatComesBackIsWatchedAgain)
{
    if (GetParam().how != QByteArray("mount")) {
        QTemporaryDir tmp;
        goAndComeBack(GetParam(), tmp.path());
        return;
    }
    QByteArray out;
    EXPECT_TRUE(testsupport::passesInMountNamespace("DISABLED_DiscMonitorMountChild.Run", {}, &out)) << out.constData();
}

INSTANTIATE_TEST_SUITE_P(All, DiscMonitorReturn, ::testing::ValuesIn(returnCases),
                         [](const ::testing::TestParamInfo<ReturnCase>& i) { return std::string(i.param.label); });

TEST(DISABLED_DiscMonitorMountChild, Run)
{
    QTemporaryDir tmp;
    goAndComeBack(returnCases[2], tmp.path());
}

// A drive mounted over a watched folder (or taken off it) changes what the folder holds without
// a change in the folder that was watched: it is reported, and the new one is watched.
TEST(DiscMonitor, ADriveMountedOverTheFolderIsReportedAndWatched)
{
    QByteArray out;
    EXPECT_TRUE(testsupport::passesInMountNamespace("DISABLED_DiscMonitorMountOverChild.Run", {}, &out)) << out.constData();
}

TEST(DISABLED_DiscMonitorMountOverChild, Run)
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/mountpoint";
    ASSERT_TRUE(touch(dir + "/under.jpg"));
    Recorder r;
    auto m = startMonitor(dir, false, r);
    ASSERT_TRUE(run("mount", {"-t", "tmpfs", "-o", "size=64k", "none", dir}));
    ASSERT_TRUE(waitFor([&] { return r.changes > 0 && m->Watching(); }));
    settle(300);
    const int mounted = r.changes;
    ASSERT_TRUE(touch(dir + "/over.jpg"));
    EXPECT_TRUE(waitFor([&] { return r.changes > mounted; })) << "the drive's folder is watched";
    ::umount2(QFile::encodeName(dir).constData(), MNT_DETACH);
}

namespace {
// Runs Body; when it has not returned within the time, the child ends failed at once, so that a
// wait that never ends is reported instead of waited out.
void endsWithin(int ms, const char* what, const std::function<void()>& body)
{
    std::mutex lock;
    std::condition_variable doneChanged;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> g(lock);
        if (!doneChanged.wait_for(g, std::chrono::milliseconds(ms), [&] { return done; })) {
            std::fprintf(stderr, "%s did not end within %d ms\n", what, ms);
            std::fflush(stderr);
            ::_exit(1);
        }
    });
    body();
    {
        std::lock_guard<std::mutex> g(lock);
        done = true;
    }
    doneChanged.notify_all();
    watchdog.join();
}

// Ample for a wait of StopWaitMs on a loaded machine, and far less than one such wait per folder.
constexpr int StopBoundMs = 3 * TDiscMonitorThread::StopWaitMs;
} // namespace

// A share whose server stopped answering: a change of the mount table makes the thread look at
// its folder, and the look waits in the kernel. Freeing the monitor waits a bounded time and
// leaves the thread behind; once the share answers again, the thread ends, reports nothing, and
// its object goes.
TEST(DiscMonitor, FreeingItWhileItsLookWaitsOnAShareThatStoppedAnsweringEndsInBoundedTime)
{
    QByteArray out;
    EXPECT_TRUE(testsupport::passesInMountNamespace("DISABLED_DiscMonitorShareChild.Run", {}, &out)) << out.constData();
}

TEST(DISABLED_DiscMonitorShareChild, Run)
{
    QTemporaryDir tmp;
    Recorder r;
    testsupport::FuseShare share(tmp.path() + "/share", {"pictures"});
    ASSERT_TRUE(share.mounted());
    TDiscMonitorPtr m = startMonitor(share.path("pictures"), false, r);
    ASSERT_TRUE(m->Watching());
    share.stopAnswering();
    ASSERT_TRUE(testsupport::plugStickIn(tmp.path() + "/stick"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return share.waiting() > 0; }, 30000)) << "nothing looked at the folder";

    QElapsedTimer t;
    t.start();
    endsWithin(60000, "freeing the monitor", [&] { m.reset(); });
    EXPECT_LT(t.elapsed(), StopBoundMs);
    EXPECT_EQ(TDiscMonitorThread::AbandonedCount(), 1);

    share.answerAgain();
    EXPECT_TRUE(waitFor([] { return TDiscMonitorThread::AbandonedCount() == 0; }, 30000)) << "the thread never ended";
    EXPECT_EQ(r.changes, 0);
    EXPECT_EQ(r.invalids, 0);
}

// Freeing a theme list whose watched folders all wait on that share waits the bound once, not
// once for each folder, and none of the themes it freed hears from their threads again.
TEST(ThemeMonitor, FreeingTheListWaitsOnceForAllFoldersOnAShareThatStoppedAnswering)
{
    QByteArray out;
    EXPECT_TRUE(testsupport::passesInMountNamespace("DISABLED_ThemeMonitorShareChild.Run", {}, &out)) << out.constData();
}

TEST(DISABLED_ThemeMonitorShareChild, Run)
{
    QTemporaryDir tmp;
    const QStringList folders{"a", "b", "c", "d", "e", "f"};
    testsupport::FuseShare share(tmp.path() + "/share", folders);
    ASSERT_TRUE(share.mounted());
    auto list = std::make_unique<TThemeList>();
    for (int i = 0; i < 3; ++i) {
        TThemeManager* theme = list->AddTheme(QString("T%1").arg(i), share.path(folders[2 * i]), false, true);
        theme->AddFolder(share.path(folders[2 * i + 1]), true, true);
    }
    list->RefreshAll();
    for (int i = 0; i < 3; ++i)
        for (int f = 0; f < 2; ++f)
            ASSERT_TRUE(list->GetTheme(i)->GetFolderInfo(f)->Monitor()->Watching());
    // Every folder the scans opened is closed again, so that what waits below are the looks.
    ASSERT_TRUE(testsupport::waitUntil([&] { return share.waiting() == 0; }, 30000));
    share.stopAnswering();
    ASSERT_TRUE(testsupport::plugStickIn(tmp.path() + "/stick"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return share.waiting() >= folders.size(); }, 30000))
        << share.waiting() << " of the folders were looked at";

    QElapsedTimer t;
    t.start();
    endsWithin(60000, "freeing the list", [&] { list.reset(); });
    EXPECT_LT(t.elapsed(), StopBoundMs);
    EXPECT_EQ(TDiscMonitorThread::AbandonedCount(), folders.size());

    share.answerAgain();
    EXPECT_TRUE(waitFor([] { return TDiscMonitorThread::AbandonedCount() == 0; }, 30000)) << "a thread never ended";
}
