// The image browser and Help opened from the settings under a real window manager: each is the
// settings' own window, so it opens above them and stays there when the settings are clicked;
// beside the modeless browser the settings still take the clicks given to them. The error of the
// browser's "Set Wallpaper" is the browser's own window in turn.
#include "app/MainWin.h"
#include "app/ThemeManager.h"
#include "app/dialogs/ExceptionFrm.h"
#include "app/dialogs/HelpFrm.h"
#include "app/dialogs/ImageBrowserFrm.h"
#include "app/dialogs/SettingsFrm.h"
#include "platform/ExceptionGuard.h"
#include "platform/Registry.h"
#include "HeldErrors.h"
#include "support/TestSupport.h"
#include "support/WindowManagers.h"
#include "support/WindowStack.h"
#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <cstdio>

namespace {

constexpr const char* kSettings = "Quorvantile Settings";
constexpr const char* kBrowser = "Quorvantile Image Browser";
constexpr const char* kHelp = "Quorvantile Help";
constexpr const char* kException = "Quorvantile Exception";
// Which window the child opens from the settings: "help", else the image browser, and with
// "browser error" the browser's "Set Wallpaper" on a damaged picture. Help's stored placement
// can follow, as "none" or its left, top, width and height.
constexpr const char* kOpenVariable = "QUORV_TEST_OPEN";

// Says "settings press" for every press the settings' widgets are given: a press a modal window
// blocks never reaches them.
struct SettingsPresses : QObject {
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* w = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::MouseButtonPress && event->spontaneous() && w &&
            qobject_cast<TSettingsForm*>(w->window())) {
            std::printf("settings press\n");
            std::fflush(stdout);
        }
        return false;
    }
};

} // namespace

// The program's part: the settings shown as the program shows them, and their "Image Browser..."
// or "Help"; an error of the browser is said in the exception window, which stays until closed.
TEST(DISABLED_ImageBrowserChild, Run)
{
    SetUpApplication();
    testsupport::PressReporter presses;
    qApp->installNativeEventFilter(&presses);
    SettingsPresses settingsPresses;
    qApp->installEventFilter(&settingsPresses);
    testsupport::clearStore();
    const QStringList open = qEnvironmentVariable(kOpenVariable).split(' ');
    const bool help = open[0] == "help";
    if (help && open.value(1) != "none") {
        // Help where the user left it, by default beside the middle of the screen, so that part of
        // the settings under it shows.
        const QStringList stored = open.size() == 5 ? open.mid(1) : QStringList{"20", "20", "520", "400"};
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        reg.WriteInteger("Help left", stored[0].toInt());
        reg.WriteInteger("Help top", stored[1].toInt());
        reg.WriteInteger("Help Width", stored[2].toInt());
        reg.WriteInteger("Help Height", stored[3].toInt());
        reg.Flush();
    }
    const bool browserError = qEnvironmentVariable(kOpenVariable) == "browser error";
    QTemporaryDir dir;
    for (int i = 0; i < 3; ++i)
        testsupport::writeSolidBmp(dir.filePath(QString("img%1.bmp").arg(i)), 80, 60, qRgb(60 * i, 120, 200));
    const QString damaged = browserError ? testsupport::writeDamagedJpeg(dir.filePath("damaged.jpg")) : QString();
    ASSERT_EQ(damaged.isEmpty(), !browserError);
    const HeldErrors held;
    TMainWindow main(false);
    // As the interactive program says errors.
    SetExceptionHandler([&main](const Exception& e) { ShowExceptionWindow(e, &main); });
    main.Settings->ShowTips = false;
    main.Services.SetDesktopWallpaper = [](const QString&) {};
    main.Services.SetDesktopIconColors = [](TColor, TColor, bool) {};
    main.Services.RefreshDesktop = [] {};
    main.ThemeList->AddTheme("Pictures", dir.path(), false, false);
    main.ThemeList->RefreshAll();
    QTimer::singleShot(0, [help, browserError, damaged] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* settings = qobject_cast<TSettingsForm*>(w)) {
                ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
                if (help)
                    settings->btnHelp->click();
                else
                    settings->btnImageBrowser->click();
            }
        if (!browserError)
            return;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* browser = qobject_cast<TImageBrowserForm*>(w); browser && browser->isVisible()) {
                ASSERT_TRUE(QTest::qWaitForWindowExposed(browser));
                const QList<QListWidgetItem*> items =
                    browser->lstvwImages->findItems(damaged, Qt::MatchExactly);
                ASSERT_EQ(items.size(), 1);
                browser->lstvwImages->setCurrentItem(items[0]);
                browser->activateWindow();
                QTimer::singleShot(0, browser->btnSetAsWallpaper, &QPushButton::click);
            }
    });
    ShowSettingsDialog(true);
    SetExceptionHandler(nullptr);
}

namespace {

// Everything wrong with the two windows now; empty when the window titled Owned is above the
// window titled Owner, as its window.
QStringList Faults(testsupport::WindowStack& stack, const char* Owned, const char* Owner)
{
    const std::vector<testsupport::ManagedWindow> all = stack.windows();
    const auto* owner = testsupport::findWindow(all, Owner);
    const auto* owned = testsupport::findWindow(all, Owned);
    if (!owner || !owned)
        return {"not both windows are shown"};
    QStringList faults = stack.covering(Owned);
    if (owned->transientFor != owner->id)
        faults << QString("\"%1\" is not the window of \"%2\"").arg(Owned, Owner);
    return faults;
}

// Owned: the title of the window the child opens from the window titled Owner; Open: what the
// child is told to open.
void StaysAboveUnder(const testsupport::WindowManagerCase& Manager, const char* Owned, const char* Open,
                     const char* Owner = kSettings)
{
    testsupport::WindowManagerSession s;
    testsupport::WindowStack stack(s.x.display());
    qputenv(kOpenVariable, Open);
    testsupport::StartUnder(Manager, s, stack, "DISABLED_ImageBrowserChild.Run");
    qunsetenv(kOpenVariable);
    if (::testing::Test::HasFatalFailure())
        return;
    auto faults = [&] { return Faults(stack, Owned, Owner).join("; "); };
    auto settled = [&] { return QTest::qWaitFor([&] { return faults().isEmpty(); }, 10000); };
    EXPECT_TRUE(settled()) << "as it opens: " << qPrintable(faults()) << qPrintable(stack.describe());
    // A modal window (Help, an error) blocks the settings: the program is given the clicks on
    // them, but they take none.
    const bool modal = QString(Owned) != kBrowser;

    auto settingsPresses = [&] { return int(s.childOutput().count("settings press\n")); };
    for (const char* title : {Owner, Owned, Owner}) {
        SCOPED_TRACE(title);
        const QPoint at = testsupport::Uncovered(stack, title);
        if (at.x() < 0) {
            ADD_FAILURE() << "no part of \"" << title << "\" can be clicked" << qPrintable(stack.describe());
            continue;
        }
        const int before = settingsPresses();
        ASSERT_TRUE(s.pressAt(at)) << "the click never arrived";
        if (QString(title) == kSettings && !modal) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return settingsPresses() > before; }, 10000))
                << "the settings did not take the click";
        }
        EXPECT_TRUE(settled()) << "after a click: " << qPrintable(faults()) << qPrintable(stack.describe());
    }
}

} // namespace

TEST(ImageBrowserWindow, StaysAboveTheSettingsUnderAWindowManager)
{
    const testsupport::WindowManagerCase managers[] = {
        {"xfwm4", {"--sm-client-disable", "--compositor=off"}, true},
        {"openbox", {"--sm-disable"}, false},
    };
    for (const testsupport::WindowManagerCase& m : managers) {
        SCOPED_TRACE(m.name);
        StaysAboveUnder(m, kBrowser, "browser");
    }
}

// An error of the browser's "Set Wallpaper" is said over the browser, which would otherwise
// cover it (it too is the settings' window) once clicked, leaving the program blocked.
TEST(ImageBrowserWindow, ItsErrorStaysAboveItUnderAWindowManager)
{
    const testsupport::WindowManagerCase managers[] = {
        {"xfwm4", {"--sm-client-disable", "--compositor=off"}, true},
        {"openbox", {"--sm-disable"}, false},
        {"mutter", {"--x11", "--replace", "--sm-disable"}, true},
    };
    for (const testsupport::WindowManagerCase& m : managers) {
        SCOPED_TRACE(m.name);
        StaysAboveUnder(m, kException, "browser error", kBrowser);
    }
}

// Help is modal over the modal settings: the window managers that place an ordinary new window
// by their own rules (mutter, Cinnamon's muffin, xfwm4) keep it above them only as their window.
TEST(OwnedWindows, HelpStaysAboveTheSettingsUnderAWindowManager)
{
    const testsupport::WindowManagerCase managers[] = {
        {"mutter", {"--x11", "--replace", "--sm-disable"}, true},
        {"muffin", {"--replace", "--sm-disable"}, true},
        {"xfwm4", {"--sm-client-disable", "--compositor=off"}, true},
    };
    for (const testsupport::WindowManagerCase& m : managers) {
        SCOPED_TRACE(m.name);
        StaysAboveUnder(m, kHelp, "help");
    }
}

// On a screen of 800 x 600 with a panel along its bottom, Help opened from the settings lies
// whole within the free area, as wide as the screen: with nothing stored (its 800 x 554 and its
// frame are larger than that area), and where the stored placement reaches under the panel and
// past the right edge.
TEST(OwnedWindows, HelpLiesWithinTheFreeAreaOfASmallScreen)
{
    const testsupport::WindowManagerCase managers[] = {
        {"openbox", {"--sm-disable"}, false},
        {"xfwm4", {"--sm-client-disable", "--compositor=off"}, true},
    };
    for (const testsupport::WindowManagerCase& m : managers)
        for (const char* open : {"help none", "help 300 200 800 554"}) {
            SCOPED_TRACE(std::string(m.name) + ", " + open);
            testsupport::WindowManagerSession s("800x600x24");
            testsupport::WindowStack stack(s.x.display());
            ASSERT_TRUE(s.startPanel(24)) << "the panel did not show";
            qputenv(kOpenVariable, open);
            testsupport::StartUnder(m, s, stack, "DISABLED_ImageBrowserChild.Run");
            qunsetenv(kOpenVariable);
            if (::testing::Test::HasFatalFailure())
                return;
            const QRect free(0, 0, 800, 576);
            ASSERT_TRUE(QTest::qWaitFor([&] { return stack.workArea() == free; }, 20000))
                << "the window manager left the panel's edge in the work area";
            QRect frame;
            const bool within = QTest::qWaitFor(
                [&] {
                    const std::vector<testsupport::ManagedWindow> all = stack.windows();
                    const auto* help = testsupport::findWindow(all, kHelp);
                    frame = help ? help->frame : QRect();
                    return free.contains(frame) && frame.width() == free.width();
                },
                15000);
            EXPECT_TRUE(within) << "Help's frame at " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                << frame.height() << qPrintable(stack.describe());
        }
}
