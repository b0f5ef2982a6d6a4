// The main window's commands, guards, timers and menu, with the windows and the desktop faked.
#include "FakeTrayBackend.h"
#include "ModalDriver.h"
#include "app/BitmapUtils.h"
#include "app/MultipleInstance.h"
#include "app/MainWin.h"
#include "app/dialogs/FirstTimeFrm.h"
#include "app/dialogs/ExceptionFrm.h"
#include "app/dialogs/ImageBrowserFrm.h"
#include "app/dialogs/MessageFrm.h"
#include "platform/ExceptionGuard.h"
#include "vocabulary/SharedConstants.h"
#include "app/ThemeManager.h"
#include "gif/GIFImage.h"
#include "graphics/G32.h"
#include "platform/DesktopNotification.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/InstanceMessage.h"
#include "platform/SingleInstance.h"
#include "support/TestSupport.h"
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QLocalSocket>
#include <QMouseEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <climits>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
struct Fakes {
    QStringList wallpapers;      // files handed to the desktop
    int iconColourCalls = 0;
    int settingsShown = 0;
    bool dialogOpenInside = false;
    bool answer = true;
    QStringList questions;
    QStringList errors;          // "class|offerDelete"
};
} // namespace

class MainWinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::clearStore();
        for (int i = 0; i < 4; ++i) {
            testsupport::writeSolidBmp(fDir.filePath(QString("img%1.bmp").arg(i)), 40 + i, 30, qRgb(20 * i, 100, 200));
        }
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        reg.WriteBool("ShowTips", false);
        reg.WriteBool("ShowDesktopObjs", false);
        ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes", true));
        ASSERT_TRUE(reg.OpenSubKey("Test Theme", true));
        reg.WriteBool("Enabled", true);
        ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes\\Test Theme\\Folder Names", true));
        reg.WriteString("Folder0", fDir.path());
        reg.CloseKey();
    }

    std::unique_ptr<TMainWindow> make()
    {
        auto w = std::make_unique<TMainWindow>();
        TMainWindow* raw = w.get();
        Fakes* f = &fFakes;
        w->Services.SetDesktopWallpaper = [f](const QString& p) { f->wallpapers << p; };
        w->Services.PrepareDesktopWallpaper = [](const QImage&) {};
        w->Services.SetDesktopIconColors = [f](TColor, TColor, bool) { ++f->iconColourCalls; };
        w->Services.ShowSettingsDialog = [f, raw](bool) {
            ++f->settingsShown;
            f->dialogOpenInside = raw->DialogOpen;
        };
        w->Services.AskOpenSettings = [f] {
            f->questions << "ConfirmSettings";
            return f->answer;
        };
        w->Services.ShowException = [f](const Exception& e, bool offer) {
            f->errors << QString("%1|%2").arg(e.className()).arg(offer);
        };
        w->Services.OpenUrl = [](const QString&) {};
        return w;
    }

    // The window with a notification area of the test's own (fTray): there or not, a host
    // that shows the menu itself or an X11 tray.
    std::unique_ptr<TMainWindow> makeWithTray(bool area, bool hostShowsMenu)
    {
        const TrayBackendFactory old = SetTrayBackendFactory([this, area, hostShowsMenu] {
            auto b = std::make_unique<FakeTrayBackend>();
            b->area = area;
            b->hostShowsMenu = hostShowsMenu;
            fTray = b.get();
            return b;
        });
        auto w = make();
        SetTrayBackendFactory(old);
        return w;
    }

    QTemporaryDir fDir;
    Fakes fFakes;
    FakeTrayBackend* fTray = nullptr;
};

TEST_F(MainWinTest, SequentialChangeWalksTheSortedImagesAndHandsEachOver)
{
    auto w = make();
    ASSERT_FALSE(w->NoThemes);
    w->ChangeWallpaper();
    EXPECT_EQ(w->CurrentImage, fDir.filePath("img0.bmp"));
    w->ChangeWallpaper();
    EXPECT_EQ(w->CurrentImage, fDir.filePath("img1.bmp"));
    ASSERT_EQ(fFakes.wallpapers.size(), 2);
    EXPECT_EQ(fFakes.wallpapers[1], TMainWindow::WallpaperFileName());
    EXPECT_TRUE(w->History.isEmpty());
    EXPECT_FALSE(w->Busy);
    QImage written(TMainWindow::WallpaperFileName());
    ASSERT_FALSE(written.isNull());
    EXPECT_GT(written.width(), 0);
}

namespace {
QStringList wallpaperFiles()
{
    return QDir(DataFolder()).entryList({"Quorvantile Wallpaper*.bmp"}, QDir::Files, QDir::Name);
}

void removeWallpaperFiles()
{
    for (const QString& name : wallpaperFiles())
        QFile::remove(DataFolder() + name);
}
} // namespace

// A desktop that keeps the path it was given reloads only a new name, and one that showed a
// name two changes ago may still hold its picture: every change hands over a name not handed
// over before, and only that file stays.
TEST_F(MainWinTest, EachChangeHandsOverANewNameAndRemovesTheOld)
{
    removeWallpaperFiles();
    auto w = make();
    for (int i = 0; i < 4; ++i) {
        w->ChangeWallpaper();
        EXPECT_EQ(wallpaperFiles(), QStringList{QFileInfo(fFakes.wallpapers.last()).fileName()}) << "change " << i;
    }
    // A run of its own (as "-file" is) goes on from what it finds on the disk, and so does the first.
    auto other = make();
    other->ShowFileAsWallpaper(fDir.filePath("img0.bmp"));
    w->ChangeWallpaper();
    ASSERT_EQ(fFakes.wallpapers.size(), 6);
    EXPECT_EQ(QSet<QString>(fFakes.wallpapers.begin(), fFakes.wallpapers.end()).size(), 6) << qPrintable(fFakes.wallpapers.join('\n'));
    EXPECT_EQ(fFakes.wallpapers[0], DataFolder() + "Quorvantile Wallpaper.bmp");
    EXPECT_EQ(fFakes.wallpapers[5], DataFolder() + "Quorvantile Wallpaper 6.bmp");
    EXPECT_EQ(wallpaperFiles(), QStringList{"Quorvantile Wallpaper 6.bmp"});
    EXPECT_EQ(TMainWindow::WallpaperFileName(), fFakes.wallpapers[5]);
}

// Only the turn in a name counts, and a newer file of another run is not removed.
TEST_F(MainWinTest, TheNextNameCountsOnFromTheNewestAndLeavesNewerFilesAlone)
{
    removeWallpaperFiles();
    const QString dir = DataFolder();
    for (const char* name : {"Quorvantile Wallpaper 9.bmp", "Quorvantile Wallpaper 10.bmp", "Quorvantile Wallpaper 011.bmp",
                             "Quorvantile Wallpaper x12.bmp", "Quorvantile Wallpaper 99999999999999999999.bmp",
                             "Quorvantile Wallpaper 13.bmp.tmp"})
        testsupport::writeSolidBmp(dir + name, 2, 2, 0);
    EXPECT_EQ(TMainWindow::WallpaperFileName(), dir + "Quorvantile Wallpaper 10.bmp");
    EXPECT_EQ(TMainWindow::NextWallpaperFileName(), dir + "Quorvantile Wallpaper 11.bmp");
    auto w = make();
    w->Services.SetDesktopWallpaper = [&](const QString& p) {
        fFakes.wallpapers << p;
        // Another run hands over its own picture meanwhile.
        testsupport::writeSolidBmp(dir + "Quorvantile Wallpaper 12.bmp", 2, 2, 0);
    };
    w->ChangeWallpaper();
    EXPECT_EQ(fFakes.wallpapers, QStringList{dir + "Quorvantile Wallpaper 11.bmp"});
    EXPECT_EQ(wallpaperFiles(), (QStringList{"Quorvantile Wallpaper 011.bmp", "Quorvantile Wallpaper 11.bmp",
                                             "Quorvantile Wallpaper 12.bmp", "Quorvantile Wallpaper 99999999999999999999.bmp",
                                             "Quorvantile Wallpaper x12.bmp"}));
    EXPECT_EQ(TMainWindow::WallpaperFileName(), dir + "Quorvantile Wallpaper 12.bmp");
    removeWallpaperFiles();
}

TEST_F(MainWinTest, AFailedHandOverKeepsTheShownFileAndTriesTheNewNameAgain)
{
    removeWallpaperFiles();
    auto w = make();
    w->ChangeWallpaper();
    const QString first = DataFolder() + "Quorvantile Wallpaper.bmp", second = DataFolder() + "Quorvantile Wallpaper 2.bmp";
    ASSERT_EQ(fFakes.wallpapers.value(0), first);
    w->Services.SetDesktopWallpaper = [this](const QString& p) {
        fFakes.wallpapers << p;
        throw EQuorvException("the desktop said no");
    };
    EXPECT_THROW(w->ChangeWallpaper(), EQuorvException);
    EXPECT_EQ(fFakes.wallpapers.value(1), second);
    EXPECT_TRUE(QFile::exists(first)); // what the desktop still shows
    EXPECT_FALSE(QFile::exists(second));
    w->Services.SetDesktopWallpaper = [this](const QString& p) { fFakes.wallpapers << p; };
    w->ChangeWallpaper();
    EXPECT_EQ(fFakes.wallpapers.value(2), second);
    EXPECT_FALSE(QFile::exists(first));
}

// A file goes only once no setting of the desktop's names it: an older file that a setting still
// names (another monitor's) stays after a change, and so does a file whose hand-over failed after
// a setting took it; the next change goes on past both and removes them once they are not named.
TEST_F(MainWinTest, AWallpaperFileASettingStillNamesIsKept)
{
    removeWallpaperFiles();
    const QString dir = DataFolder();
    const auto file = [&](int turn) { return dir + (turn == 1 ? QString("Quorvantile Wallpaper.bmp") : QString("Quorvantile Wallpaper %1.bmp").arg(turn)); };
    auto w = make();
    QSet<QString> named; // what the desktop's settings name
    QList<QStringList> asked;
    w->Services.UnnamedWallpapers = [&](const QStringList& files) {
        asked << files;
        QStringList unnamed;
        for (const QString& f : files)
            if (!named.contains(f))
                unnamed << f;
        return unnamed;
    };
    const auto takes = [&](bool keepOthers, bool fail) {
        w->Services.SetDesktopWallpaper = [&, keepOthers, fail](const QString& p) {
            fFakes.wallpapers << p;
            if (!keepOthers)
                named.clear();
            named << p;
            if (fail)
                throw EQuorvException("the desktop took it, then said no");
        };
    };
    takes(false, false);
    w->ChangeWallpaper();
    w->ChangeWallpaper();
    EXPECT_EQ(wallpaperFiles(), QStringList{"Quorvantile Wallpaper 2.bmp"});
    takes(true, false);
    w->ChangeWallpaper();
    EXPECT_EQ(wallpaperFiles(), (QStringList{"Quorvantile Wallpaper 2.bmp", "Quorvantile Wallpaper 3.bmp"}));
    takes(false, true);
    EXPECT_THROW(w->ChangeWallpaper(), EQuorvException);
    EXPECT_EQ(wallpaperFiles(),
              (QStringList{"Quorvantile Wallpaper 2.bmp", "Quorvantile Wallpaper 3.bmp", "Quorvantile Wallpaper 4.bmp"}));
    takes(false, false);
    w->ChangeWallpaper();
    EXPECT_EQ(wallpaperFiles(), QStringList{"Quorvantile Wallpaper 5.bmp"});
    EXPECT_EQ(fFakes.wallpapers, (QStringList{file(1), file(2), file(3), file(4), file(5)}));
    // After a hand-over the older files are asked about, after a failed one the file itself.
    EXPECT_EQ(asked, (QList<QStringList>{{file(1)}, {file(2)}, {file(4)}, {file(2), file(3), file(4)}}));
}

namespace {
// Whether another process could take the lock of the wallpaper changes now.
bool wallpaperLockFree()
{
    const int fd = ::open(QFile::encodeName(DataFolder() + "wallpaper.lock").constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}
} // namespace

// The changes of the user's processes take turns on one lock from the choice of the file's name
// till the older files are gone; the composition, the heavy part, is done outside it, and a
// failed change lets go of it too.
TEST_F(MainWinTest, AChangeHoldsTheWallpaperLockFromItsNameToTheRemovalOfOlderFiles)
{
    removeWallpaperFiles();
    auto w = make();
    QStringList seen;
    const auto note = [&](const QString& step) {
        const QString what = step + (wallpaperLockFree() ? " free" : " held");
        if (!seen.contains(what))
            seen << what;
    };
    w->Services.WallpaperMemory = [&](std::size_t) -> std::unique_ptr<TPixelMemory> {
        note("compose");
        return nullptr;
    };
    w->Services.SetDesktopWallpaper = [&](const QString& p) {
        fFakes.wallpapers << p;
        note("hand over");
        EXPECT_TRUE(QFileInfo(p).isFile()) << "the file is written under the lock";
    };
    w->Services.UnnamedWallpapers = [&](const QStringList& files) {
        note("remove");
        return files;
    };
    w->ChangeWallpaper();
    w->ChangeWallpaper();
    EXPECT_EQ(seen.join(", "), "compose free, hand over held, remove held");
    EXPECT_TRUE(wallpaperLockFree());
    w->Services.SetDesktopWallpaper = [](const QString&) { throw EQuorvException("the desktop said no"); };
    EXPECT_THROW(w->ChangeWallpaper(), EQuorvException);
    EXPECT_TRUE(wallpaperLockFree());
    EXPECT_EQ(fFakes.wallpapers.size(), 2);
}

// In the data folder and beside the store: a save's temporary file, and a store's working copy
// (a folder with what its writer had made in it).
TEST_F(MainWinTest, StartRemovesTemporaryFilesOfWritersThatAreGone)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const QString store = TRegistry::FileName();
    const QString data = DataFolder() + "Quorvantile Wallpaper.bmp";
    QStringList dead, live;
    for (const QString& name : {data + ".3.%1.tmp", store + ".3.%1.tmp", store + ".4.%1.tmp/store.conf.XaYbZc"}) {
        dead << name.arg(child);
        live << name.arg(getppid());
    }
    for (const QString& p : dead + live) {
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(p);
    }
    auto w = make();
    for (const QString& p : dead)
        EXPECT_FALSE(QFileInfo::exists(p)) << qPrintable(p);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(dead[2]).absolutePath()));
    for (const QString& p : live)
        EXPECT_TRUE(QFileInfo::exists(p)) << qPrintable(p);
    for (const QString& p : live)
        QFile::remove(p);
    QDir(QFileInfo(live[2]).absolutePath()).removeRecursively();
}

TEST_F(MainWinTest, RandomHistoryIsTrimmedToItsSizeAndPreviousStepsBack)
{
    auto w = make();
    w->Settings->SetChangeStyle(0);
    w->Settings->HistorySize = 3;
    for (int i = 0; i < 5; ++i)
        w->ChangeWallpaper();
    ASSERT_EQ(w->History.size(), 3);
    EXPECT_EQ(w->History.last(), w->CurrentImage);
    const QString second = w->History[1];
    w->PreviousWallpaper();
    EXPECT_EQ(w->CurrentImage, second);
    EXPECT_EQ(w->History.size(), 2);
    EXPECT_EQ(fFakes.wallpapers.size(), 6);
}

// Random order's "Previous" passes over a picture deleted since it was shown.
TEST_F(MainWinTest, PreviousInRandomOrderPassesOverAPictureThatIsGone)
{
    auto w = make();
    w->Settings->SetChangeStyle(0);
    w->Settings->HistorySize = 4;
    for (int i = 0; i < 3; ++i)
        w->ChangeWallpaper();
    const QStringList history = w->History;
    ASSERT_TRUE(QFile::remove(history[1]));
    w->PreviousWallpaper();
    EXPECT_EQ(w->CurrentImage, history[0]);
    EXPECT_EQ(w->History, QStringList{history[0]});
    EXPECT_EQ(fFakes.wallpapers.size(), 4);
    EXPECT_EQ(fFakes.errors, QStringList());
}

TEST_F(MainWinTest, ALoweredOrZeroHistorySizeNeverLetsTheHistoryGrow)
{
    auto w = make();
    w->Settings->SetChangeStyle(0);
    w->Settings->HistorySize = 4;
    for (int i = 0; i < 4; ++i)
        w->ChangeWallpaper();
    w->Settings->HistorySize = 2;
    w->ChangeWallpaper();
    EXPECT_EQ(w->History.size(), 2);
    w->Settings->HistorySize = 0;
    w->ChangeWallpaper();
    EXPECT_EQ(w->History.size(), 1);
}

TEST_F(MainWinTest, PreviousWithAShortHistoryKeepsTheCurrentImage)
{
    auto w = make();
    w->Settings->SetChangeStyle(0);
    w->ChangeWallpaper();
    const QString current = w->CurrentImage;
    w->PreviousWallpaper();
    EXPECT_EQ(w->CurrentImage, current);
    EXPECT_EQ(fFakes.wallpapers.size(), 1);
}

// "Previous Wallpaper" is offered only while a picture other than the one shown is left to go
// back to, in either order: pictures deleted since they were listed do not count.
TEST_F(MainWinTest, PreviousIsOfferedOnlyWhileAnOlderPictureIsLeft)
{
    struct Case {
        const char* name;
        int changeStyle;
        int changes;
        int deletedBeforeCurrent; // of the older pictures shown, the first ones deleted
        int deletedNotShown;      // of the pictures not yet shown, the first ones deleted
        bool offered;
    };
    const Case cases[] = {
        {"random, one older picture", 0, 2, 0, 0, true},
        {"random, the older pictures deleted", 0, 3, 2, 0, false},
        {"random, one of two older pictures deleted", 0, 3, 1, 0, true},
        {"sequence, other pictures", 1, 1, 0, 0, true},
        {"sequence, only the one shown left", 1, 2, 1, 2, false},
        {"sequence, one older picture left", 1, 3, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto w = make();
        w->Settings->SetChangeStyle(c.changeStyle);
        w->Settings->HistorySize = 10;
        QStringList shown;
        for (int i = 0; i < c.changes; ++i) {
            w->ChangeWallpaper();
            shown << w->CurrentImage;
        }
        ASSERT_EQ(shown.size(), c.changes);
        for (int i = 0; i < c.deletedBeforeCurrent; ++i)
            ASSERT_TRUE(QFile::remove(shown[i]));
        QStringList notShown;
        for (int i = 0; i < 4; ++i)
            if (!shown.contains(fDir.filePath(QString("img%1.bmp").arg(i))))
                notShown << fDir.filePath(QString("img%1.bmp").arg(i));
        for (int i = 0; i < c.deletedNotShown; ++i)
            ASSERT_TRUE(QFile::remove(notShown[i]));
        w->mnRightClickPopup();
        EXPECT_EQ(w->mnuPrevious->isEnabled(), c.offered);
        // Where it is offered, it goes back to another picture.
        const QString current = w->CurrentImage;
        const int handed = fFakes.wallpapers.size();
        w->PreviousWallpaper();
        if (c.offered) {
            EXPECT_NE(w->CurrentImage, current);
            EXPECT_EQ(fFakes.wallpapers.size(), handed + 1);
        }
        w.reset();
        fFakes = Fakes();
    }
}

TEST_F(MainWinTest, GuardsKeepClicksAndTicksOut)
{
    auto w = make();
    w->DialogOpen = true;
    w->TrayIconClick();
    w->tmrChangeAutoTimer();
    EXPECT_TRUE(fFakes.wallpapers.isEmpty()) << "a dialog is open";
    w->DialogOpen = false;
    w->Busy = true;
    w->TrayIconClick();
    w->TrayIconDblClick();
    EXPECT_TRUE(fFakes.wallpapers.isEmpty()) << "a change is running";
    EXPECT_EQ(fFakes.settingsShown, 0);
    w->Busy = false;
    w->TrayIconClick();
    EXPECT_EQ(fFakes.wallpapers.size(), 1);
    bool doPopup = true;
    w->DialogOpen = true;
    w->TrayIconPopup(doPopup);
    EXPECT_FALSE(doPopup);
}

TEST_F(MainWinTest, DialogOpenIsRestoredWhenTheDialogThrows)
{
    auto w = make();
    w->Services.ShowSettingsDialog = [](bool) { throw EQuorvException("broken dialog"); };
    EXPECT_THROW(w->mnuSettingsClick(), EQuorvException);
    EXPECT_FALSE(w->DialogOpen);
    EXPECT_THROW(w->TrayIconDblClick(), EQuorvException);
    EXPECT_FALSE(w->DialogOpen);
    w->Services.ShowHelpWindow = [] { throw EQuorvException("broken help"); };
    EXPECT_THROW(w->mnuHelpClick(), EQuorvException);
    EXPECT_FALSE(w->DialogOpen);
}

TEST_F(MainWinTest, SettingsOpenWithTheGuardSet)
{
    auto w = make();
    w->mnuSettingsClick();
    EXPECT_EQ(fFakes.settingsShown, 1);
    EXPECT_TRUE(fFakes.dialogOpenInside);
    EXPECT_FALSE(w->DialogOpen);
}

TEST_F(MainWinTest, NoImagesAsksToOpenTheSettings)
{
    auto w = make();
    for (int i = 0; i < w->ThemeList->Count(); ++i)
        w->ThemeList->GetTheme(i)->Enabled = false;
    fFakes.answer = true;
    w->ChangeWallpaper();
    EXPECT_EQ(fFakes.questions, QStringList{"ConfirmSettings"});
    EXPECT_EQ(fFakes.settingsShown, 1);
    EXPECT_TRUE(fFakes.wallpapers.isEmpty());
    EXPECT_FALSE(w->DialogOpen);
}

struct TimerCase {
    bool autoChange;
    int time;
    int style;
    int expectedMs; // -1: stopped
};

class AutoChangeTimerTable : public MainWinTest, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(AutoChangeTimerTable, IntervalFromTheSettings)
{
    const TimerCase c = GetParam();
    auto w = make();
    w->Settings->SetAutoChange(c.autoChange);
    w->Settings->AutoChangeTime = c.time;
    w->Settings->SetAutoChangeStyle(static_cast<std::uint8_t>(c.style));
    w->UpdateAutoChangeTimer();
    if (c.expectedMs < 0) {
        EXPECT_FALSE(w->tmrChangeAuto->isActive());
    } else {
        EXPECT_TRUE(w->tmrChangeAuto->isActive());
        EXPECT_EQ(w->tmrChangeAuto->interval(), c.expectedMs);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AutoChangeTimerTable, ::testing::Values(
    TimerCase{true, 5, 0, 300000}, TimerCase{true, 5, 1, 18000000}, TimerCase{true, 2, 7, 7200000},
    TimerCase{false, 5, 0, -1}, TimerCase{true, 0, 0, -1}, TimerCase{true, -3, 1, -1},
    TimerCase{true, INT_MAX, 1, INT_MAX}));

class RefreshTimerTable : public MainWinTest, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(RefreshTimerTable, IntervalFromTheSettings)
{
    const TimerCase c = GetParam();
    auto w = make();
    w->Settings->AutoRefreshIcons = c.autoChange;
    w->Settings->SetAutoRefreshInterval(c.time);
    w->Settings->SetAutoRefreshStyle(static_cast<std::int8_t>(c.style));
    w->UpdateRefreshIconsTimer();
    if (c.expectedMs < 0) {
        EXPECT_FALSE(w->tmrRefreshIcons->isActive());
    } else {
        EXPECT_TRUE(w->tmrRefreshIcons->isActive());
        EXPECT_EQ(w->tmrRefreshIcons->interval(), c.expectedMs);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RefreshTimerTable, ::testing::Values(
    TimerCase{true, 5, 2, 5000}, TimerCase{true, 5, 0, 300000}, TimerCase{true, 5, 1, 18000000},
    TimerCase{false, 5, 2, -1}, TimerCase{true, 0, 2, -1}, TimerCase{true, 1000000, 1, INT_MAX}));

TEST_F(MainWinTest, MenuFollowsTheStateAtEachPopup)
{
    auto w = make();
    w->Settings->SetUseDefaultColors(true);
    w->Settings->SetAutoChange(false);
    w->UpdateTextColorItems();
    w->mnRightClickPopup();
    EXPECT_FALSE(w->mnuWhiteText->isVisible());
    EXPECT_FALSE(w->mnuBlackText->isVisible());
    EXPECT_FALSE(w->mnuRefreshIcons->isVisible());
    EXPECT_FALSE(w->mnuAutoChange->isChecked());
    EXPECT_FALSE(w->mnuCurrentPaper->isEnabled()) << "no current image yet";
    EXPECT_FALSE(w->actnRefreshCurrImage->isEnabled());

    w->ChangeWallpaper();
    w->CurrentTiled = true;
    w->Settings->SetUseDefaultColors(false);
    w->UpdateTextColorItems();
    w->mnRightClickPopup();
    EXPECT_TRUE(w->mnuWhiteText->isVisible());
    EXPECT_TRUE(w->mnuCurrentPaper->isEnabled());
    EXPECT_EQ(w->mnuCurrent->text(), "img0.bmp");
    EXPECT_FALSE(w->mnuTile->isEnabled());
    EXPECT_TRUE(w->mnuCenter->isEnabled());
    EXPECT_TRUE(w->mnuPrevious->isEnabled()) << "sequential order always offers it";

    w->Settings->SetChangeStyle(0);
    w->mnRightClickPopup();
    EXPECT_FALSE(w->mnuPrevious->isEnabled()) << "random order with a history of one";

    const QList<QAction*> themes = w->mnuThemes->actions();
    ASSERT_EQ(themes.size(), 1);
    EXPECT_EQ(themes[0]->text(), "Test Theme");
    EXPECT_TRUE(themes[0]->isChecked());
    themes[0]->trigger();
    EXPECT_FALSE(w->ThemeList->GetTheme(0)->Enabled);
    w->mnRightClickPopup();
    EXPECT_EQ(w->mnuThemes->actions().size(), 1) << "rebuilt, not appended";
    EXPECT_FALSE(w->mnuThemes->actions()[0]->isChecked());
}

// Where the host shows the menu, it gets the main menu; the popup rules run as the host opens
// it, and while a dialog is up the dialog comes forward and nothing in the menu can be chosen.
TEST_F(MainWinTest, AHostDrawnMenuFollowsThePopupRulesAndIsGreyedWhileADialogIsUp)
{
    auto w = makeWithTray(true, true);
    ASSERT_NE(fTray, nullptr);
    EXPECT_EQ(fTray->exported, w->mnRightClick);
    w->Settings->SetChangeStyle(1);
    w->ChangeWallpaper();

    w->DialogOpen = true;
    emit w->mnRightClick->aboutToShow();
    for (QAction* a : {w->mnuChangeWallpaper, w->mnuPrevious, w->mnuCurrentPaper->menuAction(), w->mnuAutoChange})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();

    w->DialogOpen = false;
    emit w->mnRightClick->aboutToShow();
    for (QAction* a : {w->mnuChangeWallpaper, w->mnuPrevious, w->mnuCurrentPaper->menuAction(), w->mnuAutoChange})
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_EQ(w->mnuCurrent->text(), "img0.bmp");
}

// A later start of the program reaches the running one through the instance lock's socket.
// Without a notification area it opens the settings, as the icon's double click would (a
// dialog already up only comes forward); a "-file" run only asks it to come forward.
TEST_F(MainWinTest, ALaterStartOpensTheSettingsWhereThereIsNoNotificationArea)
{
    auto w = makeWithTray(false, false);
    TFakeNotifier notifier;
    w->Services.Notify = [&](const QString& summary, const QString& body, std::function<void(bool)> answered) {
        notifier.Notify(summary, body, std::move(answered));
    };
    CheckPreviousInstance();
    struct Release {
        ~Release() { FinalizeMultipleInstance(); }
    } release;
    ASSERT_TRUE(IsFirstInstance());
    w->Startup();
    SingleInstance fileRun(MultipleInstanceName);
    EXPECT_FALSE(fileRun.acquire(SingleInstance::Request::ComeForward));
    SingleInstance start(MultipleInstanceName);
    EXPECT_FALSE(start.acquire(SingleInstance::Request::Start));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fFakes.settingsShown > 0; }, 10000));
    EXPECT_EQ(fFakes.settingsShown, 1) << "the \"-file\" run opened them too";
    EXPECT_TRUE(fFakes.dialogOpenInside) << "opened as the settings command does";

    w->DialogOpen = true;
    w->LaterStart();
    EXPECT_EQ(fFakes.settingsShown, 1) << "a second window";
}

// With a notification area a later start only brings the program forward.
TEST_F(MainWinTest, ALaterStartWithANotificationAreaOpensNothing)
{
    for (const bool hostShowsMenu : {false, true}) {
        auto w = makeWithTray(true, hostShowsMenu);
        w->LaterStart();
        EXPECT_EQ(fFakes.settingsShown, 0) << "host shows the menu: " << hostShowsMenu;
    }
}

// The first start without a notification area says how to reach the settings through a desktop
// notification, once: remembered when a notification service took it, said again while none
// answered. Standard error says it at every start without an area. A start with an area says
// nothing of it. The start does not wait for the service: what it answers is taken when it comes.
TEST_F(MainWinTest, WithoutANotificationAreaTheFirstStartSaysHowToReachTheSettingsOnce)
{
    struct Start {
        bool area;
        bool serviceAnswers;
        int notifications;
        bool onStandardError;
    };
    // Starts one after another on the same store.
    const Start starts[] = {{true, true, 0, false}, {false, false, 1, true}, {false, true, 1, true},
                            {false, true, 0, true}, {true, true, 0, false}};
    const auto toldMark = [] {
        TRegistry reg;
        return reg.OpenKey(TRegistry::RootKey, false) && reg.ValueExists("NoNotificationAreaTold");
    };
    for (const Start& s : starts) {
        SCOPED_TRACE(testing::Message() << "area " << s.area << ", answers " << s.serviceAnswers);
        TFakeNotifier notifier;
        notifier.holds = true;
        auto w = makeWithTray(s.area, false);
        w->Services.Notify = [&](const QString& summary, const QString& body, std::function<void(bool)> answered) {
            notifier.Notify(summary, body, std::move(answered));
        };
        const bool toldBefore = toldMark();
        testing::internal::CaptureStderr();
        w->Startup();
        EXPECT_EQ(toldMark(), toldBefore) << "marked before the service answered";
        notifier.Release(s.serviceAnswers);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(notifier.summaries.size(), s.notifications);
        if (!notifier.bodies.isEmpty()) {
            EXPECT_EQ(notifier.summaries[0], "Quorvantile is running");
            EXPECT_TRUE(notifier.bodies[0].contains("Start Quorvantile again to open its settings"));
        }
        EXPECT_EQ(err.find("again to open its settings") != std::string::npos, s.onStandardError) << err;
        EXPECT_EQ(toldMark(), toldBefore || (s.notifications > 0 && s.serviceAnswers));
    }
}

TEST_F(MainWinTest, EveryWindowCarriesTheProgramIcon)
{
    QApplication::setWindowIcon(QIcon());
    auto w = make();
    QWidget window;
    const QImage expected = TMainWindow::ProgramIcon().pixmap(32, 32).toImage();
    EXPECT_EQ(window.windowIcon().pixmap(32, 32).toImage(), expected);
}

// The notes carry images: the text files one, History the submenu's own, the help file another.
TEST_F(MainWinTest, NotesItemsCarryTheirImages)
{
    auto w = make();
    auto image = [&](const char* name) {
        QAction* a = w->findChild<QAction*>(name);
        return a ? a->icon().pixmap(16, 16).toImage() : QImage();
    };
    const QMenu* notes = w->findChild<QMenu*>("mnuNotes");
    ASSERT_NE(notes, nullptr);
    const QImage submenu = notes->icon().pixmap(16, 16).toImage();
    for (const char* name : {"mnuReadme", "mnuHistory", "mnuLicense", "mnuHelpFile"})
        EXPECT_FALSE(image(name).isNull()) << name;
    EXPECT_EQ(image("mnuReadme"), image("mnuLicense"));
    EXPECT_EQ(image("mnuHistory"), submenu);
    EXPECT_NE(image("mnuReadme"), image("mnuHistory"));
    EXPECT_NE(image("mnuHelpFile"), image("mnuReadme"));
    EXPECT_NE(image("mnuHelpFile"), image("mnuHistory"));
}

// The wallpaper file holds exactly the fitted or tiled canvas, made opaque.
TEST_F(MainWinTest, WallpaperFileIsTheComposedCanvas)
{
    auto w = make();
    w->Settings->SetStretch(true);
    // A photo larger than any screen is fitted while it decodes; the canvas is still the same.
    QTemporaryDir photos;
    QImage photo(2900, 1700, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb(x * 255 / 2900, (x ^ y) & 255, y * 255 / 1700));
    const QString jpeg = photos.filePath("photo.jpg");
    ASSERT_TRUE(photo.save(jpeg, "JPG", 90));
    for (const QString& picture : {fDir.filePath("img1.bmp"), jpeg})
        for (bool tile : {false, true}) {
            QString path;
            w->BuildWallpaperBitmap(picture, tile, path, !tile);
            TBitmap32 file, source, expected;
            file.LoadFromFile(path);
            source.LoadFromFile(picture);
            expected.SetSize(file.Width(), file.Height());
            if (tile)
                TileBitmap(expected, source);
            else
                FitBitmap(expected, source, *w->Settings);
            expected.ResetAlpha();
            EXPECT_TRUE(file.Equals(expected)) << qPrintable(picture) << " tiled " << tile;
        }
}

// The canvas is composed in the memory the hand-over asks for and stays there until the
// hand-over is over: what that memory holds then is the file's picture.
TEST_F(MainWinTest, CanvasIsComposedInTheHandOversMemory)
{
    struct Memory : TPixelMemory {
        std::vector<TColor32> pixels;
        QByteArray* released;
        int* alive;
        Memory(std::size_t bytes, QByteArray* r, int* a) : pixels(bytes / 4), released(r), alive(a) { ++*alive; }
        ~Memory() override
        {
            --*alive;
            *released = QByteArray(reinterpret_cast<const char*>(pixels.data()), qsizetype(pixels.size() * 4));
        }
        void* Data() const override { return const_cast<TColor32*>(pixels.data()); }
    };
    auto w = make();
    QByteArray released;
    int alive = 0, aliveAtHandOver = -1;
    std::size_t asked = 0;
    w->Services.WallpaperMemory = [&](std::size_t bytes) {
        asked = bytes;
        return std::make_unique<Memory>(bytes, &released, &alive);
    };
    w->Services.SetDesktopWallpaper = [&](const QString& p) {
        fFakes.wallpapers << p;
        aliveAtHandOver = alive;
    };
    w->ShowFileAsWallpaper(fDir.filePath("img1.bmp"));
    EXPECT_EQ(aliveAtHandOver, 1);
    EXPECT_EQ(alive, 0);
    ASSERT_EQ(fFakes.wallpapers.size(), 1);
    TBitmap32 file;
    file.LoadFromFile(fFakes.wallpapers[0]);
    ASSERT_FALSE(file.Empty());
    EXPECT_EQ(asked, std::size_t(file.PixelCount()) * 4);
    ASSERT_EQ(released.size(), file.PixelCount() * 4);
    EXPECT_EQ(std::memcmp(released.constData(), file.Bits(), std::size_t(released.size())), 0);
}

// A "-file" run neither scans nor rewrites the themes: an unchanged run leaves the store byte for
// byte as it was, and a new placement changes the "Display" line and nothing else.
TEST_F(MainWinTest, FileRunLeavesTheStoredThemesAlone)
{
    make().reset(); // an ordinary run stores the themes with everything else
    auto storeBytes = [] {
        QFile f(TRegistry::FileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = storeBytes();
    ASSERT_TRUE(before.contains("Test%20Theme")) << before.constData();
    std::uint8_t stored = 0;
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
        stored = std::uint8_t(reg.ReadInteger("Display"));
    }
    for (std::uint8_t display : {stored, std::uint8_t(stored == 1 ? 0 : 1)}) {
        {
            TMainWindow run(false);
            run.Services.SetDesktopWallpaper = [this](const QString& p) { fFakes.wallpapers << p; };
            run.Services.SetDesktopIconColors = [](TColor, TColor, bool) {};
            EXPECT_EQ(run.ThemeList->Count(), 0);
            run.Settings->SetDisplay(display);
            run.ShowFileAsWallpaper(fDir.filePath("img2.bmp"));
        }
        const QByteArray after = storeBytes();
        if (display == stored) {
            EXPECT_EQ(after, before);
            continue;
        }
        const QList<QByteArray> a = before.split('\n'), b = after.split('\n');
        ASSERT_EQ(a.size(), b.size());
        for (int i = 0; i < a.size(); ++i) {
            if (a[i] != b[i]) {
                EXPECT_EQ(b[i], "Display=" + QByteArray::number(display)) << "line " << i << ": " << a[i].constData();
            }
        }
    }
    EXPECT_EQ(fFakes.wallpapers.size(), 2);
    auto w = make();
    EXPECT_EQ(w->ThemeList->Count(), 1);
    EXPECT_TRUE(w->ThemeList->HasImages());
}

// A "-file" run shows no icon, so it makes no menu either; it still sets the icon colours
// after the change unless the desktop's own colours are kept.
TEST_F(MainWinTest, FileRunMakesNoMenuAndRecoloursIconsOnlyWhenAsked)
{
    for (bool defaults : {true, false}) {
        TMainWindow run(false);
        EXPECT_EQ(run.findChild<QMenu*>(), nullptr);
        int calls = 0;
        run.Services.SetDesktopWallpaper = [this](const QString& p) { fFakes.wallpapers << p; };
        run.Services.SetDesktopIconColors = [&calls](TColor, TColor, bool) { ++calls; };
        run.Settings->SetUseDefaultColors(defaults);
        run.ShowFileAsWallpaper(fDir.filePath("img1.bmp"));
        EXPECT_EQ(calls, defaults ? 0 : 1) << "default colours " << defaults;
    }
    EXPECT_EQ(fFakes.wallpapers.size(), 2);
}

// The icon refresh waits for the desktop to redraw only when there is an icon view to recolour.
TEST_F(MainWinTest, IconRefreshWaitsOnlyForAnIconView)
{
    auto w = make();
    w->Settings->SetUseDefaultColors(false);
    for (bool view : {true, false}) {
        w->Services.HasDesktopIconView = [view] { return view; };
        fFakes.iconColourCalls = 0;
        QElapsedTimer clock;
        clock.start();
        w->RefreshIcons();
        EXPECT_EQ(fFakes.iconColourCalls, 1);
        if (view) {
            EXPECT_GE(clock.elapsed(), 10);
        }
    }
    w->Services.HasDesktopIconView = [] {
        ADD_FAILURE() << "looked for an icon view while the default colours are kept";
        return true;
    };
    w->Settings->SetUseDefaultColors(true);
    w->RefreshIcons();
    EXPECT_EQ(fFakes.iconColourCalls, 1);
}

TEST_F(MainWinTest, PlacementCommandsForceTheLayoutWithoutStoringIt)
{
    auto w = make();
    w->ChangeWallpaper();
    const auto display = w->Settings->Display;
    w->PlaceCurrentImage(1);
    EXPECT_TRUE(w->CurrentTiled);
    w->PlaceCurrentImage(0);
    EXPECT_FALSE(w->CurrentTiled);
    EXPECT_EQ(w->Settings->Display, display);
}

TEST_F(MainWinTest, DeletingTheCurrentPaperWithTheQuestionSwitchedOffMovesOnlyTheFileToTheTrash)
{
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        reg.WriteBool("Confirm Delete Image", true); // switched off: answered Yes
    }
    auto w = make();
    w->ChangeWallpaper();
    const QString path = w->CurrentImage;
    const QByteArray bytes = testsupport::fileBytes(path);
    w->DeleteCurrentImage();
    EXPECT_FALSE(QFile::exists(path));
    // In the user's Trash, whence it can be put back.
    const QString trashed = testsupport::trashedFile(path);
    ASSERT_FALSE(trashed.isEmpty());
    EXPECT_EQ(testsupport::fileBytes(trashed), bytes);
    EXPECT_EQ(w->CurrentImage, path);
    EXPECT_EQ(fFakes.wallpapers.size(), 1);
}

// The delete question names the picture the menu named as it opened and says it goes to the
// Trash; that picture, and no other, goes there, also where the timer changed the wallpaper after
// the menu opened or while the question was up.
class DeleteNamedPicture : public MainWinTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DeleteNamedPicture, TheTrashGetsThePictureTheQuestionNames)
{
    const bool changeDuringQuestion = GetParam();
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        reg.WriteInteger("ChangeStyle", 1);
    }
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(QFile::remove(fDir.filePath(QString("img%1.bmp").arg(i))));
    const QString named = testsupport::writeSolidBmp(fDir.filePath("Plage d'été n°1.bmp"), 40, 30, qRgb(200, 0, 0));
    const QString next = testsupport::writeSolidBmp(fDir.filePath("Plage d'été n°2.bmp"), 40, 30, qRgb(0, 200, 0));
    auto w = make();
    w->ChangeWallpaper();
    ASSERT_EQ(w->CurrentImage, named);
    emit w->mnRightClick->aboutToShow();
    EXPECT_EQ(w->mnuCurrent->text(), "Plage d'été n°1.bmp");
    if (!changeDuringQuestion)
        w->tmrChangeAutoTimer();
    QStringList lines;
    ModalDriver<TMessageForm> question([&](TMessageForm* f) {
        if (changeDuringQuestion)
            w->tmrChangeAutoTimer();
        lines = f->memMessage->toPlainText().split('\n');
        QTest::mouseClick(f->btnOk, Qt::LeftButton);
    });
    w->mnuDeleteCurrent->trigger();
    ASSERT_TRUE(question.Ran());
    ASSERT_EQ(w->CurrentImage, next) << "the timer changed the wallpaper";
    ASSERT_EQ(lines.size(), 3) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], Msg::ConfirmDeleteWallpaper);
    EXPECT_EQ(lines[1].toStdString(), named.toStdString());
    EXPECT_TRUE(lines[2].contains("Trash")) << lines[2].toStdString();
    EXPECT_FALSE(QFile::exists(named));
    EXPECT_FALSE(testsupport::trashedFile(named).isEmpty());
    EXPECT_TRUE(QFile::exists(next)) << "the picture shown since went to the Trash";
    EXPECT_EQ(fFakes.errors, QStringList());
}

INSTANTIATE_TEST_SUITE_P(TimerChange, DeleteNamedPicture, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "WhileTheQuestionIsUp" : "AfterTheMenuOpened";
                         });

// A picture that fails to decode never becomes the wallpaper: the exception window's Delete asks
// about that picture by its path, and only it goes to the Trash.
TEST_F(MainWinTest, TheExceptionWindowsDeleteNamesTheDamagedPicture)
{
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        reg.WriteInteger("ChangeStyle", 1);
    }
    const QString good = fDir.filePath("img0.bmp");
    const QString damaged = fDir.filePath("img1 Zürich (raté).jpg");
    ASSERT_TRUE(QFile::remove(fDir.filePath("img1.bmp")));
    ASSERT_FALSE(testsupport::writeDamagedJpeg(damaged).isEmpty());
    auto w = make();
    w->Services.ShowException = [&w](const Exception& e, bool) { ShowExceptionWindow(e, w.get()); };
    w->ChangeWallpaper();
    ASSERT_EQ(w->CurrentImage, good);
    QStringList lines;
    ModalDriver<TMessageForm> question([&](TMessageForm* f) {
        lines = f->memMessage->toPlainText().split('\n');
        QTest::mouseClick(f->btnOk, Qt::LeftButton);
    });
    ModalDriver<TExceptionForm> window([](TExceptionForm* f) { QTest::mouseClick(f->btnDeleteFile, Qt::LeftButton); });
    guarded([&] { w->ChangeWallpaper(); });
    ASSERT_TRUE(window.Ran());
    ASSERT_TRUE(question.Ran());
    EXPECT_EQ(w->CurrentImage, good);
    ASSERT_EQ(lines.size(), 3) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], Msg::ConfirmDeleteWallpaper);
    EXPECT_EQ(lines[1].toStdString(), damaged.toStdString());
    EXPECT_TRUE(lines[2].contains("Trash")) << lines[2].toStdString();
    EXPECT_FALSE(testsupport::trashedFile(damaged).isEmpty());
    EXPECT_TRUE(QFile::exists(good));
}

TEST_F(MainWinTest, ExceptionWindowOffersDeletionOnlyForADecodingErrorWithAFile)
{
    auto w = make();
    class EJPEG : public Exception {
    public:
        using Exception::Exception;
        const char* className() const override { return "EJPEG"; }
    };
    EJPEG withFile("Not a JPEG file");
    withFile.setFileName(fDir.filePath("img1.bmp"));
    w->AppException(withFile);
    w->AppException(EJPEG("no file"));
    w->AppException(EQuorvException("plain"));
    EXPECT_EQ(fFakes.errors, QStringList({"EJPEG|1", "EJPEG|0", "EQuorvException|0"}));
    EXPECT_FALSE(w->DialogOpen);
    EXPECT_FALSE(w->InExceptionHandler);

    // An error raised while the window is up is dropped.
    w->Services.ShowException = [this, &w](const Exception& e, bool) {
        fFakes.errors << e.className();
        w->AppException(EQuorvException("nested"));
    };
    fFakes.errors.clear();
    w->AppException(EQuorvException("outer"));
    EXPECT_EQ(fFakes.errors, QStringList{"EQuorvException"});
}

TEST_F(MainWinTest, AFailedChangeClearsBusyAndKeepsGoing)
{
    auto w = make();
    QFile bad(fDir.filePath("zzz.bmp"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("BM not really");
    bad.close();
    w->ThemeList->RefreshAll();
    w->CurrentImage = bad.fileName();
    EXPECT_ANY_THROW(w->ApplyCurrentImage());
    EXPECT_FALSE(w->Busy);
    EXPECT_TRUE(fFakes.wallpapers.isEmpty());
}

TEST_F(MainWinTest, ExitSavesThemesAndOptions)
{
    {
        auto w = make();
        w->ThemeList->GetTheme(0)->Enabled = false;
        w->Settings->SetAutoChangeTime(42);
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
    EXPECT_EQ(reg.ReadInteger("AutoChangeTime"), 42);
    ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes", false));
    ASSERT_TRUE(reg.OpenSubKey("Test Theme", false));
    EXPECT_FALSE(reg.ReadBool("Enabled"));
}

TEST_F(MainWinTest, FirstRunCreatesTheDefaultThemesAndLeavesTheTimerForTheSettings)
{
    for (bool withSpace : {false, true}) {
        testsupport::clearStore();
        const QString space = ProgramFolder() + "space";
        if (withSpace) {
            ASSERT_TRUE(QDir().mkpath(space));
        }
        auto w = make();
        bool openInside = false;
        int shown = 0;
        w->Services.ShowFirstTimeWindow = [&] {
            ++shown;
            openInside = w->DialogOpen;
        };
        ASSERT_TRUE(w->NoThemes);
        w->Startup();
        if (withSpace)
            QDir(space).removeRecursively();
        EXPECT_EQ(shown, 1);
        EXPECT_TRUE(openInside);
        EXPECT_FALSE(w->DialogOpen);
        EXPECT_FALSE(w->tmrChangeAuto->isActive());
        ASSERT_EQ(w->ThemeList->Count(), withSpace ? 2 : 1);
        TThemeManager* general = w->ThemeList->GetTheme(0);
        EXPECT_EQ(general->Name, "General Theme");
        ASSERT_EQ(general->GetFolderCount(), 1);
        EXPECT_EQ(general->GetFolderName(0), QDir::cleanPath(ProgramFolder() + "samples"));
        EXPECT_FALSE(general->GetFolderInfo(0)->SearchSubFolders());
        if (withSpace) {
            TThemeManager* astro = w->ThemeList->GetTheme(1);
            EXPECT_EQ(astro->Name, "Astrophotography");
            EXPECT_TRUE(astro->GetFolderInfo(0)->SearchSubFolders());
        }
    }
}

// The first-run window tells a new user how the program is reached: through its icon where the
// desktop has a notification area, in words that hold for every kind of panel (a status-icon host
// has no double click), else by starting it again, with the current desktop's own remedy or none.
TEST_F(MainWinTest, FirstRunWindowSaysHowTheProgramIsReached)
{
    struct Case {
        bool area;
        const char* desktop; // XDG_CURRENT_DESKTOP
        QStringList says;
        QStringList never;
    };
    const QStringList reachedByIcon{"lives in the notification area", "Click its icon", "right-click it"};
    const QStringList reachedByStart{"no notification area", "start Quorvantile again", "open its settings"};
    const Case cases[] = {
        {true, "GNOME", reachedByIcon, {"double-click", "start Quorvantile again"}},
        {true, "KDE", reachedByIcon, {"double-click", "start Quorvantile again"}},
        {false, "GNOME", reachedByStart + QStringList{"extension of GNOME Shell"}, reachedByIcon + QStringList{"sway"}},
        {false, "ubuntu:GNOME", reachedByStart + QStringList{"extension of GNOME Shell"}, reachedByIcon},
        {false, "sway", reachedByStart + QStringList{"a bar with a tray"}, reachedByIcon + QStringList{"GNOME"}},
        {false, "Budgie:GNOME", reachedByStart, reachedByIcon + QStringList{"GNOME", "sway", "("}},
        {false, "XFCE", reachedByStart, reachedByIcon + QStringList{"GNOME", "sway", "("}},
    };
    const QString extension = QString(QUORV_TEST_EXTENSION_DIR) + "/libtest_extension_ok.so";
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.area ? "with a notification area in " : "without one in ") + c.desktop);
        qputenv("XDG_CURRENT_DESKTOP", c.desktop);
        testsupport::clearStore();
        auto w = makeWithTray(c.area, false);
        w->Services.ShellExtensionPath = [extension] { return extension; };
        w->Services.Notify = [](const QString&, const QString&, std::function<void(bool)>) {};
        // Only the sentence on the notification area: the others name no desktop.
        QString reached;
        ModalDriver<TFirstTimeForm> driver([&](TFirstTimeForm* form) {
            for (const QLabel* l : form->findChildren<QLabel*>())
                if (reached.isEmpty() && l->text().contains("notification area"))
                    reached = l->text();
            form->btnSettings->click();
        });
        ASSERT_TRUE(w->NoThemes);
        w->Startup();
        ASSERT_TRUE(driver.Ran()) << "no first-run window";
        EXPECT_EQ(fFakes.settingsShown, 1);
        fFakes.settingsShown = 0;
        for (const QString& s : c.says)
            EXPECT_TRUE(reached.contains(s)) << s.toStdString() << " in " << reached.toStdString();
        for (const QString& s : c.never)
            EXPECT_FALSE(reached.contains(s)) << s.toStdString() << " in " << reached.toStdString();
    }
    qputenv("XDG_CURRENT_DESKTOP", desktop);
}

// A panel that starts while the first-run window is up shows the icon: the window then says how
// the icon is used, and goes back to the way without one where the panel goes again.
TEST_F(MainWinTest, FirstRunWindowFollowsANotificationAreaThatComesOrGoes)
{
    testsupport::clearStore();
    auto w = makeWithTray(false, false);
    ASSERT_NE(fTray, nullptr);
    w->Services.ShellExtensionPath = [] { return QString(QUORV_TEST_EXTENSION_DIR) + "/libtest_extension_ok.so"; };
    w->Services.Notify = [](const QString&, const QString&, std::function<void(bool)>) {};
    QStringList said;
    ModalDriver<TFirstTimeForm> driver([&](TFirstTimeForm* form) {
        auto reached = [form] {
            for (const QLabel* l : form->findChildren<QLabel*>())
                if (l->text().contains("notification area"))
                    return l->text();
            return QString();
        };
        said << reached();
        for (const bool area : {true, false}) {
            fTray->area = area;
            emit fTray->AreaChanged();
            said << reached();
        }
        form->btnSettings->click();
    });
    w->Startup();
    ASSERT_TRUE(driver.Ran()) << "no first-run window";
    ASSERT_EQ(said.size(), 3);
    EXPECT_TRUE(said[0].contains("no notification area")) << said[0].toStdString();
    EXPECT_TRUE(said[1].contains("lives in the notification area")) << said[1].toStdString();
    EXPECT_FALSE(said[1].contains("no notification area")) << said[1].toStdString();
    EXPECT_EQ(said[2], said[0]);
}

// Installed as bin/quorvantile with its files in share/quorvantile/: the first run finds the
// default folders there, like the other program files.
TEST_F(MainWinTest, FirstRunFindsTheDefaultFoldersInTheSharedData)
{
    testsupport::clearStore();
    ASSERT_FALSE(QFileInfo::exists(ProgramFolder() + "samples"));
    ASSERT_FALSE(QFileInfo::exists(ProgramFolder() + "space"));
    const QString shared = QDir::cleanPath(ProgramFolder() + "../share/quorvantile");
    ASSERT_TRUE(QDir().mkpath(shared + "/samples"));
    ASSERT_TRUE(QDir().mkpath(shared + "/space"));
    auto w = make();
    w->Services.ShowFirstTimeWindow = [] {};
    w->Startup();
    QDir(QDir::cleanPath(ProgramFolder() + "../share")).removeRecursively();
    ASSERT_EQ(w->ThemeList->Count(), 2);
    EXPECT_EQ(w->ThemeList->GetTheme(0)->GetFolderName(0), shared + "/samples");
    EXPECT_EQ(w->ThemeList->GetTheme(1)->GetFolderName(0), shared + "/space");
}

// The platform appends an application display name to every title; none is set, so each
// window keeps exactly its own title.
TEST_F(MainWinTest, NoDisplayNameIsAddedToWindowTitles)
{
    auto w = make();
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
    EXPECT_EQ(w->windowTitle(), "Quorvantile " + VersionString());
}

TEST_F(MainWinTest, LaterRunArmsTheTimerAndComposesTheLastImageAgain)
{
    {
        auto first = make();
        first->ChangeWallpaper();
    }
    for (bool deleted : {false, true}) {
        if (deleted) {
            ASSERT_TRUE(QFile::remove(fDir.filePath("img0.bmp")));
        }
        fFakes.wallpapers.clear();
        auto w = make();
        EXPECT_FALSE(w->NoThemes);
        w->Startup();
        EXPECT_TRUE(w->tmrChangeAuto->isActive());
        EXPECT_EQ(w->tmrChangeAuto->interval(), 5 * 60 * 1000);
        EXPECT_EQ(fFakes.wallpapers.size(), deleted ? 0 : 1);
        EXPECT_EQ(w->CurrentImage, deleted ? QString() : fDir.filePath("img0.bmp"));
    }
}

// While the extension is registered (any of its menu entries is there, the XFCE file manager's
// action alone among them, or an earlier design's entry, or its record says so), every start
// registers it again, which repairs the entries and undoes the earlier design; where its record
// says the user unregistered it, the start completes that instead; a failure there is reported
// and the start goes on.
TEST_F(MainWinTest, AStartWhileRegisteredRegistersTheExtensionAgain)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    QTemporaryDir logs;
    const QString log = logs.filePath("calls.log");
    qputenv("QUORV_TEST_EXTENSION_LOG", log.toUtf8());
    const QByteArray ours = "<actions>\n<action><unique-id>quorvantile-set-wallpaper</unique-id></action>\n</actions>\n";
    struct Case {
        QString file; // empty: not registered
        QByteArray text;
        const char* library;
        QByteArray calls;
        QStringList errors;
    };
    const Case cases[] = {
        {{}, {}, "ok", "", {}},
        {config + "/Thunar/uca.xml", "<actions>\n<action><unique-id>mine</unique-id></action>\n</actions>\n", "ok", "", {}},
        {data + "/nemo/actions/quorvantile-set-wallpaper.nemo_action", "", "ok", "DllRegisterServer\n", {}},
        {data + "/nautilus/scripts/Set as wallpaper with Quorvantile", "", "ok", "DllRegisterServer\n", {}},
        {config + "/Thunar/uca.xml", ours, "ok", "DllRegisterServer\n", {}},
        {data + "/applications/quorvantile-set-wallpaper.desktop", "", "ok", "DllRegisterServer\n", {}},
        {state + "/quorvantile-extension", "[Shell Extension]\nChoice=register\n", "ok", "DllRegisterServer\n", {}},
        {state + "/quorvantile-extension", "[Shell Extension]\nChoice=unregister\n", "ok", "DllUnregisterServer\n", {}},
        {data + "/kio/servicemenus/quorvantile-set-wallpaper.desktop", "", "fails", "DllRegisterServer\n", {"Exception|0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.file + " " + c.library).toStdString());
        QFile::remove(log);
        if (!c.file.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(c.file).path()));
            QFile f(c.file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.text);
        }
        fFakes.errors.clear();
        auto w = make();
        const QString library = QString(QUORV_TEST_EXTENSION_DIR) + "/libtest_extension_" + c.library + ".so";
        w->Services.ShellExtensionPath = [library] { return library; };
        w->Startup();
        EXPECT_EQ(testsupport::fileBytes(log), c.calls);
        EXPECT_EQ(fFakes.errors, c.errors);
        EXPECT_TRUE(w->tmrChangeAuto->isActive());
        if (!c.file.isEmpty())
            QFile::remove(c.file);
    }
    qunsetenv("QUORV_TEST_EXTENSION_LOG");
}

TEST_F(MainWinTest, TextColourCommandsStoreAndApplyAtOnceUnlessDefaultColoursAreKept)
{
    auto w = make();
    w->DialogOpen = true; // applied directly, not through the icon refresh that a dialog holds back
    w->mnuBlackTextClick();
    EXPECT_EQ(w->Settings->DesktopTextColor, clBlack);
    EXPECT_EQ(fFakes.iconColourCalls, 1);
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
        EXPECT_EQ(reg.ReadInteger("DesktopTextColor"), 0);
    }
    w->mnuWhiteTextClick();
    EXPECT_EQ(w->Settings->DesktopTextColor, clWhite);
    EXPECT_EQ(fFakes.iconColourCalls, 2);
    w->Settings->SetUseDefaultColors(true);
    w->mnuBlackTextClick();
    EXPECT_EQ(w->Settings->DesktopTextColor, clWhite);
    EXPECT_EQ(fFakes.iconColourCalls, 2);
}

TEST_F(MainWinTest, AClickRestartsTheAutomaticIntervalOnlyWhenAsked)
{
    for (bool reset : {true, false}) {
        auto w = make();
        w->Settings->FBResetTimer = reset;
        // Long intervals run on second-grained timers; a precise one shows the restart in milliseconds.
        w->tmrChangeAuto->setTimerType(Qt::PreciseTimer);
        w->UpdateAutoChangeTimer();
        ASSERT_TRUE(w->tmrChangeAuto->isActive());
        const int interval = w->tmrChangeAuto->interval();
        QTest::qWait(300);
        const int before = w->tmrChangeAuto->remainingTime();
        ASSERT_LE(before, interval - 250);
        QElapsedTimer clock;
        clock.start();
        w->TrayIconClick();
        const qint64 spent = clock.elapsed(); // the change itself takes time on a loaded machine
        const int after = w->tmrChangeAuto->remainingTime();
        if (reset) {
            EXPECT_GE(after, interval - spent - 20) << "the interval starts again";
        } else {
            EXPECT_LE(after, before) << "the interval runs on";
        }
    }
}

// A folder of a theme deleted while it was not watched: clicks on the icon, in sequence and in
// random order, show the other folder's pictures cycle after cycle without an error window; the
// question about no pictures comes only once none is left, and a picture that is there but
// cannot be read still gets the error window that offers to delete it.
class TwoFolderTheme : public MainWinTest {
protected:
    // The store's one theme made of two folders, First with three pictures (named after its
    // folder's first letter) and Second with two.
    void storeTwoFolderTheme(int changeStyle, const QString& first, const QString& second, bool watch)
    {
        for (int i = 0; i < 5; ++i) {
            const QString folder = i < 3 ? first : second;
            QDir().mkpath(folder);
            testsupport::writeSolidBmp(folder + QString("/%1%2.bmp").arg(QFileInfo(folder).fileName().left(1)).arg(i < 3 ? i : i - 3),
                                       8, 8, i < 3 ? qRgb(200, 0, 0) : qRgb(0, 200, 0));
        }
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        reg.WriteInteger("ChangeStyle", changeStyle);
        ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes\\Test Theme\\Folder Names", true));
        reg.WriteString("Folder0", first);
        reg.WriteString("Folder1", second);
        ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes\\Test Theme\\Search Sub Folders", true));
        for (const char* name : {"Watch0", "Watch1"})
            reg.WriteBool(name, watch);
    }
    // A click on the icon; true when it ended in a change, the question or an error window.
    bool clickEnds()
    {
        const qsizetype before = fFakes.wallpapers.size() + fFakes.questions.size() + fFakes.errors.size();
        fTray->pressLeft();
        return QTest::qWaitFor(
            [&] { return fFakes.wallpapers.size() + fFakes.questions.size() + fFakes.errors.size() > before; }, 5000);
    }
};

class GonePicturesTable : public TwoFolderTheme, public ::testing::WithParamInterface<int> {};

TEST_P(GonePicturesTable, ClicksPassOverAFolderDeletedFromOutside)
{
    QTemporaryDir root;
    const QString gone = root.filePath("gone"), kept = root.filePath("kept");
    storeTwoFolderTheme(GetParam(), gone, kept, false);
    auto w = makeWithTray(true, false);
    ASSERT_EQ(w->ThemeList->GetTheme(0)->ImagesToShow.size(), 5);
    ASSERT_TRUE(QDir(gone).removeRecursively());
    auto click = [&] { return clickEnds(); };
    QStringList shown;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(click()) << i;
        shown << QFileInfo(w->CurrentImage).fileName();
    }
    EXPECT_EQ(fFakes.errors, QStringList());
    EXPECT_EQ(fFakes.questions, QStringList());
    EXPECT_EQ(fFakes.wallpapers.size(), 6);
    for (const QString& name : shown)
        EXPECT_TRUE(name == "k0.bmp" || name == "k1.bmp") << qPrintable(shown.join(' '));
    EXPECT_EQ(QSet<QString>(shown.begin(), shown.end()).size(), 2) << qPrintable(shown.join(' '));

    // Nothing left: the question, once per click, and no error.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(QFile::remove(kept + QString("/k%1.bmp").arg(i)));
    fFakes.answer = false;
    ASSERT_TRUE(click());
    EXPECT_EQ(fFakes.questions, QStringList{"ConfirmSettings"});
    EXPECT_EQ(fFakes.errors, QStringList());
    EXPECT_EQ(fFakes.wallpapers.size(), 6);
    EXPECT_FALSE(w->Busy);

    ASSERT_FALSE(testsupport::writeDamagedJpeg(kept + "/bad.jpg").isEmpty());
    w->ThemeList->RefreshAll();
    ASSERT_TRUE(click());
    ASSERT_EQ(fFakes.errors.size(), 1);
    EXPECT_EQ(fFakes.errors[0], "EJPEG|1");
}

INSTANTIATE_TEST_SUITE_P(ChangeStyle, GonePicturesTable, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param ? "Sequence" : "Random"; });

// A picture that cannot be shown never becomes the current one: its error window still offers
// to delete it, while the menu, "Open Current Paper" and the store keep the picture on screen,
// so that the next start shows that one again, raises nothing, and "Delete Current Paper" there
// sends the picture on screen to the Trash.
TEST_F(MainWinTest, AChangeThatFailsLeavesTheCurrentPictureAndTheNextStartShowsIt)
{
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        reg.WriteInteger("ChangeStyle", 1);
        reg.WriteBool("RefreshOnStartup", true);
        reg.WriteBool("Confirm Delete Image", true); // switched off: answered Yes
    }
    const QString good = fDir.filePath("img0.bmp"), damaged = fDir.filePath("img1.jpg");
    ASSERT_TRUE(QFile::remove(fDir.filePath("img1.bmp")));
    ASSERT_FALSE(testsupport::writeDamagedJpeg(damaged).isEmpty());
    QStringList opened;
    {
        auto w = make();
        w->Services.OpenPicture = [&](const QString& p, QString&) {
            opened << p;
            return true;
        };
        guarded([&] { w->ChangeWallpaper(); });
        ASSERT_EQ(w->CurrentImage, good);
        guarded([&] { w->ChangeWallpaper(); });
        EXPECT_EQ(fFakes.errors, QStringList{"EJPEG|1"}); // with the offer to delete it
        EXPECT_EQ(fFakes.wallpapers.size(), 1);
        EXPECT_EQ(w->CurrentImage, good);
        EXPECT_EQ(w->ThemeList->LastImageName, good);
        w->mnRightClickPopup();
        EXPECT_EQ(w->mnuCurrent->text(), "img0.bmp");
        w->OpenCurrentPaper();
        EXPECT_EQ(opened, QStringList{good});
    }
    fFakes.errors.clear();
    fFakes.wallpapers.clear();
    auto w = make();
    w->Startup();
    EXPECT_EQ(fFakes.errors, QStringList());
    ASSERT_EQ(fFakes.wallpapers.size(), 1);
    const QImage shown(fFakes.wallpapers[0]);
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.pixel(shown.width() / 2, shown.height() / 2), qRgb(0, 100, 200));
    EXPECT_EQ(w->CurrentImage, good);
    w->DeleteCurrentImage();
    EXPECT_FALSE(QFile::exists(good));
    EXPECT_TRUE(QFile::exists(damaged));
}

// In random order a picture that fails is not added to the history either: "Previous
// Wallpaper" goes back to the picture before the one on screen.
TEST_F(MainWinTest, AChangeThatFailsInRandomOrderLeavesTheHistory)
{
    auto w = make();
    w->Settings->ChangeStyle = 0;
    w->ChangeWallpaper();
    w->ChangeWallpaper();
    const QStringList before = w->History;
    ASSERT_EQ(before.size(), 2);
    for (const char* name : {"img0.bmp", "img1.bmp", "img2.bmp", "img3.bmp"})
        if (!before.contains(fDir.filePath(name))) {
            QFile bad(fDir.filePath(name));
            ASSERT_TRUE(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
            bad.write("BM but nothing after it"); // the two pictures still to show
        }
    guarded([&] { w->ChangeWallpaper(); });
    ASSERT_EQ(fFakes.errors.size(), 1);
    EXPECT_EQ(w->History, before);
    EXPECT_EQ(w->CurrentImage, before[1]);
}

// Presses the change's flush delivers while Busy is set (a menu item through a host's menu or a
// window's button) run no second change inside the first; they are dropped, as the icon's clicks
// are, and the same press made after the change acts.
struct DuringChangeCase {
    const char* name;
    // Makes the press, queued for the GUI thread as the window system or the session bus does.
    std::function<void(TMainWindow& w, TImageBrowserForm& browser)> press;
};

void PrintTo(const DuringChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class PressDuringChangeTable : public MainWinTest, public ::testing::WithParamInterface<DuringChangeCase> {};

TEST_P(PressDuringChangeTable, RunsNoChangeInsideTheChange)
{
    auto w = makeWithTray(true, true);
    w->Settings->ChangeStyle = 0; // "Previous Wallpaper" needs two pictures in the history
    w->ChangeWallpaper();
    w->ChangeWallpaper();
    w->mnRightClickPopup(); // the menu as it opens, "Previous Wallpaper" enabled
    TImageBrowserForm browser(w.get());
    browser.lstvwImages->addItem(fDir.filePath("img3.bmp"));
    browser.lstvwImages->setCurrentRow(0);
    browser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));

    int changes = 0;
    bool pressed = false;
    w->Services.SetDesktopWallpaper = [&](const QString&) {
        ++changes;
        if (!pressed) {
            pressed = true;
            GetParam().press(*w, browser);
        }
    };
    // The flush runs before the change returns: a change it ran would be counted by now.
    w->ChangeWallpaper();
    EXPECT_EQ(changes, 1) << "a second change ran inside the first";
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 1) << "the press acted after the change";
    EXPECT_FALSE(w->Busy);

    // The same press made with no change running acts, so the one above was delivered.
    pressed = true;
    GetParam().press(*w, browser);
    EXPECT_TRUE(QTest::qWaitFor([&] { return changes == 2; }, 5000));
}

namespace {
void clickButton(QAbstractButton* button)
{
    const QPoint at = button->rect().center();
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, at, button->mapToGlobal(at),
                                                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, at, button->mapToGlobal(at),
                                                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}
} // namespace

INSTANTIATE_TEST_SUITE_P(
    Presses, PressDuringChangeTable,
    ::testing::Values(
        DuringChangeCase{"ChangeWallpaperItem",
                         [](TMainWindow& w, TImageBrowserForm&) {
                             QMetaObject::invokeMethod(w.mnuChangeWallpaper, &QAction::trigger, Qt::QueuedConnection);
                         }},
        DuringChangeCase{"PreviousWallpaperItem",
                         [](TMainWindow& w, TImageBrowserForm&) {
                             QMetaObject::invokeMethod(w.mnuPrevious, &QAction::trigger, Qt::QueuedConnection);
                         }},
        DuringChangeCase{"ImageBrowsersSetWallpaper",
                         [](TMainWindow&, TImageBrowserForm& b) { clickButton(b.btnSetAsWallpaper); }}),
    [](const ::testing::TestParamInfo<DuringChangeCase>& i) { return std::string(i.param.name); });

// "-file" while the program runs (also a file manager's "Set as wallpaper"): the real executable
// tells the running instance, whose current picture, menu, history and timer then follow it as
// after a click on the icon; the next start shows it again, and "Delete Current Paper" sends
// it, not the picture before it, to the Trash.
TEST_F(MainWinTest, AFileRunWhileTheProgramRunsMakesItsPictureTheCurrentOne)
{
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        reg.WriteInteger("ChangeStyle", 0);
        reg.WriteBool("AutoChange", true);
        reg.WriteInteger("AutoChangeTime", 1);
        reg.WriteInteger("AutoChangeStyle", 0);
        reg.WriteBool("FBResetTimer", true);
        reg.WriteBool("RefreshOnStartup", true);
        reg.WriteBool("Confirm Delete Image", true); // switched off: answered Yes
    }
    QTemporaryDir elsewhere;
    const QString picked = testsupport::writeSolidBmp(elsewhere.filePath("picked by hand.bmp"), 40, 30, qRgb(250, 10, 10));
    CheckPreviousInstance();
    struct Release {
        ~Release() { FinalizeMultipleInstance(); }
    } release;
    ASSERT_TRUE(IsFirstInstance());
    QString before;
    {
        auto w = makeWithTray(true, false);
        w->tmrChangeAuto->setTimerType(Qt::PreciseTimer);
        w->Startup();
        w->ChangeWallpaper();
        before = w->CurrentImage;
        ASSERT_TRUE(w->tmrChangeAuto->isActive());
        ASSERT_TRUE(testsupport::letTimerTicksPass(100, 5));
        const int remaining = w->tmrChangeAuto->remainingTime();

        QByteArray err;
        ASSERT_EQ(testsupport::runExecutable({"-file", picked, "/t"}, {"XDG_CURRENT_DESKTOP=GNOME", "GSETTINGS_BACKEND=keyfile"},
                                             &err, 60000),
                  0)
            << err.constData();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->CurrentImage == picked; }, 10000)) << qPrintable(w->CurrentImage);
        EXPECT_TRUE(w->CurrentTiled);
        EXPECT_EQ(w->History.value(w->History.size() - 1), picked);
        EXPECT_EQ(w->History.value(w->History.size() - 2), before);
        EXPECT_GT(w->tmrChangeAuto->remainingTime(), remaining + 300) << "the interval starts again";
        w->mnRightClickPopup();
        EXPECT_EQ(w->mnuCurrent->text(), "picked by hand.bmp");
        EXPECT_FALSE(w->mnuTile->isEnabled());
        EXPECT_TRUE(w->mnuCenter->isEnabled());
        EXPECT_EQ(fFakes.wallpapers.size(), 1) << "the news ran a change";
    }
    fFakes.wallpapers.clear();
    auto w = makeWithTray(true, false);
    w->Startup();
    EXPECT_EQ(w->CurrentImage, picked);
    ASSERT_EQ(fFakes.wallpapers.size(), 1);
    const QImage shown(fFakes.wallpapers[0]);
    EXPECT_EQ(shown.pixel(shown.width() / 2, shown.height() / 2), qRgb(250, 10, 10));
    w->DeleteCurrentImage();
    EXPECT_FALSE(QFile::exists(picked));
    EXPECT_FALSE(testsupport::trashedFile(picked).isEmpty());
    EXPECT_TRUE(QFile::exists(before));
}

// News of a "-file" run that comes while a change is applied runs no change and is not lost:
// the socket waits until the change is over, and news taken during it (a window's own loop
// could deliver it) is taken once it ends, so the change does not name its own picture over it.
TEST_F(MainWinTest, AFileRunsNewsDuringAChangeIsTakenOnceTheChangeEnds)
{
    CheckPreviousInstance();
    struct Release {
        ~Release() { FinalizeMultipleInstance(); }
    } release;
    ASSERT_TRUE(IsFirstInstance());
    auto w = makeWithTray(true, true);
    w->Settings->RefreshOnStartup = false;
    w->Startup();
    const QString news = fDir.filePath("img3.bmp");
    for (const bool throughTheSocket : {true, false}) {
        w->CurrentImage.clear();
        int changes = 0;
        w->Services.SetDesktopWallpaper = [&](const QString&) {
            if (++changes > 1)
                return;
            if (throughTheSocket)
                SingleInstance(MultipleInstanceName).tellShown(news, false);
            else
                w->FileShown(news, false);
        };
        w->Settings->ChangeStyle = 1;
        w->ThemeList->CurrentThemeIndex = 0;
        w->ChangeWallpaper();
        EXPECT_EQ(changes, 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w->CurrentImage == news; }, 5000))
            << "through the socket: " << throughTheSocket << ", current: " << qPrintable(w->CurrentImage);
        EXPECT_EQ(changes, 1) << "the news ran a change";
        EXPECT_EQ(w->ThemeList->LastImageName, news);
    }
}

// The socket takes news from any process of the user: only an existing regular file of a type
// the program reads becomes the current paper (which the menu opens and deletes, and the next
// start shows); other news is dropped. Each case's news is followed, in the same connection, by
// that of a picture, so that once that one is current the case's has been taken or dropped.
TEST_F(MainWinTest, NewsOfAFileIsTakenOnlyForAPictureTheProgramReads)
{
    // As the program's start does.
    registerGifFormat();
    CheckPreviousInstance();
    struct Release {
        ~Release() { FinalizeMultipleInstance(); }
    } release;
    ASSERT_TRUE(IsFirstInstance());
    auto w = makeWithTray(true, false);
    w->Settings->RefreshOnStartup = false;
    w->Startup();
    // Random order: news taken goes into the history too.
    w->Settings->ChangeStyle = 0;
    w->Settings->HistorySize = 100;
    QTemporaryDir news;
    enum Kind { File, Folder, Fifo, Missing };
    struct Case {
        const char* name;
        Kind kind;
        bool taken;
    };
    const Case cases[] = {
        {"notes.txt", File, false},
        {"README", File, false},
        {"drawing.wmf", File, false}, // a type known only to say that it cannot be read
        {"album.jpg", Folder, false},
        {"pipe.bmp", Fifo, false},
        {"gone.gif", Missing, false},
        {"plain.bmp", File, true},
        {"PHOTO.JPG", File, true},
        {"scan.jpe", File, true},
        {"scan.jfif", File, true},
        {"anim.gif", File, true},
        {"logo.ico", File, true},
    };
    const QString server = SingleInstance(MultipleInstanceName).serverName();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = news.filePath(c.name);
        switch (c.kind) {
        case File: {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("some bytes\n") > 0);
            break;
        }
        case Folder:
            ASSERT_TRUE(QDir().mkdir(path));
            break;
        case Fifo:
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            break;
        case Missing:
            break;
        }
        const QString after = testsupport::writeSolidBmp(news.filePath(QString("after%1.bmp").arg(n++)), 8, 8, 0x336699);
        QLocalSocket socket;
        socket.connectToServer(server);
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(EncodeInstanceMessage({TInstanceMessage::Kind::Shown, path, false}) +
                     EncodeInstanceMessage({TInstanceMessage::Kind::Shown, after, false}));
        ASSERT_TRUE(socket.waitForBytesWritten(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->CurrentImage == after; }, 5000)) << qPrintable(w->CurrentImage);
        EXPECT_EQ(w->History.value(w->History.size() - 2) == path, c.taken) << qPrintable(w->History.join(' '));
        EXPECT_EQ(w->ThemeList->LastImageName, after);
    }
}

// A folder of a two-folder theme moved away and back. While it is away the clicks pass over it;
// once it is back its pictures come again: at once where it is watched (and it is watched again,
// so a picture added to it later comes too), else at the latest when the order starts over.
// The store keeps the folder throughout.
struct FolderBackCase {
    const char* label;
    int changeStyle;
    bool watched;
};
class FolderBackTable : public TwoFolderTheme, public ::testing::WithParamInterface<FolderBackCase> {};

TEST_P(FolderBackTable, AFolderMovedAwayAndBackIsChosenFromAgain)
{
    const FolderBackCase& c = GetParam();
    QTemporaryDir root;
    const QString back = root.filePath("back"), kept = root.filePath("kept"), elsewhere = root.filePath("elsewhere");
    storeTwoFolderTheme(c.changeStyle, back, kept, c.watched);
    auto w = makeWithTray(true, false);
    TThemeManager* theme = w->ThemeList->GetTheme(0);
    const auto pictures = [&] { return theme->ImagesToShow.size() + theme->ImagesShown.size(); };
    ASSERT_EQ(pictures(), 5);
    auto click = [&] {
        EXPECT_TRUE(clickEnds());
        return QFileInfo(w->CurrentImage).fileName();
    };

    ASSERT_TRUE(QDir().rename(back, elsewhere));
    if (c.watched) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return pictures() == 2; }, 5000)) << "the monitor saw it go";
    }
    QStringList shown;
    for (int i = 0; i < 4; ++i)
        shown << click();
    EXPECT_EQ(shown.filter(QRegularExpression("^k[01]\\.bmp$")).size(), 4) << qPrintable(shown.join(' '));

    ASSERT_TRUE(QDir().rename(elsewhere, back));
    if (c.watched) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return pictures() == 5; }, 5000)) << "the monitor saw it come back";
    }
    // What is left of the order now (two at most), then a whole new order.
    shown.clear();
    for (int i = 0; i < 7; ++i)
        shown << click();
    for (const char* name : {"b0.bmp", "b1.bmp", "b2.bmp"})
        EXPECT_TRUE(shown.contains(name)) << name << " not in " << qPrintable(shown.join(' '));
    EXPECT_EQ(fFakes.errors, QStringList());
    EXPECT_EQ(fFakes.questions, QStringList());

    if (c.watched) {
        testsupport::writeSolidBmp(back + "/b3.bmp", 8, 8, qRgb(200, 0, 0));
        EXPECT_TRUE(QTest::qWaitFor([&] { return pictures() == 6; }, 5000)) << "watched again";
    }
    ASSERT_EQ(theme->GetFolderCount(), 2);
    EXPECT_EQ(theme->GetFolderInfo(0)->GetWatch(), c.watched);
    w.reset();
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes\\Test Theme\\Folder Names", false));
    EXPECT_EQ(reg.ReadString("Folder0"), back);
}

INSTANTIATE_TEST_SUITE_P(All, FolderBackTable,
                         ::testing::Values(FolderBackCase{"SequenceWatched", 1, true},
                                           FolderBackCase{"SequenceUnwatched", 1, false},
                                           FolderBackCase{"RandomWatched", 0, true},
                                           FolderBackCase{"RandomUnwatched", 0, false}),
                         [](const ::testing::TestParamInfo<FolderBackCase>& i) { return std::string(i.param.label); });

// A theme's only folder, not watched, taken away: a click asks about the settings, as nothing is
// left; once the folder is back the next click shows its pictures instead of asking again.
TEST_F(MainWinTest, AClickWithNothingLeftFindsTheOnlyFolderBack)
{
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes\\Test Theme\\Search Sub Folders", true));
        reg.WriteBool("Watch0", false);
    }
    auto w = makeWithTray(true, false);
    const QString away = fDir.path() + ".away";
    ASSERT_TRUE(QDir().rename(fDir.path(), away));
    fFakes.answer = false;
    w->ChangeWallpaper();
    ASSERT_EQ(fFakes.questions, QStringList{"ConfirmSettings"});
    w->ChangeWallpaper();
    ASSERT_EQ(fFakes.questions.size(), 2) << "still away";

    ASSERT_TRUE(QDir().rename(away, fDir.path()));
    w->ChangeWallpaper();
    EXPECT_EQ(fFakes.questions.size(), 2);
    EXPECT_EQ(fFakes.errors, QStringList());
    ASSERT_EQ(fFakes.wallpapers.size(), 1);
    EXPECT_EQ(w->CurrentImage, fDir.filePath("img0.bmp"));
}
