#pragma once
// Finds the captions of a shown window that its own layout cuts at the current font: labels,
// buttons, check boxes, list headers and list entries narrower or lower than their text needs.
#include <QStringList>

class QWidget;

namespace testsupport {
// One line per cut caption, naming the widget and its text; empty when every caption reads whole.
QStringList cutCaptions(QWidget* window);
} // namespace testsupport
