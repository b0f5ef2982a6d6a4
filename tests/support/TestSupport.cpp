#include "TestSupport.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <dirent.h>

namespace testsupport {

QString storeFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Vesk/Quorvantile.conf";
}

void clearStore()
{
    QFile::remove(storeFilePath());
}

QString writeSolidBmp(const QString& path, int w, int h, unsigned color)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(color);
    img.save(path, "BMP");
    return path;
}

int openDescriptors()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::msleep(10);
    }
    return true;
}

QString executablePath() { return QStringLiteral(QUORV_EXE); }
QString sourceDir() { return QStringLiteral(QUORV_SOURCE_DIR); }

Xvfb::Xvfb(const QString& screen)
{
    const QString exe = QStandardPaths::findExecutable("Xvfb");
    if (exe.isEmpty())
        return;
    for (int n = 90 + (QCoreApplication::applicationPid() % 200); n < 600; ++n) {
        if (QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)) || QFile::exists(QString("/tmp/.X%1-lock").arg(n)))
            continue;
        fProcess.setProgram(exe);
        fProcess.setArguments({QString(":%1").arg(n), "-screen", "0", screen, "-noreset", "-nolisten", "tcp"});
        fProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        fProcess.start();
        if (!fProcess.waitForStarted(5000))
            return;
        for (int i = 0; i < 100; ++i) {
            if (QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n))) {
                fDisplay = QString(":%1").arg(n);
                fRunning = true;
                return;
            }
            if (fProcess.state() != QProcess::Running)
                break;
            QThread::msleep(50);
        }
        fProcess.kill();
        fProcess.waitForFinished(2000);
    }
}

Xvfb::~Xvfb()
{
    if (fProcess.state() == QProcess::Running) {
        fProcess.terminate();
        if (!fProcess.waitForFinished(3000))
            fProcess.kill();
        fProcess.waitForFinished(2000);
    }
}

int runExecutable(const QStringList& args, const QStringList& env, QByteArray* stdErr, int timeoutMs)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : env) {
        const int eq = kv.indexOf('=');
        e.insert(kv.left(eq), kv.mid(eq + 1));
    }
    p.setProcessEnvironment(e);
    p.start(executablePath(), args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return -1000;
    }
    if (stdErr)
        *stdErr = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -999;
}

} // namespace testsupport
