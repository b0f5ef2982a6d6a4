#pragma once
// The small topmost panel beside the taskbar that says a wallpaper is being changed.
#include <QIcon>
#include <QLabel>
#include <QPoint>
#include <QRect>
#include <memory>
#include <optional>

// A caption panel of its own window: topmost, without a taskbar button, never taking
// the focus. Created invisible and without a parent.
class TTipPanel : public QLabel {
    Q_OBJECT
public:
    explicit TTipPanel(QWidget* owner = nullptr);
    // The 16 x 16 program icon at the caption's left; owned by the panel.
    QLabel* Image = nullptr;
};

// The edge a taskbar occupies: 0 left, 1 top, 2 right, 3 bottom; -1 when it cannot be told.
enum { TaskbarNone = -1, TaskbarLeft = 0, TaskbarTop = 1, TaskbarRight = 2, TaskbarBottom = 3 };

// The taskbar as the strip between a screen's geometry and its available geometry (the
// thickest strip when there are several). Equal geometries: -1 and Taskbar untouched.
int TaskbarEdgeFromGeometry(const QRect& screen, const QRect& available, QRect& taskbar);
// The same for the primary screen.
int GetTaskbarEdge(QRect& taskbar);

// Where a tip of the given size goes beside the taskbar; nothing for an edge not 0..3.
std::optional<QPoint> TipPosition(int edge, const QRect& taskbar, const QSize& tip);

// A visible tip with the text and icon placed beside the taskbar; nullptr for an edge not 0..3.
std::unique_ptr<TTipPanel> CreateTipPanel(const QString& text, const QIcon& icon, const QFont& font, int edge,
                                          const QRect& taskbar);

// What the main window's ShowTip and HideTip do: when showTips is set, the old tip goes
// and a new one appears beside the primary screen's taskbar (none when its edge cannot
// be told); when clear, nothing at all happens.
void ShowTipPanel(std::unique_ptr<TTipPanel>& panel, bool showTips, const QString& text, const QIcon& icon,
                  const QFont& font);
void HideTipPanel(std::unique_ptr<TTipPanel>& panel);
