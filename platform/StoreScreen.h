#pragma once
// Finds, in the text of a store file, the values that Qt's settings reader would decode as
// serialized data ("@Variant(...)", "@DateTime(...)") instead of reading them as text; that
// decoding trusts the lengths written inside, so a damaged value can claim gigabytes. The
// program writes only numbers and strings, so such a value comes from damage or a hand edit.
#include <QByteArray>
#include <QString>
#include <QStringList>

struct TStoreScreen {
    // The file with one "@" put in front of each such value (as Qt writes a string that begins
    // with "@"), so that it reads as the text it spells; every other byte as it was.
    QByteArray text;
    // The settings key of each value changed, as QSettings names it ("Section/Name").
    QStringList keys;
};

// Follows Qt's reader line by line: sections, quotes, escapes (\x40, \100, ...), continued
// lines, comments and every element of a comma-separated list.
TStoreScreen ScreenStoreText(const QByteArray& text);
