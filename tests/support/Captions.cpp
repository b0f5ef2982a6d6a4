/*
 * Walks every child widget of a window and reports each caption whose widget is smaller than its
 * own size hint asks for: labels, buttons, and the header sections and columns of tree widgets.
 * Because the comparison uses the widgets' current sizes against their hints, the result follows
 * the font in use. Widgets hidden in the window or of empty size are skipped, and each finding
 * becomes one line built by describe.
 */
#include "Captions.h"
#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>

namespace testsupport {
namespace {
// Gives the class name, object name and quoted text, so a failing test can name the widget.
QString describe(const QWidget* w, const QString& text)
{
    return QString("%1 %2 \"%3\"").arg(w->metaObject()->className(), w->objectName(), text);
}
} // namespace

QStringList cutCaptions(QWidget* window)
{
    QStringList cut;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->size().isEmpty())
            continue;
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty() && label->pixmap().isNull()) {
            const QSize need = label->sizeHint();
            // A word-wrapped label counts as wide enough at any width, and its needed height comes
            // from heightForWidth at its current width. For example, a wrapped label 100 wide that
            // needs 40 there but is 20 high is reported.
            const bool wide = label->wordWrap() || label->width() >= need.width();
            const int height = label->wordWrap() ? label->heightForWidth(label->width()) : need.height();
            if (!wide || label->height() < height)
                cut << describe(w, label->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w); button && !button->text().isEmpty()) {
            const QSize need = button->sizeHint();
            if (button->width() < need.width() || button->height() < need.height())
                cut << describe(w, button->text());
        } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
            QHeaderView* header = tree->header();
            for (int c = 0; c < tree->columnCount(); ++c) {
                // A stretched last section takes whatever width is left, so it is not checked.
                const bool last = c == tree->columnCount() - 1 && header->stretchLastSection();
                if (header->isSectionHidden(c) || last)
                    continue;
                if (!header->isHidden() && header->sectionSize(c) < header->sectionSizeHint(c))
                    cut << describe(w, "header: " + tree->headerItem()->text(c));
                // The cast calls sizeHintForColumn through QAbstractItemView, where it is public;
                // the call still reaches the tree's own override.
                if (tree->columnWidth(c) < static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(c))
                    cut << describe(w, "column: " + tree->headerItem()->text(c));
            }
        }
    }
    return cut;
}
} // namespace testsupport
