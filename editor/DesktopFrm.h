#pragma once
// The desktop editor: the wallpaper with the user's objects on it, where objects are selected,
// moved and resized with a rubber band, ordered, added, loaded, saved and deleted, with the
// object palette and the inspector as tool windows beside it.
#include "graphics/G32.h"
#include "graphics/G32_Layers.h"
#include "objects/SettingsCal.h"
#include "platform/FileDialogs.h"
#include <QDialog>
#include <QHash>
#include <QMargins>
#include <QRect>
#include <QSet>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class TImage32;
class TObjectLayer;
class TObjectPalForm;
class TDeskInspectorForm;
class TFrameWatch;

// What the editor needs of the program around it: the wallpaper picture placed as the real
// wallpaper is, the picture chooser, and the main window's current image and apply step.
class IDesktopEditorHost {
public:
    virtual ~IDesktopEditorHost() = default;
    // The picture in FileName over the whole of Canvas, tiled or fitted as the composition does
    // on a screen of Canvas's size.
    virtual void DrawWallpaperPicture(const QString& FileName, TBitmap32& Canvas) = 0;
    // The picture chooser, over the window Owner it belongs to.
    virtual bool SelectBitmapFile(QWidget* Owner, TBaseObjectSettings& Settings, const QString& PropName) = 0;
    virtual QString CurrentImage() const = 0;
    virtual void SetCurrentImage(const QString& Path) = 0;
    virtual void ApplyCurrentImage() = 0;
};

// Where the three windows' frames go in a screen's usable area, from their frame sizes: the
// inspector and the editor side by side in the middle, the palette on the editor's top edge and
// centred over the pair, every frame clamped into the area (integer division toward zero). Where
// the area has no room for the editor beside the inspector and under the palette, the editor's
// frame is made as large as fits there (its height for a width by EditorHeightForWidth, else in
// the frame's proportion), 240 wide at the least.
struct TEditorPlacement {
    QRect Inspector, Editor, Palette;
};
TEditorPlacement EditorPlacement(const QRect& Screen, const QSize& InspectorFrame, QSize EditorFrame,
                                 const QSize& PaletteFrame, const std::function<int(int)>& EditorHeightForWidth = {});
// Where the palette and the inspector go: windows of their own beside the editor, or docked into
// it where the window system places every window itself (a Wayland session).
enum TToolPlacement { tpPlatform, tpWindows, tpDocked };
TToolPlacement ToolPlacementFor(const QString& PlatformName);
// The height that keeps a width in the proportion of Screen (the wallpaper's size).
int ProportionalHeight(int Width, TSize Screen);
// The largest rectangle of Screen's proportion inside Area, centred: where the picture goes in
// whatever room the window is given (its size is the window manager's, never the editor's).
QRect PictureRect(const QRect& Area, TSize Screen);
// A sizing drag with Ctrl held grows or shrinks about the old centre (half sizes at least 2).
TFloatRect CtrlResize(const TFloatRect& OldLocation, const TFloatRect& NewLocation, TRubberbandDragState DragState,
                      TShiftState Shift);
// The action enabling for a selected layer's index among Count layers (the band counted).
struct TOrderEnabling {
    bool Front, Back;
};
TOrderEnabling OrderEnabling(int Index, int Count);

class TDesktopForm : public QDialog {
    Q_OBJECT
public:
    TDesktopForm(QWidget* Owner, IDesktopEditorHost& Host, IFileDialogs& Dialogs = DefaultFileDialogs(),
                 TToolPlacement Tools = tpPlatform);
    ~TDesktopForm() override;

    QString WallpaperFile;
    TImage32* imgvwDesktop;
    TObjectPalForm* ObjectPalette() const { return fObjectPalette; }
    TDeskInspectorForm* Inspector() const { return fInspector; }
    TObjectLayer* SelectedLayer() const { return fSelectedLayer; }
    TRubberbandLayer* RubberBand() const { return fRubberBand; }
    // The palette and the inspector are inside the editor's window.
    bool ToolsDocked() const { return fDocked; }

    QAction* actnBringToFront;
    QAction* actnSendToBack;
    QAction* actnSendBackOne;
    QAction* actnBringForwardOne;
    QAction* actnMaximizeObject;
    QAction* actnOriginalSizeObj;
    QAction* actnShowDeskInspector;
    QAction* actnShowObjectPalette;
    QAction* actnUpdateWallpaper;
    QMenu* popImage;

    // Each showing: the wallpaper picture, the objects from the objects file, no selection.
    // Raises the objects file's errors; the objects read before one are usable.
    void FormShow();
    void SelectLayer(TCustomLayer* Layer);
    void ObjectPalAddObject(QObject* Sender, std::unique_ptr<TBaseObjectSettings> Settings);
    void ObjectPalDeleteObject(QObject* Sender, TBaseObjectSettings* Settings);
    void InspectorObjectSelected();
    void UpdateSettingsFromLocation(TObjectLayer* Layer, const TFloatRect& R);
    void RubberBandResizing(const TFloatRect& OldLocation, TFloatRect& NewLocation, TRubberbandDragState DragState,
                            TShiftState Shift);

    void actnBringToFrontExecute();
    void actnSendToBackExecute();
    void actnSendBackOneExecute();
    void actnBringForwardOneExecute();
    void actnMaximizeObjectExecute();
    void actnOriginalSizeObjExecute();
    void actnUpdateWallpaperExecute();
    // Saves the objects and hides the tool windows.
    void done(int Result) override;
    // Also saves when the loop ends from outside (the program ending by a signal or the session).
    int exec() override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void RegisterLayer(TObjectLayer* Layer);
    void AddObjectLayer(std::unique_ptr<TBaseObjectSettings> Settings);
    void LayoutObjects();
    // The composed picture scaled to the image control's size, and the objects on it.
    void PictureResized();
    void BuildLayout();
    // Shows the tools once the window system has the editor (now when docked).
    void ShowTools();
    // A window's frame as the window manager says it; until it has said a tool's, the editor's
    // stands in for it.
    QMargins FrameMargins(QWidget* Window) const;
    void PlaceWindows();
    // Places the windows again when one is framed otherwise than the last placement took it to
    // be, or the palette is sized otherwise; the inspector's size counts at its first exposure in
    // a showing only (later it is the user's).
    void PlaceAgainIfFramedOtherwise(QWidget* Window, bool FirstExposure);
    void UpdateActions();
    void SetIndex(int Index);
    void imgvwDesktopDblClick();
    // Writes the objects file, unless a damaged one could not be moved aside.
    void SaveObjects();
    // Once per showing, however the editor ends: saves and hides the tool windows.
    void EndEditing();

    IDesktopEditorHost& fHost;
    // The screen's proportion is the picture's; the wallpaper's picture is composed at this size
    // once per showing and shown scaled.
    TSize fScreen;
    TBitmap32 fWallpaper;
    QWidget* fPictureArea;
    TObjectPalForm* fObjectPalette;
    TDeskInspectorForm* fInspector;
    TObjectLayer* fSelectedLayer = nullptr;
    TRubberbandLayer* fRubberBand = nullptr;
    bool fShowing = false;
    bool fKeepFileAsItIs = false;
    bool fDocked = false;
    bool fToolsPending = false;
    // The tools exposed in this showing.
    QSet<QWidget*> fFramed;
    // The frames the last placement went by.
    QHash<QWidget*, QMargins> fPlacedMargins;
    QHash<QWidget*, QSize> fPlacedSizes;
    TFrameWatch* fFrameWatch = nullptr;
    bool fCloseUnread = false; // the objects file could not be read: the editor closes
};
