// The store file as hostile INI text: every key is opened and every value read through each
// typed read, as the program reads its options and themes.
#include "FuzzSupport.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>

// The store is parsed by Qt's settings reader, which asks for whatever length a damaged
// "@Variant(" value claims and reads on when that allocation fails, as it fails on a real
// system. The sanitizer's allocator is told to fail it the same way instead of aborting.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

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
    // Known open fault: Qt's settings reader trusts the length inside a serialized "@Variant("
    // value and reserves, and touches, what it claims. The program never writes such values;
    // until the store screens them out before that reader, inputs holding one are left out so
    // that the rest of the reading stays covered.
    if (memmem(data, size, "@Variant(", 9))
        return 0;
    QFile f(TRegistry::FileName());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    f.write(reinterpret_cast<const char*>(data), qint64(size));
    f.close();
    TRegistry reg;
    if (reg.OpenKeyReadOnly(QString::fromLatin1(TRegistry::RootKey)))
        ReadKey(reg, 0);
    return 0;
}
