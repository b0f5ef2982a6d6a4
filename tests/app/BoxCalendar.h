#pragma once
// A calendar drawn as a plain box of one colour, for tests that find an object's place in a
// composed picture by that colour.
#include "objects/SettingsCal.h"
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

} // namespace boxtest
