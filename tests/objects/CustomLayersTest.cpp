// Object layers: the calendar's cells by date, picture operations and placeholders, text size,
// the objects file in order and damaged, the caption's date patterns.
#include "objects/CustomLayers.h"
#include "graphics/G32_Image.h"
#include "objects/stream/ComponentStream.h"
#include "platform/DateFormat.h"
#include "support/TestSupport.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr TColor32 kBack = 0xFF102030;
constexpr TColor32 kCell = 0xFF4080C0;
constexpr TColor32 kHoliday = 0xFFC04000;
constexpr TColor32 kToday = 0xFF00C040;

// An image of the given size whose buffer starts in one known colour.
struct Canvas {
    TImage32 image;
    TBitmap32 out;
    Canvas(int w, int h)
    {
        image.SetBounds(0, 0, w, h);
        image.Bitmap()->SetSize(w, h);
        image.Bitmap()->Clear(kBack);
    }
    TBitmap32& Paint()
    {
        out.SetSize(image.width(), image.height());
        image.PaintTo(&out, Rect(0, 0, image.width(), image.height()));
        return out;
    }
};

// A calendar whose only visible parts are its day cells, in flat colours filling the layer.
std::unique_ptr<TCalendarSettings> CellsOnly(bool emptyCells)
{
    auto s = std::make_unique<TCalendarSettings>();
    s->DrawCaption = false;
    s->DrawDays = false;
    s->DrawBack = false;
    s->InnerSquareSpacing = 0;
    s->InnerSquareTrans = 255;
    s->NumberFontTrans = 0;
    s->InnerSquareColor = kCell;
    s->InnerSquareHolidayColor = kHoliday;
    s->InnerSquareDayColor = kToday;
    s->DrawEmptyCells = emptyCells;
    s->Left = 0;
    s->Top = 0;
    s->WidthRatio = 1;
    s->HeightRatio = 1;
    return s;
}

struct MonthCase {
    QDate date;
    int firstColumn, days, rows;
};

TEST(Calendar, MonthShapes)
{
    const std::vector<MonthCase> cases{
        {QDate(2026, 12, 12), 3, 31, 5}, // starts on a Tuesday
        {QDate(2026, 5, 31), 6, 31, 6},  // 31 days from a Friday: a sixth row
        {QDate(2026, 8, 1), 7, 31, 6},   // 31 days from a Saturday
        {QDate(2025, 11, 30), 7, 30, 6}, // 30 days from a Saturday
        {QDate(2026, 2, 14), 1, 28, 5},  // starts on a Sunday
        {QDate(2027, 1, 5), 6, 31, 6},
        {QDate(2026, 1, 5), 5, 31, 5},   // 31 days from a Thursday fit in five
    };
    for (const MonthCase& c : cases) {
        const TCalendarMonth m = CalendarMonth(c.date);
        EXPECT_EQ(m.FirstColumn, c.firstColumn) << c.date.toString().toStdString();
        EXPECT_EQ(m.Days, c.days);
        EXPECT_EQ(m.Rows, c.rows) << c.date.toString().toStdString();
        EXPECT_EQ(m.Today, c.date.day());
    }
}

struct CellCase {
    QDate today;
    bool emptyCells;
};

TEST(Calendar, CellColoursFollowTodayHolidaysAndEmptyCells)
{
    const std::vector<CellCase> cases{
        {QDate(2026, 12, 12), false}, // today on a Saturday: today's colour beats the holiday
        {QDate(2026, 12, 12), true},
        {QDate(2026, 5, 31), false},  // today in the sixth row, in the Sunday column
        {QDate(2026, 5, 31), true},
    };
    for (const CellCase& c : cases) {
        TCalendarLayer::Clock = [d = c.today] { return QDateTime(d, QTime(9, 30)); };
        const TCalendarMonth m = CalendarMonth(c.today);
        Canvas canvas(700, 60 * m.Rows);
        CreateNewLayer(canvas.image, CellsOnly(c.emptyCells));
        TBitmap32& b = canvas.Paint();
        for (int row = 0; row < m.Rows; ++row)
            for (int col = 0; col < 7; ++col) {
                const int day = row * 7 + col - (m.FirstColumn - 1) + 1;
                const bool inMonth = day >= 1 && day <= m.Days;
                TColor32 expected = kBack;
                if (inMonth && day == m.Today)
                    expected = kToday;
                else if (inMonth || c.emptyCells)
                    expected = (col == 0 || col == 6) ? kHoliday : kCell;
                // The cell's centre; numbers are invisible.
                EXPECT_EQ(b.GetPixel(col * 100 + 50, row * 60 + 30), expected)
                    << c.today.toString().toStdString() << " empty " << c.emptyCells << " row " << row << " col "
                    << col;
            }
    }
    TCalendarLayer::Clock = nullptr;
}

TEST(Calendar, BackgroundWithShadowLayout)
{
    TCalendarLayer::Clock = [] { return QDateTime(QDate(2026, 12, 12), QTime(9, 30)); };
    Canvas canvas(400, 300);
    auto s = CellsOnly(false);
    s->DrawInnerSquares = false;
    s->DrawBack = true;
    s->BackColor = 0xFFFF0000;
    s->BackTrans = 255;
    s->BackShadow = true;
    s->BackShadowSize = 2;
    CreateNewLayer(canvas.image, std::move(s));
    TBitmap32& b = canvas.Paint();
    // The box from Left + 2 to Right and from Top to Bottom - 2; a black strip at left and bottom.
    EXPECT_EQ(b.GetPixel(2, 0), 0xFFFF0000u);
    EXPECT_EQ(b.GetPixel(399, 297), 0xFFFF0000u);
    EXPECT_EQ(b.GetPixel(0, 0), kBack);      // the strip starts S below the top
    EXPECT_EQ(b.GetPixel(0, 2), 0xFF000000u);
    EXPECT_EQ(b.GetPixel(1, 299), 0xFF000000u);
    EXPECT_EQ(b.GetPixel(200, 299), 0xFF000000u);
    EXPECT_EQ(b.GetPixel(398, 299), kBack);  // the bottom strip stops S before the right
    TCalendarLayer::Clock = nullptr;
}

// The height of "Wg" in a calendar's font of that size on a layer that wide, as the paint sets it.
int RowTextHeight(const QString& face, int size, TFontStyles style, int width)
{
    TBitmap32 probe;
    probe.Font().SetName(face);
    probe.Font().SetHeight(int(std::trunc(size * (width * -1.0 / 400.0))));
    probe.Font().SetStyle(style);
    return probe.TextHeight("Wg");
}

// The caption's row: its text centred in a band one line high, the cells right below it.
TEST(Calendar, CaptionRowByPixels)
{
    TCalendarLayer::Clock = [] { return QDateTime(QDate(2026, 12, 12), QTime(9, 30)); };
    constexpr TColor32 kCaption = 0xFFFFFF00;
    const int W = 700, H = 400;
    Canvas canvas(W, H);
    auto s = CellsOnly(false);
    s->DrawCaption = true;
    s->CaptionFormat = "'WWWW'";
    s->CaptionFontColor = kCaption;
    s->CaptionFontTrans = 255;
    s->ThreeDFonts = false;
    const int line = RowTextHeight(s->CaptionFontName, s->CaptionFontSize, s->CaptionFontStyle, W);
    CreateNewLayer(canvas.image, std::move(s));
    TBitmap32& b = canvas.Paint();
    int left = W, right = -1, lowest = -1;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (b.GetPixel(x, y) == kCaption) {
                left = std::min(left, x);
                right = std::max(right, x);
                lowest = std::max(lowest, y);
            }
    ASSERT_GE(right, 0) << "no caption drawn";
    EXPECT_LT(lowest, line);
    EXPECT_LE(std::abs(left - (W - 1 - right)), 4) << left << ".." << right; // centred
    // The first row's cells start on the caption's bottom edge: Tuesday the 1st is in column 2.
    const int x = 2 * 100 + 50;
    EXPECT_NE(b.GetPixel(x, line - 1), LightenColor(kCell));
    EXPECT_EQ(b.GetPixel(x, line), LightenColor(kCell));
    const float rowH = float(H - line) / 5;
    EXPECT_EQ(b.GetPixel(x, int(line + rowH / 2)), kCell);

    // With a background: under the caption too, or starting below it.
    for (const bool include : {true, false}) {
        SCOPED_TRACE(include ? "box includes the caption" : "box below the caption");
        Canvas boxed(W, H);
        auto c = CellsOnly(false);
        c->DrawInnerSquares = false;
        c->DrawCaption = true;
        c->CaptionFormat = "'WWWW'";
        c->CaptionFontTrans = 0;
        c->DrawBack = true;
        c->BackShadow = false;
        c->BackColor = 0xFFFF0000;
        c->BackTrans = 255;
        c->BackIncludeCaption = include;
        CreateNewLayer(boxed.image, std::move(c));
        TBitmap32& p = boxed.Paint();
        EXPECT_EQ(p.GetPixel(5, 0), include ? 0xFFFF0000u : kBack);
        EXPECT_EQ(p.GetPixel(5, line - 1), include ? 0xFFFF0000u : kBack);
        EXPECT_EQ(p.GetPixel(5, line), 0xFFFF0000u);
    }
    TCalendarLayer::Clock = nullptr;
}

// The week titles' row with its cells (holidays in their colour), then the outer frame below it.
TEST(Calendar, TitleRowAndFrameByPixels)
{
    TCalendarLayer::Clock = [] { return QDateTime(QDate(2026, 12, 12), QTime(9, 30)); };
    constexpr TColor32 kWeek = 0xFF8040C0, kFrame = 0xFF00FFFF;
    const int W = 700, H = 400;
    for (const bool frame : {false, true}) {
        SCOPED_TRACE(frame ? "frame" : "cells");
        Canvas canvas(W, H);
        auto s = CellsOnly(false);
        s->DrawDays = true;
        s->DayDrawCell = true;
        s->DayFontTrans = 0; // the names invisible
        s->InnerSquareWeekColor = kWeek;
        s->DrawOuterFrame = frame;
        s->DrawInnerSquares = !frame;
        s->FrameColor = kFrame;
        s->FrameTrans = 255;
        const int rowH = RowTextHeight(s->DayFontName, s->DayFontSize, s->DayFontStyle, W) + 3;
        CreateNewLayer(canvas.image, std::move(s));
        TBitmap32& b = canvas.Paint();
        for (int col = 0; col < 7; ++col) {
            const int x = col * 100 + 50;
            const TColor32 title = col == 0 || col == 6 ? kHoliday : kWeek;
            EXPECT_EQ(b.GetPixel(x, 1), kBack) << col;            // two pixels above the title cells
            EXPECT_EQ(b.GetPixel(x, 2), LightenColor(title)) << col; // their top edge
            EXPECT_EQ(b.GetPixel(x, rowH / 2 + 1), title) << col;
            EXPECT_EQ(b.GetPixel(x, rowH - 1), DarkenColor(title)) << col; // their bottom edge
        }
        if (frame) {
            // Around what is left below the titles, right and bottom edges included.
            for (const auto& [x, y] : {std::pair{350, rowH}, {0, 200}, {W - 1, 200}, {350, H - 1}})
                EXPECT_EQ(b.GetPixel(x, y), kFrame) << x << "," << y;
            EXPECT_EQ(b.GetPixel(350, 200), kBack);
            EXPECT_EQ(b.GetPixel(1, 200), kBack);
        } else {
            // The day cells start right under the titles (the 1st in column 2).
            EXPECT_EQ(b.GetPixel(250, rowH), LightenColor(kCell));
        }
    }
    TCalendarLayer::Clock = nullptr;
}

TEST(Calendar, OtherSettingsAreRefused)
{
    TLayerCollection layers;
    EXPECT_THROW(TCalendarLayer(&layers, std::make_unique<TTextObjSettings>()), Exception);
    EXPECT_EQ(layers.Count(), 0);
}

TEST(Calendar, HostileSizesPaintWithinBounds)
{
    TCalendarLayer::Clock = [] { return QDateTime(QDate(2026, 12, 12), QTime(9, 30)); };
    Canvas canvas(200, 150);
    auto s = std::make_unique<TCalendarSettings>();
    s->CaptionFontSize = 2000000000;
    s->NumberFontSize = -2000000000;
    s->DayFontSize = 1 << 30;
    s->InnerSquareSpacing = 0xFFFFFFFF;
    s->CaptionFormat = QString(100000, QChar('y'));
    s->WidthRatio = 1e300;
    s->DrawInsideGrid = true;
    s->DrawOuterFrame = true;
    s->DrawBack = true;
    CreateNewLayer(canvas.image, std::move(s));
    canvas.Paint(); // finishes, and under ASan without a giant allocation
    TCalendarLayer::Clock = nullptr;
}

// ---------------------------------------------------------------- pictures

// A picture object covering the whole image.
std::unique_ptr<TBitmapObjSettings> WholePicture(const QString& file, TPixelOperation op)
{
    auto s = std::make_unique<TBitmapObjSettings>();
    s->FileName = file;
    s->PixelOperation = op;
    s->Left = s->Top = 0;
    s->WidthRatio = s->HeightRatio = 1;
    return s;
}

struct OpCase {
    TPixelOperation op;
    TColor32 (*expect)(TColor32 F, TColor32 B);
};

TEST(PictureLayer, PixelOperationsCombineEachPixelIgnoringTheTransparency)
{
    QTemporaryDir dir;
    const TColor32 F = 0xFF60A0E0;
    const QString file = testsupport::writeSolidBmp(dir.filePath("f.bmp"), 4, 1, 0xFF60A0E0);
    const std::vector<OpCase> cases{
        {poOpaque, [](TColor32 f, TColor32) { return f; }},
        {poAdd, ColorAdd},
        {poSubtract, ColorSub},
        {poModulate, ColorModulate},
        {poMin, ColorMin},
        {poMax, ColorMax},
    };
    for (const OpCase& c : cases) {
        Canvas canvas(4, 1);
        auto s = WholePicture(file, c.op);
        s->TransLevel = c.op == poOpaque ? 255 : 0; // M plays no part in the operations
        CreateNewLayer(canvas.image, std::move(s));
        TBitmap32& b = canvas.Paint();
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(b.GetPixel(x, 0), c.expect(F, kBack)) << int(c.op) << " at " << x;
    }
}

TEST(PictureLayer, PatternWritesEveryOtherPixelAndCarriesOn)
{
    QTemporaryDir dir;
    const QString file = testsupport::writeSolidBmp(dir.filePath("f.bmp"), 3, 1, 0xFFFFFFFF);
    Canvas canvas(3, 1);
    CreateNewLayer(canvas.image, WholePicture(file, poPattern));
    TBitmap32& first = canvas.Paint();
    EXPECT_EQ(first.GetPixel(0, 0), kBack);
    EXPECT_EQ(first.GetPixel(1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(first.GetPixel(2, 0), kBack);
    // Three pixels flipped the toggle an odd number of times: the next paint starts the other way.
    TBitmap32& second = canvas.Paint();
    EXPECT_EQ(second.GetPixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(second.GetPixel(1, 0), kBack);
}

// A newly chosen picture takes its own pixel size on the desktop: at that size on the
// screen-sized wallpaper, scaled like the rest on a smaller image such as the editor's canvas.
TEST(PictureLayer, ShouldResizeTakesThePicturesOwnSizeOnTheDesktop)
{
    QTemporaryDir dir;
    const QString file = testsupport::writeSolidBmp(dir.filePath("p.bmp"), 300, 200, 0xFF00FF00);
    const TSize screen = ScreenPixels();
    for (const TSize image : {screen, TSize{640, 480}}) {
        SCOPED_TRACE(std::to_string(image.cx) + "x" + std::to_string(image.cy));
        Canvas canvas(image.cx, image.cy);
        auto s = std::make_unique<TBitmapObjSettings>();
        s->FileName = file;
        s->ShouldResize = true;
        s->Left = 0.1;
        s->Top = 0.1;
        auto* layer = CreateNewLayer(canvas.image, std::move(s));
        TRubberbandLayer band(canvas.image.Layers());
        static_cast<TObjBitmapLayer*>(layer)->RubberBand = &band;
        canvas.Paint();
        const double sx = double(image.cx) / screen.cx, sy = double(image.cy) / screen.cy;
        const TFloatRect l = layer->Location();
        EXPECT_NEAR(l.Left, 0.1 * image.cx, 1e-3);
        EXPECT_NEAR(l.Top, 0.1 * image.cy, 1e-3);
        EXPECT_NEAR(l.Right - l.Left, 300 * sx, 1e-3);
        EXPECT_NEAR(l.Bottom - l.Top, 200 * sy, 1e-3);
        EXPECT_EQ(band.Location(), l);
        auto& S = static_cast<TBitmapObjSettings&>(*layer->Settings());
        EXPECT_FALSE(S.ShouldResize);
        EXPECT_NEAR(S.WidthRatio, 300.0 / screen.cx, 1e-6);
        EXPECT_NEAR(S.HeightRatio, 200.0 / screen.cy, 1e-6);
        static_cast<TObjBitmapLayer*>(layer)->RubberBand = nullptr;
    }
}

TEST(PictureLayer, PlaceholderShowsAndTheGoodPictureComesBack)
{
    QTemporaryDir dir;
    const QString good = testsupport::writeSolidBmp(dir.filePath("good.bmp"), 8, 8, 0xFF0000FF);
    Canvas canvas(200, 100);
    auto* layer = static_cast<TObjBitmapLayer*>(CreateNewLayer(canvas.image, WholePicture(QString(), poOpaque)));
    auto& S = static_cast<TBitmapObjSettings&>(*layer->Settings());

    // No file: a white box framed in black with the text centred near its top.
    TBitmap32* b = &canvas.Paint();
    EXPECT_EQ(b->GetPixel(0, 50), clBlack32);
    EXPECT_EQ(b->GetPixel(100, 80), clWhite32);
    int dark = 0;
    for (int y = 10; y < 32; ++y)
        for (int x = 40; x < 160; ++x)
            dark += (b->GetPixel(x, y) & 0xFF) < 0x80;
    EXPECT_GT(dark, 20);

    // The stretched picture: blue, within the filter's rounding.
    auto isBlue = [](TColor32 c) { return (c & 0x00FFFF00) == 0 && (c & 0xFF) > 0xF0; };
    S.FileName = good;
    b = &canvas.Paint();
    EXPECT_TRUE(isBlue(b->GetPixel(100, 50)));

    // A file that fails shows the error; choosing the good one again shows the picture.
    S.FileName = dir.filePath("missing.bmp");
    b = &canvas.Paint();
    EXPECT_EQ(b->GetPixel(100, 80), clWhite32);
    EXPECT_EQ(layer->LoadedFileName(), good);
    S.FileName = good;
    b = &canvas.Paint();
    EXPECT_TRUE(isBlue(b->GetPixel(100, 80)));
}

// A picture that fails to load shows why, in the editor and on the wallpaper alike: not the
// box of an object that has no picture.
TEST(PictureLayer, AFailedLoadShowsItsErrorNotNoImage)
{
    QTemporaryDir dir;
    QFile damaged(dir.filePath("damaged.bmp"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("BM this is no bitmap at all");
    damaged.close();
    auto placeholder = [&](const QString& file) {
        Canvas canvas(400, 120);
        CreateNewLayer(canvas.image, WholePicture(file, poOpaque));
        return canvas.Paint().Handle()->copy();
    };
    const QImage none = placeholder(QString());
    for (const QString& file : {damaged.fileName(), dir.filePath("missing.bmp")}) {
        SCOPED_TRACE(qPrintable(file));
        const QImage failed = placeholder(file);
        EXPECT_NE(failed, none);
        // Two lines of text: the file, then the reason.
        auto darkInRows = [&](int top, int bottom) {
            int dark = 0;
            for (int y = top; y < bottom; ++y)
                for (int x = 1; x < failed.width() - 1; ++x)
                    dark += qRed(failed.pixel(x, y)) < 0x80;
            return dark;
        };
        EXPECT_GT(darkInRows(10, 30), 20);
        EXPECT_GT(darkInRows(32, 52), 20);
        EXPECT_EQ(darkInRows(60, 118), 0);
    }
}

// ---------------------------------------------------------------- text

// The stored size is the drawn text's, so a click beside the text hits nothing and the next
// showing frames the text, whatever size was stored before.
TEST(TextLayer, TheLayerAndItsStoredSizeFollowTheDrawnText)
{
    Canvas canvas(640, 480);
    auto s = std::make_unique<TTextObjSettings>();
    s->Text = "Hello";
    s->Left = 0.1;
    s->Top = 0.1;
    s->WidthRatio = 0.45;
    s->HeightRatio = 0.45;
    auto* layer = static_cast<TTextLayer*>(CreateNewLayer(canvas.image, std::move(s)));
    TBitmap32& b = canvas.Paint();
    const float w = float(b.TextWidth("Hello")), h = float(b.TextHeight("Wg"));
    ASSERT_LT(w, 0.3f * 640);
    const TFloatRect r = layer->Location();
    EXPECT_FLOAT_EQ(r.Left, 64);
    EXPECT_FLOAT_EQ(r.Top, 48);
    EXPECT_FLOAT_EQ(r.Right - r.Left, w);
    EXPECT_FLOAT_EQ(r.Bottom - r.Top, h);
    EXPECT_NEAR(layer->Settings()->WidthRatio, w / 640.0, 1e-6);
    EXPECT_NEAR(layer->Settings()->HeightRatio, h / 480.0, 1e-6);
    EXPECT_EQ(canvas.image.Layers()->FindLayerAtPos(int(64 + w + 20), 50, loVisible), nullptr);
    EXPECT_EQ(canvas.image.Layers()->FindLayerAtPos(int(64 + w / 2), 50, loVisible), layer);

    // Enlarged, the text's right part is hit as well.
    static_cast<TTextObjSettings*>(layer->Settings())->FontSize *= 3;
    layer->Settings()->Refresh();
    canvas.Paint();
    const TFloatRect big = layer->Location();
    EXPECT_GT(big.Right - big.Left, 2 * w);
    EXPECT_EQ(canvas.image.Layers()->FindLayerAtPos(int(big.Right) - 2, int(big.Bottom) - 2, loVisible), layer);
    EXPECT_NEAR(layer->Settings()->WidthRatio, (big.Right - big.Left) / 640.0, 1e-6);
}

TEST(TextLayer, EmptyTextIsThreeBlanksWideAndOneLineHigh)
{
    Canvas canvas(400, 200);
    auto s = std::make_unique<TTextObjSettings>();
    s->Text.clear();
    s->Left = 0.1;
    s->Top = 0.1;
    auto* layer = static_cast<TTextLayer*>(CreateNewLayer(canvas.image, std::move(s)));
    TRubberbandLayer band(canvas.image.Layers());
    layer->RubberBand = &band;
    TBitmap32& b = canvas.Paint();
    const TFloatRect r = band.Location();
    EXPECT_FLOAT_EQ(r.Left, 40);
    EXPECT_FLOAT_EQ(r.Top, 20);
    EXPECT_FLOAT_EQ(r.Right - r.Left, float(b.TextWidth("   ")));
    EXPECT_FLOAT_EQ(r.Bottom - r.Top, float(b.TextHeight("Wg")));
    layer->RubberBand = nullptr;
}

TEST(TextLayer, ShadowIsBlackUnderTransparentText)
{
    TBitmap32 buffer, scratch;
    buffer.SetSize(120, 40);
    buffer.Clear(clWhite32);
    buffer.Font().SetHeight(-20);
    Draw3DText(5, 5, scratch, 255, 0x00000000, "HH", buffer);
    unsigned darkest = 255;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x)
            darkest = std::min(darkest, buffer.GetPixel(x, y) & 0xFF);
    EXPECT_LT(darkest, 0x30u);
}

TEST(TextLayer, RefreshRepaints)
{
    Canvas canvas(100, 50);
    TObjectLayer* layer = CreateNewLayer(canvas.image, std::make_unique<TTextObjSettings>());
    int changes = 0;
    canvas.image.Layers()->OnChange = [&](TObject*) { ++changes; };
    layer->Settings()->Refresh();
    EXPECT_EQ(changes, 1);
}

// ---------------------------------------------------------------- the objects file

TEST(ObjectsFile, ThreeObjectsKeepTheirOrderAndPlaces)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("objects.binary");
    Canvas a(800, 600);
    auto cal = std::make_unique<TCalendarSettings>();
    cal->Left = 0.25;
    CreateNewLayer(a.image, std::move(cal));
    CreateNewLayer(a.image, std::make_unique<TTextObjSettings>());
    CreateNewLayer(a.image, std::make_unique<TBitmapObjSettings>());
    TRubberbandLayer band(a.image.Layers()); // not an object: not saved
    SaveObjectLayersTo(a.image, file);

    Canvas b(400, 300);
    CreateNewLayer(b.image, std::make_unique<TTextObjSettings>()); // replaced by the load
    LoadObjectLayersFrom(b.image, file);
    ASSERT_EQ(b.image.Layers()->Count(), 3);
    EXPECT_STREQ(b.image.Layers()->Items(0)->ClassName(), "TCalendarLayer");
    EXPECT_STREQ(b.image.Layers()->Items(1)->ClassName(), "TTextLayer");
    EXPECT_STREQ(b.image.Layers()->Items(2)->ClassName(), "TObjBitmapLayer");
    auto* first = static_cast<TPositionedLayer*>(b.image.Layers()->Items(0));
    EXPECT_FLOAT_EQ(first->Location().Left, 100); // the same fraction of the smaller image
    EXPECT_TRUE(first->Scaled());
}

TEST(ObjectsFile, NoObjectsWritesAnEmptyFileAndNoFileMeansNoObjects)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("objects.binary");
    Canvas a(100, 100);
    SaveObjectLayersTo(a.image, file);
    EXPECT_EQ(QFileInfo(file).size(), 0);
    LoadObjectLayersFrom(a.image, file);
    EXPECT_EQ(a.image.Layers()->Count(), 0);
    LoadObjectLayersFrom(a.image, dir.filePath("absent.binary"));
    EXPECT_EQ(a.image.Layers()->Count(), 0);
}

TEST(ObjectsFile, ADamagedRecordKeepsTheObjectsBeforeIt)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("objects.binary");
    std::vector<std::uint8_t> bytes = ObjectSettingsToBytes(TCalendarSettings());
    const std::vector<std::uint8_t> text = ObjectSettingsToBytes(TTextObjSettings());
    bytes.insert(bytes.end(), text.begin(), text.begin() + std::ptrdiff_t(text.size() / 2));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    f.close();
    Canvas a(100, 100);
    try {
        LoadObjectLayersFrom(a.image, file);
        ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
        // Which file, which object and the stream's own words.
        EXPECT_EQ(e.message(), Format("The objects file %s is damaged in its object 2 (from byte %d): Stream read error",
                                      qUtf8Printable(file), int(ObjectSettingsToBytes(TCalendarSettings()).size())));
    }
    EXPECT_EQ(a.image.Layers()->Count(), 1);
}

// Objects files the fuzzer found taking half a minute to paint: a width beyond any double is
// refused while reading, so nothing of it is painted.
TEST(ObjectsFile, SizesBeyondAnyScreenAreStreamErrors)
{
    const QDir dir(QUORV_SOURCE_DIR "/fuzz/regressions/objects");
    const QStringList files = dir.entryList({"width-beyond-a-double-*"}, QDir::Files);
    ASSERT_EQ(files.size(), 2);
    for (const QString& name : files) {
        Canvas a(320, 200);
        try {
            LoadObjectLayersFrom(a.image, dir.filePath(name));
            ADD_FAILURE() << qPrintable(name) << ": no error";
        } catch (const EReadError& e) {
            EXPECT_TRUE(e.message().endsWith("is damaged in its object 1 (from byte 0): Invalid property value"))
                << qPrintable(e.message());
        }
        EXPECT_EQ(a.image.Layers()->Count(), 0) << qPrintable(name);
    }
}

// ---------------------------------------------------------------- date patterns

TEST(DateFormat, Patterns)
{
    const QDateTime t(QDate(2026, 3, 7), QTime(14, 5, 9, 42));
    const std::vector<std::pair<const char*, const char*>> cases{
        {"mmmm dd, yyyy", "March 07, 2026"},
        {"d/m/yy", "7/3/26"},
        {"ddd, mmm d", "Sat, Mar 7"},
        {"dddd", "Saturday"},
        {"hh:mm:ss", "14:05:09"},    // m after an hour is minutes
        {"h:nn am/pm", "2:05 pm"},
        {"h:mm AMPM", "2:05 PM"},
        {"'Today is' dddd", "Today is Saturday"},
        {"\"mm\" mm", "mm 03"},
        {"ddddd", "3/7/2026"},
        {"zzz", "042"},
        {"", ""},
    };
    for (const auto& [format, expected] : cases)
        EXPECT_EQ(FormatDateTime(format, t), QString(expected)) << format;
}

} // namespace
