#pragma once
// The desktop inspector: the tool window beside the editor that lists every desktop object,
// makes the chosen one current and shows its properties as rows of a tree, each edited in place.
#include "objects/SettingsCal.h"
#include "tree/VirtualTrees.h"
#include <QMetaType>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QToolButton;
class TGaugeBar;
class TObjectPalForm;

Q_DECLARE_METATYPE(TBaseObjectSettings*)

// What a row shows and which editor opens on it.
enum TPropertyKind : std::uint8_t {
    pkCategory = 0,
    pkString = 1,
    pkUnused = 2,
    pkBoolean = 3,
    pkColor = 4,
    pkTrans = 5,
    pkFontName = 6,
    pkFontStyle = 7,
    pkSize = 8,
    pkDaysFormat = 9,
    pkFileName = 10,
    pkHorzPosition = 11,
    pkVertPosition = 12,
    pkPixelOperation = 13,
    pkDays = 14,
};

// One row of a class's property table; PropName is empty for a category.
struct TPropertyRow {
    bool Root;
    const char* PropName;
    const char* DisplayName;
    const char* Hint;
    TPropertyKind Kind;
    int ImageIndex;
};

// The rows of an object's class after the first ("HumanName") row, in order; empty for a
// class the inspector does not know.
const std::vector<TPropertyRow>& PropertyRows(const TBaseObjectSettings& Obj);
const TPropertyRow& HumanNameRow();
// The transparency the overall gauge starts from: FrameTrans, TransLevel or Trans.
const char* ReferenceTransparency(const TBaseObjectSettings& Obj);

// A tree node's data. The tree frees nodes it never painted without telling the owner, so a
// row holds nothing that needs freeing: its texts live in the static table.
struct TPropertyData {
    TPropertyKind Kind;
    const TPropertyRow* Row;
    TBaseObjectSettings* Obj;

    QString DisplayName() const { return QString::fromLatin1(Row->DisplayName); }
    QString Hint() const { return QString::fromLatin1(Row->Hint); }
    int ImageIndex() const { return Row->ImageIndex; }
    QString PropName() const { return QString::fromLatin1(Row->PropName); }
};

// "85/255 (Transparent)", "169/255 (Semi-Trans)", "170/255 (Solid)".
QString TransparencyText(int Value);
// The font-style entry (0 Regular .. 3 Bold and Italic) of a style set; -1 for any other set.
int FontStyleIndex(TFontStyles Styles);
// The set members by name without brackets ("fsBold,fsItalic"), as the style table holds them.
QString GetSetProp(const TBaseObjectSettings& Instance, const QString& PropName);
// Raises EFilerError for an unknown property or member name.
void SetSetProp(TBaseObjectSettings& Instance, const QString& PropName, const QString& Value);
// Column 1's text for a row: empty for categories and colours (a colour is a painted swatch);
// a font row's face name and a style row's style name, painted in that face or style.
QString PropertyValueText(const TPropertyData& Data);
// Column 1's text of a font style row ("Regular" .. "Bold and Italic"; empty for other sets).
QString FontStyleText(TFontStyles Styles);

// The rounded colour swatch of a colour row inside the value cell R; black gets a blue outline.
void PaintColorSwatch(QPainter& Painter, const TRect& R, TColor32 Color);

class TDeskInspectorForm : public QWidget {
    Q_OBJECT
public:
    TDeskInspectorForm(QWidget* Owner, TObjectPalForm* ObjectPal);
    ~TDeskInspectorForm() override;
    // At least the width its columns were sized for: docked into the editor, the panel takes it
    // where the window has room, and gives way where it has not.
    QSize sizeHint() const override;

    TObjectPalForm* ObjectPal() const { return fObjectPal; }
    TBaseObjectSettings* CurrentObject() const { return fCurrentObject; }
    // Shows Obj (none for no object), selects its list entry and fires OnObjectSelected.
    // Raises "Programming error: settings type is not supported (program not done)" for an
    // object of another class.
    void SetCurrentObject(TBaseObjectSettings* Obj);

    // Appends "TypeString: HumanName" for an object not listed yet.
    void AddDeskItem(TBaseObjectSettings* Obj);
    // Lets go of an object before it is freed: removes its entry, selects "None Selected" and,
    // when it is current, makes no object current. An object not listed changes nothing.
    void RemoveDeskItem(TBaseObjectSettings* Obj);
    // No object current, every entry but "None Selected" gone.
    void ClearDeskItems();

    // Shows the palette when hidden, hides it when shown; runs at every showing too.
    void ToggleObjectPalette();

    // The picture chooser a file row's button opens; the editor passes its host's.
    std::function<bool(QWidget* Parent, TBaseObjectSettings& Settings, const QString& PropName)> SelectBitmapFile;
    // The colour dialog of a colour row's button: true with Color set when the user confirms.
    std::function<bool(QWidget* Parent, TColor& Color)> SelectColor;

    TNotifyEvent OnObjectSelected;
    QComboBox* cmbxDeskItems;
    QCheckBox* chkbxOverallTrans;
    QLabel* lblOverallTrans;
    TGaugeBar* gbrOverallTrans;
    QToolButton* spdbtnHideShow;
    TVirtualStringTree* vstreeProps;

    // The 16 x 16 row images and the two 5 x 35 palette arrows.
    static const TVTImageList& SettingsImages();
    static const TVTImageList& LeftRightImages();

protected:
    // The user cannot close the inspector; the editor hides it.
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    int fDesignedWidth = 0;
    int IndexOf(TBaseObjectSettings* Obj) const;
    void cmbxDeskItemsChange(int index);
    void chkbxOverallTransClick();
    void gbrOverallTransChange();
    void BuildPropertyTree(TBaseObjectSettings* Obj);
    void AddRow(PVirtualNode Parent, const TPropertyRow& Row, TBaseObjectSettings* Obj);
    void SetupTree();

    TObjectPalForm* fObjectPal;
    TBaseObjectSettings* fCurrentObject = nullptr;
    bool fUpdatingList = false;
};
