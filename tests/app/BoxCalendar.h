#pragma once
// A calendar drawn as a plain box of one colour, for tests that find an object's place in a
// composed picture by that colour, and a picture that such a box stands out from.
#include "objects/SettingsCal.h"
#include <QImage>
#include <QRect>
#include <QString>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <memory>

namespace boxtest {

// Trans: the box's transparency (255 opaque).
inline std::unique_ptr<TCalendarSettings> BoxCalendar(double left, double top, double width, double height,
                                                     TColor32 color, int trans = 255)
{
    auto s = std::make_unique<TCalendarSettings>();
    s->DrawCaption = false;
    s->DrawDays = false;
    s->DrawInnerSquares = false;
    s->NumberFontTrans = 0;
    s->DrawBack = true;
    s->BackShadow = false;
    s->BackColor = color;
    s->BackTrans = trans;
    s->Left = left, s->Top = top, s->WidthRatio = width, s->HeightRatio = height;
    return s;
}

// Blocks of 50 pixels in colours far from each other and from a magenta box, saved as a BMP.
inline QString WritePicture(const QString& path, int w, int h)
{
    QImage picture(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int i = x / 50, j = y / 50;
            picture.setPixel(x, y, qRgb((40 + 53 * i) % 200, (30 + 71 * j) % 220, (i + j) % 2 ? 40 : 170));
        }
    picture.save(path, "BMP");
    return path;
}

// The smallest rectangle holding the pixels of a magenta box.
inline QRect MagentaBoxIn(const QImage& image)
{
    QRect r;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > 235 && qGreen(p) < 20 && qBlue(p) > 235)
                r |= QRect(x, y, 1, 1);
        }
    return r;
}

// Shown (a window's picture of the desktop) is Desktop (the composed wallpaper) scaled: its pixels
// are those of the wallpaper scaled to its size, and the magenta box stands at the same
// fractions of both.
inline void ExpectShowsTheDesktop(const QImage& Shown, const QImage& Desktop)
{
    const QImage expected = Desktop.scaled(Shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Resampled twice over, edges may differ a little; anything else differs a lot.
    int differing = 0;
    for (int y = 0; y < Shown.height(); ++y)
        for (int x = 0; x < Shown.width(); ++x) {
            const QRgb a = Shown.pixel(x, y), b = expected.pixel(x, y);
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            differing += d > 48;
        }
    EXPECT_LT(differing, Shown.width() * Shown.height() / 50)
        << differing << " of " << Shown.width() * Shown.height() << " pixels differ from the desktop's";

    const QRect inShown = MagentaBoxIn(Shown), onDesktop = MagentaBoxIn(Desktop);
    ASSERT_FALSE(inShown.isEmpty());
    ASSERT_FALSE(onDesktop.isEmpty());
    const double sw = Shown.width(), sh = Shown.height(), dw = Desktop.width(), dh = Desktop.height();
    const double pixel = 1.5 / std::min(sw, sh);
    EXPECT_NEAR(inShown.left() / sw, onDesktop.left() / dw, pixel);
    EXPECT_NEAR(inShown.top() / sh, onDesktop.top() / dh, pixel);
    EXPECT_NEAR((inShown.right() + 1) / sw, (onDesktop.right() + 1) / dw, pixel);
    EXPECT_NEAR((inShown.bottom() + 1) / sh, (onDesktop.bottom() + 1) / dh, pixel);
}

} // namespace boxtest
