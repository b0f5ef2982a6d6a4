#include "DeskInspectorFrm.h"
#include <QCloseEvent>
#include <QComboBox>
#include <QVBoxLayout>
#include <algorithm>

Q_DECLARE_METATYPE(TBaseObjectSettings*)

TDeskInspectorForm::TDeskInspectorForm(QWidget* Owner, TObjectPalForm* ObjectPal)
    : QWidget(Owner, Qt::Tool), fObjectPal(ObjectPal)
{
    setWindowTitle("Desktop Inspector");
    setObjectName("DeskInspectorForm");
    resize(279, 451);
    auto* column = new QVBoxLayout(this);
    cmbxDeskItems = new QComboBox(this);
    cmbxDeskItems->setObjectName("cmbxDeskItems");
    cmbxDeskItems->setToolTip("This is a collection of your desktop items on your desktop form");
    column->addWidget(cmbxDeskItems);
    column->addStretch();
    cmbxDeskItems->addItem(Msg::NoneSelected, QVariant::fromValue<TBaseObjectSettings*>(nullptr));
    cmbxDeskItems->setCurrentIndex(0);
    connect(cmbxDeskItems, &QComboBox::currentIndexChanged, this, [this](int i) { cmbxDeskItemsChange(i); });
}

int TDeskInspectorForm::IndexOf(TBaseObjectSettings* Obj) const
{
    for (int i = 1; i < cmbxDeskItems->count(); ++i)
        if (cmbxDeskItems->itemData(i).value<TBaseObjectSettings*>() == Obj)
            return i;
    return Obj ? -1 : 0;
}

void TDeskInspectorForm::SetCurrentObject(TBaseObjectSettings* Obj)
{
    if (Obj == fCurrentObject)
        return;
    fCurrentObject = Obj;
    fUpdatingList = true;
    cmbxDeskItems->setCurrentIndex(std::max(0, IndexOf(Obj)));
    fUpdatingList = false;
    if (OnObjectSelected)
        OnObjectSelected(nullptr);
}

void TDeskInspectorForm::AddDeskItem(TBaseObjectSettings* Obj)
{
    if (!Obj || IndexOf(Obj) >= 0)
        return;
    cmbxDeskItems->addItem(Obj->TypeString + ": " + Obj->HumanName(), QVariant::fromValue(Obj));
}

void TDeskInspectorForm::RemoveDeskItem(TBaseObjectSettings* Obj)
{
    const int i = Obj ? IndexOf(Obj) : -1;
    if (i <= 0)
        return;
    fUpdatingList = true;
    cmbxDeskItems->removeItem(i);
    cmbxDeskItems->setCurrentIndex(0);
    fUpdatingList = false;
    if (Obj == fCurrentObject)
        SetCurrentObject(nullptr);
}

void TDeskInspectorForm::ClearDeskItems()
{
    SetCurrentObject(nullptr);
    fUpdatingList = true;
    while (cmbxDeskItems->count() > 1)
        cmbxDeskItems->removeItem(cmbxDeskItems->count() - 1);
    cmbxDeskItems->setCurrentIndex(0);
    fUpdatingList = false;
}

void TDeskInspectorForm::cmbxDeskItemsChange(int index)
{
    if (fUpdatingList || index < 0)
        return;
    SetCurrentObject(cmbxDeskItems->itemData(index).value<TBaseObjectSettings*>());
}

void TDeskInspectorForm::closeEvent(QCloseEvent* event)
{
    event->ignore();
}
