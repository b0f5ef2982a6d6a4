/*
 * Draws objects placed on an image as layers: text labels, pictures and a month calendar, each
 * painted from its settings object into the collection's buffer. CreateNewLayer picks the layer
 * class from the settings' dynamic type and places it at the image size times the settings' Left,
 * Top, WidthRatio and HeightRatio. Text and picture layers store what they drew through FitTo and
 * TakeSize, which write the ratios back, so a saved file keeps the drawn box. Coordinates, font
 * heights and text lengths from settings are clamped to the limits below before painting. Loading
 * clears the layers, then makes one layer per settings record read in order from the objects file.
 */
#include "CustomLayers.h"
#include "graphics/G32_Image.h"
#include "objects/stream/ComponentStream.h"
#include "platform/DateFormat.h"
#include "platform/Paths.h"
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// When set, the calendar takes the current time from this instead of the system clock, so a paint
// can be made for a fixed date.
std::function<QDateTime()> TCalendarLayer::Clock;

namespace {

// Values from a file are not trusted to be sane: every paint size is held within these. A
// stretch builds a table as long as its destination, so no coordinate goes far past a screen.
constexpr double kMaxCoordinate = double(1 << 16);
// Font heights are clamped to this in either sign, since a negative height is kept as a character
// height.
constexpr int kMaxFontHeight = 1024;
// Texts are cut to this many UTF-16 code units before they are measured or painted.
constexpr int kMaxPaintChars = 512;
// InnerSquareSpacing is capped here before it is halved into the inset of each cell.
constexpr std::uint32_t kMaxSpacing = 4096;
// Each side of the error placeholder is clamped to 0 through this value.
constexpr int kMaxPlaceholderSide = 4096;
// Checked against the size stat reports and again while reading, since the file can grow between
// the two.
constexpr qint64 kMaxObjectsFileSize = 64 * 1024 * 1024;

// Truncation toward zero that cannot overflow an int.
int TruncI(double v)
{
    // NaN is the only value unequal to itself; it becomes 0 because clamp would pass it through
    // and converting NaN to int is undefined. Example: TruncI(1e9) gives 65536, TruncI(-2.7) gives
    // -2.
    if (!(v == v))
        return 0;
    return int(std::trunc(std::clamp(v, -kMaxCoordinate, kMaxCoordinate)));
}

float BoundedCoordinate(float v)
{
    // As TruncI but kept as float: NaN becomes 0 and infinities become plus or minus 65536.
    if (!(v == v))
        return 0;
    return float(std::clamp(double(v), -kMaxCoordinate, kMaxCoordinate));
}

// Each edge is clamped alone; clamp keeps order, so a rect with Left <= Right still has it
// afterwards.
TFloatRect BoundedRect(const TFloatRect& r)
{
    return FloatRect(BoundedCoordinate(r.Left), BoundedCoordinate(r.Top), BoundedCoordinate(r.Right),
                     BoundedCoordinate(r.Bottom));
}

// A font height in pixels (negative: the character height), within the paint bounds.
int FontHeight(double h)
{
    // Example: h = -2000.5 truncates to -2000 and clamps to -1024.
    return std::clamp(TruncI(h), -kMaxFontHeight, kMaxFontHeight);
}

QString Bounded(const QString& text)
{
    return text.size() > kMaxPaintChars ? text.left(kMaxPaintChars) : text;
}

// Changes the bitmap's own font, which every later text call on that bitmap uses, so each calendar
// section sets its font before measuring.
void SetFont(TBitmap32& b, const QString& name, int height, TFontStyles style)
{
    TFont& f = b.Font();
    f.SetName(name);
    f.SetHeight(height);
    f.SetStyle(style);
}

// Where a text starts in its column.
float HorzOffset(TTextHorzPosition pos, float colW, float width)
{
    // A 3-pixel margin on the left and right. Example: colW 50, width 20 gives 27 right, 15
    // centred, 3 left; a text wider than the column gives a negative offset.
    switch (pos) {
    case thpRight: return colW - width - 3;
    case thpCenter: return (colW - width) / 2;
    default: return 3;
    }
}

} // namespace

// The primary screen in physical pixels (logical size times device pixel ratio); 1024x768 when
// there is no screen or it reports an empty size.
TSize ScreenPixels()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = screen ? screen->size() * screen->devicePixelRatio() : QSize();
    return size.width() > 0 && size.height() > 0 ? TSize{size.width(), size.height()} : TSize{1024, 768};
}

// Scales the picture's pixel size by how much smaller the image is than the screen, keeping
// Location's top-left. Example: a 200-pixel-wide picture on a 960-wide image with a 1920-wide
// screen gets width 100.
TFloatRect PictureSizeOnImage(const TFloatRect& Location, int PictureWidth, int PictureHeight, TSize Image)
{
    const TSize screen = ScreenPixels();
    const float w = float(double(PictureWidth) * Image.cx / screen.cx);
    const float h = float(double(PictureHeight) * Image.cy / screen.cy);
    return FloatRect(Location.Left, Location.Top, Location.Left + w, Location.Top + h);
}

// ---------------------------------------------------------------- colour helpers

TColor32 ApplyAlpha(TColor32 Color, int Alpha)
{
    // Replaces the alpha byte; Alpha is masked to 8 bits, so 256 gives 0. Example: 0xFF102030 with
    // 128 gives 0x80102030.
    return (Color & 0x00FFFFFF) | (TColor32(Alpha & 0xFF) << 24);
}

// Raises HSL lightness by 0.19, capped at 1; used for the lit top and left edges of 3D cells.
TColor32 LightenColor(TColor32 Color)
{
    float h, s, l;
    RGBtoHSL(Color, h, s, l);
    return HSLtoRGB(h, s, std::min(l + 0.19f, 1.0f));
}

// Lowers HSL lightness by 0.19, floored at 0; used for the shaded bottom and right edges of 3D
// cells.
TColor32 DarkenColor(TColor32 Color)
{
    float h, s, l;
    RGBtoHSL(Color, h, s, l);
    return HSLtoRGB(h, s, std::max(l - 0.19f, 0.0f));
}

// ---------------------------------------------------------------- text

void Draw3DText(int X, int Y, TBitmap32& Scratch, int Alpha, TColor32 Color, const QString& Text, TBitmap32& Buffer)
{
    // The scratch bitmap takes Buffer's font, so the caller sets the font on Buffer before
    // calling.
    const QString text = Bounded(Text);
    Scratch.SetFont(Buffer.Font());
    // Three extra W widths and one extra row leave room for the two copies drawn one pixel apart.
    Scratch.SetSize(Scratch.TextWidth(text + "WWW"), Scratch.TextHeight(text) + 1);
    // Transparent white, so only the rendered text shows when the scratch is blended onto Buffer.
    Scratch.Clear(0x00FFFFFF);
    // The shadow copy one pixel down: grey under opaque black text, black under any other colour;
    // the coloured copy then goes one pixel right.
    Scratch.RenderText(0, 1, text, 1, Color == 0xFF000000 ? 0xFF7F7F7F : 0xFF000000);
    Scratch.RenderText(1, 0, text, 1, Color);
    // Alpha applies to the whole scratch through master alpha and the blend draw mode, not to the
    // text colours.
    Scratch.SetMasterAlpha(unsigned(Alpha & 0xFF));
    Scratch.SetDrawMode(dmBlend);
    Buffer.Draw(X, Y, Scratch);
}

// ---------------------------------------------------------------- object layer

TObjectLayer::TObjectLayer(TLayerCollection* Layers, std::unique_ptr<TBaseObjectSettings> Settings)
    : TPositionedLayer(Layers), fSettings(std::move(Settings))
{
    // Any refresh of the settings marks the layer changed so it repaints; the callback captures
    // this.
    fSettings->OnRefresh = [this](TObject*) { Changed(); };
}

TObjectLayer::~TObjectLayer()
{
    // Cleared so the settings no longer call back into this layer once it is being destroyed.
    fSettings->OnRefresh = nullptr;
}

TSize TObjectLayer::ImageSize() const
{
    // Only a collection owned by a TCustomPaintBox32 has a known size; otherwise 0x0, which makes
    // TakeSize leave the ratios alone.
    const auto* image = LayerCollection() ? dynamic_cast<const TCustomPaintBox32*>(LayerCollection()->GetOwner())
                                          : nullptr;
    return image ? TSize{image->width(), image->height()} : TSize{0, 0};
}

// RubberBand may be null, and then nothing moves.
void TAutoResizingLayer::MoveBand(const TFloatRect& R)
{
    // Only a real move: the band's change repaints, and this runs inside a paint.
    if (RubberBand && !(RubberBand->Location() == R))
        RubberBand->SetLocation(R);
}

void TAutoResizingLayer::FitTo(const TFloatRect& R)
{
    MoveBand(R);
    // Back from buffer pixels to the layer's own, where the image is scaled.
    TFloatRect own = R;
    const TLayerCollection* collection = LayerCollection();
    // Scale is 16.16 fixed point, so 65536 is 1.0. Example: ScaleX 131072 (2.0), ShiftX 10, R.Left
    // 50 gives own Left 20. A zero or negative scale leaves R as it is.
    if (Scaled() && collection && collection->CoordXForm()) {
        const TCoordXForm& x = *collection->CoordXForm();
        const double sx = double(x.ScaleX) / 65536.0, sy = double(x.ScaleY) / 65536.0;
        if (sx > 0 && sy > 0)
            own = FloatRect(float((R.Left - x.ShiftX) / sx), float((R.Top - x.ShiftY) / sy),
                            float((R.Right - x.ShiftX) / sx), float((R.Bottom - x.ShiftY) / sy));
    }
    // The stored size is what was drawn, so the next showing hit-tests and frames the same box.
    TakeSize(own);
}

// Stores a box in layer coordinates and writes its width and height as fractions of the image.
// Example: 200 wide on an 800-wide image gives WidthRatio 0.25. Left and Top in the settings are
// not changed here.
void TAutoResizingLayer::TakeSize(const TFloatRect& Own)
{
    // Only a real move: the change repaints, and this runs inside a paint.
    if (!(Location() == Own))
        SetLocation(Own);
    const TSize size = ImageSize();
    if (size.cx > 0 && size.cy > 0) {
        Settings()->WidthRatio = double(Own.Right - Own.Left) / size.cx;
        Settings()->HeightRatio = double(Own.Bottom - Own.Top) / size.cy;
    }
}

// ---------------------------------------------------------------- text layer

void TTextLayer::Paint(TBitmap32* Buffer)
{
    // The cast relies on CreateNewLayer making a TTextLayer only for TTextObjSettings.
    auto& S = static_cast<TTextObjSettings&>(*Settings());
    Buffer->SetDrawMode(dmBlend);
    // Negative, so it is a character height, scaled by the image-to-screen width ratio. Example:
    // image 960, screen 1920, FontSize 24 gives -12.
    const double height = -double(ImageSize().cx) / ScreenPixels().cx * S.FontSize;
    SetFont(*Buffer, S.FontName, FontHeight(height), S.FontStyle);
    TFloatRect R = BoundedRect(GetAdjustedLocation());
    // The box is one line tall, measured on "Wg" to include ascent and descent.
    R.Bottom = R.Top + float(Buffer->TextHeight("Wg"));
    QString T = Bounded(S.Text);
    if (T.isEmpty())
        T = "   "; // an empty label keeps a size
    R.Right = R.Left + float(Buffer->TextWidth(T));
    // The box is stored before drawing, so hit-testing uses the size of the text that is about to
    // appear.
    FitTo(R);
    Draw3DText(TruncI(R.Left), TruncI(R.Top), fScratch, S.Trans, S.FontColor, T, *Buffer);
}

// ---------------------------------------------------------------- picture layer

TObjBitmapLayer::TObjBitmapLayer(TLayerCollection* Layers, std::unique_ptr<TBaseObjectSettings> Settings)
    : TAutoResizingLayer(Layers, std::move(Settings))
{
    // Picture changes repaint the layer; by default the picture blends and stretches with linear
    // filtering.
    fBitmap.OnChange = [this](TObject*) { Changed(); };
    fBitmap.SetDrawMode(dmBlend);
    fBitmap.SetStretchFilter(sfLinear2);
}

// Each pixel operation combines the picture's pixel F into the buffer pixel B; the third argument
// is not used.
void TObjBitmapLayer::PixelAdd(TColor32 F, TColor32& B, TColor32)
{
    B = ColorAdd(F, B);
}

void TObjBitmapLayer::PixelSubtract(TColor32 F, TColor32& B, TColor32)
{
    B = ColorSub(F, B);
}

void TObjBitmapLayer::PixelModulate(TColor32 F, TColor32& B, TColor32)
{
    B = ColorModulate(F, B);
}

void TObjBitmapLayer::PixelMin(TColor32 F, TColor32& B, TColor32)
{
    B = ColorMin(F, B);
}

void TObjBitmapLayer::PixelMax(TColor32 F, TColor32& B, TColor32)
{
    B = ColorMax(F, B);
}

void TObjBitmapLayer::PixelPattern(TColor32 F, TColor32& B, TColor32)
{
    // Every second combined pixel takes F; the flag lives on the layer, so the phase carries over
    // from earlier rows and draws.
    PatternToggle = !PatternToggle;
    if (PatternToggle)
        B = F;
}

void TObjBitmapLayer::Paint(TBitmap32* Buffer)
{
    auto& S = static_cast<TBitmapObjSettings&>(*Settings());
    using Op = void (TObjBitmapLayer::*)(TColor32, TColor32&, TColor32);
    // Stays null for operations not listed, and the picture is then blended normally.
    Op op = nullptr;
    switch (S.PixelOperation) {
    case poAdd: op = &TObjBitmapLayer::PixelAdd; break;
    case poSubtract: op = &TObjBitmapLayer::PixelSubtract; break;
    case poModulate: op = &TObjBitmapLayer::PixelModulate; break;
    case poMin: op = &TObjBitmapLayer::PixelMin; break;
    case poMax: op = &TObjBitmapLayer::PixelMax; break;
    case poPattern: op = &TObjBitmapLayer::PixelPattern; break;
    default: break;
    }
    QString message;
    // Loads only when the name differs from the last one that loaded; a failed load leaves
    // fLoadedFileName unchanged, so every paint tries again.
    if (fLoadedFileName != S.FileName) {
        try {
            fBitmap.LoadFromFile(S.FileName);
            // One time only: the picture is put at the settings' Left and Top fractions of the
            // image and sized by PictureSizeOnImage; clearing the flag keeps later size changes.
            if (S.ShouldResize) {
                const TSize size = ImageSize();
                const float x = float(size.cx * S.Left), y = float(size.cy * S.Top);
                const TFloatRect location =
                    PictureSizeOnImage(FloatRect(x, y, x, y), fBitmap.Width(), fBitmap.Height(), size);
                TakeSize(location);
                MoveBand(location);
                S.ShouldResize = false;
            }
            fLoadedFileName = S.FileName;
        } catch (const std::exception& e) {
            // The program's Exception carries its own message; other exceptions give what().
            const auto* ex = dynamic_cast<const Exception*>(&e);
            const QString why = ex ? ex->message() : QString::fromUtf8(e.what());
            message = Format(Msg::ErrorLoadingImage, qUtf8Printable(S.FileName), qUtf8Printable(why));
        }
    }
    // A failed load says why; only an object that never had a picture to load says it has none.
    if (message.isEmpty() && fLoadedFileName.isEmpty())
        message = Msg::NoImageAssigned;

    const TFloatRect R = BoundedRect(GetAdjustedLocation());
    TBitmap32* picture = &fBitmap;
    if (!message.isEmpty()) {
        picture = &fPlaceholder;
        // The placeholder takes the layer's box, each side clamped to 0 through 4096.
        const int w = std::clamp(TruncI(R.Right - R.Left), 0, kMaxPlaceholderSide);
        const int h = std::clamp(TruncI(R.Bottom - R.Top), 0, kMaxPlaceholderSide);
        fPlaceholder.SetSize(w, h);
        // Cleared to transparent, then filled white and framed black, both with the layer's
        // transparency.
        fPlaceholder.Clear(0);
        fPlaceholder.FillRectTS(0, 0, w, h, ApplyAlpha(clWhite32, S.TransLevel));
        fPlaceholder.FrameRectTS(0, 0, w, h, ApplyAlpha(clBlack32, S.TransLevel));
        fPlaceholder.Font().SetHeight(18);
        // Each line centred on its own: the load error has the file and the reason on two.
        int y = 10;
        // Built once; CRLF comes first so a CRLF pair splits into one line break, not two.
        static const QRegularExpression lineBreak("\\r\\n|\\r|\\n");
        for (const QString& line : Bounded(message).split(lineBreak)) {
            fPlaceholder.RenderText((w - fPlaceholder.TextWidth(line)) / 2, y, line, 1, clBlack32);
            // An empty line advances by the height of "Wg", so blank lines keep their spacing.
            y += fPlaceholder.TextHeight(line.isEmpty() ? QStringLiteral("Wg") : line);
        }
    }
    if (op) {
        // Set on every paint and on whichever bitmap is drawn, so a changed operation or the
        // placeholder takes effect at once.
        picture->OnPixelCombine = [this, op](TColor32 F, TColor32& B, TColor32 M) { (this->*op)(F, B, M); };
        picture->SetDrawMode(dmCustom);
    } else {
        picture->OnPixelCombine = nullptr;
        picture->SetDrawMode(dmBlend);
    }
    picture->SetStretchFilter(sfLinear2);
    picture->SetMasterAlpha(S.TransLevel);
    const TRect dst = MakeRectFromFloat(R, 0);
    // Nothing is drawn for an empty picture or a box that rounds to no pixels.
    if (picture->Empty() || IsRectEmpty(dst))
        return;
    // The whole picture: right and bottom of the source are exclusive.
    Buffer->Draw(dst, Rect(0, 0, picture->Width(), picture->Height()), *picture);
}

// ---------------------------------------------------------------- calendar layer

TCalendarMonth CalendarMonth(const QDate& Date)
{
    // Columns start on Sunday: Sunday is column 1 and Saturday column 7. Example: a month whose
    // first day is Wednesday (ISO 3) starts in column 4.
    const QDate first(Date.year(), Date.month(), 1);
    const int iso = first.dayOfWeek(); // Monday 1 .. Sunday 7
    // Today is the day of Date; the month has five rows unless the check below adds a sixth.
    TCalendarMonth m{Date.day(), Date.daysInMonth(), iso == 7 ? 1 : iso + 1, 5};
    // Five rows hold 35 cells; a month that reaches past them gets a sixth.
    if (m.FirstColumn - 1 + m.Days > 35)
        m.Rows = 6;
    // Example: 31 days from column 6 need 5 + 31 = 36 cells, so 6 rows; 28 days from column 1 need
    // 28, so 5.
    return m;
}

TCalendarLayer::TCalendarLayer(TLayerCollection* Layers, std::unique_ptr<TBaseObjectSettings> Settings)
    : TObjectLayer(Layers, [&]() {
          // Runs before the base takes ownership, so a wrong settings type throws with its class
          // name, or "nil" when there are none.
          if (!dynamic_cast<TCalendarSettings*>(Settings.get()))
              throw Exception(QString("Programming error: created a calendar layer without a TCalendarSettings "
                                      "object, but rather: ") +
                              (Settings ? Settings->ClassName() : "nil"));
          return std::move(Settings);
      }())
{
}

void TCalendarLayer::Paint(TBitmap32* Buffer)
{
    TCalendarSettings& S = CalSettings();
    const QDateTime now = Clock ? Clock() : QDateTime::currentDateTime();
    const TCalendarMonth month = CalendarMonth(now.date());
    const int rows = month.Rows;

    // R shrinks as the caption, background and day titles each take space from it; the grid fills
    // what is left.
    TFloatRect R = BoundedRect(GetAdjustedLocation());
    // Negative, so fonts are character heights, and proportional to the layer width against 400
    // pixels. Example: width 800 and NumberFontSize 12 give -24.
    const double scale = double(R.Right - R.Left) * -1.0 / 400.0;
    const int numberHeight = FontHeight(S.NumberFontSize * scale);
    const int dayHeight = FontHeight(S.DayFontSize * scale);
    const int captionHeight = FontHeight(S.CaptionFontSize * scale);

    // Plain text gets the alpha in its colour; 3D text gets it as master alpha through Draw3DText.
    auto drawText = [&](int x, int y, const QString& text, int alpha, TColor32 color) {
        if (S.ThreeDFonts)
            Draw3DText(x, y, fScratch, alpha, color, text, *Buffer);
        else
            Buffer->RenderText(x, y, Bounded(text), 1, ApplyAlpha(color, alpha));
    };
    // Interior fill, then a 1-pixel light left and top edge and a dark bottom and right edge.
    auto draw3DCell = [&](int x1, int y1, int x2, int y2, TColor32 color, int alpha) {
        const TColor32 light = ApplyAlpha(LightenColor(color), alpha);
        const TColor32 dark = ApplyAlpha(DarkenColor(color), alpha);
        Buffer->FillRectTS(x1 + 1, y1 + 1, x2 - 1, y2 - 1, ApplyAlpha(color, alpha));
        Buffer->FillRectTS(x1, y1, x1 + 1, y2, light);
        Buffer->FillRectTS(x1 + 1, y1, x2, y1 + 1, light);
        Buffer->FillRectTS(x1 + 1, y2 - 1, x2, y2, dark);
        Buffer->FillRectTS(x2 - 1, y1 + 1, x2, y2 - 1, dark);
    };
    // Centred across R, then R.Top moves down one line so later parts start below the caption.
    auto paintCaption = [&] {
        const QString text = Bounded(FormatDateTime(S.CaptionFormat, now));
        SetFont(*Buffer, S.CaptionFontName, captionHeight, S.CaptionFontStyle);
        const double x = double(R.Right - R.Left - float(Buffer->TextWidth(text))) / 2 + R.Left;
        drawText(TruncI(x), TruncI(R.Top), text, S.CaptionFontTrans, S.CaptionFontColor);
        R.Top += float(Buffer->TextHeight("Wg"));
    };
    // The shadow is a black strip down the left and along the bottom, then the body moves right
    // and up by its size so the shadow shows below and left of it.
    auto paintBackground = [&] {
        if (S.BackShadow) {
            const float s = S.BackShadowSize;
            const TColor32 shadow = ApplyAlpha(0xFF000000, S.BackTrans);
            Buffer->FillRectTS(TruncI(R.Left), TruncI(R.Top + s), TruncI(R.Left + s), TruncI(R.Bottom), shadow);
            Buffer->FillRectTS(TruncI(R.Left + s), TruncI(R.Bottom - s), TruncI(R.Right - s), TruncI(R.Bottom), shadow);
            R.Left += s;
            R.Bottom -= s;
        }
        Buffer->FillRectTS(TruncI(R.Left), TruncI(R.Top), TruncI(R.Right), TruncI(R.Bottom),
                           ApplyAlpha(S.BackColor, S.BackTrans));
    };

    // Painting the background first puts the caption inside it; otherwise the caption sits above
    // and the background starts below it.
    if (S.DrawCaption && S.DrawBack) {
        if (S.BackIncludeCaption) {
            paintBackground();
            paintCaption();
        } else {
            paintCaption();
            paintBackground();
        }
    } else if (S.DrawCaption) {
        paintCaption();
    } else if (S.DrawBack) {
        paintBackground();
    }

    const float colW = (R.Right - R.Left) / 7;
    // Half the capped spacing insets each cell side, so neighbouring cells sit the full spacing
    // apart.
    const float halfSp = float(std::min(S.InnerSquareSpacing, kMaxSpacing)) / 2;
    // Bit c of Holidays marks column index c, so bit 0 is Sunday. Example: 0b1000001 marks Sunday
    // and Saturday.
    auto isHoliday = [&](int day) { return (S.Holidays >> day) & 1; };

    if (S.DrawDays) {
        SetFont(*Buffer, S.DayFontName, dayHeight, S.DayFontStyle);
        float x = R.Left;
        const float textY = R.Top + 3;
        // The title row is a text line plus 3 pixels; text starts 3 pixels down.
        const float rowH = float(Buffer->TextHeight("Wg") + 3);
        const std::array<QString, 7>* names = nullptr;
        switch (S.DayFormat) {
        case dfLetter: names = &DayLetters; break;
        case dfShort: names = &ShortDayNames; break;
        case dfLong: names = &LongDayNames; break;
        // Any value outside the three formats throws instead of drawing.
        default: throw Exception("Programming error: unknown day format!");
        }
        for (int c = 0; c < 7; ++c) {
            const QString& name = (*names)[std::size_t(c)];
            if (S.DayDrawCell)
                draw3DCell(TruncI(x + halfSp), TruncI(R.Top + halfSp + 2), TruncI(x + colW - halfSp),
                           TruncI(R.Top + rowH - halfSp),
                           isHoliday(c) ? S.InnerSquareHolidayColor : S.InnerSquareWeekColor, S.InnerSquareTrans);
            // Clamped at 0, so a title never starts left of its column.
            const float offset = std::max(HorzOffset(S.DayHorzPosition, colW, float(Buffer->TextWidth(name))), 0.0f);
            drawText(TruncI(x + offset), TruncI(textY), name, S.DayFontTrans, S.DayFontColor);
            x += colW;
        }
        R.Top += rowH;
    }

    if (S.DrawOuterFrame)
        Buffer->FrameRectTS(TruncI(R.Left), TruncI(R.Top), TruncI(R.Right), TruncI(R.Bottom),
                            ApplyAlpha(S.FrameColor, S.FrameTrans));

    // The remaining height is split evenly among 5 or 6 rows.
    const float rowH = (R.Bottom - R.Top) / float(rows);
    if (S.DrawInsideGrid) {
        const TColor32 grid = ApplyAlpha(S.InsideGridColor, S.InsideGridTrans);
        // Six vertical lines separate seven columns; a horizontal line is drawn under every row,
        // including the last.
        for (int k = 1; k <= 6; ++k)
            Buffer->LineFS(R.Left + k * colW, R.Top, R.Left + k * colW, R.Bottom, grid);
        for (int k = 1; k <= rows; ++k)
            Buffer->LineFS(R.Left, R.Top + k * rowH, R.Right, R.Top + k * rowH, grid);
    }

    SetFont(*Buffer, S.NumberFontName, numberHeight, S.NumberFontStyle);
    const float lineH = float(Buffer->TextHeight("Wg"));
    // day stays 0 until the first row reaches the month's first column and only advances in month
    // cells, so it stops at Days + 1 and never matches Today again.
    int day = 0;
    float y = R.Top;
    for (int row = 0; row < rows; ++row) {
        float x = R.Left;
        for (int col = 1; col <= 7; ++col) {
            if (day == 0 && col == month.FirstColumn)
                day = 1;
            const bool today = day == month.Today;
            const bool inMonth = day >= 1 && day <= month.Days;
            // Today's colour wins over the holiday colour.
            const TColor32 cell = today                 ? S.InnerSquareDayColor
                                  : isHoliday(col - 1) ? S.InnerSquareHolidayColor
                                                       : S.InnerSquareColor;
            const TColor32 number = today ? S.NumberFontDayColor : S.NumberFontColor;
            // Cells outside the month get a square only when DrawEmptyCells is set.
            if (S.DrawInnerSquares && (inMonth || S.DrawEmptyCells))
                draw3DCell(TruncI(x + halfSp), TruncI(y + halfSp), TruncI(x + colW - halfSp), TruncI(y + rowH - halfSp),
                           cell, S.InnerSquareTrans);
            if (inMonth) {
                const QString text = QString::number(day);
                // Unlike a title, a number wider than its column may start left of it.
                const float horz = HorzOffset(S.NumberHorzPos, colW, float(Buffer->TextWidth(text)));
                float vert = 0;
                if (S.NumberVertPos == tvpBottom)
                    vert = rowH - lineH - 3;
                else if (S.NumberVertPos == tvpCenter)
                    vert = (rowH - lineH) / 2;
                // Clamped so a number never starts above its cell, even when the row is shorter
                // than a line.
                vert = std::max(vert, 0.0f);
                drawText(TruncI(x + horz), TruncI(y + vert), text, S.NumberFontTrans, number);
                ++day;
            }
            x += colW;
        }
        y += rowH;
    }
}

// ---------------------------------------------------------------- factory and file

TObjectLayer* CreateNewLayer(TCustomImage32& Image, std::unique_ptr<TBaseObjectSettings> Settings)
{
    // The raw pointer is kept because Settings is moved into the layer; the first matching type
    // decides the class.
    TBaseObjectSettings* s = Settings.get();
    TObjectLayer* layer;
    if (dynamic_cast<TCalendarSettings*>(s))
        layer = new TCalendarLayer(Image.Layers(), std::move(Settings));
    else if (dynamic_cast<TBitmapObjSettings*>(s))
        layer = new TObjBitmapLayer(Image.Layers(), std::move(Settings));
    else if (dynamic_cast<TTextObjSettings*>(s))
        layer = new TTextLayer(Image.Layers(), std::move(Settings));
    else
        throw Exception("CreateNewLayer not done - can only create a calendar or bitmap object");
    const float w = float(Image.width()), h = float(Image.height());
    const float x = float(w * s->Left), y = float(h * s->Top);
    // Location from the fractions of the image size; scaled so the collection's transform applies
    // to it.
    layer->SetLocation(FloatRect(x, y, float(x + w * s->WidthRatio), float(y + h * s->HeightRatio)));
    layer->SetScaled(true);
    return layer;
}

QString ObjectsFileName()
{
    return DataFolder() + "QuorvantileObjects.binary";
}

void SaveObjectLayersTo(TCustomImage32& Image, const QString& FileName)
{
    // Only object layers are written, in collection order, which is the order loading recreates
    // them in.
    std::vector<std::uint8_t> bytes;
    cstream::TComponentWriter writer(bytes);
    TLayerCollection& layers = *Image.Layers();
    for (int i = 0; i < layers.Count(); ++i)
        if (auto* layer = dynamic_cast<TObjectLayer*>(layers.Items(i)))
            WriteObjectSettings(writer, *layer->Settings());
    SaveFileAtomically(FileName, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
}

void SaveObjectLayers(TCustomImage32& Image)
{
    SaveObjectLayersTo(Image, ObjectsFileName());
}

void LoadObjectLayersFrom(TCustomImage32& Image, const QString& FileName)
{
    // Cleared first, so a missing file leaves no object layers.
    Image.Layers()->Clear();
    const auto notReadable = [&FileName](int error) {
        return EObjectsNotReadable(Format("The objects file %s cannot be read: %s", qUtf8Printable(FileName),
                                          std::strerror(error)));
    };
    // The system's own answers: a file it will not hand over is not a damaged one.
    const int fd = ::open(QFile::encodeName(FileName).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file means no objects, not an error.
        if (errno == ENOENT)
            return;
        throw notReadable(errno);
    }
    // Closes the descriptor on every exit, including each throw below.
    const std::unique_ptr<const int, void (*)(const int*)> closer(&fd, [](const int* f) { ::close(*f); });
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw notReadable(errno);
    // A directory opens read-only without error, so it is refused here with EISDIR.
    if (S_ISDIR(st.st_mode))
        throw notReadable(EISDIR);
    if (st.st_size > kMaxObjectsFileSize)
        throw EFilerError(Format("The objects file %s is too large (%lld bytes)", qUtf8Printable(FileName),
                                 static_cast<long long>(st.st_size)));
    QByteArray data;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw notReadable(errno);
        if (n == 0)
            break;
        // Checked again while reading, since the file can grow after fstat.
        if (data.size() + n > kMaxObjectsFileSize)
            throw EFilerError(Format("The objects file %s is too large (more than %lld bytes)", qUtf8Printable(FileName),
                                     static_cast<long long>(kMaxObjectsFileSize)));
        data.append(chunk, n);
    }
    cstream::TComponentReader reader(reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size()));
    int objects = 0;
    while (!reader.AtEnd()) {
        // The offset where this record starts, for the error message.
        const std::size_t start = reader.Position();
        std::unique_ptr<TBaseObjectSettings> settings;
        try {
            // A damaged record is reported with its 1-based number and starting byte. Example: a
            // failure in the third record starting at byte 812 reads "object 3 (from byte 812)".
            settings = ReadObjectSettings(reader);
        } catch (const Exception& e) {
            // The stream's own words say what is wrong, not in which file: the user needs both.
            throw EReadError(Format("The objects file %s is damaged in its object %d (from byte %lld): %s",
                                    qUtf8Printable(FileName), objects + 1, static_cast<long long>(start),
                                    qUtf8Printable(e.message())));
        }
        // An unknown settings type throws from CreateNewLayer here without the file name added.
        CreateNewLayer(Image, std::move(settings));
        ++objects;
    }
}

void LoadObjectLayers(TCustomImage32& Image)
{
    LoadObjectLayersFrom(Image, ObjectsFileName());
}
