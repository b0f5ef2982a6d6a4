#include "ExceptionFrm.h"
#include "MessageFrm.h"
#include "platform/OwnedWindows.h"
#include "vocabulary/SharedConstants.h"
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

namespace {
QString widestLine(const QFontMetrics& fm, const QString& text)
{
    QString best;
    for (const QString& line : text.split('\n'))
        if (fm.horizontalAdvance(line) > fm.horizontalAdvance(best))
            best = line;
    return best;
}
} // namespace

TExceptionForm::TExceptionForm(QWidget* owner, int seconds, const QString& message)
    : QDialog(owner)
    , Seconds(seconds)
{
    setWindowTitle("Quorvantile Exception");
    imgIcon = new QLabel(this);
    imgIcon->setFixedSize(32, 32);
    imgIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    lblException = new QLabel(this);
    lblDetail = new QLabel(this);
    for (QLabel* l : {lblException, lblDetail}) {
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(true);
        // A long word (a path) must not push the window past the screen.
        l->setMinimumWidth(1);
    }
    lblException->setText(QString(message).replace("\r\n", "\n"));
    btnClose = new QPushButton(Format(Msg::ClosingIn, Seconds), this);
    btnClose->setDefault(true);
    btnDeleteFile = new QPushButton("&Delete Current Image", this);
    btnDeleteFile->hide();
    tmrClose = new QTimer(this);
    tmrClose->setInterval(1000);

    auto* texts = new QVBoxLayout;
    texts->addWidget(lblException);
    texts->addWidget(lblDetail);
    texts->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(imgIcon, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnDeleteFile);
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);

    connect(tmrClose, &QTimer::timeout, this, &TExceptionForm::tmrCloseTimer);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnDeleteFile, &QPushButton::clicked, this, &TExceptionForm::btnDeleteFileClick);
}

bool IsDecodingError(const Exception& e)
{
    return std::strcmp(e.className(), "EJPEG") == 0 || std::strcmp(e.className(), "GIFException") == 0;
}

void TExceptionForm::SetException(const Exception& e)
{
    // The file comes with the error: the current wallpaper may be another, good picture.
    if (IsDecodingError(e) && !e.fileName().isEmpty()) {
        fFileToDelete = e.fileName();
        // The detail line names the file; the message says only what is wrong with it.
        lblException->setText(MessageWithoutFile(lblException->text(), fFileToDelete));
        lblDetail->setText(Format(Msg::ExceptionOnFile, e.className(), qUtf8Printable(fFileToDelete)));
        btnDeleteFile->show();
    } else {
        fFileToDelete.clear();
        lblDetail->setText(Format(Msg::ExceptionType, e.className()));
        btnDeleteFile->hide();
    }
}

void TExceptionForm::FitWidth()
{
    layout()->activate();
    const QFontMetrics fm = fontMetrics();
    const QString message = widestLine(fm, lblException->text());
    const QString detail = widestLine(fm, lblDetail->text());
    const QString longer = fm.horizontalAdvance(detail) > fm.horizontalAdvance(message) ? detail : message;
    const QRect screenArea = (screen() ? screen() : QGuiApplication::primaryScreen())->availableGeometry();
    int w = fm.horizontalAdvance(longer + "WWWWWW") + lblException->x();
    w = std::min(std::max(w, minimumSizeHint().width()), screenArea.width());
    const int h = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(w) : sizeHint().height();
    SizeOwnWindow(this, QSize(w, std::min(std::max(h, minimumSizeHint().height()), screenArea.height())));
    move(screenArea.center() - rect().center());
}

void TExceptionForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    tmrClose->start();
    fShowing = true;
    FitWidth();
    fShowing = false;
    fShownSize = size();
    fResized = false;
    raise();
    activateWindow();
}

void TExceptionForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (fShowing || !isVisible() || event->size() == fShownSize)
        return;
    // The first change may come from the window manager placing the window; later ones are the user's.
    if (!fResized)
        fResized = true;
    else
        FormClick();
}

void TExceptionForm::mousePressEvent(QMouseEvent* event)
{
    QDialog::mousePressEvent(event);
    FormClick();
}

void TExceptionForm::FormClick()
{
    if (!tmrClose->isActive())
        return;
    tmrClose->stop();
    btnClose->setText(Msg::ClickToClose);
}

void TExceptionForm::tmrCloseTimer()
{
    --Seconds;
    btnClose->setText(Format(Msg::ClosingIn, Seconds));
    if (Seconds < 1) {
        tmrClose->stop();
        accept();
    }
}

void TExceptionForm::btnDeleteFileClick()
{
    // The window must not close under the question.
    FormClick();
    try {
        fFileDeleted = DeleteImageFile(fFileToDelete, this);
    } catch (const Exception& e) {
        // Said here, since errors while this window is up are not shown elsewhere.
        lblDetail->setText(e.message());
        btnDeleteFile->hide();
        // A window of fixed size grows no further for the longer text by itself.
        FitWidth();
        return;
    }
    accept();
}

bool ShowExceptionWindow(const Exception& e, QWidget* owner, int seconds)
{
    // An error is said over the window it arose in: the active window (the image browser over the
    // settings) where the modal window in front is that window or one of its owners, else the
    // modal window (the editor, a dialog). The owner given may be hidden (the main window), and a
    // tiling compositor tiles what no shown window owns.
    QWidget* modal = QApplication::activeModalWidget();
    QWidget* active = QApplication::activeWindow();
    auto ownedByModal = [modal](const QWidget* w) {
        for (; w; w = w->parentWidget())
            if (w == modal)
                return true;
        return false;
    };
    if (active && active->isVisible() && (!modal || ownedByModal(active)))
        owner = active;
    else if (modal)
        owner = modal;
    TExceptionForm form(owner, seconds, e.message());
    form.SetException(e);
    form.exec();
    return form.FileDeleted();
}
