// The image browser and Help opened from the settings under a real window manager: each is the
// settings' own window, so it opens above them and stays there when the settings are clicked;
// beside the modeless browser the settings still take the clicks given to them.
#include "app/MainWin.h"
#include "app/ThemeManager.h"
#include "app/dialogs/HelpFrm.h"
#include "app/dialogs/ImageBrowserFrm.h"
#include "app/dialogs/SettingsFrm.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"
#include "support/WindowManagers.h"
#include "support/WindowStack.h"
#include <QApplication>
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
// Which window the child opens from the settings: "help", else the image browser.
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
// or "Help".
TEST(DISABLED_ImageBrowserChild, Run)
{
    testsupport::PressReporter presses;
    qApp->installNativeEventFilter(&presses);
    SettingsPresses settingsPresses;
    qApp->installEventFilter(&settingsPresses);
    testsupport::clearStore();
    const bool help = qEnvironmentVariable(kOpenVariable) == "help";
    if (help) {
        // Help where the user left it, beside the middle of the screen, so that part of the
        // settings under it shows.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        reg.WriteInteger("Help left", 20);
        reg.WriteInteger("Help top", 20);
        reg.WriteInteger("Help Width", 520);
        reg.WriteInteger("Help Height", 400);
        reg.Flush();
    }
    QTemporaryDir dir;
    for (int i = 0; i < 3; ++i)
        testsupport::writeSolidBmp(dir.filePath(QString("img%1.bmp").arg(i)), 80, 60, qRgb(60 * i, 120, 200));
    TMainWindow main(false);
    main.Settings->ShowTips = false;
    main.Services.SetDesktopWallpaper = [](const QString&) {};
    main.Services.SetDesktopIconColors = [](TColor, TColor, bool) {};
    main.Services.RefreshDesktop = [] {};
    main.ThemeList->AddTheme("Pictures", dir.path(), false, false);
    main.ThemeList->RefreshAll();
    QTimer::singleShot(0, [help] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* settings = qobject_cast<TSettingsForm*>(w)) {
                ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
                if (help)
                    settings->btnHelp->click();
                else
                    settings->btnImageBrowser->click();
            }
    });
    ShowSettingsDialog(true);
}

namespace {

// Everything wrong with the two windows now; empty when the window titled Owned is above the
// settings.
QStringList Faults(testsupport::WindowStack& stack, const char* Owned)
{
    const std::vector<testsupport::ManagedWindow> all = stack.windows();
    const auto* settings = testsupport::findWindow(all, kSettings);
    const auto* owned = testsupport::findWindow(all, Owned);
    if (!settings || !owned)
        return {"not both windows are shown"};
    QStringList faults = stack.covering(Owned);
    if (owned->transientFor != settings->id)
        faults << QString("\"%1\" is not the settings' window").arg(Owned);
    return faults;
}

// Owned: the title of the window the child opens from the settings; Open: what the child is
// told to open.
void StaysAboveUnder(const testsupport::WindowManagerCase& Manager, const char* Owned, const char* Open)
{
    testsupport::WindowManagerSession s;
    testsupport::WindowStack stack(s.x.display());
    qputenv(kOpenVariable, Open);
    testsupport::StartUnder(Manager, s, stack, "DISABLED_ImageBrowserChild.Run");
    qunsetenv(kOpenVariable);
    if (::testing::Test::HasFatalFailure())
        return;
    auto settled = [&] { return QTest::qWaitFor([&] { return Faults(stack, Owned).isEmpty(); }, 10000); };
    EXPECT_TRUE(settled()) << "as it opens: " << qPrintable(Faults(stack, Owned).join("; "))
                           << qPrintable(stack.describe());
    // Modal Help blocks the settings: the program is given the clicks on them, but they take none.
    const bool modal = QString(Owned) == kHelp;

    auto settingsPresses = [&] { return int(s.childOutput().count("settings press\n")); };
    for (const char* title : {kSettings, Owned, kSettings}) {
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
        EXPECT_TRUE(settled()) << "after a click: " << qPrintable(Faults(stack, Owned).join("; "))
                               << qPrintable(stack.describe());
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
