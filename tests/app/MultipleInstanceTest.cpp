// What the running instance does when a second start asks it to come forward.
#include "app/MultipleInstance.h"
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

} // namespace
