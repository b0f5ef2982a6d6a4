// The store file as hostile INI text: every key is opened and every value read through each
// typed read, as the program reads its options and themes.
#include "FuzzSupport.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QVariant>

namespace {

void ReadKey(TRegistry& reg, int depth)
{
    for (const QString& name : reg.GetValueNames()) {
        reg.ValueExists(name);
        try {
            reg.ReadInteger(name);
        } catch (const ERegistryException&) {
        }
        try {
            reg.ReadBool(name);
        } catch (const ERegistryException&) {
        }
        try {
            reg.ReadString(name);
        } catch (const ERegistryException&) {
        }
    }
    if (depth > 8)
        return;
    for (const QString& sub : reg.GetKeyNames()) {
        TRegistry child;
        if (child.OpenKeyOf(reg) && child.OpenSubKey(sub, false))
            ReadKey(child, depth + 1);
    }
}

// What Qt's reader makes of a value once the store has screened the file: text, or one of the
// forms it parses without allocating what the file claims; never a value decoded from data.
bool readAsText(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::QByteArray:
    case QMetaType::QRect:
    case QMetaType::QSize:
    case QMetaType::QPoint:
        return true;
    case QMetaType::QVariantList:
        for (const QVariant& e : v.toList())
            if (!readAsText(e) || e.typeId() == QMetaType::QVariantList)
                return false;
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The store lives under the scratch directory, never in the user's own.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(fuzz::ScratchDir()));
    fuzz::StartApplication(argc, argv);
    QDir().mkpath(QFileInfo(TRegistry::FileName()).absolutePath());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QFile f(TRegistry::FileName());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    f.write(reinterpret_cast<const char*>(data), qint64(size));
    f.close();
    {
        TRegistry reg;
        if (reg.OpenKeyReadOnly(QString::fromLatin1(TRegistry::RootKey)))
            ReadKey(reg, 0);
    }
    TRegistry::TakeScreenedValues();
    const QSettings raw(TRegistry::FileName(), QSettings::IniFormat);
    for (const QString& key : raw.allKeys())
        if (!readAsText(raw.value(key)))
            std::abort();
    return 0;
}
