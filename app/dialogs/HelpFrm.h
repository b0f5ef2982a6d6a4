#pragma once
// The help window: the program's HTML help in a browser control, its placement kept in the store.
#include <QDialog>
#include <QMargins>
#include <QRect>

class QTextBrowser;
class TFrameWatch;
class TRegistry;

class THelpForm : public QDialog {
    Q_OBJECT
public:
    explicit THelpForm(QWidget* owner = nullptr);
    ~THelpForm() override;

    // Centred on the screen's free area (less its panels), then the stored placement over it,
    // moved into that area and made no larger than it; maximised when stored so.
    void PlaceWindow();
    // Normal: the bounds and "Help Maximized" False; maximised: only "Help Maximized" True; laid
    // out in a tiling window manager's tile: nothing, since the size is not the user's.
    void SavePlacement();

    QTextBrowser* Browser = nullptr;

    // Whether it is tiled is asked once it closes, while the window manager still lays it out.
    void done(int result) override;

protected:
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormCreate();
    void WriteBounds(TRegistry& reg, const QRect& bounds);
    void NoteNormalBounds();
    QRect AvailableArea() const;
    // Fits the window again when the window manager says a frame other than the one it was placed with.
    void FramedAgain();

    QRect fNormalBounds; // frame position and client size while neither maximised nor minimised
    bool fTiled = false;  // in a tile when it closed
    QMargins fPlacedFrame;
    TFrameWatch* fFrameWatch = nullptr;
};

// Entry point of the help window: created on demand over the window it is asked from (none from
// the notification area), shown modally, freed.
void ShowHelpWindow(QWidget* owner = nullptr);
