// What the running instance does when a later start asks it to come forward.
#include "app/MultipleInstance.h"
#include "platform/SingleInstance.h"
#include <QApplication>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// The window comes forward as it was: maximised stays maximised, and one in the task bar
// comes back in its maximised state.
TEST(BringToFront, KeepsAMaximisedWindowMaximised)
{
    for (bool minimised : {false, true}) {
        QWidget w;
        w.setWindowTitle("Help");
        w.showMaximized();
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        if (minimised)
            w.setWindowState(w.windowState() | Qt::WindowMinimized);
        BringApplicationToFront();
        EXPECT_TRUE(w.isMaximized()) << "minimised first: " << minimised;
        EXPECT_FALSE(w.isMinimized());
        EXPECT_TRUE(w.isVisible());
    }
}

// A window brought forward comes out of the task bar: how these tests see that a request was answered.
struct Minimised {
    QWidget w;
    Minimised()
    {
        w.setWindowTitle("Settings");
        w.show();
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        w.setWindowState(w.windowState() | Qt::WindowMinimized);
    }
    bool broughtForward() { return QTest::qWaitFor([&] { return !w.isMinimized(); }, 10000); }
};

struct Instance {
    Instance() { CheckPreviousInstance(); }
    ~Instance()
    {
        SetLaterStartHandler(nullptr);
        FinalizeMultipleInstance();
    }
};

// A "-file" run only asks the running program to come forward; a start of the program goes to
// the program's own answer.
TEST(LaterStart, OnlyAStartOfTheProgramReachesTheHandler)
{
    Instance first;
    ASSERT_TRUE(IsFirstInstance());
    int answered = 0;
    SetLaterStartHandler([&] { ++answered; });
    Minimised window;
    SingleInstance fileRun(MultipleInstanceName);
    EXPECT_FALSE(fileRun.acquire(SingleInstance::Request::ComeForward));
    ASSERT_TRUE(window.broughtForward());
    EXPECT_EQ(answered, 0);
    SingleInstance start(MultipleInstanceName);
    EXPECT_FALSE(start.acquire(SingleInstance::Request::Start));
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered == 1; }, 10000));
}

// A start that came while the program was still starting, before it had its answer, gets it
// once the answer is there.
TEST(LaterStart, AStartBeforeTheHandlerIsAnsweredWhenItIsSet)
{
    Instance first;
    ASSERT_TRUE(IsFirstInstance());
    Minimised window;
    SingleInstance start(MultipleInstanceName);
    EXPECT_FALSE(start.acquire(SingleInstance::Request::Start));
    ASSERT_TRUE(window.broughtForward()) << "meanwhile it comes forward";
    int answered = 0;
    SetLaterStartHandler([&] { ++answered; });
    EXPECT_EQ(answered, 1);
    SetLaterStartHandler([&] { ++answered; });
    EXPECT_EQ(answered, 1) << "answered once";
}

} // namespace
