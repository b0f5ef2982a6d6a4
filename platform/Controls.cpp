/*
 * Translates Qt mouse buttons and modifiers into the class library's button and shift-state
 * values, maps cursor numbers to Qt shapes, and keeps one application-wide override cursor.
 * SetScreenCursor remembers the current screen cursor in gScreenCursor so that at most one
 * override it pushed sits on Qt's override stack. The first non-default cursor pushes, later ones
 * replace it, and crDefault pops it. AnimateWindow always answers false.
 */
#include "platform/Controls.h"
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>

// Result is left untouched when false is returned.
bool MouseButtonFromQt(Qt::MouseButton button, TMouseButton& result)
{
    switch (button) {
    case Qt::LeftButton: result = mbLeft; return true;
    case Qt::RightButton: result = mbRight; return true;
    case Qt::MiddleButton: result = mbMiddle; return true;
    default: return false;
    }
}

TShiftState ShiftStateFromQt(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons)
{
    TShiftState s = 0;
    if (modifiers & Qt::ShiftModifier) s |= ssShift;
    if (modifiers & Qt::AltModifier) s |= ssAlt;
    if (modifiers & Qt::ControlModifier) s |= ssCtrl;
    if (buttons & Qt::LeftButton) s |= ssLeft;
    if (buttons & Qt::RightButton) s |= ssRight;
    if (buttons & Qt::MiddleButton) s |= ssMiddle;
    return s;
}

TShiftState ShiftStateOf(const QMouseEvent& event)
{
    TShiftState s = ShiftStateFromQt(event.modifiers(), event.buttons());
    // Qt reports a double click as its own event type, which becomes ssDouble.
    if (event.type() == QEvent::MouseButtonDblClick)
        s |= ssDouble;
    return s;
}

namespace {

struct CursorEntry {
    TCursor cursor;
    Qt::CursorShape shape;
};

// The one place where a cursor number becomes a shape.
constexpr CursorEntry kCursors[] = {
    {crDefault, Qt::ArrowCursor},    {crNone, Qt::BlankCursor},
    {crArrow, Qt::ArrowCursor},      {crCross, Qt::CrossCursor},
    {crIBeam, Qt::IBeamCursor},      {crSizeNESW, Qt::SizeBDiagCursor},
    {crSizeNS, Qt::SizeVerCursor},   {crSizeNWSE, Qt::SizeFDiagCursor},
    {crSizeWE, Qt::SizeHorCursor},   {crUpArrow, Qt::UpArrowCursor},
    {crHourGlass, Qt::WaitCursor},   {crDrag, Qt::DragCopyCursor},
    {crNoDrop, Qt::ForbiddenCursor}, {crHSplit, Qt::SplitHCursor},
    {crVSplit, Qt::SplitVCursor},    {crMultiDrag, Qt::DragCopyCursor},
    {crSQLWait, Qt::WaitCursor},     {crNo, Qt::ForbiddenCursor},
    {crAppStart, Qt::BusyCursor},    {crHelp, Qt::WhatsThisCursor},
    {crHandPoint, Qt::PointingHandCursor}, {crSizeAll, Qt::SizeAllCursor},
};

// crDefault here means no override of ours is on Qt's stack.
TCursor gScreenCursor = crDefault;

} // namespace

Qt::CursorShape CursorShape(TCursor cursor)
{
    // A linear search where the first match wins; several numbers share one shape.
    for (const CursorEntry& e : kCursors)
        if (e.cursor == cursor)
            return e.shape;
    return Qt::ArrowCursor;
}

void SetScreenCursor(TCursor cursor)
{
    // Repeating the current cursor must not push or pop, or the stack would lose its balance.
    if (cursor == gScreenCursor)
        return;
    if (cursor == crDefault)
        QGuiApplication::restoreOverrideCursor();
    else if (gScreenCursor == crDefault)
        QGuiApplication::setOverrideCursor(QCursor(CursorShape(cursor)));
    else
        QGuiApplication::changeOverrideCursor(QCursor(CursorShape(cursor)));
    gScreenCursor = cursor;
}

TCursor ScreenCursor()
{
    return gScreenCursor;
}

bool AnimateWindow(QWidget*, unsigned, unsigned)
{
    return false;
}
