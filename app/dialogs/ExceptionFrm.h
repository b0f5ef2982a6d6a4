#pragma once
// The window that shows an error reaching the program's handler. It closes itself after a
// count-down that any click or resize stops; for a picture that failed to decode it names
// the file and offers to delete that file.
#include "platform/Exceptions.h"
#include <QDialog>
#include <QSize>
#include <QString>

class QLabel;
class QPushButton;
class QTimer;

class TExceptionForm : public QDialog {
    Q_OBJECT
public:
    TExceptionForm(QWidget* owner, int seconds, const QString& message);

    // Fills the detail line from E and offers the delete for a decoding error with a file.
    void SetException(const Exception& e);

    QLabel* lblException;
    QLabel* lblDetail;
    QLabel* imgIcon;
    QPushButton* btnClose;
    QPushButton* btnDeleteFile;
    QTimer* tmrClose;
    int Seconds;

    // The file the delete button offers; empty when none.
    const QString& FileToDelete() const { return fFileToDelete; }
    bool FileDeleted() const { return fFileDeleted; }

    // One second of the count-down.
    void tmrCloseTimer();
    // Stops the count-down.
    void FormClick();

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void btnDeleteFileClick();
    void FitWidth();

    QString fFileToDelete;
    bool fFileDeleted = false;
    bool fResized = false;
    bool fShowing = false;
    QSize fShownSize;
};

// True for the error classes of the picture decoders ("EJPEG", "GIFException"), by exact name.
bool IsDecodingError(const Exception& e);

// Shows E in the exception window, modally, closing after Seconds, over the active window of the
// program or the modal window in front when there is one, else over owner; true when the user
// deleted the file the error was about.
bool ShowExceptionWindow(const Exception& e, QWidget* owner = nullptr, int seconds = 5);
