#pragma once
// A drop-down list of the installed font faces with each entry drawn in its own face.
#include "platform/FontFaces.h"
#include <QComboBox>
#include <QHash>
#include <QStyledItemDelegate>

// Draws an entry in its face; an entry's height comes from that face's metrics, measured
// when first asked and kept.
class TFontItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    mutable QHash<QString, int> fHeights;
};

class TFontComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TFontComboBox(QWidget* Owner = nullptr, IFontFaces& Faces = DefaultFontFaces());
    // Fills the list now (the property editor needs the entries before the box is shown).
    void ensureFilled();

protected:
    void showEvent(QShowEvent* event) override;

private:
    IFontFaces& fFaces;
    bool fFilled = false;
};
