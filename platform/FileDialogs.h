#pragma once
// The common open and save dialogs behind one interface, so that windows take them as a
// parameter and tests answer them without a screen.
#include <QString>

class QWidget;

class IFileDialogs {
public:
    virtual ~IFileDialogs() = default;
    // Owner: the window the dialog belongs to (its window manager keeps the dialog above it; a
    // tiling compositor floats it there), or none. Filter in the program's form:
    // "Description|patterns|Description|patterns", patterns separated by ";". Each returns the
    // chosen path, or an empty string when cancelled.
    virtual QString OpenPicture(QWidget* Owner, const QString& Title, const QString& Filter,
                                const QString& InitialFile, const QString& InitialDir) = 0;
    virtual QString OpenFile(QWidget* Owner, const QString& Title, const QString& Filter, const QString& InitialDir) = 0;
    // DefaultExt is added when the name typed has no extension.
    virtual QString SaveFile(QWidget* Owner, const QString& Title, const QString& Filter, const QString& InitialDir,
                             const QString& DefaultExt) = 0;
};

// The dialogs on the screen.
IFileDialogs& DefaultFileDialogs();

// "All Images (*.gif;*.jpg)|*.gif;*.jpg|..." as Qt's name filters "All Images (*.gif *.jpg);;...".
QString QtNameFilters(const QString& Filter);
