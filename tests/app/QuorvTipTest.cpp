#include "app/QuorvTip.h"
#include <QApplication>
#include <QFontMetrics>
#include <QPixmap>
#include <gtest/gtest.h>

namespace {

struct EdgeCase {
    QRect screen, available;
    int edge;
    QRect taskbar;
};

class TaskbarEdge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(TaskbarEdge, FromScreenAndAvailableGeometry)
{
    const EdgeCase& c = GetParam();
    const QRect untouched(1, 2, 3, 4);
    QRect r = untouched;
    EXPECT_EQ(TaskbarEdgeFromGeometry(c.screen, c.available, r), c.edge);
    EXPECT_EQ(r, c.edge == TaskbarNone ? untouched : c.taskbar);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, TaskbarEdge,
    ::testing::Values(
        EdgeCase{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, TaskbarBottom, {0, 1040, 1920, 40}},
        EdgeCase{{0, 0, 1920, 1080}, {0, 32, 1920, 1048}, TaskbarTop, {0, 0, 1920, 32}},
        EdgeCase{{0, 0, 1920, 1080}, {48, 0, 1872, 1080}, TaskbarLeft, {0, 0, 48, 1080}},
        EdgeCase{{0, 0, 1920, 1080}, {0, 0, 1872, 1080}, TaskbarRight, {1872, 0, 48, 1080}},
        // Panels at top and bottom: the thicker one holds the tray.
        EdgeCase{{0, 0, 1920, 1080}, {0, 27, 1920, 1013}, TaskbarBottom, {0, 1040, 1920, 40}},
        EdgeCase{{0, 0, 1920, 1080}, {0, 44, 1920, 1012}, TaskbarTop, {0, 0, 1920, 44}},
        // A second screen to the right of the first.
        EdgeCase{{1920, 0, 1280, 1024}, {1920, 0, 1280, 984}, TaskbarBottom, {1920, 984, 1280, 40}},
        EdgeCase{{0, 0, 1024, 768}, {0, 0, 1024, 768}, TaskbarNone, {}},
        EdgeCase{{0, 0, 1024, 768}, {}, TaskbarNone, {}}));

struct PositionCase {
    int edge;
    QRect taskbar;
    QPoint expected;
};

class TipPlace : public ::testing::TestWithParam<PositionCase> {};

TEST_P(TipPlace, BesideTheTaskbar)
{
    const PositionCase& c = GetParam();
    const auto p = TipPosition(c.edge, c.taskbar, QSize(150, 24));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(*p, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Edges, TipPlace,
                         ::testing::Values(PositionCase{TaskbarBottom, {0, 1040, 1920, 40}, {1762, 1016}},
                                           PositionCase{TaskbarTop, {0, 0, 1920, 32}, {1762, 32}},
                                           PositionCase{TaskbarLeft, {0, 0, 48, 1080}, {49, 1048}},
                                           PositionCase{TaskbarRight, {1872, 0, 48, 1080}, {1722, 1048}},
                                           PositionCase{TaskbarBottom, {1920, 984, 1280, 40}, {3042, 960}}));

TEST(TipPlace, NoPositionForAnUnknownEdge)
{
    for (int edge : {-1, 4, 100})
        EXPECT_FALSE(TipPosition(edge, QRect(0, 1040, 1920, 40), QSize(150, 24)).has_value()) << edge;
    EXPECT_EQ(CreateTipPanel("Changing Wallpaper", QIcon(), QApplication::font(), -1, QRect()), nullptr);
}

QIcon TestIcon()
{
    QPixmap pm(32, 32);
    pm.fill(Qt::red);
    return QIcon(pm);
}

TEST(TipPanel, SitsOnTheBottomTaskbarWithTextAndIcon)
{
    const QRect taskbar(0, 728, 1024, 40);
    const QFont font = QApplication::font();
    auto panel = CreateTipPanel("Changing Wallpaper", TestIcon(), font, TaskbarBottom, taskbar);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->isWindow());
    EXPECT_EQ(panel->parentWidget(), nullptr);
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(panel->text(), "Changing Wallpaper  ");
    EXPECT_EQ(panel->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);

    const QFontMetrics fm(font);
    const QRect g = panel->geometry();
    EXPECT_EQ(g.width(), fm.horizontalAdvance("Changing Wallpaper  ") + 16 + 8);
    EXPECT_EQ(g.height(), fm.height() + 8);
    // The right edge 8 pixels left of the taskbar's, the bottom touching its top.
    EXPECT_EQ(g.x() + g.width(), 1024 - 8);
    EXPECT_EQ(g.y() + g.height(), 728);

    ASSERT_NE(panel->Image, nullptr);
    EXPECT_EQ(panel->Image->parentWidget(), panel.get());
    EXPECT_EQ(panel->Image->geometry(), QRect(4, g.height() / 2 - 8, 16, 16));
    EXPECT_FALSE(panel->Image->pixmap().isNull());
    EXPECT_EQ(panel->Image->pixmap().toImage().pixelColor(8, 8), QColor(Qt::red));
}

TEST(TipPanel, ShowTipsOffLeavesEverythingAlone)
{
    std::unique_ptr<TTipPanel> panel =
        CreateTipPanel("old", TestIcon(), QApplication::font(), TaskbarTop, QRect(0, 0, 800, 30));
    TTipPanel* old = panel.get();
    ShowTipPanel(panel, false, "Changing Wallpaper", TestIcon(), QApplication::font());
    EXPECT_EQ(panel.get(), old); // not even hidden
    EXPECT_TRUE(old->isVisible());
    HideTipPanel(panel);
    EXPECT_EQ(panel, nullptr);
    HideTipPanel(panel); // twice is harmless
}

TEST(TipPanel, NoTaskbarMeansNoTipAndTheOldOneGoes)
{
    QRect r;
    ASSERT_EQ(GetTaskbarEdge(r), TaskbarNone) << "the headless screen has no taskbar";
    std::unique_ptr<TTipPanel> panel =
        CreateTipPanel("old", TestIcon(), QApplication::font(), TaskbarTop, QRect(0, 0, 800, 30));
    ShowTipPanel(panel, true, "Changing Wallpaper", TestIcon(), QApplication::font());
    EXPECT_EQ(panel, nullptr);
}

} // namespace
