#pragma once
// Date and time formatting by the program's own pattern language ("mmmm dd, yyyy"):
// d dd ddd dddd ddddd dddddd, m mm mmm mmmm (minutes after an hour), yy yyyy, h hh, n nn,
// s ss, z zzz, t tt, c, am/pm a/p ampm, / and :, quoted text in '' or "". Letters compare
// without regard to case; anything else is copied. English names, fixed short and long forms.
#include <QDateTime>
#include <QString>

QString FormatDateTime(const QString& Format, const QDateTime& DateTime);
