#pragma once
// The image browser: a borderless window, dragged by any part, that lists the images of a
// theme with a preview and makes the selected one the wallpaper.
#include <QAction>
#include <QDialog>
#include <QImage>
#include <QPoint>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QWidget;

class TImageBrowserForm : public QDialog {
    Q_OBJECT
public:
    explicit TImageBrowserForm(QWidget* owner = nullptr);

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

    void lstvwImagesSelectItem();
    void actnSetAsWallpaperUpdate();
    void actnSetAsWallpaperExecute();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormCreate();
    void Reshape();
    // The still picture of a file; an animated picture's first frame until the GIF codec
    // supplies its painter. Raises the picture registry's error for a file it cannot read.
    static QImage LoadPreviewPicture(const QString& path);

    QPoint fDragOrigin;
    bool fDragging = false;
    bool fStretched = false;
    QString fPreviewError;
};
