// The image browser opened from the settings under a real window manager: it is the settings'
// own window, so it opens above them and stays there when the settings are clicked, and the
// settings still take the clicks given to them.
#include "app/MainWin.h"
#include "app/ThemeManager.h"
#include "app/dialogs/ImageBrowserFrm.h"
#include "app/dialogs/SettingsFrm.h"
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

// The program's part: the settings shown as the program shows them, and their "Image Browser...".
TEST(DISABLED_ImageBrowserChild, Run)
{
    testsupport::PressReporter presses;
    qApp->installNativeEventFilter(&presses);
    SettingsPresses settingsPresses;
    qApp->installEventFilter(&settingsPresses);
    testsupport::clearStore();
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
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* settings = qobject_cast<TSettingsForm*>(w)) {
                ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
                settings->btnImageBrowser->click();
            }
    });
    ShowSettingsDialog(true);
}

namespace {

// Everything wrong with the two windows now; empty when the browser is above the settings.
QStringList Faults(testsupport::WindowStack& stack)
{
    const std::vector<testsupport::ManagedWindow> all = stack.windows();
    const auto* settings = testsupport::findWindow(all, kSettings);
    const auto* browser = testsupport::findWindow(all, kBrowser);
    if (!settings || !browser)
        return {"not both windows are shown"};
    QStringList faults = stack.covering(kBrowser);
    if (browser->transientFor != settings->id)
        faults << "the browser is not the settings' window";
    return faults;
}

void BrowserStaysAboveUnder(const testsupport::WindowManagerCase& Manager)
{
    testsupport::WindowManagerSession s;
    testsupport::WindowStack stack(s.x.display());
    testsupport::StartUnder(Manager, s, stack, "DISABLED_ImageBrowserChild.Run");
    if (::testing::Test::HasFatalFailure())
        return;
    auto settled = [&] { return QTest::qWaitFor([&] { return Faults(stack).isEmpty(); }, 10000); };
    EXPECT_TRUE(settled()) << "as the browser opens: " << qPrintable(Faults(stack).join("; "))
                           << qPrintable(stack.describe());

    auto settingsPresses = [&] { return int(s.childOutput().count("settings press\n")); };
    for (const char* title : {kSettings, kBrowser, kSettings}) {
        SCOPED_TRACE(title);
        const QPoint at = testsupport::Uncovered(stack, title);
        if (at.x() < 0) {
            ADD_FAILURE() << "no part of \"" << title << "\" can be clicked" << qPrintable(stack.describe());
            continue;
        }
        const int before = settingsPresses();
        ASSERT_TRUE(s.pressAt(at)) << "the click never arrived";
        if (QString(title) == kSettings) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return settingsPresses() > before; }, 10000))
                << "the settings did not take the click";
        }
        EXPECT_TRUE(settled()) << "after a click: " << qPrintable(Faults(stack).join("; "))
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
        BrowserStaysAboveUnder(m);
    }
}
