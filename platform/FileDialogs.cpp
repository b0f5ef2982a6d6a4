/*
 * Turns the program's pipe-separated filters into Qt name filters and puts Qt's static open and
 * save dialogs behind IFileDialogs. DefaultFileDialogs hands out one shared instance, and every
 * dialog is parented to the owner's top-level window.
 */
#include "FileDialogs.h"
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

QString QtNameFilters(const QString& Filter)
{
    const QStringList parts = Filter.split('|');
    QStringList filters;
    // Walks the parts in description and pattern pairs; a trailing description with no patterns
    // after it is dropped. Example: "Pictures (*.gif)|*.gif;*.jpg" gives "Pictures (*.gif *.jpg)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        const int paren = description.indexOf('(');
        // Drops the description's own parenthesised list, so Qt is not shown the patterns twice.
        if (paren >= 0)
            description = description.left(paren).trimmed();
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        for (QString& p : patterns)
            p = p.trimmed();
        filters << QString("%1 (%2)").arg(description, patterns.join(' '));
    }
    return filters.join(";;");
}

namespace {

QWidget* WindowOf(QWidget* Owner)
{
    return Owner ? Owner->window() : nullptr;
}

class QtFileDialogs : public IFileDialogs {
public:
    QString OpenPicture(QWidget* Owner, const QString& Title, const QString& Filter, const QString& InitialFile,
                        const QString& InitialDir) override
    {
        // Only the file's name is kept and placed in InitialDir, so the dialog opens in that
        // folder with the name preselected. Example: InitialFile "/x/a.png" with InitialDir "/y"
        // gives "/y/a.png".
        const QString start = InitialFile.isEmpty() ? InitialDir : QFileInfo(InitialDir, QFileInfo(InitialFile).fileName()).filePath();
        return QFileDialog::getOpenFileName(WindowOf(Owner), Title, start, QtNameFilters(Filter));
    }
    QString OpenFile(QWidget* Owner, const QString& Title, const QString& Filter, const QString& InitialDir) override
    {
        return QFileDialog::getOpenFileName(WindowOf(Owner), Title, InitialDir, QtNameFilters(Filter));
    }
    QString SaveFile(QWidget* Owner, const QString& Title, const QString& Filter, const QString& InitialDir,
                     const QString& DefaultExt) override
    {
        QString path = QFileDialog::getSaveFileName(WindowOf(Owner), Title, InitialDir, QtNameFilters(Filter));
        // Example: "pic" with DefaultExt "png" becomes "pic.png", while "pic.jpg" stays as typed;
        // a cancelled dialog stays empty.
        if (!path.isEmpty() && !DefaultExt.isEmpty() && QFileInfo(path).suffix().isEmpty())
            path += "." + DefaultExt;
        return path;
    }
};

} // namespace

IFileDialogs& DefaultFileDialogs()
{
    static QtFileDialogs dialogs;
    return dialogs;
}
