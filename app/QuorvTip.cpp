/*
 * Shows a small caption beside the primary screen's taskbar while a wallpaper is composed.
 * ShowTipPanel drops any old panel and finds the taskbar edge from the gap between the screen's
 * full and available geometry. CreateTipPanel then builds, sizes and places the panel and paints
 * it at once. HideTipPanel destroys it through the owning pointer.
 */
#include "QuorvTip.h"
#include "platform/WindowPaint.h"
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

TTipPanel::TTipPanel(QWidget* owner)
    : QLabel(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    // Showing the tip must not take the focus from the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setVisible(false);
}

int TaskbarEdgeFromGeometry(const QRect& screen, const QRect& available, QRect& taskbar)
{
    // Nothing reserved, or an available area that is not inside the screen, leaves no strip to
    // measure.
    if (screen == available || !screen.contains(available))
        return TaskbarNone;
    struct Strip {
        int edge;
        int thickness;
        QRect rect;
    };
    const int sRight = screen.x() + screen.width(), sBottom = screen.y() + screen.height();
    // With exclusive right and bottom edges each thickness is a plain difference. A screen at 0,0
    // of 1920x1080 with an available area of 1920x1040 gives a bottom strip 40 thick starting at y
    // 1040.
    const int aRight = available.x() + available.width(), aBottom = available.y() + available.height();
    // In order of preference when two strips are equally thick.
    const Strip strips[] = {
        {TaskbarBottom, sBottom - aBottom, QRect(screen.x(), aBottom, screen.width(), sBottom - aBottom)},
        {TaskbarTop, available.y() - screen.y(), QRect(screen.x(), screen.y(), screen.width(), available.y() - screen.y())},
        {TaskbarRight, sRight - aRight, QRect(aRight, screen.y(), sRight - aRight, screen.height())},
        {TaskbarLeft, available.x() - screen.x(), QRect(screen.x(), screen.y(), available.x() - screen.x(), screen.height())},
    };
    const Strip* best = nullptr;
    // Only a strictly thicker strip replaces the best, so on a tie the earlier entry in the array
    // wins.
    for (const Strip& s : strips)
        if (s.thickness > 0 && (!best || s.thickness > best->thickness))
            best = &s;
    if (!best)
        return TaskbarNone;
    taskbar = best->rect;
    return best->edge;
}

int GetTaskbarEdge(QRect& taskbar)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return TaskbarNone;
    return TaskbarEdgeFromGeometry(screen->geometry(), screen->availableGeometry(), taskbar);
}

std::optional<QPoint> TipPosition(int edge, const QRect& taskbar, const QSize& tip)
{
    // Right and bottom as exclusive edges.
    const int left = taskbar.x(), top = taskbar.y();
    const int right = left + taskbar.width(), bottom = top + taskbar.height();
    const int w = tip.width(), h = tip.height();
    // For a 40-pixel bottom taskbar at y 1040 on a 1920-wide screen and a 200x30 tip: x =
    // 1920-200-8 = 1712 and y = 1040-30 = 1010. The tip sits just above the bar, 8 pixels in from
    // the right.
    switch (edge) {
    case TaskbarLeft: return QPoint(right + 1, bottom - h - 8);
    case TaskbarTop: return QPoint(right - w - 8, bottom);
    case TaskbarRight: return QPoint(left - w, bottom - h - 8);
    case TaskbarBottom: return QPoint(right - w - 8, top - h);
    default: return std::nullopt;
    }
}

std::unique_ptr<TTipPanel> CreateTipPanel(const QString& text, const QIcon& icon, const QFont& font, int edge,
                                          const QRect& taskbar)
{
    // TipPosition returns nothing for these edges, and the dereference below relies on this check.
    if (edge < TaskbarLeft || edge > TaskbarBottom)
        return nullptr;
    auto panel = std::make_unique<TTipPanel>();
    panel->Image = new QLabel(panel.get());
    panel->Image->setPixmap(icon.pixmap(16, 16));
    panel->Image->setScaledContents(true);
    panel->Image->setAttribute(Qt::WA_TranslucentBackground);
    panel->Image->resize(16, 16);

    QPalette pal = panel->palette();
    // The panel's background and text take the tooltip colours of the current palette.
    pal.setColor(QPalette::Window, pal.color(QPalette::ToolTipBase));
    pal.setColor(QPalette::WindowText, pal.color(QPalette::ToolTipText));
    panel->setPalette(pal);
    panel->setAutoFillBackground(true);
    panel->setFont(font);
    panel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const QString caption = text + "  ";
    panel->setText(caption);

    const QFontMetrics fm(font);
    // The width is the caption's advance plus the 16-pixel icon plus 8 of padding. With a font
    // height of 16 the panel is 24 high, and the icon goes to y 24/2-16/2 = 4.
    const QSize size(fm.horizontalAdvance(caption) + panel->Image->width() + 8, fm.height() + 8);
    panel->resize(size);
    panel->Image->move(4, size.height() / 2 - panel->Image->height() / 2);
    panel->move(*TipPosition(edge, taskbar, size));
    panel->show();
    panel->raise();
    // The GUI thread is about to be busy composing: on the screen now, not at the next event.
    PaintWindowNow(panel.get());
    return panel;
}

void ShowTipPanel(std::unique_ptr<TTipPanel>& panel, bool showTips, const QString& text, const QIcon& icon,
                  const QFont& font)
{
    if (!showTips)
        return;
    // The old panel goes even when no new one can be placed below.
    HideTipPanel(panel);
    QRect taskbar;
    const int edge = GetTaskbarEdge(taskbar);
    if (edge == TaskbarNone)
        return;
    panel = CreateTipPanel(text, icon, font, edge, taskbar);
}

void HideTipPanel(std::unique_ptr<TTipPanel>& panel)
{
    panel.reset();
}
