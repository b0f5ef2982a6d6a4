/*
 * Fills a combo box with the installed font faces, taken from IFontFaces the first time the box is
 * shown or asked, and draws each entry in its own face at the application font's point size. The
 * delegate measures each face's row height once per name and keeps it.
 */
#include "FontComboBx.h"
#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

namespace {

// The face at its default size.
QFont FaceFont(const QString& name)
{
    QFont f(name);
    f.setPointSizeF(QApplication::font().pointSizeF());
    return f;
}

} // namespace

void TFontItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    painter->save();
    painter->fillRect(option.rect, option.palette.brush(selected ? QPalette::Highlight : QPalette::Base));
    // Only a row that exists in the model gets text; otherwise just the background is filled.
    if (index.isValid() && index.row() >= 0 && index.row() < index.model()->rowCount(index.parent())) {
        const QString name = index.data(Qt::DisplayRole).toString();
        painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        const QFont font = FaceFont(name);
        painter->setFont(font);
        // The baseline sits 2 pixels below the row's top plus the ascent, matching the 4 extra
        // pixels that sizeHint adds to the face's height.
        painter->drawText(option.rect.left() + 2, option.rect.top() + 2 + QFontMetrics(font).ascent(), name);
    }
    painter->restore();
}

QSize TFontItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString name = index.data(Qt::DisplayRole).toString();
    auto it = fHeights.find(name);
    // Measured once per face name: a face 17 pixels high gives a row of 21 from then on.
    if (it == fHeights.end())
        it = fHeights.insert(name, QFontMetrics(FaceFont(name)).height() + 4);
    return QSize(option.rect.width() > 0 ? option.rect.width() : 100, *it);
}

TFontComboBox::TFontComboBox(QWidget* Owner, IFontFaces& Faces) : QComboBox(Owner), fFaces(Faces)
{
    setItemDelegate(new TFontItemDelegate(this));
}

void TFontComboBox::ensureFilled()
{
    if (fFilled)
        return;
    // Set before filling, so a later showEvent after the property editor's call adds nothing
    // twice.
    fFilled = true;
    const QString current = currentText();
    addItems(fFaces.Faces());
    // An empty box makes its first added face current, so a text shown before filling is chosen
    // again.
    if (!current.isEmpty())
        setCurrentText(current);
}

void TFontComboBox::showEvent(QShowEvent* event)
{
    ensureFilled();
    QComboBox::showEvent(event);
}
