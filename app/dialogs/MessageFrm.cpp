#include "MessageFrm.h"
#include <QGuiApplication>
#include <QScreen>
#include "vocabulary/SharedConstants.h"
#include "platform/OwnedWindows.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cerrno>
#include <unistd.h>

TMessageForm::TMessageForm(QWidget* owner, const QString& keyPath, const QString& valueName, const QString& text,
                           const QString& caption)
    : QDialog(owner)
    , KeyPath(keyPath)
    , ValueName(valueName)
{
    setWindowTitle(caption.isEmpty() ? QStringLiteral("Message") : caption);
    memMessage = new QPlainTextEdit(this);
    memMessage->setReadOnly(true);
    memMessage->setPlainText(QString(text).replace("\r\n", "\n"));
    chkbxDontShowAgain = new QCheckBox("Don't show this message again", this);
    // A question without a stored value is asked every time.
    chkbxDontShowAgain->setVisible(!valueName.isEmpty());
    btnOk = new QPushButton(this);
    btnCancel = new QPushButton(this);
    btnOk->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(chkbxDontShowAgain);
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(memMessage);
    layout->addLayout(buttons);
    resize(420, 170);

    connect(btnOk, &QPushButton::clicked, this, [this] { done(fFirstResult); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(fSecondResult); });
    fStyle = msYesNo; // so that the next call sets the captions
    SetStyle(msOkCancel);
    btnOk->setFocus();
}

void TMessageForm::SetStyle(TMessageStyle value)
{
    if (value == fStyle)
        return;
    switch (value) {
    case msOkCancel:
        btnOk->setText("Ok");
        btnCancel->setText("Cancel");
        fFirstResult = mrOk;
        fSecondResult = mrCancel;
        break;
    case msYesNo:
        btnOk->setText("Yes");
        btnCancel->setText("No");
        fFirstResult = mrYes;
        fSecondResult = mrNo;
        break;
    default:
        throw EQuorvException(Msg::UnknownMessageStyle);
    }
    fStyle = value;
}

bool TMessageForm::SwitchedOff() const
{
    if (ValueName.isEmpty())
        return false;
    TRegistry reg;
    if (!reg.OpenKey(KeyPath, false) || !reg.ValueExists(ValueName))
        return false;
    try {
        return reg.ReadBool(ValueName);
    } catch (const ERegistryException&) {
        // An unreadable value: ask, and the answer's write mends the store.
        return false;
    }
}

void TMessageForm::Execute()
{
    if (SwitchedOff()) {
        fModalResult = DefaultResult;
        return;
    }
    fModalResult = mrNone;
    // Centred on the screen, not on the hidden main window that owns it.
    adjustSize();
    SizeOwnWindow(this, size());
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen)
        move(screen->availableGeometry().center() - rect().center());
    exec();
}

void TMessageForm::done(int result)
{
    const bool shown = isVisible();
    fModalResult = result;
    QDialog::done(result);
    if (shown)
        FormClose();
}

void TMessageForm::reject()
{
    // Only the close box gets here (Esc is taken in keyPressEvent).
    done(mrCancel);
}

void TMessageForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        done(fSecondResult);
        return;
    }
    QDialog::keyPressEvent(event);
}

void TMessageForm::FormClose()
{
    // Written at every close, so unticking the box switches the question on again.
    if (ValueName.isEmpty())
        return;
    TRegistry reg;
    if (!reg.OpenKey(KeyPath, true))
        return;
    reg.WriteBool(ValueName, chkbxDontShowAgain->isChecked());
    reg.Flush();
}

int ShowQuestion(const QString& valueName, const QString& text, TMessageStyle style, int defaultResult,
                 const QString& caption, QWidget* owner, const QString& keyPath)
{
    TMessageForm form(owner, keyPath.isEmpty() ? QString(TRegistry::RootKey) : keyPath, valueName, text, caption);
    form.SetStyle(style);
    form.DefaultResult = defaultResult;
    form.Execute();
    return form.ModalResult();
}

bool AskOpenSettings(QWidget* owner)
{
    return ShowQuestion(ConfirmSettingsValue, Msg::NoPicturesInThemes, msYesNo, mrNo, QString(), owner) == mrYes;
}

bool DeleteImageFile(QString fileName, QWidget* owner, ITrash& trash)
{
    // The question names the file, whatever asked it: the menu's picture, or a damaged one that
    // never became the wallpaper.
    const QString question =
        QString(Msg::ConfirmDeleteWallpaper) + "\r\n" + Format(Msg::DeleteGoesToTrash, qUtf8Printable(fileName));
    if (ShowQuestion(ConfirmDeleteImageValue, question, msYesNo, mrYes, QString(), owner) != mrYes)
        return false;
    const QFileInfo file(fileName);
    if (!file.exists() && !file.isSymLink())
        throw EQuorvException(Format(Msg::CouldNotDeleteFile, qUtf8Printable(fileName)));
    // Deleting a picture of the user's puts it where they can take it back from.
    const TTrashResult trashed = trash.MoveToTrash(fileName);
    if (trashed.Outcome == TTrashOutcome::Moved)
        return true;
    // Where its folder keeps it, deleting cannot work either: only the reason is said.
    if (trashed.Outcome == TTrashOutcome::CannotDelete)
        throw EQuorvException(
            Format(Msg::FileCannotBeDeleted, qUtf8Printable(fileName), qUtf8Printable(trashed.Reason)));
    // Asked every time: only this answer removes the picture for good.
    if (ShowQuestion(QString(),
                     Format(Msg::NoTrashDeleteForGood, qUtf8Printable(fileName), qUtf8Printable(trashed.Reason)),
                     msYesNo, mrNo, QString(), owner) != mrYes)
        return false;
    if (::unlink(QFile::encodeName(fileName).constData()) != 0)
        throw EQuorvException(
            Format(Msg::FileCannotBeDeleted, qUtf8Printable(fileName), qUtf8Printable(ErrorText(errno))));
    return true;
}
