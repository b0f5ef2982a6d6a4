// Stand-ins for the shell extension library, one per behaviour (chosen at compile time):
// entry points that succeed and log their call, that fail with 1, or no entry points at all.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(TEST_EXTENSION_OK) || defined(TEST_EXTENSION_FAILS)
namespace {
std::int32_t call(const char* name)
{
    if (const char* log = std::getenv("QUORV_TEST_EXTENSION_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%s\n", name);
            std::fclose(f);
        }
    }
#ifdef TEST_EXTENSION_OK
    return 0;
#else
    return 1; // S_FALSE: not a success
#endif
}
} // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t DllRegisterServer()
{
    return call("DllRegisterServer");
}

extern "C" __attribute__((visibility("default"))) std::int32_t DllUnregisterServer()
{
    return call("DllUnregisterServer");
}
#else
extern "C" __attribute__((visibility("default"))) int SomethingElse()
{
    return 0;
}
#endif
