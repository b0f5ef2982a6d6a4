#include "Paths.h"
#include "Exceptions.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

QUORV_DECLARE_EXCEPTION(EInOutError, Exception)

QString ExecutablePath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo("/proc/self/exe").canonicalFilePath();
}

QString ProgramFolder()
{
    return QFileInfo(ExecutablePath()).absolutePath() + "/";
}

QString ProgramFile(const QString& relative)
{
    const QString beside = ProgramFolder() + relative;
    if (QFileInfo::exists(beside))
        return beside;
    const QString shared = QDir::cleanPath(ProgramFolder() + "../share/quorvantile/" + relative);
    if (QFileInfo::exists(shared))
        return shared;
    return beside;
}

QString DataFolder()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Vesk/Quorvantile/";
    QDir().mkpath(dir);
    return dir;
}

void SaveFileAtomically(const QString& path, const QByteArray& data)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw EInOutError(Format("Cannot create file \"%s\": %s", qUtf8Printable(path), qUtf8Printable(f.errorString())));
    if (f.write(data) != data.size() || !f.commit())
        throw EInOutError(Format("Cannot write file \"%s\": %s", qUtf8Printable(path), qUtf8Printable(f.errorString())));
}
