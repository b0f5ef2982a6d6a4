// Gauge bars: geometry and zones, setter limits, auto-repeat driven tick by tick,
// the track press that stops under the pointer, wheel and drag, and what is painted.
#include "graphics/G32_RangeBars.h"
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Bar : TGaugeBar {
    using TCustomGaugeBar::TimerHandler;
    int changes = 0, userChanges = 0;
    Bar()
    {
        OnChange = [this](TObject*) { ++changes; };
        OnUserChange = [this](TObject*) { ++userChanges; };
    }
    void Press(int x, int y = 8) { Send(QEvent::MouseButtonPress, x, y, Qt::LeftButton); }
    void Move(int x, int y = 8) { Send(QEvent::MouseMove, x, y, Qt::LeftButton); }
    void Release(int x, int y = 8) { Send(QEvent::MouseButtonRelease, x, y, Qt::NoButton); }
    void Send(QEvent::Type type, int x, int y, Qt::MouseButtons buttons)
    {
        const QPointF p(x, y);
        QMouseEvent e(type, p, mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
        QApplication::sendEvent(this, &e);
    }
    void Wheel(int delta)
    {
        QWheelEvent e(QPointF(50, 8), QPointF(50, 8), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(this, &e);
    }
};

TRect R(int l, int t, int r, int b)
{
    return Rect(l, t, r, b);
}

}  // namespace

struct GeometryCase {
    std::string name;
    int w, h;
    TScrollBarKind kind;
    TRBBorderStyle border;
    bool arrows;
    int buttonSize;
    int expectButton, expectHandle;
    TRect expectTrack;
};

class GaugeGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(GaugeGeometry, ButtonsHandleAndTrack)
{
    const GeometryCase& c = GetParam();
    Bar bar;
    bar.resize(c.w, c.h);
    bar.SetKind(c.kind);
    bar.SetBorderStyle(c.border);
    bar.SetShowArrows(c.arrows);
    bar.SetButtonSize(c.buttonSize);
    EXPECT_EQ(bar.GetButtonSize(), c.expectButton);
    EXPECT_EQ(bar.GetHandleSize(), c.expectHandle);
    EXPECT_EQ(bar.GetTrackBoundary(), c.expectTrack);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GaugeGeometry,
    ::testing::Values(
        GeometryCase{"Plain", 100, 16, sbHorizontal, bsNone, true, 0, 16, 16, R(16, 0, 84, 16)},
        GeometryCase{"SingleBorder", 100, 16, sbHorizontal, bsSingle, true, 0, 14, 14, R(15, 1, 85, 15)},
        GeometryCase{"Vertical", 16, 100, sbVertical, bsNone, true, 0, 16, 16, R(0, 16, 16, 84)},
        GeometryCase{"NoArrows", 100, 16, sbHorizontal, bsNone, false, 0, 0, 16, R(0, 0, 100, 16)},
        GeometryCase{"ThickCapsAt32", 200, 50, sbHorizontal, bsNone, true, 0, 32, 50, R(32, 0, 168, 50)},
        GeometryCase{"GivenButtonSize", 100, 16, sbHorizontal, bsNone, true, 20, 20, 16, R(20, 0, 80, 16)},
        // Shorter than two buttons: the length is split between them, no track is left.
        GeometryCase{"ShortSplits", 20, 16, sbHorizontal, bsNone, true, 0, 10, 0, R(10, 0, 10, 16)},
        GeometryCase{"TrackSmallerThanHandle", 40, 16, sbHorizontal, bsNone, true, 0, 16, 7, R(16, 0, 24, 16)}),
    [](const auto& info) { return info.param.name; });

TEST(GaugeBar, Defaults)
{
    TGaugeBar bar;
    EXPECT_EQ(bar.width(), 100);
    EXPECT_EQ(bar.height(), 16);
    EXPECT_EQ(bar.Min(), 0);
    EXPECT_EQ(bar.Max(), 100);
    EXPECT_EQ(bar.Position(), 0);
    EXPECT_EQ(bar.SmallChange(), 1);
    EXPECT_EQ(bar.LargeChange(), 1);
    EXPECT_EQ(bar.Backgnd(), bgPattern);
    EXPECT_EQ(bar.Color(), clBtnShadow);
    EXPECT_EQ(bar.HandleColor(), clBtnShadow);
    EXPECT_TRUE(bar.Framed());
    EXPECT_TRUE(bar.ShowArrows());
}

TEST(GaugeBar, SetterLimits)
{
    Bar bar;
    bar.SetPosition(80);
    EXPECT_EQ(bar.changes, 1);
    bar.SetMax(0);  // not above Min: Min + 1, and the position follows into the range
    EXPECT_EQ(bar.Max(), 1);
    EXPECT_EQ(bar.Position(), 1);
    EXPECT_EQ(bar.changes, 2);
    bar.SetMin(5);  // not below Max: Max - 1
    EXPECT_EQ(bar.Min(), 0);
    bar.SetMax(255);
    EXPECT_EQ(bar.changes, 2);  // the range grew, the position stayed
    bar.SetPosition(300);
    EXPECT_EQ(bar.Position(), 255);
    bar.SetPosition(-3);
    EXPECT_EQ(bar.Position(), 0);
    EXPECT_EQ(bar.userChanges, 0);  // nothing here was the user's
    bar.SetLargeChange(0);
    bar.SetSmallChange(-4);
    bar.SetHandleSize(-2);
    EXPECT_EQ(bar.LargeChange(), 1);
    EXPECT_EQ(bar.SmallChange(), 1);
    EXPECT_EQ(bar.HandleSize(), 0);
    bar.SetLoading(true);
    bar.SetMin(500);  // while loading the range is taken as it comes
    EXPECT_EQ(bar.Min(), 500);
}

TEST(GaugeBar, Zones)
{
    Bar bar;  // 100 x 16, handle 16 long on a track 16..84
    struct Probe {
        int pos, x, y;
        TRBZone zone;
    };
    const std::vector<Probe> probes = {
        {0, 0, 8, zBtnPrev},     {0, 15, 8, zBtnPrev},  {0, 16, 8, zHandle},    {0, 31, 8, zHandle},
        {0, 32, 8, zTrackNext},  {0, 83, 8, zTrackNext}, {0, 84, 8, zBtnNext},  {0, 99, 8, zBtnNext},
        {100, 40, 8, zTrackPrev}, {100, 68, 8, zHandle},  {50, 41, 8, zTrackPrev}, {50, 42, 8, zHandle},
        {0, -1, 8, zNone}};
    for (const Probe& p : probes) {
        bar.SetPosition(p.pos);
        EXPECT_EQ(bar.GetZone(p.x, p.y), p.zone) << "position " << p.pos << " at " << p.x << "," << p.y;
    }
}

TEST(GaugeBar, HeldArrowRepeatsAfter600ThenEvery100AndStopsAtTheEnd)
{
    Bar bar;
    bar.SetMax(255);
    bar.SetSmallChange(30);
    bar.Press(95);  // the right arrow
    EXPECT_EQ(bar.Position(), 30);  // one step at once
    EXPECT_EQ(bar.Timer()->interval(), 600);
    EXPECT_TRUE(bar.Timer()->isActive());
    bar.TimerHandler();
    EXPECT_EQ(bar.Position(), 60);
    EXPECT_EQ(bar.Timer()->interval(), 100);
    for (int i = 0; i < 10; ++i)
        bar.TimerHandler();
    EXPECT_EQ(bar.Position(), 255);
    EXPECT_EQ(bar.Timer()->interval(), 100);
    // 30 .. 240 are eight steps, the ninth stops at 255; the held ticks after it change nothing.
    EXPECT_EQ(bar.changes, 9);
    EXPECT_EQ(bar.userChanges, 9);
    bar.Release(95);
    EXPECT_FALSE(bar.Timer()->isActive());
    EXPECT_EQ(bar.DragZone(), zNone);
}

TEST(GaugeBar, HeldArrowRunsOnTheRealTimer)
{
    Bar bar;
    bar.SetSmallChange(10);
    bar.Press(95);
    EXPECT_EQ(bar.Position(), 10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar.Position() >= 30; }, 10000));
    bar.Release(95);
    const int stopped = bar.Position();
    EXPECT_FALSE(bar.Timer()->isActive());
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.Position(), stopped);
}

TEST(GaugeBar, TrackPressStopsWhenTheHandleArrivesUnderThePointer)
{
    Bar bar;
    bar.SetLargeChange(10);
    bar.Press(50);  // the track after the handle
    EXPECT_EQ(bar.DragZone(), zTrackNext);
    EXPECT_EQ(bar.Position(), 10);
    for (int i = 0; i < 6 && bar.Timer()->isActive(); ++i)
        bar.TimerHandler();
    // At 40 the handle spans 37..53, under the press point; the next tick stops.
    EXPECT_EQ(bar.Position(), 40);
    EXPECT_FALSE(bar.Timer()->isActive());
    EXPECT_EQ(bar.DragZone(), zNone);
}

TEST(GaugeBar, WheelNotchStepsWithoutUserChange)
{
    Bar bar;
    bar.SetMax(255);
    bar.SetSmallChange(30);
    bar.Wheel(120);
    EXPECT_EQ(bar.Position(), 30);
    bar.Wheel(-120);
    EXPECT_EQ(bar.Position(), 0);
    bar.Wheel(60);  // half a notch waits for the other half
    EXPECT_EQ(bar.Position(), 0);
    bar.Wheel(60);
    EXPECT_EQ(bar.Position(), 30);
    EXPECT_EQ(bar.changes, 3);
    EXPECT_EQ(bar.userChanges, 0);
}

TEST(GaugeBar, DragFollowsTheFormula)
{
    Bar bar;
    bar.Press(20);  // on the handle at 16..32
    EXPECT_EQ(bar.DragZone(), zHandle);
    EXPECT_FALSE(bar.Timer()->isActive());
    bar.Move(46);  // 26 of the 52 free pixels: half the range
    EXPECT_EQ(bar.Position(), 50);
    bar.Move(33);  // Round(100 x 13 / 52) = 25
    EXPECT_EQ(bar.Position(), 25);
    bar.Move(500);
    EXPECT_EQ(bar.Position(), 100);
    EXPECT_EQ(bar.userChanges, bar.changes);
    EXPECT_EQ(bar.changes, 3);
    bar.Release(500);
    bar.Move(20);  // no button held: nothing moves
    EXPECT_EQ(bar.Position(), 100);
}

TEST(GaugeBar, ZeroRangeAndNoTrackPaintTheHandleAtTheStart)
{
    Bar bar;
    bar.SetLoading(true);  // a stream may hold Min = Max
    bar.SetMax(0);
    EXPECT_EQ(bar.Max(), bar.Min());
    EXPECT_EQ(bar.GetHandleRect().Left, 16);
    EXPECT_EQ(bar.grab().toImage().width(), 100);
    bar.Press(20);
    bar.Move(60);
    EXPECT_EQ(bar.Position(), 0);

    Bar shortBar;
    shortBar.resize(32, 16);  // two buttons and no track
    shortBar.SetPosition(50);
    EXPECT_EQ(shortBar.GetHandleSize(), 0);
    EXPECT_TRUE(IsRectEmpty(shortBar.GetHandleRect()));
    EXPECT_EQ(shortBar.grab().toImage().width(), 32);
}

TEST(GaugeBar, PaintsTrackHandleAndDisabledFace)
{
    Bar bar;
    bar.SetBackgnd(bgSolid);
    bar.SetColor(0x00336699);
    bar.SetHandleColor(0x00CC8844);
    bar.SetShowHandleGrip(false);
    bar.SetPosition(0);
    QImage shot = bar.grab().toImage();
    // Track interior (inside its frame and 3-D edge) in the solid colour; the handle filled in its colour.
    EXPECT_EQ(shot.pixelColor(60, 8), ColorToQColor(0x00336699));
    EXPECT_EQ(shot.pixelColor(24, 8), ColorToQColor(0x00CC8844));
    // Frame of the whole bar in the window-frame colour.
    EXPECT_EQ(shot.pixelColor(50, 0), ColorToQColor(clWindowFrame));
    bar.setEnabled(false);
    shot = bar.grab().toImage();
    EXPECT_EQ(shot.pixelColor(60, 8), ColorToQColor(clBtnFace));
    EXPECT_EQ(shot.pixelColor(24, 8), ColorToQColor(clBtnFace));  // no handle when disabled
}

TEST(GaugeBar, PatternIsACheckerboardOfColourAndFace)
{
    Bar bar;
    bar.SetColor(0x000000FF);
    const QImage& p = bar.Pattern();
    ASSERT_EQ(p.size(), QSize(8, 8));
    EXPECT_EQ(p.pixelColor(0, 0), ColorToQColor(0x000000FF));
    EXPECT_EQ(p.pixelColor(1, 1), ColorToQColor(0x000000FF));
    EXPECT_EQ(p.pixelColor(1, 0), ColorToQColor(clBtnFace));
    bar.SetBackgnd(bgMix);
    EXPECT_EQ(bar.Pattern().pixelColor(1, 0), ColorToQColor(MixColors(clBtnFace, 0x000000FF, 127)));
}

TEST(GaugeBar, ColourArithmetic)
{
    EXPECT_EQ(ShiftColor(0x00F01005, 32), 0x00FF3025u);
    EXPECT_EQ(ShiftColor(0x00F01005, -32), 0x00D00000u);
    EXPECT_EQ(MixColors(0x00FFFFFF, 0x00000000, 127), 0x007F7F7Fu);
    EXPECT_EQ(MixColors(0x000000FF, 0x00FF0000, 300), 0x000000FFu);  // weight clamped to 255
    EXPECT_EQ(MixColors(0x000000FF, 0x00FF0000, -1), 0x00FF0000u);
}

TEST(GaugeBar, Frame3DCornersAndInset)
{
    QImage img(6, 5, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    TRect r = Rect(0, 0, 6, 5);
    DrawFrame3D(p, r, 0x000000FF, 1, 0x00FF0000);
    p.end();
    EXPECT_EQ(r, Rect(1, 1, 5, 4));
    const QColor red(255, 0, 0), blue(0, 0, 255);
    EXPECT_EQ(img.pixelColor(0, 0), red);
    EXPECT_EQ(img.pixelColor(4, 0), red);
    EXPECT_EQ(img.pixelColor(5, 0), blue);  // top-right corner takes the bottom colour
    EXPECT_EQ(img.pixelColor(0, 4), blue);  // and so does bottom-left
    EXPECT_EQ(img.pixelColor(0, 3), red);
    EXPECT_EQ(img.pixelColor(2, 2), QColor(Qt::white));
}
