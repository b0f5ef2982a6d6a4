#pragma once
#include <QString>
// Windows that this version does not have yet say so plainly instead of pretending.
void ReportWindowNotBuilt(const QString& what);
