// The shell extension: registering puts a "Set as wallpaper" entry for pictures into the
// file managers' menus (a freedesktop desktop entry in the user's applications folder that
// runs the executable lying beside this library with "-file"); unregistering removes it.
// Plain C++ without Qt, so that loading it into the program costs nothing.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr std::int32_t S_OK_ = 0;
constexpr std::int32_t E_FAIL_ = std::int32_t(0x80004005u);
constexpr const char* EntryName = "quorvantile-set-wallpaper.desktop";

std::string applicationsFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return std::string(data) + "/applications";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        return {};
    return std::string(home) + "/.local/share/applications";
}

bool makeFolders(const std::string& path)
{
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        const std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The executable beside this library.
std::string programPath()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&programPath), &info) || !info.dli_fname)
        return {};
    char* real = realpath(info.dli_fname, nullptr);
    if (!real)
        return {};
    std::string path(real);
    std::free(real);
    const std::size_t slash = path.rfind('/');
    return path.substr(0, slash + 1) + "quorvantile";
}

// One argument of an Exec line: quoted, with the characters the format reserves escaped,
// then escaped once more as a string value; a "%" doubled. Empty when it cannot be written.
std::string execArgument(const std::string& arg)
{
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '\n' || c == '\r')
            return {};
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
        if (c == '%')
            quoted += '%';
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += '\\';
        value += c;
    }
    return value;
}

bool writeWhole(const std::string& path, const std::string& text)
{
    const std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}
} // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t DllRegisterServer()
{
    const std::string folder = applicationsFolder();
    const std::string program = programPath();
    if (folder.empty() || program.empty() || access(program.c_str(), X_OK) != 0 || !makeFolders(folder))
        return E_FAIL_;
    const std::string exec = execArgument(program);
    if (exec.empty())
        return E_FAIL_;
    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Set as wallpaper\n"
                              "Comment=Make this picture the desktop wallpaper with Quorvantile\n"
                              "Icon=quorvantile\n"
                              "Exec=" + exec + " -file %f\n"
                              "MimeType=image/bmp;image/x-bmp;image/x-ms-bmp;image/gif;image/jpeg;"
                              "image/x-icon;image/vnd.microsoft.icon;\n"
                              "NoDisplay=true\n"
                              "Terminal=false\n";
    return writeWhole(folder + "/" + EntryName, entry) ? S_OK_ : E_FAIL_;
}

extern "C" __attribute__((visibility("default"))) std::int32_t DllUnregisterServer()
{
    const std::string folder = applicationsFolder();
    if (folder.empty())
        return E_FAIL_;
    const std::string path = folder + "/" + EntryName;
    if (std::remove(path.c_str()) != 0 && errno != ENOENT)
        return E_FAIL_;
    return S_OK_;
}
