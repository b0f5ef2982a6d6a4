#pragma once
// The image browser: a borderless window, dragged by any part, that lists the images of a
// theme with a preview and makes the selected one the wallpaper.
#include <QAction>
#include <QDialog>
#include <QImage>
#include <QPoint>
#include <memory>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QWidget;
class TPicture;
class TBitmap32;

class TImageBrowserForm : public QDialog {
    Q_OBJECT
public:
    explicit TImageBrowserForm(QWidget* owner = nullptr);
    ~TImageBrowserForm() override;

    static constexpr int PreviewWidth = 250;
    static constexpr int PreviewHeight = 187;

    QWidget* pnlTop;
    QWidget* pnlBottom;
    QLabel* pnl;
    QLabel* imgPreview;
    QAction* actnSetAsWallpaper;
    QPushButton* btnSetAsWallpaper;
    QPushButton* btnClose;
    QListWidget* lstvwImages; // each item's text is the image's full path

    // Whether the preview squeezes the picture into its size (larger pictures) or shows
    // it at its own size; the message shown instead of a picture that could not be read.
    bool PreviewStretched() const { return fStretched; }
    const QString& PreviewError() const { return fPreviewError; }
    // True while the preview plays an animated picture.
    bool PreviewAnimated() const { return fAnimation != nullptr; }

    void lstvwImagesSelectItem();
    void actnSetAsWallpaperUpdate();
    void actnSetAsWallpaperExecute();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void FormCreate();
    void Reshape();
    // The picture of a file for the preview. A still one comes back as an image; an animated
    // one is kept playing in the preview (the image is null then). Raises the picture
    // registry's error for a file it cannot read.
    QImage LoadPreviewPicture(const QString& path);
    // Draws the playing picture into the preview's canvas and shows it.
    void ShowAnimationFrame();
    // Stops the playing picture, if any: its painter ends with it.
    void StopAnimation();

    QPoint fDragOrigin;
    bool fDragging = false;
    bool fStretched = false;
    QString fPreviewError;
    std::unique_ptr<TPicture> fAnimation;
    std::unique_ptr<TBitmap32> fAnimationCanvas;
};
