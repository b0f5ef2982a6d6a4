#include "Trash.h"
#include <QFile>

bool TDesktopTrash::MoveToTrash(const QString& path)
{
    return QFile::moveToTrash(path);
}

ITrash& DesktopTrash()
{
    static TDesktopTrash trash;
    return trash;
}
