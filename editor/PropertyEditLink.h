#pragma once
// The inspector's in-place editors: one control per property kind, placed over the value cell,
// writing every change straight into the object by property name and refreshing its layer.
#include "editor/DeskInspectorFrm.h"
#include "graphics/G32_RangeBars.h"
#include <QPointer>
#include <QPushButton>
#include <functional>

class QCheckBox;
class QComboBox;
class QKeyEvent;
class TEditLinkFilter;

// The button of colour and file rows: never the default button; InClick is set while its
// click runs a dialog, so the focus the dialog takes does not end the edit.
class TNoFocusBitBtn : public QPushButton {
    Q_OBJECT
public:
    explicit TNoFocusBitBtn(const QString& Caption, QWidget* Parent = nullptr);
    bool InClick = false;
};

// The transparency slider; the bar itself already takes the arrow keys.
class TMyGaugeBar : public TGaugeBar {
    Q_OBJECT
public:
    using TGaugeBar::TGaugeBar;
};

// The style table of the font-style editor: its text and the set value without brackets.
struct TFontStyleEntry {
    const char* Text;
    const char* SetValue;
};
extern const TFontStyleEntry FontStyleTable[4];

// The dialogs an editor opens, replaceable in tests.
struct TPropertyDialogs {
    // True with Color set to the choice when the user confirms.
    std::function<bool(QWidget* Parent, TColor& Color)> SelectColor;
    // Shows the picture chooser for the property, stores the choice and refreshes the object.
    std::function<bool(QWidget* Parent, TBaseObjectSettings& Settings, const QString& PropName)> SelectBitmapFile;
};
// The colour dialog on the screen.
bool ShowColorDialog(QWidget* Parent, TColor& Color);

class TPropertyEditLink : public IVTEditLink {
public:
    TPropertyEditLink(QCheckBox* OverallCheckBox, QComboBox* DeskItemsCombo, TPropertyDialogs Dialogs = {});
    // The editor goes later, by the event loop: the link may be released from inside the
    // editor's own key handler.
    ~TPropertyEditLink() override;

    bool BeginEdit() override;
    bool CancelEdit() override;
    bool IsActive() override { return !fStopped; }
    bool EndEdit() override;
    // Raises EInvalidCast for a tree that is not a string tree.
    bool PrepareEdit(TBaseVirtualTree* Tree, PVirtualNode Node, TColumnIndex Column) override;
    TRect GetBounds() override;
    void SetBounds(const TRect& R) override;

    QWidget* Editor() const { return fEditor; }
    bool Stopped() const { return fStopped; }

private:
    friend class TEditLinkFilter;
    void CreateEditor(const TPropertyData& Data);
    // The row's data when the edit still runs and its node is still in the tree.
    const TPropertyData* LiveData();
    void Written(TBaseObjectSettings& Obj);
    void WriteString(const QString& Text);
    void WriteSize(const QString& Text);
    void ColorClick();
    void FileClick();
    // Enter, Up and Down end the edit and move to the next or previous row; true when taken.
    bool EditKeyDown(QKeyEvent* Event);
    // Focus leaving the editor ends the edit, unless it went into the editor's own popup or
    // children, or a dialog of its button.
    void FocusLeft(Qt::FocusReason Reason);
    void Listen(bool On);
    // Marks the edit over and stops listening; false when it already was.
    bool Stop();

    QPointer<QWidget> fEditor;
    QPointer<TCustomVirtualStringTree> fTree;
    PVirtualNode fNode = nullptr;
    TColumnIndex fColumn = NoColumn;
    bool fStopped = false;
    bool fLoading = false;
    QPointer<QCheckBox> fOverallCheckBox;
    QPointer<QComboBox> fDeskItemsCombo;
    TPropertyDialogs fDialogs;
    TEditLinkFilter* fFilter;
};
