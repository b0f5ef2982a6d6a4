#pragma once
// The control vocabulary the engine and the windows share: mouse buttons, shift
// states and cursors, with the one table that maps cursors to Qt's shapes.
#include <Qt>
#include <cstdint>

class QMouseEvent;

// Mouse buttons by ordinal: the ordinal is also the bit a layer keeps per held button.
enum TMouseButton : std::uint8_t { mbLeft = 0, mbRight = 1, mbMiddle = 2 };

// A set of shift keys and mouse buttons, one bit each.
using TShiftState = std::uint8_t;
constexpr TShiftState ssShift = 0x01;
constexpr TShiftState ssAlt = 0x02;
constexpr TShiftState ssCtrl = 0x04;
constexpr TShiftState ssLeft = 0x08;
constexpr TShiftState ssRight = 0x10;
constexpr TShiftState ssMiddle = 0x20;
constexpr TShiftState ssDouble = 0x40;

// The button of a press or release; false for buttons the program does not use.
bool MouseButtonFromQt(Qt::MouseButton button, TMouseButton& result);
TShiftState ShiftStateFromQt(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);
TShiftState ShiftStateOf(const QMouseEvent& event);

// Cursors by their class-library numbers; 0 is the default cursor of whatever lies below.
using TCursor = std::int16_t;
constexpr TCursor crDefault = 0;
constexpr TCursor crNone = -1;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crSizeNESW = -6;
constexpr TCursor crSizeNS = -7;
constexpr TCursor crSizeNWSE = -8;
constexpr TCursor crSizeWE = -9;
constexpr TCursor crUpArrow = -10;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crDrag = -12;
constexpr TCursor crNoDrop = -13;
constexpr TCursor crHSplit = -14;
constexpr TCursor crVSplit = -15;
constexpr TCursor crMultiDrag = -16;
constexpr TCursor crSQLWait = -17;
constexpr TCursor crNo = -18;
constexpr TCursor crAppStart = -19;
constexpr TCursor crHelp = -20;
constexpr TCursor crHandPoint = -21;
constexpr TCursor crSizeAll = -22;
constexpr TCursor crSize = crSizeAll;

// The Qt shape of a cursor; unknown numbers show the arrow.
Qt::CursorShape CursorShape(TCursor cursor);

// The application-wide cursor: anything but crDefault overrides every window's own
// cursor until it is set back to crDefault.
void SetScreenCursor(TCursor cursor);
TCursor ScreenCursor();

// Shows a screen cursor for its lifetime and puts the previous one back on every path.
class TScreenCursorScope {
public:
    explicit TScreenCursorScope(TCursor cursor)
        : fPrevious(ScreenCursor())
    {
        SetScreenCursor(cursor);
    }
    ~TScreenCursorScope() { SetScreenCursor(fPrevious); }
    TScreenCursorScope(const TScreenCursorScope&) = delete;
    TScreenCursorScope& operator=(const TScreenCursorScope&) = delete;

private:
    TCursor fPrevious;
};

// Window animation: flags by the system's values. No Linux window system slides a window on
// request, so AnimateWindow does nothing and answers false; the caller shows or hides plainly.
class QWidget;
constexpr unsigned AW_HOR_POSITIVE = 0x00001;
constexpr unsigned AW_HOR_NEGATIVE = 0x00002;
constexpr unsigned AW_HIDE = 0x10000;
constexpr unsigned AW_ACTIVATE = 0x20000;
constexpr unsigned AW_SLIDE = 0x40000;
bool AnimateWindow(QWidget* Window, unsigned Time, unsigned Flags);
