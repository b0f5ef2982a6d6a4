// The shell extension: registering puts a "Set as wallpaper" entry for pictures into the
// file managers' menus (a freedesktop desktop entry in the user's applications folder that
// runs the executable lying beside this library with "-file"); unregistering removes it.
// Plain C++ without Qt, so that loading it into the program costs nothing.
#include "MimeCache.h"
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr std::int32_t S_OK_ = 0;
constexpr std::int32_t E_FAIL_ = std::int32_t(0x80004005u);
constexpr const char* EntryName = "quorvantile-set-wallpaper.desktop";
constexpr const char* CacheName = "mimeinfo.cache";
const std::vector<std::string> PictureTypes{"image/bmp",    "image/x-bmp",  "image/x-ms-bmp",          "image/gif",
                                            "image/jpeg",   "image/x-icon", "image/vnd.microsoft.icon"};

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

// Runs the program with "-file" and the picture. GLib looks the program up before it turns
// "%%" back into "%", so a path with "%" in it is handed to the shell as an argument instead.
std::string execLine(const std::string& program)
{
    const std::string path = execArgument(program);
    if (path.empty())
        return {};
    if (program.find('%') == std::string::npos)
        return path + " -file %f";
    return "/bin/sh -c " + execArgument("exec \"$0\" -file \"$1\"") + " " + path + " %f";
}

std::string readWhole(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream text;
    text << f.rdbuf();
    return text.str();
}

// The system's applications folders, in the order the desktop searches them.
std::vector<std::string> systemFolders()
{
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    const std::string list = dirs && dirs[0] ? dirs : "/usr/local/share/:/usr/share/";
    std::vector<std::string> folders;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string dir = list.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/')
            folders.push_back(dir + "/applications");
        start = end + 1;
    }
    return folders;
}

// What the system's folders list for a type, in their order; each folder's index is read once.
std::function<std::vector<std::string>(const std::string& type)> systemEntries()
{
    std::vector<std::string> indexes;
    for (const std::string& folder : systemFolders())
        indexes.push_back(readWhole(folder + "/" + CacheName));
    return [indexes](const std::string& type) {
        std::vector<std::string> ids;
        for (const std::string& index : indexes)
            for (const std::string& id : mimecache::ListedFor(index, type))
                ids.push_back(id);
        return ids;
    };
}

// An entry of the user's own folder: "vendor-name.desktop" may lie in a sub-folder "vendor".
bool ownEntry(const std::string& folder, const std::string& id)
{
    std::string relative = id;
    for (;;) {
        if (access((folder + "/" + relative).c_str(), F_OK) == 0)
            return true;
        const std::size_t dash = relative.find('-');
        if (dash == std::string::npos)
            return false;
        relative[dash] = '/';
    }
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

// Writes the folder's index, or removes it when nothing is left in it.
bool saveCache(const std::string& folder, const std::string& text)
{
    const std::string path = folder + "/" + CacheName;
    if (!text.empty())
        return writeWhole(path, text);
    return std::remove(path.c_str()) == 0 || errno == ENOENT;
}
} // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t DllRegisterServer()
{
    const std::string folder = applicationsFolder();
    const std::string program = programPath();
    if (folder.empty() || program.empty() || access(program.c_str(), X_OK) != 0 || !makeFolders(folder))
        return E_FAIL_;
    const std::string exec = execLine(program);
    if (exec.empty())
        return E_FAIL_;
    std::string types;
    for (const std::string& t : PictureTypes)
        types += t + ';';
    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Set as wallpaper\n"
                              "Comment=Make this picture the desktop wallpaper with Quorvantile\n"
                              "Icon=quorvantile\n"
                              "Exec=" + exec + "\n"
                              "MimeType=" + types + "\n"
                              "NoDisplay=true\n"
                              "Terminal=false\n";
    if (!writeWhole(folder + "/" + EntryName, entry))
        return E_FAIL_;
    // Listed at once, and after whatever else opens each type, so that it is offered in
    // "Open With" but never opens a picture on a double click.
    const std::string cache = mimecache::WithEntry(readWhole(folder + "/" + CacheName), PictureTypes, EntryName,
                                                   systemEntries());
    return saveCache(folder, cache) ? S_OK_ : E_FAIL_;
}

extern "C" __attribute__((visibility("default"))) std::int32_t DllUnregisterServer()
{
    const std::string folder = applicationsFolder();
    if (folder.empty())
        return E_FAIL_;
    const std::string path = folder + "/" + EntryName;
    if (std::remove(path.c_str()) != 0 && errno != ENOENT)
        return E_FAIL_;
    const std::string cache = readWhole(folder + "/" + CacheName);
    if (cache.empty())
        return S_OK_;
    const std::string rest =
        mimecache::WithoutEntry(cache, EntryName, [&](const std::string& id) { return ownEntry(folder, id); });
    return rest == cache || saveCache(folder, rest) ? S_OK_ : E_FAIL_;
}
