// A process that registers or unregisters the shell extension and kills itself (SIGKILL) just
// before its Nth change on the disk, a rename, a removal, or a folder made or removed, so that a
// test sees what a run killed there leaves. A call that would change nothing (a folder that is
// there already, a file or folder that is not, a folder that is not empty) is no change. The extension's calls come here first, since this program exports them.
// Usage: extension_child <library> register|unregister <n>; n = 0 never kills. Status 0: done.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
long killAt = 0;
long changes = 0;

void change()
{
    if (killAt > 0 && ++changes == killAt)
        raise(SIGKILL);
}

bool exists(const char* path)
{
    struct stat st {};
    return lstat(path, &st) == 0;
}

bool emptyFolder(const char* path)
{
    DIR* d = opendir(path);
    if (!d)
        return false;
    int entries = 0;
    while (readdir(d))
        ++entries;
    closedir(d);
    return entries == 2;
}
} // namespace

extern "C" int rename(const char* from, const char* to)
{
    change();
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

extern "C" int unlink(const char* path)
{
    if (exists(path))
        change();
    return unlinkat(AT_FDCWD, path, 0);
}

extern "C" int mkdir(const char* path, mode_t mode)
{
    if (!exists(path))
        change();
    return mkdirat(AT_FDCWD, path, mode);
}

extern "C" int rmdir(const char* path)
{
    if (emptyFolder(path))
        change();
    return unlinkat(AT_FDCWD, path, AT_REMOVEDIR);
}

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    void* library = dlopen(argv[1], RTLD_NOW);
    const bool registering = std::strcmp(argv[2], "register") == 0;
    using TEntry = std::int32_t (*)();
    const auto entry = library ? reinterpret_cast<TEntry>(dlsym(library, registering ? "DllRegisterServer" : "DllUnregisterServer")) : nullptr;
    if (!entry)
        return 2;
    killAt = std::atol(argv[3]);
    if (entry() == 0)
        return 0;
    if (const auto reason = reinterpret_cast<const char* (*)()>(dlsym(library, "QuorvExtensionLastError")))
        std::fprintf(stderr, "%s\n", reason());
    return 1;
}
