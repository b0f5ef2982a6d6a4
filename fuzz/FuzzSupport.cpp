#include "FuzzSupport.h"
#include "graphics/G32.h"
#include "graphics/Pictures.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdlib>

namespace fuzz {

void StartApplication(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: a fuzzer leaves through exit() at any moment, with statics going away.
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    (void)app;
}

QString ScratchDir()
{
    // In memory where there is such a place: a disk would flush every rewritten input.
    static const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm")
                                                                                     : QDir::tempPath();
    static QTemporaryDir dir(base + QStringLiteral("/quorv-fuzz-XXXXXX"));
    return dir.path();
}

QString WriteScratch(const QString& Name, const std::uint8_t* data, std::size_t size)
{
    const QString path = ScratchDir() + QLatin1Char('/') + Name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        std::abort(); // the harness itself is broken, not the reader
    return path;
}

void LoadPictureTwice(const QString& Name, const std::uint8_t* data, std::size_t size)
{
    const QString path = WriteScratch(Name, data, size);
    TBitmap32 first, second;
    try {
        first.LoadFromFile(path);
    } catch (const Exception&) {
        return;
    }
    second.LoadFromFile(path); // the same bytes cannot fail now
    if (!first.Equals(second))
        std::abort();
}

} // namespace fuzz

// The start of every target that needs nothing more; a target defines its own to do more.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::StartApplication(argc, argv);
    return 0;
}
