#include "Paths.h"
#include "Exceptions.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <cstring>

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

namespace {
[[noreturn]] void failWrite(const char* what, const QString& path, const QString& why)
{
    throw EInOutError(Format("Cannot %s file \"%s\": %s", what, qUtf8Printable(path), qUtf8Printable(why)));
}
} // namespace

void SaveFileAtomically(const QString& path, const std::function<void(QIODevice&)>& write, bool durable)
{
    if (durable) {
        QSaveFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            failWrite("create", path, f.errorString());
        write(f);
        if (f.error() != QFileDevice::NoError || !f.commit())
            failWrite("write", path, f.errorString());
        return;
    }
    QFile f(path + QString(".%1.tmp").arg(QCoreApplication::applicationPid()));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        failWrite("create", path, f.errorString());
    try {
        write(f);
        f.flush();
        if (f.error() != QFileDevice::NoError)
            failWrite("write", path, f.errorString());
        f.close();
        if (::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
            failWrite("replace", path, QString::fromLocal8Bit(std::strerror(errno)));
    } catch (...) {
        f.remove();
        throw;
    }
}

void SaveFileAtomically(const QString& path, const QByteArray& data, bool durable)
{
    SaveFileAtomically(path, [&data](QIODevice& out) { out.write(data); }, durable);
}
