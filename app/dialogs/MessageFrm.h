#pragma once
// The program's question box: two buttons and "Don't show this message again", whose
// state is kept per question in the store. A question switched off is not shown; the
// caller's fixed answer is returned instead.
#include "platform/Trash.h"
#include <QDialog>
#include <QString>
#include <cstdint>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

// Results of a modal window (the values the store and callers know them by).
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

enum TMessageStyle : std::uint8_t { msOkCancel = 0, msYesNo = 1 };

class TMessageForm : public QDialog {
    Q_OBJECT
public:
    TMessageForm(QWidget* owner, const QString& keyPath, const QString& valueName, const QString& text,
                 const QString& caption);

    TMessageStyle Style() const { return fStyle; }
    // Raises EQuorvException for a style that does not exist.
    void SetStyle(TMessageStyle value);

    // Shows the question modally, or sets DefaultResult when the question is switched off.
    void Execute();
    int ModalResult() const { return fModalResult; }

    QString KeyPath;
    QString ValueName;
    int DefaultResult = mrNone;

    QPlainTextEdit* memMessage;
    QCheckBox* chkbxDontShowAgain;
    QPushButton* btnOk;
    QPushButton* btnCancel;

    void done(int result) override;
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool SwitchedOff() const;
    void FormClose();

    TMessageStyle fStyle = msOkCancel;
    int fFirstResult = mrOk;
    int fSecondResult = mrCancel;
    int fModalResult = mrNone;
};

// Asks one question (key "\Software\Vesk\Quorvantile" unless given) and returns its
// modal result: the button's, the second button's for Esc, mrCancel for the close box,
// defaultResult when the question is switched off. An empty caption keeps "Message"; an empty
// valueName asks every time, without the check box.
int ShowQuestion(const QString& valueName, const QString& text, TMessageStyle style, int defaultResult,
                 const QString& caption = QString(), QWidget* owner = nullptr, const QString& keyPath = QString());

// The store values of the program's two questions.
inline constexpr const char* ConfirmSettingsValue = "ConfirmSettings";
inline constexpr const char* ConfirmDeleteImageValue = "Confirm Delete Image";

// "ConfirmSettings": Yes/No, answered No when switched off. True for Yes.
bool AskOpenSettings(QWidget* owner = nullptr);

// Asks "Confirm Delete Image" (answered Yes when switched off), naming FileName and the Trash
// under the question, and on Yes moves that file to the Trash; where the Trash cannot take it,
// says why and deletes it for good only when the user says Yes to that as well. Returns true when
// the file is gone; raises EQuorvException with the reason when it cannot be deleted (its folder
// keeps it), without asking. FileName is a copy: the caller's string (the current picture) may
// change while the question is up, and the file named is the one deleted.
bool DeleteImageFile(QString fileName, QWidget* owner = nullptr, ITrash& trash = DesktopTrash());
