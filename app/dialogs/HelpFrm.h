#pragma once
// The help window: the program's HTML help in a browser control, its placement kept in the store.
#include <QDialog>
#include <QRect>

class QTextBrowser;
class TRegistry;

class THelpForm : public QDialog {
    Q_OBJECT
public:
    explicit THelpForm(QWidget* owner = nullptr);
    ~THelpForm() override;

    // Centred on the screen, then the stored placement over it; maximised when stored so.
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
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormCreate();
    void WriteBounds(TRegistry& reg, const QRect& bounds);
    void NoteNormalBounds();

    QRect fNormalBounds; // frame position and client size while neither maximised nor minimised
    bool fTiled = false;  // in a tile when it closed
};

// Entry point of the help window: created on demand over the window it is asked from (none from
// the notification area), shown modally, freed.
void ShowHelpWindow(QWidget* owner = nullptr);
