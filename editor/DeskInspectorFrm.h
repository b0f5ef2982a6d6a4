#pragma once
// The desktop inspector: the tool window beside the editor that lists every desktop object and
// makes the chosen one current.
#include "objects/SettingsCal.h"
#include <QWidget>

class QComboBox;
class TObjectPalForm;

class TDeskInspectorForm : public QWidget {
    Q_OBJECT
public:
    TDeskInspectorForm(QWidget* Owner, TObjectPalForm* ObjectPal);

    TObjectPalForm* ObjectPal() const { return fObjectPal; }
    TBaseObjectSettings* CurrentObject() const { return fCurrentObject; }
    // Shows Obj (none for no object), selects its list entry and fires OnObjectSelected.
    void SetCurrentObject(TBaseObjectSettings* Obj);

    // Appends "TypeString: HumanName" for an object not listed yet.
    void AddDeskItem(TBaseObjectSettings* Obj);
    // Lets go of an object before it is freed: removes its entry, selects "None Selected" and,
    // when it is current, makes no object current. An object not listed changes nothing.
    void RemoveDeskItem(TBaseObjectSettings* Obj);
    // No object current, every entry but "None Selected" gone.
    void ClearDeskItems();

    TNotifyEvent OnObjectSelected;
    QComboBox* cmbxDeskItems;

protected:
    // The user cannot close the inspector; the editor hides it.
    void closeEvent(QCloseEvent* event) override;

private:
    int IndexOf(TBaseObjectSettings* Obj) const;
    void cmbxDeskItemsChange(int index);

    TObjectPalForm* fObjectPal;
    TBaseObjectSettings* fCurrentObject = nullptr;
    bool fUpdatingList = false;
};
