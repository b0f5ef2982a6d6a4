// The image control: placement, back buffer, change handling, PaintTo for the
// off-screen composition, mouse routing through the widget.
#include "graphics/G32_Image.h"
#include "graphics/G32_LowLevel.h"
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Colours in 32-bit ARGB form with alpha in the high byte, so widget grabs read them back as
// QColor(0x20, 0x40, 0x60) for the bitmap and QColor(0xE0, 0xA0, 0x10) for BoxLayer.
constexpr TColor32 kBitmapColor = 0xFF204060;
constexpr TColor32 kLayerColor = 0xFFE0A010;
// The low byte holds red, so in a TBitmap32 the PaintTo checks compare this colour against
// 0xFFFF0000, and widget grabs compare it against QColor(255, 0, 0).
constexpr TColor kControlColor = 0x0000FF; // red as a stored colour

// Fills its rectangle in control coordinates.
class BoxLayer : public TPositionedLayer {
public:
    using TPositionedLayer::TPositionedLayer;
    // Public so a case can tell its layers apart by colour, as the PaintTo case does with a green
    // box and a white box.
    TColor32 color = kLayerColor;

protected:
    void Paint(TBitmap32* buffer) override
    {
        // For scaled layers GetAdjustedLocation already carries the image's transform. A box at
        // (10, 10, 20, 20) over a bitmap centred at (150, 125) is filled at (160, 135, 170, 145);
        // unscaled layers keep control coordinates.
        const TRect r = MakeRectFromFloat(GetAdjustedLocation(), 0);
        buffer->FillRectS(r, color);
    }
};

// Half-transparent white blended over what lies below, as a calendar's cells are.
class BlendedBoxLayer : public TPositionedLayer {
public:
    using TPositionedLayer::TPositionedLayer;

protected:
    // 0x80FFFFFF is white at about half alpha, and FillRectTS blends it over the buffer. A red
    // channel of 0x20 below comes out near (0x20 + 0xFF) / 2.
    void Paint(TBitmap32* buffer) override { buffer->FillRectTS(MakeRectFromFloat(GetAdjustedLocation(), 0), 0x80FFFFFF); }
};

// The resize and the clear both go through the bitmap, so each reaches the image's change
// handling. The colour argument lets a case use a transparent or marked bitmap.
void SizeBitmap(TCustomImage32& image, int w, int h, TColor32 color = kBitmapColor)
{
    image.Bitmap()->SetSize(w, h);
    image.Bitmap()->Clear(color);
}

// ---------------------------------------------------------------- placement

struct PlacementCase {
    // Used as the instantiated case's name suffix.
    std::string name;
    int controlW, controlH, bitmapW, bitmapH;
    TScaleMode mode;
    TBitmapAlign align;
    float scale;
    float offsetX, offsetY;
    // Expected cached bitmap rectangle in control coordinates, open on the right and bottom.
    TRect rect;
    // Expected transform scale in 16.16 fixed point, where 65536 is 1.0. It is the placed
    // rectangle's size over the bitmap's size, not the nominal scale.
    std::int32_t scaleX, scaleY;
};

class ImagePlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(ImagePlacement, RectAndTransform)
{
    const PlacementCase& c = GetParam();
    TImage32 image;
    image.SetBounds(0, 0, c.controlW, c.controlH);
    SizeBitmap(image, c.bitmapW, c.bitmapH);
    image.SetScaleMode(c.mode);
    image.SetBitmapAlign(c.align);
    image.SetScale(c.scale);
    image.SetBitmapOffset(c.offsetX, c.offsetY);
    // The cached rectangle and transform are read only after UpdateCache recomputes them from
    // every setting above.
    image.UpdateCache();
    EXPECT_EQ(image.CachedBitmapRect(), c.rect);
    const TCoordXForm& x = image.CachedXForm();
    EXPECT_EQ(x.ScaleX, c.scaleX);
    EXPECT_EQ(x.ScaleY, c.scaleY);
    // The transform's shift is the placed rectangle's top-left corner. For example, a 100 x 50
    // bitmap centred in 400 x 300 gives (150, 125).
    EXPECT_EQ(x.ShiftX, c.rect.Left);
    EXPECT_EQ(x.ShiftY, c.rect.Top);
    // Guards the division: the reverse scale is checked only when both the bitmap and its
    // rectangle have width. For ResizeWide it is 100 * 65536 / 400 = 16384.
    if (c.bitmapW > 0 && c.rect.Right > c.rect.Left) {
        EXPECT_EQ(x.RevScaleX, MulDivRound(c.bitmapW, 65536, c.rect.Right - c.rect.Left));
    }
}

// NormalCenter gives (400 - 100) / 2 = 150; with 401 x 301 the odd pixel is dropped, so the top is
// 125, not 126. Resize takes the smaller ratio, min(400 / 100, 300 / 50) = 4, for 400 x 200. Scale
// 0.5 on 5 x 3 gives 2.5 and 1.5, both rounding to 2, so the transform is 2 / 5 and 2 / 3 of
// 65536: 26214 and 43691. Stretch scales each axis separately, by 4 and 6. CustomOffset rounds
// 10.5 to 10 and 3.5 to 4.
INSTANTIATE_TEST_SUITE_P(
    Table, ImagePlacement,
    ::testing::Values(
        PlacementCase{"NormalCenter", 400, 300, 100, 50, smNormal, baCenter, 1, 0, 0, {150, 125, 250, 175}, 65536, 65536},
        PlacementCase{"CenterOddWidth", 401, 301, 100, 50, smNormal, baCenter, 1, 0, 0, {150, 125, 250, 175}, 65536, 65536},
        PlacementCase{"ResizeWide", 400, 300, 100, 50, smResize, baTopLeft, 1, 0, 0, {0, 0, 400, 200}, 262144, 262144},
        PlacementCase{"ResizeTallCentred", 100, 400, 100, 50, smResize, baCenter, 1, 0, 0, {0, 175, 100, 225}, 65536, 65536},
        PlacementCase{"ResizeSquare", 300, 300, 100, 50, smResize, baCenter, 1, 0, 0, {0, 75, 300, 225}, 196608, 196608},
        PlacementCase{"ScaleOneAndHalf", 400, 300, 100, 50, smScale, baTopLeft, 1.5f, 0, 0, {0, 0, 150, 75}, 98304, 98304},
        PlacementCase{"ScaleRoundsHalfToEven", 400, 300, 5, 3, smScale, baTopLeft, 0.5f, 0, 0, {0, 0, 2, 2}, 26214, 43691},
        PlacementCase{"Stretch", 400, 300, 100, 50, smStretch, baTopLeft, 1, 0, 0, {0, 0, 400, 300}, 262144, 393216},
        PlacementCase{"CustomOffset", 400, 300, 100, 50, smNormal, baCustom, 1, 10.5f, 3.5f, {10, 4, 110, 54}, 65536, 65536},
        PlacementCase{"TileAtOrigin", 400, 300, 100, 50, smNormal, baTile, 1, 0, 0, {0, 0, 100, 50}, 65536, 65536},
        PlacementCase{"EmptyBitmap", 400, 300, 0, 0, smResize, baCenter, 1, 0, 0, {0, 0, 0, 0}, 65536, 65536}),
    [](const auto& info) { return info.param.name; });

// Scale has a floor of 0.001, and zero or negative values are clamped to it. After the first
// SetScale(0), the later calls store the same value and notify nothing.
TEST(Image, ScaleKeepsAFloorAndIgnoresRepeats)
{
    TImage32 image;
    int changes = 0;
    image.OnChange = [&](TObject*) { ++changes; };
    image.SetScale(0);
    EXPECT_FLOAT_EQ(image.Scale(), 0.001f);
    EXPECT_EQ(changes, 1);
    image.SetScale(0);
    image.SetScale(-4);
    EXPECT_EQ(changes, 1);
    // SetScaleMode with smNormal leaves the count at one, while SetBitmapAlign below notifies even
    // for an equal value.
    image.SetScaleMode(smNormal);
    EXPECT_EQ(changes, 1);
    image.SetBitmapAlign(baTopLeft); // notifies even when equal
    EXPECT_EQ(changes, 2);
}

// Changes to the bitmap and to the layer collection are forwarded to the image's OnChange.
// BeginUpdate and EndUpdate hold them back without replaying them afterwards.
TEST(Image, ChangesFromMembersReachOnChange)
{
    TImage32 image;
    int changes = 0;
    image.OnChange = [&](TObject*) { ++changes; };
    SizeBitmap(image, 10, 10);
    const int afterSize = changes;
    EXPECT_GE(afterSize, 1);
    auto* layer = image.Layers()->Add<TPositionedLayer>();
    EXPECT_GT(changes, afterSize);
    const int afterAdd = changes;
    image.BeginUpdate();
    layer->SetLocation(FloatRect(1, 1, 2, 2));
    image.Bitmap()->Clear(0);
    image.EndUpdate();
    EXPECT_EQ(changes, afterAdd); // held back, and EndUpdate does not catch up
    // After EndUpdate the next layer change notifies exactly once, so nothing is still held back.
    layer->SetLocation(FloatRect(3, 3, 4, 4));
    EXPECT_EQ(changes, afterAdd + 1);
}

// ---------------------------------------------------------------- back buffer

struct BufferCase {
    std::string name;
    // Extra pixels added to a dimension when the buffer has to grow; -1 makes the buffer match the
    // control exactly.
    int oversize;
    std::vector<int> widths;        // control width before each paint
    std::vector<int> bufferWidths;  // buffer width after it
};

class BufferSlack : public ::testing::TestWithParam<BufferCase> {};

// With oversize 40, the default 192 x 192 control first gets a 232 x 232 buffer. A width up to the
// buffer's fits without reallocating; past it the buffer grows to width + 40, so 240 gives 280.
// Shrinking reallocates only below buffer - 40, and then to the exact width: 240 keeps 280, but
// 239 gives 239.
TEST_P(BufferSlack, ReallocatesOnlyOutsideTheSlack)
{
    const BufferCase& c = GetParam();
    TImage32 image;
    image.SetBufferOversize(c.oversize);
    EXPECT_EQ(image.width(), 192);
    EXPECT_EQ(image.height(), 192);
    for (std::size_t i = 0; i < c.widths.size(); ++i) {
        image.SetWidth(c.widths[i]);
        // grab forces a paint, which is when the buffer is checked against the control size.
        image.grab();
        EXPECT_EQ(image.Buffer()->Width(), c.bufferWidths[i]) << "step " << i;
        // Only the width changes, so the height stays at its first allocation.
        EXPECT_EQ(image.Buffer()->Height(), c.oversize < 0 ? 192 : 232);
        EXPECT_TRUE(image.BufferValid());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BufferSlack,
    ::testing::Values(BufferCase{"GrowThenShrinkPast", 40, {192, 230, 240, 150}, {232, 232, 280, 150}},
                      BufferCase{"ShrinkWithinSlack", 40, {192, 240, 245}, {232, 280, 280}},
                      BufferCase{"ShrinkPastSlackByOne", 40, {240, 239}, {280, 239}},
                      BufferCase{"Exact", -1, {192, 230, 150}, {192, 230, 150}}),
    [](const auto& info) { return info.param.name; });

// Resizing a hidden control still runs its own sizing: OnResize fires and the buffer is marked
// invalid. The buffer itself is resized only at the next paint.
TEST(Image, HiddenResizeInvalidatesThroughOwnSizing)
{
    TImage32 image;
    SizeBitmap(image, 10, 10);
    image.grab();
    ASSERT_TRUE(image.BufferValid());
    int resizes = 0;
    image.OnResize = [&](TObject*) { ++resizes; };
    image.SetBounds(0, 0, 300, 200);
    EXPECT_FALSE(image.isVisible());
    EXPECT_EQ(resizes, 1);
    EXPECT_FALSE(image.BufferValid());
    EXPECT_EQ(image.Buffer()->Width(), 232) << "a hidden control holds no new buffer until it paints";
    image.SetBounds(0, 0, 300, 200); // same size: nothing to redo
    EXPECT_EQ(resizes, 1);
    image.grab();
    // The default slack turned 192 into 232 earlier, so 300 grows to 340. The height of 200 is not
    // below 232 - 40 = 192, so the buffer keeps its height.
    EXPECT_EQ(image.Buffer()->Width(), 340);
    EXPECT_EQ(image.Buffer()->Height(), 232); // shrinking within the slack keeps the height
}

// On-screen painting: the background around a centred bitmap, a layer over it, and a
// rebuild after the bitmap changes.
TEST(Image, PaintsBufferToWidget)
{
    TImage32 image;
    image.SetBounds(0, 0, 400, 300);
    image.SetColor(kControlColor);
    SizeBitmap(image, 100, 50);
    image.SetBitmapAlign(baCenter);
    auto* layer = image.Layers()->Add<BoxLayer>();
    layer->SetScaled(true);
    layer->SetLocation(FloatRect(10, 10, 20, 20));
    QImage shot = image.grab().toImage();
    // The centred bitmap spans (150, 125) to (250, 175). The pixels left of it, above it and at
    // column 250 show the control colour, so its right edge is exclusive.
    EXPECT_EQ(shot.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(149, 150), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(250, 150), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(200, 124), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(150, 125), QColor(0x20, 0x40, 0x60));
    EXPECT_EQ(shot.pixelColor(249, 174), QColor(0x20, 0x40, 0x60));
    // The scaled layer at (10, 10, 20, 20) is shifted by the bitmap's origin to (160, 135, 170,
    // 145). Column 170 already shows the bitmap.
    EXPECT_EQ(shot.pixelColor(160, 135), QColor(0xE0, 0xA0, 0x10));
    EXPECT_EQ(shot.pixelColor(169, 144), QColor(0xE0, 0xA0, 0x10));
    EXPECT_EQ(shot.pixelColor(170, 144), QColor(0x20, 0x40, 0x60));
    // Clearing the bitmap invalidates the buffer. The next grab rebuilds it in the new colour and
    // paints the layer over it again.
    image.Bitmap()->Clear(0xFF0000FF);
    EXPECT_FALSE(image.BufferValid());
    shot = image.grab().toImage();
    EXPECT_EQ(shot.pixelColor(150, 125), QColor(0, 0, 0xFF));
    EXPECT_EQ(shot.pixelColor(160, 135), QColor(0xE0, 0xA0, 0x10));
}

TEST(Image, BlendedBitmapGetsWholeBackground)
{
    TImage32 image;
    image.SetBounds(0, 0, 40, 30);
    image.SetColor(kControlColor);
    SizeBitmap(image, 20, 10, 0x00000000); // fully transparent
    // In blend mode the bitmap's transparency shows what lies below. The control colour must
    // therefore fill the area under the bitmap as well as around it; (5, 5) lies inside the 20 x
    // 10 bitmap.
    image.Bitmap()->SetDrawMode(dmBlend);
    const QImage shot = image.grab().toImage();
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(30, 20), QColor(255, 0, 0));
}

// A window system that composites shows a window's alpha: a layer blended over the picture
// leaves the buffer's alpha below 255, yet the control's pixels in its window are opaque.
TEST(Image, TranslucentLayersShowOpaque)
{
    QWidget window;
    window.resize(60, 40);
    // The control is a child, so rendering the window reaches it the same way as painting on
    // screen.
    TImage32 image(&window);
    image.SetBounds(0, 0, 60, 40);
    SizeBitmap(image, 60, 40);
    auto* layer = image.Layers()->Add<BlendedBoxLayer>();
    layer->SetLocation(FloatRect(10, 10, 30, 30));
    // What the window's backing store gets: nothing of the window's own background shows under
    // an opaque control, so the store's transparency stays wherever the control is not opaque.
    QImage shown(window.size(), QImage::Format_ARGB32_Premultiplied);
    // Starting from transparent means any pixel the control leaves less than opaque keeps an alpha
    // below 255.
    shown.fill(Qt::transparent);
    window.render(&shown);
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            ASSERT_EQ(qAlpha(shown.pixel(x, y)), 255) << x << "," << y;
    // Still the layer blended over the picture, half way to white.
    const QColor blended = shown.pixelColor(20, 20);
    // The tolerance of 2 allows for rounding in the blend and in the premultiplied store.
    EXPECT_NEAR(blended.red(), (0x20 + 0xFF) / 2, 2);
    EXPECT_NEAR(blended.blue(), (0x60 + 0xFF) / 2, 2);
    // (5, 5) is outside the layer at (10, 10, 30, 30), so the bitmap shows there unchanged.
    EXPECT_EQ(shown.pixelColor(5, 5), QColor(0x20, 0x40, 0x60));
}

// Draws on the widget's canvas after the buffer is shown.
class OverlayLayer : public TCustomLayer {
public:
    // With loGDIOverlay the layer paints through PaintGDI on the widget's painter after the buffer
    // is drawn, not into the buffer.
    explicit OverlayLayer(TLayerCollection* c) : TCustomLayer(c) { InitLayerOptions(loGDIOverlay); }
    // Counts PaintGDI calls, so a case can tell whether an overlay repaint happened.
    int paints = 0;
    void PaintGDI(QPainter& canvas) override
    {
        ++paints;
        canvas.fillRect(QRect(0, 0, 5, 5), QColor(0, 255, 0));
    }
};

TEST(Image, OverlayRepaintsWithoutRebuildingBuffer)
{
    TImage32 image;
    image.SetBounds(0, 0, 40, 30);
    SizeBitmap(image, 40, 30);
    auto* overlay = image.Layers()->Add<OverlayLayer>();
    int overlays = 0, changes = 0;
    image.OnGDIOverlay = [&](TObject*) { ++overlays; };
    // One grab paints the overlay once and raises OnGDIOverlay once. The green square covers (0,
    // 0) to (5, 5) over the bitmap, so (6, 6) shows the bitmap.
    const QImage shot = image.grab().toImage();
    EXPECT_EQ(shot.pixelColor(2, 2), QColor(0, 255, 0));
    EXPECT_EQ(shot.pixelColor(6, 6), QColor(0x20, 0x40, 0x60));
    EXPECT_EQ(overlay->paints, 1);
    EXPECT_EQ(overlays, 1);
    // OnChange is attached after the grab, so only the overlay's own change would be counted.
    image.OnChange = [&](TObject*) { ++changes; };
    overlay->Changed(); // invisible overlay: repaint from the buffer only
    EXPECT_TRUE(image.BufferValid());
    EXPECT_EQ(changes, 0);
}

TEST(Image, AutoSizeFollowsBitmap)
{
    TImage32 image;
    // AutoSize sizes the control to the bitmap as the scale mode places it: 101 x 40 at 1.5 gives
    // 152 x 60. OnBitmapResize fires once for the one SetSize.
    image.SetAutoSize(true);
    image.SetScaleMode(smScale);
    image.SetScale(1.5f);
    int resizes = 0;
    image.OnBitmapResize = [&](TObject*) { ++resizes; };
    image.Bitmap()->SetSize(101, 40);
    EXPECT_EQ(image.width(), 152); // 151.5 rounds to even
    EXPECT_EQ(image.height(), 60);
    EXPECT_EQ(resizes, 1);
    image.Bitmap()->SetSize(0, 0); // nothing to size to: the control keeps its size
    EXPECT_EQ(image.width(), 152);
}

// ---------------------------------------------------------------- PaintTo

struct PaintToCase {
    std::string name;
    TRect destRect;
    TRect layerRect; // where the scaled layer at (100, 50, 150, 100) must land
    // Expected transform scale in 16.16 fixed point for this destination rectangle.
    std::int32_t scaleX;
};

class ImagePaintTo : public ::testing::TestWithParam<PaintToCase> {};

// The composition's path: a hidden control with no parent, sized by code, never shown.
TEST_P(ImagePaintTo, PlacesScaledLayerByTransform)
{
    const PaintToCase& c = GetParam();
    TImage32 image;
    image.SetWidth(1024);
    image.SetHeight(768);
    image.SetColor(kControlColor);
    SizeBitmap(image, 512, 384);
    // The scaled layer follows the transform that PaintTo derives from mapping the 512 x 384
    // bitmap onto the destination rectangle.
    auto* scaled = image.Layers()->Add<BoxLayer>();
    scaled->SetScaled(true);
    scaled->SetLocation(FloatRect(100, 50, 150, 100));
    auto* fixed = image.Layers()->Add<BoxLayer>();
    fixed->color = 0xFF00FF00;
    // This unscaled green layer stays in control coordinates, so it lands at (1000, 700) whatever
    // the destination rectangle is.
    fixed->SetLocation(FloatRect(1000, 700, 1010, 710));
    auto* hidden = image.Layers()->Add<BoxLayer>();
    hidden->color = 0xFFFFFFFF;
    // Its options become loMouseEvents alone, and the white it would paint must appear nowhere in
    // dest.
    hidden->SetLayerOptions(loMouseEvents);

    TBitmap32 dest;
    dest.SetSize(1024, 768);
    dest.Clear(0xFF000000);
    // PaintTo draws the control's whole area into dest, placing the bitmap and scaled layers by
    // the destination rectangle.
    image.PaintTo(&dest, c.destRect);
    EXPECT_FALSE(image.isVisible());

    // The cached transform now reflects the PaintTo rectangle. For Stretched, 1024 / 512 gives
    // 131072.
    EXPECT_EQ(image.CachedXForm().ScaleX, c.scaleX);
    const TRect& l = c.layerRect;
    EXPECT_EQ(dest.GetPixel(l.Left, l.Top), kLayerColor);
    EXPECT_EQ(dest.GetPixel(l.Right - 1, l.Bottom - 1), kLayerColor);
    // The pixels just past the right and bottom edges show the bitmap, so the layer's rectangle is
    // open on those sides. The left check shows it starts exactly at l.Left.
    EXPECT_EQ(dest.GetPixel(l.Right, l.Bottom - 1), kBitmapColor);
    EXPECT_EQ(dest.GetPixel(l.Left - 1, l.Top), kBitmapColor);
    EXPECT_EQ(dest.GetPixel(l.Left, l.Bottom), kBitmapColor);
    // The bitmap fills the destination rectangle; the rest of the control's area is background.
    const TRect& d = c.destRect;
    EXPECT_EQ(dest.GetPixel(d.Left, d.Top), kBitmapColor); // no design-time frame
    EXPECT_EQ(dest.GetPixel(d.Right - 1, d.Bottom - 1 - 0), kBitmapColor);
    // Skips the check where d.Right lies past the 1024-wide dest, as in Stretched. The left check
    // likewise needs a column before d.Left.
    if (d.Right < 990) {
        EXPECT_EQ(dest.GetPixel(d.Right, d.Top), 0xFFFF0000u);
    }
    if (d.Left > 0) {
        EXPECT_EQ(dest.GetPixel(d.Left - 1, d.Top), 0xFFFF0000u);
    }
    // An unscaled layer stays in control coordinates; an invisible one is not painted.
    EXPECT_EQ(dest.GetPixel(1005, 705), 0xFF00FF00u);
    // A 7-pixel grid samples the whole destination for the hidden layer's white.
    for (int y = 0; y < 768; y += 7)
        for (int x = 0; x < 1024; x += 7)
            ASSERT_NE(dest.GetPixel(x, y), 0xFFFFFFFFu) << x << "," << y;
    // After PaintTo the layer's adjusted location is reported in the same transform, matching
    // where it was filled.
    EXPECT_EQ(scaled->GetAdjustedLocation(),
              FloatRect(float(l.Left), float(l.Top), float(l.Right), float(l.Bottom)));
}

// Each layer rectangle is the destination origin plus (100, 50, 150, 100) times s, where s is the
// destination width / 512. Halved gives s = 0.5, so (50, 25, 75, 50); HalvedShifted adds (300,
// 200) for (350, 225, 375, 250).
INSTANTIATE_TEST_SUITE_P(
    Table, ImagePaintTo,
    ::testing::Values(PaintToCase{"Stretched", {0, 0, 1024, 768}, {200, 100, 300, 200}, 131072},
                      PaintToCase{"ShiftedSameSize", {100, 50, 612, 434}, {200, 100, 250, 150}, 65536},
                      PaintToCase{"Halved", {0, 0, 256, 192}, {50, 25, 75, 50}, 32768},
                      PaintToCase{"HalvedShifted", {300, 200, 556, 392}, {350, 225, 375, 250}, 32768}),
    [](const auto& info) { return info.param.name; });

// With no bitmap, the whole destination is filled with the control colour and the transform falls
// back to identity.
TEST(ImagePaintToEmpty, ClearsWithControlColourAndIdentity)
{
    TImage32 image;
    image.SetBounds(0, 0, 64, 48);
    image.SetColor(kControlColor);
    TBitmap32 dest;
    dest.SetSize(64, 48);
    dest.Clear(0xFF000000);
    image.PaintTo(&dest, Rect(0, 0, 64, 48));
    EXPECT_EQ(image.CachedXForm(), IdentityXForm);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(dest.GetPixel(x, y), 0xFFFF0000u);
}

TEST(ImagePaintToStages, RunsRunTimeStagesInOrderWithIndex)
{
    TImage32 image;
    image.SetBounds(0, 0, 16, 16);
    SizeBitmap(image, 16, 16);
    // Clearing the stages removes the background and bitmap drawing, so only the custom handler
    // writes to dest.
    image.PaintStages()->Clear();
    std::vector<unsigned> seen;
    // n is the stage's index in the list. Of the four stages added below, 0 and 3 run: 1 is for
    // design time only and 2 has an unknown kind.
    image.OnPaintStage = [&](TCustomImage32*, TBitmap32* buffer, unsigned n) {
        seen.push_back(n);
        buffer->FillRectS(Rect(0, 0, 1, 1), 0xFF123456);
    };
    image.PaintStages()->Add().Stage = PST_CUSTOM;
    TPaintStage& dsgn = image.PaintStages()->Add();
    dsgn.Stage = PST_CUSTOM;
    dsgn.RunTime = false;
    dsgn.DsgnTime = true;
    image.PaintStages()->Add().Stage = 99; // unknown: skipped
    image.PaintStages()->Add().Stage = PST_CUSTOM;
    TBitmap32 dest;
    dest.SetSize(16, 16);
    dest.Clear(0);
    image.PaintTo(&dest, Rect(0, 0, 16, 16));
    EXPECT_EQ(seen, (std::vector<unsigned>{0, 3}));
    EXPECT_EQ(dest.GetPixel(0, 0), 0xFF123456u);
    EXPECT_EQ(dest.GetPixel(1, 0), 0u); // no bitmap stage ran
}

TEST(ImagePaintToTile, LaysTilesFromOrigin)
{
    TImage32 image;
    image.SetBounds(0, 0, 50, 30);
    // The 2 x 2 bitmap is blue with one red pixel at (0, 0).
    SizeBitmap(image, 2, 2, 0xFF0000FF);
    image.Bitmap()->SetPixel(0, 0, 0xFFFF0000);
    image.SetBitmapAlign(baTile);
    TBitmap32 dest;
    dest.SetSize(50, 30);
    dest.Clear(0);
    // Tiles start at the control's origin and repeat over all 50 x 30, the last column cut at 48
    // to 50. Each tile's red pixel becomes a 2 x 2 block, hence x % 4 < 2 and y % 4 < 2.
    image.PaintTo(&dest, Rect(0, 0, 4, 4)); // tiles of 4 x 4, each a doubled bitmap
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 50; ++x) {
            const bool red = (x % 4) < 2 && (y % 4) < 2;
            ASSERT_EQ(dest.GetPixel(x, y), red ? 0xFFFF0000u : 0xFF0000FFu) << x << "," << y;
        }
}

// ---------------------------------------------------------------- mouse through the widget

struct MouseLog {
    // Layer events in arrival order, each tagged with the layer's name.
    std::vector<std::string> entries;
    // The handlers hold this log through its pointer, so the log must outlive the watched layers'
    // events. The name is copied into each handler.
    void Watch(TCustomLayer* layer, const std::string& name)
    {
        // Down and up record only the name; move also records the coordinates it was given.
        layer->OnMouseDown = [this, name](TCustomLayer*, TMouseButton, TShiftState, int, int) {
            entries.push_back(name + " down");
        };
        layer->OnMouseMove = [this, name](TCustomLayer*, TShiftState, int x, int y) {
            entries.push_back(name + " move " + std::to_string(x) + "," + std::to_string(y));
        };
        layer->OnMouseUp = [this, name](TCustomLayer*, TMouseButton, TShiftState, int, int) {
            entries.push_back(name + " up");
        };
    }
};

class ImageMouse : public ::testing::Test {
protected:
    void SetUp() override
    {
        image.SetBounds(0, 0, 200, 200);
        // A 200 x 200 bitmap fills the control with the identity transform, so layer and control
        // coordinates coincide.
        SizeBitmap(image, 200, 200);
        // Layer a spans (10, 10, 60, 60) and b spans (40, 40, 100, 100). They overlap from 40 to
        // 60, where b, added later, lies on top.
        a = image.Layers()->Add<TPositionedLayer>();
        a->SetLocation(FloatRect(10, 10, 60, 60));
        b = image.Layers()->Add<TPositionedLayer>();
        b->SetLocation(FloatRect(40, 40, 100, 100));
        log.Watch(a, "a");
        log.Watch(b, "b");
        // The image's own down and up handlers record which layer was hit, or null, even when that
        // layer gets no event.
        image.OnMouseDown = [this](TCustomImage32*, TMouseButton, TShiftState, int, int, TCustomLayer* l) {
            downLayers.push_back(l);
        };
        image.OnMouseUp = [this](TCustomImage32*, TMouseButton, TShiftState, int, int, TCustomLayer* l) {
            upLayers.push_back(l);
        };
        // Shown before any event is sent, so mapToGlobal and the sent events act on a visible
        // widget.
        image.show();
    }

    TImage32 image;
    TPositionedLayer* a = nullptr;
    TPositionedLayer* b = nullptr;
    MouseLog log;
    std::vector<TCustomLayer*> downLayers, upLayers;
};

TEST_F(ImageMouse, LeftPressCapturesTopmostLayer)
{
    // (50, 50) lies in both layers. The topmost, b, becomes the listener and the control captures
    // the mouse.
    QTest::mousePress(&image, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_TRUE(image.MouseCapture());
    EXPECT_EQ(image.Layers()->MouseListener(), b);
    QTest::mouseMove(&image, QPoint(150, 170)); // outside b, still b's
    QTest::mouseRelease(&image, Qt::LeftButton, {}, QPoint(150, 170));
    // The release ends the capture and clears the listener. The move reached b in control
    // coordinates even though it left b's area.
    EXPECT_FALSE(image.MouseCapture());
    EXPECT_EQ(image.Layers()->MouseListener(), nullptr);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"b down", "b move 150,170", "b up"}));
    EXPECT_EQ(downLayers, (std::vector<TCustomLayer*>{b}));
    EXPECT_EQ(upLayers, (std::vector<TCustomLayer*>{b}));
}

TEST_F(ImageMouse, RightPressWithoutListenerDoesNotCapture)
{
    // A right press over a makes no listener and takes no capture. The image still reports a, and
    // the release at the same point reaches a as an up.
    QTest::mousePress(&image, Qt::RightButton, {}, QPoint(20, 20));
    EXPECT_FALSE(image.MouseCapture());
    EXPECT_EQ(image.Layers()->MouseListener(), nullptr);
    QTest::mouseRelease(&image, Qt::RightButton, {}, QPoint(20, 20));
    EXPECT_EQ(downLayers, (std::vector<TCustomLayer*>{a})); // reported, not delivered
    EXPECT_EQ(log.entries, (std::vector<std::string>{"a up"}));
}

TEST_F(ImageMouse, LeftPressOnNothingStillCaptures)
{
    // Outside both layers a left press captures anyway and reports no layer; neither layer logs
    // anything.
    QTest::mousePress(&image, Qt::LeftButton, {}, QPoint(150, 150));
    EXPECT_TRUE(image.MouseCapture());
    EXPECT_EQ(downLayers, (std::vector<TCustomLayer*>{nullptr}));
    QTest::mouseRelease(&image, Qt::LeftButton, {}, QPoint(150, 150));
    EXPECT_FALSE(image.MouseCapture());
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(ImageMouse, CollectionWithoutMouseEventsRoutesNothing)
{
    // With mouse events off for the collection, hit tests report no layer even over the overlap of
    // a and b.
    image.Layers()->SetMouseEvents(false);
    QTest::mousePress(&image, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseRelease(&image, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(downLayers, (std::vector<TCustomLayer*>{nullptr}));
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(ImageMouse, DoubleClickReachesHandler)
{
    int doubles = 0;
    image.OnDblClick = [&](TObject*) { ++doubles; };
    // The double click at (20, 20), over a only, raises OnDblClick once and reports a once to the
    // image's down handler. With the closing release, a logs exactly one down and one up.
    QTest::mouseDClick(&image, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(doubles, 1);
    EXPECT_EQ(downLayers, (std::vector<TCustomLayer*>{a}));
    QTest::mouseRelease(&image, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(log.entries, (std::vector<std::string>{"a down", "a up"}));
}

// A modal window opened from a press takes that press's release: once it has gone, the pointer
// moving with no button held drags nothing. Opened from the press, the drag the press began
// ends when the window opens; opened from a double click, the press it stands for is spent.
TEST_F(ImageMouse, AModalWindowFromAPressEndsWhatThePressBegan)
{
    // Each pass builds its own band and handlers, so no state carries over between passes.
    for (const bool fromDoubleClick : {false, true}) {
        SCOPED_TRACE(fromDoubleClick ? "from a double click" : "from a press");
        // The band lies at (110, 110, 160, 160), away from a and b, so events at (130, 130) hit
        // only the band.
        auto* band = image.Layers()->Add<TRubberbandLayer>();
        band->SetLocation(FloatRect(110, 110, 160, 160));
        int modals = 0;
        // The dialog rejects itself from a zero timer once its own event loop runs, so exec
        // returns without user input.
        auto modal = [&] {
            QDialog dialog;
            dialog.setModal(true);
            QTimer::singleShot(0, &dialog, &QDialog::reject);
            dialog.exec();
            ++modals;
        };
        image.OnDblClick = [&](TObject*) { modal(); };
        band->OnMouseDown = [&](TCustomLayer*, TMouseButton, TShiftState, int, int) {
            if (!fromDoubleClick)
                modal();
        };
        // As the window system delivers them; the last release never comes, the modal window took it.
        auto send = [&](QEvent::Type type, Qt::MouseButtons held) {
            // The held buttons are given per event; the release holds none, as after a real
            // release.
            QMouseEvent e(type, QPointF(130, 130), image.mapToGlobal(QPointF(130, 130)), Qt::LeftButton, held,
                          Qt::NoModifier);
            QApplication::sendEvent(&image, &e);
        };
        if (fromDoubleClick) {
            send(QEvent::MouseButtonPress, Qt::LeftButton);
            send(QEvent::MouseButtonRelease, Qt::NoButton);
            send(QEvent::MouseButtonDblClick, Qt::LeftButton);
        } else {
            send(QEvent::MouseButtonPress, Qt::LeftButton);
        }
        // Either way the modal window opened exactly once. Afterwards no layer listens and the
        // control holds no capture.
        EXPECT_EQ(modals, 1);
        EXPECT_EQ(image.Layers()->MouseListener(), nullptr);
        EXPECT_FALSE(image.MouseCapture());
        // A move with no button held, to a point a still-dragged band would follow.
        QMouseEvent move(QEvent::MouseMove, QPointF(180, 175), image.mapToGlobal(QPointF(180, 175)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&image, &move);
        EXPECT_EQ(band->Location(), FloatRect(110, 110, 160, 160)) << "the band followed the pointer";
        // The handlers capture this pass's locals by reference. The image's handler is dropped and
        // the band deleted before those locals go out of scope.
        image.OnDblClick = nullptr;
        delete band;
    }
}

TEST_F(ImageMouse, HoverSetsCursorsAndLeaveResets)
{
    // The control's cursor is cross and a's is hand point. Hovering picks the cursor of the layer
    // under the pointer.
    image.SetCursor(crCross);
    a->SetCursor(crHandPoint);
    // Moves are sent with no button held, so they count as hover, not drag.
    auto hover = [&](int x, int y) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, y), image.mapToGlobal(QPointF(x, y)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&image, &move);
    };
    TCustomLayer* moved = nullptr;
    image.OnMouseMove = [&](TCustomImage32*, TShiftState, int, int, TCustomLayer* l) { moved = l; };
    hover(20, 20);
    EXPECT_EQ(moved, a);
    EXPECT_EQ(ScreenCursor(), crHandPoint);
    hover(150, 150);
    EXPECT_EQ(moved, nullptr);
    EXPECT_EQ(ScreenCursor(), crCross); // the control's own cursor over no layer
    // Leaving the control restores the default cursor, whatever the last hover chose.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&image, &leave);
    EXPECT_EQ(ScreenCursor(), crDefault);
}

// ---------------------------------------------------------------- teardown

TEST(ImageLifecycle, DestroysWithLayersThatWatchEachOther)
{
    // Counts the layers' OnDestroy calls; declared outside the block so the handlers' reference
    // stays valid while the image is destroyed.
    int destroyed = 0;
    {
        TImage32 image;
        SizeBitmap(image, 20, 20);
        std::vector<TCustomLayer*> layers;
        for (int i = 0; i < 4; ++i) {
            layers.push_back(image.Layers()->Add<TPositionedLayer>());
            layers.back()->OnDestroy = [&](TObject*) { ++destroyed; };
        }
        // Every layer is registered with every other and with itself. Destroying the image meets
        // layers still linked to each other, and each must be destroyed exactly once.
        for (TCustomLayer* x : layers)
            for (TCustomLayer* y : layers)
                x->AddNotification(y);
        // A paint first, so the buffer and layers have all been used before teardown.
        image.grab();
    }
    EXPECT_EQ(destroyed, 4);
}

} // namespace
