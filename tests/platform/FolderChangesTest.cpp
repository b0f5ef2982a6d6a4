/*
 * Checks a folder watcher against real file-system changes. The table runs one change per case
 * against a fresh tree and asks only whether a change was reported under the given filters and
 * subtree flag. The tree has a subfolder, a file and a link that leads outside. The single tests
 * cover folders created or moved after the watch began, the watched folder itself disappearing,
 * failed opens that must leave no descriptor behind, and the event signal. Every test reads
 * results through waitChanges, which ORs every batch it reads until the handle stays quiet.
 */
#include "platform/FolderChanges.h"
#include "support/TestSupport.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Creates an empty file, or truncates one that exists. On failure the ASSERT returns only from
// this helper, so the calling test goes on.
void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(path);
}

// Waits for the notification and reads what it has.
TFolderNotification::TChanges waitChanges(TFolderNotification& n, int timeoutMs)
{
    TFolderNotification::TChanges all;
    // The watcher's handle is the only one in the list, so 0 means it is readable; a timeout ends
    // the loop with whatever has been gathered so far.
    while (WaitForHandles({n.Handle()}, timeoutMs) == 0) {
        const auto c = n.ReadChanges();
        all.Changed |= c.Changed;
        all.Vanished |= c.Vanished;
        // Only the first wait uses the caller's timeout. A quiet case therefore costs the full
        // timeout, while a reported change returns 50 ms after its last burst.
        timeoutMs = 50; // gather what follows at once
    }
    return all;
}


// A change applied after Open, with the filter mask and subtree flag to open with and whether any
// change must be reported.
struct ChangeCase {
    const char* name;
    quint32 filters;
    bool subTree;
    std::function<void(const QString& root)> change;
    bool expectChanged;
};

class FolderChangeTable : public ::testing::TestWithParam<ChangeCase> {};

} // namespace

TEST_P(FolderChangeTable, ReportsWhatTheFiltersAskFor)
{
    const ChangeCase& c = GetParam();
    QTemporaryDir tmp;
    const QString root = tmp.path() + "/watched";
    // The subfolders, the file and the link all exist before Open, so only the case's own change
    // can produce an event.
    ASSERT_TRUE(QDir().mkpath(root + "/sub/deep"));
    touch(root + "/old.jpg");
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/outside"));
    ASSERT_TRUE(QFile::link(tmp.path() + "/outside", root + "/link"));

    TFolderNotification n;
    ASSERT_TRUE(n.Open(root, c.subTree, c.filters));
    c.change(root);
    // Expected changes get 2000 ms to arrive. For the negative cases, "no change" only means none
    // came within 200 ms.
    const auto changes = waitChanges(n, c.expectChanged ? 2000 : 200);
    EXPECT_EQ(changes.Changed, c.expectChanged);
    // No case removes the watched folder, so Vanished must stay false throughout the table.
    EXPECT_FALSE(changes.Vanished);
}

namespace {
// With both name filters, creating, renaming or deleting an entry is a change, but appending to a
// file is not (WriteNotAName).
const quint32 Names = FileNotifyChange::FileName | FileNotifyChange::DirName;
void newFile(const QString& root) { touch(root + "/new.jpg"); }
void newDir(const QString& root) { QDir().mkdir(root + "/newdir"); }
void fileInSub(const QString& root) { touch(root + "/sub/deep/x.gif"); }
void renameFile(const QString& root) { QFile::rename(root + "/old.jpg", root + "/renamed.jpg"); }
void deleteFile(const QString& root) { QFile::remove(root + "/old.jpg"); }
void writeFile(const QString& root)
{
    QFile f(root + "/old.jpg");
    if (f.open(QIODevice::Append))
        f.write("more");
}
// Reaches, via "..", the same folder the link points to. Even with the subtree watched,
// LinkNotFollowed expects nothing, so the watch does not descend through the link.
void behindLink(const QString& root) { touch(root + "/../outside/y.jpg"); }
} // namespace

INSTANTIATE_TEST_SUITE_P(All, FolderChangeTable, ::testing::Values(
    ChangeCase{"NewFile", Names, false, newFile, true},
    ChangeCase{"NewFileDirFilterOnly", FileNotifyChange::DirName, false, newFile, false},
    ChangeCase{"NewDir", Names, false, newDir, true},
    ChangeCase{"NewDirFileFilterOnly", FileNotifyChange::FileName, false, newDir, false},
    ChangeCase{"FileInSubTree", Names, true, fileInSub, true},
    ChangeCase{"FileInSubNotWatched", Names, false, fileInSub, false},
    ChangeCase{"Rename", Names, false, renameFile, true},
    ChangeCase{"Delete", Names, false, deleteFile, true},
    ChangeCase{"WriteNotAName", Names, false, writeFile, false},
    ChangeCase{"WriteWithLastWrite", FileNotifyChange::LastWrite, false, writeFile, true},
    ChangeCase{"LinkNotFollowed", Names, true, behindLink, false}),
    [](const ::testing::TestParamInfo<ChangeCase>& i) { return std::string(i.param.name); });

TEST(FolderNotification, WatchesFoldersCreatedLater)
{
    QTemporaryDir tmp;
    TFolderNotification n;
    ASSERT_TRUE(n.Open(tmp.path(), true, Names));
    // The count for the empty watched folder alone, before anything is created in it.
    const int before = n.WatchCount();
    // A whole tree made at once: the folders made before the watch on "a" exists are found
    // by walking it when its creation is read.
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/a/b/c"));
    EXPECT_TRUE(waitChanges(n, 2000).Changed);
    // One watch each for a, b and c: 3 more than before.
    EXPECT_EQ(n.WatchCount(), before + 3);
    touch(tmp.path() + "/a/b/c/new.bmp");
    EXPECT_TRUE(waitChanges(n, 2000).Changed);

    // A folder moved away is no longer watched.
    ASSERT_TRUE(QDir().rename(tmp.path() + "/a", tmp.path() + "/../moved-" + QFileInfo(tmp.path()).fileName()));
    EXPECT_TRUE(waitChanges(n, 2000).Changed);
    // Moving "a" out of the tree drops all three watches below it, so the count returns to its
    // starting value.
    EXPECT_EQ(n.WatchCount(), before);
    // The moved tree now lies outside the temporary folder, which would not remove it.
    QDir(tmp.path() + "/../moved-" + QFileInfo(tmp.path()).fileName()).removeRecursively();
}

TEST(FolderNotification, ReportsTheFolderVanishing)
{
    QTemporaryDir tmp;
    const QString root = tmp.path() + "/gone";
    ASSERT_TRUE(QDir().mkpath(root + "/sub"));
    touch(root + "/sub/a.jpg");
    TFolderNotification n;
    ASSERT_TRUE(n.Open(root, true, Names));
    ASSERT_TRUE(QDir(root).removeRecursively());
    EXPECT_TRUE(waitChanges(n, 2000).Vanished);
}

// The three paths are a missing one, a plain file and an empty string. The descriptor count must
// be the same afterwards, so a failed Open closes whatever it opened.
TEST(FolderNotification, CannotWatchWhatIsNoFolder)
{
    QTemporaryDir tmp;
    touch(tmp.path() + "/file.jpg");
    const int fds = testsupport::openDescriptors();
    for (const QString& path : {tmp.path() + "/missing", tmp.path() + "/file.jpg", QString()}) {
        TFolderNotification n;
        EXPECT_FALSE(n.Open(path, true, Names)) << qPrintable(path);
        EXPECT_FALSE(n.IsOpen());
    }
    EXPECT_EQ(testsupport::openDescriptors(), fds);
}

TEST(EventSignal, IsAutoReset)
{
    TEventSignal e;
    // Before Signal, a zero wait reports a timeout.
    EXPECT_EQ(WaitForHandles({e.Handle()}, 0), WaitTimeout);
    e.Signal();
    e.Signal();
    // Two Signals leave one pending state. The result is the index of the ready entry, 1 here,
    // with -1 in the first slot. This wait does not clear it: the first Reset returns true and the
    // second false.
    EXPECT_EQ(WaitForHandles({-1, e.Handle()}, 0), 1);
    EXPECT_TRUE(e.Reset());
    EXPECT_FALSE(e.Reset());
    EXPECT_EQ(WaitForHandles({e.Handle()}, 0), WaitTimeout);
}
