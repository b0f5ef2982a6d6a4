// The shell extension: registering puts a "Set as wallpaper" entry for pictures into the
// file managers' menus (a freedesktop desktop entry in the user's applications folder that
// runs the executable lying beside this library with "-file"); unregistering removes it.
// The entry is listed in the user's applications index, and where no opener is configured for
// a picture type, the one the desktop resolves is recorded in the user's "mimeapps.list", so
// that the action never opens a picture on a double click, whatever rebuilds the index later.
// A failed call leaves the reason for QuorvExtensionLastError.
// Plain C++ without Qt, so that loading it into the program costs nothing.
#include "KeyFile.h"
#include "MimeApps.h"
#include "MimeCache.h"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr std::int32_t S_OK_ = 0;
constexpr std::int32_t E_FAIL_ = std::int32_t(0x80004005u);
constexpr const char* EntryName = mimecache::ActionEntryName;
constexpr const char* CacheName = "mimeinfo.cache";
// The defaults the extension wrote into "mimeapps.list", kept in its own entry as "type:id;".
constexpr const char* RecordKey = "X-Quorvantile-Recorded-Defaults";
const std::vector<std::string> PictureTypes{"image/bmp",    "image/x-bmp",  "image/x-ms-bmp",          "image/gif",
                                            "image/jpeg",   "image/x-icon", "image/vnd.microsoft.icon"};

std::string lastError;

std::int32_t failed(const std::string& why, bool undone = true)
{
    lastError = why + (undone ? "; nothing was changed." : ".");
    return E_FAIL_;
}

// An XDG base folder: the variable where it holds an absolute path, else Fallback under $HOME.
std::string baseFolder(const char* var, const char* fallback)
{
    const char* dir = std::getenv(var);
    if (dir && dir[0] == '/')
        return dir;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        return {};
    return std::string(home) + fallback;
}

std::string applicationsFolder()
{
    const std::string data = baseFolder("XDG_DATA_HOME", "/.local/share");
    return data.empty() ? data : data + "/applications";
}

// The parts of a colon-separated list that are not empty.
std::vector<std::string> splitList(const std::string& list)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            parts.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The absolute folders of a colon-separated list, or those of Fallback where it is unset.
std::vector<std::string> folderList(const char* var, const char* fallback)
{
    const char* dirs = std::getenv(var);
    std::vector<std::string> folders;
    for (const std::string& dir : splitList(dirs && dirs[0] ? dirs : fallback))
        if (dir[0] == '/')
            folders.push_back(dir);
    return folders;
}

// Makes the folder and those above it that are missing; Made lists the ones it made.
bool makeFolders(const std::string& path, std::vector<std::string>& made)
{
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        const std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0755) == 0)
            made.push_back(part);
        else if (errno != EEXIST)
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


std::string quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

// The whole file; an absent one is empty, and Exists says which. False, with the reason, when
// it cannot be read.
bool readFile(const std::string& path, std::string& text, std::string& why, bool* exists = nullptr)
{
    text.clear();
    if (exists)
        *exists = false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        why = quoted(path) + " cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = quoted(path) + " cannot be read (" + std::strerror(errno) + ")";
            close(fd);
            return false;
        }
        text.append(buffer, std::size_t(n));
    }
    close(fd);
    if (exists)
        *exists = true;
    return true;
}

// The file a path names, through a symbolic link, so that a link the user keeps stays one.
bool targetOf(const std::string& path, std::string& target, std::string& why)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        target = path;
        return true;
    }
    char* real = realpath(path.c_str(), nullptr);
    if (!real) {
        why = quoted(path) + " is a link that leads to no file (" + std::strerror(errno) + ")";
        return false;
    }
    target = real;
    std::free(real);
    return true;
}

// The folder a path lies in.
std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Whether a file or folder without write permission is to be left as it is: also for a user
// who could write it anyway, as root can.
bool writeProtected(const std::string& path, const struct stat& st)
{
    return (st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0;
}

// Whether the file may be written: it is replaced by a file made beside it, so its folder (or,
// where that is still to be made, the nearest folder above it) must take new files too.
bool writable(const std::string& path, std::string& why)
{
    std::string target;
    if (!targetOf(path, target, why))
        return false;
    struct stat st {};
    if (stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            why = quoted(path) + " is not a file";
            return false;
        }
        if (writeProtected(target, st)) {
            why = quoted(path) + " is read-only";
            return false;
        }
    }
    std::string folder = folderOf(target);
    int found;
    while ((found = stat(folder.c_str(), &st)) != 0 && errno == ENOENT && folder != "/")
        folder = folderOf(folder);
    if (found != 0 || !S_ISDIR(st.st_mode) || writeProtected(folder, st) || access(folder.c_str(), X_OK) != 0) {
        why = quoted(path) + " cannot be written: its folder " + quoted(folder) + " is read-only";
        return false;
    }
    return true;
}

// Writes the file whole or not at all: a temporary file beside it, flushed, then renamed over it.
bool saveFile(const std::string& path, const std::string& text, std::string& why)
{
    std::string target;
    if (!targetOf(path, target, why))
        return false;
    struct stat st {};
    const mode_t mode = stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    const std::size_t slash = target.rfind('/');
    std::string temp = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    auto fail = [&](int error) {
        why = quoted(path) + " cannot be written (" + std::strerror(error) + ")";
        return false;
    };
    if (fd < 0)
        return fail(errno);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    const int error = done < text.size() ? (errno ? errno : EIO) : 0;
    const bool ok = error == 0 && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    const int lastErrno = error ? error : errno;
    if (close(fd) != 0 || !ok || rename(temp.c_str(), target.c_str()) != 0) {
        const int e = ok ? errno : lastErrno;
        unlink(temp.c_str());
        return fail(e);
    }
    return true;
}

// Writes the file, or removes it when nothing is left in it (a link keeps its file, emptied).
bool saveOrRemove(const std::string& path, const std::string& text, std::string& why)
{
    struct stat st {};
    if (!text.empty() || (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
        return saveFile(path, text, why);
    if (unlink(path.c_str()) == 0 || errno == ENOENT)
        return true;
    why = quoted(path) + " cannot be removed (" + std::strerror(errno) + ")";
    return false;
}

// The system's applications folders after the user's, in the order the desktop searches them.
std::vector<std::string> applicationFolders()
{
    std::vector<std::string> folders{applicationsFolder()};
    for (const std::string& dir : folderList("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/"))
        folders.push_back(dir + "/applications");
    return folders;
}

// Whether Id names a file under Folder: "vendor-name.desktop" may lie in a sub-folder "vendor".
bool entryUnder(const std::string& folder, const std::string& id)
{
    if (access((folder + "/" + id).c_str(), F_OK) == 0)
        return true;
    for (std::size_t dash = id.find('-'); dash != std::string::npos; dash = id.find('-', dash + 1)) {
        struct stat st {};
        const std::string sub = folder + "/" + id.substr(0, dash);
        if (stat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && entryUnder(sub, id.substr(dash + 1)))
            return true;
    }
    return false;
}

bool installedIn(const std::vector<std::string>& folders, const std::string& id)
{
    for (const std::string& folder : folders)
        if (entryUnder(folder, id))
            return true;
    return false;
}

std::string fileText(const std::string& path)
{
    std::string text, ignored;
    readFile(path, text, ignored);
    return text;
}

// The files that say which application opens a type, as the desktop reads them at this moment:
// the choices ("mimeapps.list", the desktop's own first, and the older "defaults.list") and the
// applications folders' indexes, each in the order the desktop searches them.
struct TDesktop {
    std::vector<std::string> choices;
    std::vector<std::string> indexes;
    std::vector<std::string> folders;

    TDesktop(const std::string& userChoices, const std::string& userIndex)
        : folders(applicationFolders())
    {
        // "GNOME" reads "gnome-mimeapps.list" ahead of "mimeapps.list" in every folder.
        std::vector<std::string> desktops;
        const char* current = std::getenv("XDG_CURRENT_DESKTOP");
        for (std::string name : splitList(current ? current : "")) {
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            desktops.push_back(name);
        }
        const std::string userFolder = baseFolder("XDG_CONFIG_HOME", "/.config");
        std::vector<std::string> dirs{userFolder};
        for (const std::string& d : folderList("XDG_CONFIG_DIRS", "/etc/xdg"))
            dirs.push_back(d);
        for (const std::string& f : folders)
            dirs.push_back(f);
        for (std::size_t i = 0; i < dirs.size(); ++i) {
            for (const std::string& d : desktops)
                choices.push_back(fileText(dirs[i] + "/" + d + "-mimeapps.list"));
            choices.push_back(i == 0 ? userChoices : fileText(dirs[i] + "/mimeapps.list"));
            if (i > 0)
                choices.push_back(fileText(dirs[i] + "/defaults.list"));
        }
        indexes.push_back(userIndex);
        for (std::size_t i = 1; i < folders.size(); ++i)
            indexes.push_back(fileText(folders[i] + "/" + CacheName));
    }

    bool Installed(const std::string& id) const { return installedIn(folders, id); }

    // Whether a default is configured: the first installed one any of the choices names.
    bool Configured(const std::string& type) const
    {
        for (const std::string& text : choices)
            for (const std::string& id : mimeapps::ListedFor(text, mimeapps::Defaults, type))
                if (Installed(id))
                    return true;
        return false;
    }

    // What opens the type when no default is configured, leaving out the action and Gone:
    // the added associations, then the indexes, without what the choices remove.
    std::string Resolve(const std::string& type, const std::string& gone) const
    {
        std::vector<std::string> removed, candidates;
        for (const std::string& text : choices) {
            for (const std::string& id : mimeapps::ListedFor(text, mimeapps::Removed, type))
                removed.push_back(id);
            for (const std::string& id : mimeapps::ListedFor(text, mimeapps::Added, type))
                candidates.push_back(id);
        }
        for (const std::string& text : indexes)
            for (const std::string& id : mimecache::ListedFor(text, type))
                candidates.push_back(id);
        for (const std::string& id : candidates)
            if (id != EntryName && id != gone && Recordable(id) &&
                std::find(removed.begin(), removed.end(), id) == removed.end() && Installed(id))
                return id;
        return {};
    }

    // An id that a list line holds as it is, without escapes.
    static bool Recordable(const std::string& id)
    {
        if (id.empty() || id.front() == ' ' || id.back() == ' ')
            return false;
        for (unsigned char c : id)
            if (c < 0x20 || c == 0x7f || c == ';' || c == '\\')
                return false;
        return true;
    }
};

// The defaults recorded in the entry's text.
std::vector<mimeapps::TypeAndId> recordOf(const std::string& entry)
{
    std::vector<mimeapps::TypeAndId> record;
    for (const std::string& item : keyfile::EffectiveList(keyfile::Parse(entry), "Desktop Entry", RecordKey)) {
        const std::size_t colon = item.find(':');
        if (colon != std::string::npos)
            record.push_back({item.substr(0, colon), item.substr(colon + 1)});
    }
    return record;
}

// The user's files the extension changes: read whole before anything is written.
struct TUserFiles {
    std::string folder, config, cachePath, choicesPath, entryPath;
    std::string cache, choices, entry;
    bool cacheThere = false, choicesThere = false, entryThere = false;

    bool Read(std::string& why)
    {
        folder = applicationsFolder();
        config = baseFolder("XDG_CONFIG_HOME", "/.config");
        if (folder.empty() || config.empty()) {
            why = "The user's folders are not known (HOME is not set)";
            return false;
        }
        cachePath = folder + "/" + CacheName;
        choicesPath = config + "/mimeapps.list";
        entryPath = folder + "/" + EntryName;
        return readFile(cachePath, cache, why, &cacheThere) && readFile(choicesPath, choices, why, &choicesThere) &&
               readFile(entryPath, entry, why, &entryThere);
    }
};

// Why a file the extension would change cannot be changed.
std::string unchangeable(const std::string& path, const std::string& why)
{
    return quoted(path) + ": " + why;
}

// One file of a change: its text before (and whether it was there at all) and after.
struct TFileChange {
    std::string path, before;
    bool there;
    std::string after;
};

// The files are changed in turn, each written whole (or removed when it is left empty), or none
// is: every file and its folder is found writable before the first is touched, and where a write
// fails all the same (a full disk), the files already changed get their earlier bytes back and the
// folders made for them go. False, with Why; Undone says whether everything is as it was.
bool saveAll(const std::vector<TFileChange>& files, const std::vector<std::string>& folders, std::string& why,
             bool& undone)
{
    undone = true;
    for (const TFileChange& f : files)
        if (f.after != f.before && !writable(f.path, why))
            return false;
    std::vector<std::string> made;
    bool ok = true;
    for (const std::string& folder : folders)
        if (ok && !makeFolders(folder, made)) {
            why = quoted(folder) + " cannot be made (" + std::strerror(errno) + ")";
            ok = false;
        }
    std::size_t done = 0; // the files written
    for (; ok && done < files.size(); ++done) {
        const TFileChange& f = files[done];
        if (f.after != f.before && !saveOrRemove(f.path, f.after, why))
            ok = false;
        if (!ok)
            break;
    }
    if (ok)
        return true;
    std::string back;
    while (done-- > 0) {
        const TFileChange& f = files[done];
        std::string failure;
        if (f.after != f.before && !(f.there ? saveFile(f.path, f.before, failure) : saveOrRemove(f.path, {}, failure)))
            back += (back.empty() ? "" : ", ") + failure;
    }
    while (!made.empty()) {
        rmdir(made.back().c_str());
        made.pop_back();
    }
    if (!back.empty()) {
        why += "; the files already changed could not all be put back: " + back;
        undone = false;
    }
    return false;
}
} // namespace

extern "C" __attribute__((visibility("default"))) const char* QuorvExtensionLastError()
{
    return lastError.c_str();
}

extern "C" __attribute__((visibility("default"))) std::int32_t DllRegisterServer()
{
    lastError.clear();
    TUserFiles user;
    std::string why;
    if (!user.Read(why))
        return failed(why);
    const std::string program = programPath();
    if (program.empty() || access(program.c_str(), X_OK) != 0)
        return failed("The program " + quoted(program) + " is not beside the extension");
    const std::string exec = execLine(program);
    if (exec.empty())
        return failed("The program's path " + quoted(program) + " cannot stand in a desktop entry");
    std::string cache;
    if (!mimecache::WithEntry(user.cache, PictureTypes, EntryName, cache, why))
        return failed(unchangeable(user.cachePath, why));
    if (keyfile::File parsed; !keyfile::ParseForChange(user.choices, parsed, why))
        return failed(unchangeable(user.choicesPath, why));

    // A default for each picture type another application opens, unless one is configured; a
    // recorded one whose entry is gone gives way to the next, one the user changed is theirs.
    const TDesktop desktop(user.choices, user.cache);
    std::vector<mimeapps::TypeAndId> drop, add, record;
    for (const std::string& type : PictureTypes) {
        std::string gone;
        bool handled = false;
        for (const mimeapps::TypeAndId& r : recordOf(user.entry)) {
            if (r.first != type || !mimeapps::DefaultIs(user.choices, type, r.second))
                continue;
            if (desktop.Installed(r.second)) {
                record.push_back(r);
                handled = true;
            } else {
                drop.push_back(r);
                gone = r.second;
            }
        }
        // A line of the user's own for the type is their choice, even one naming nothing installed.
        if (handled || (gone.empty() && (mimeapps::HasDefault(user.choices, type) || desktop.Configured(type))))
            continue;
        const std::string id = desktop.Resolve(type, gone);
        if (!id.empty()) {
            add.push_back({type, id});
            record.push_back({type, id});
        }
    }
    std::string choices, kept;
    if (!mimeapps::WithoutDefaults(user.choices, drop, kept, why) || !mimeapps::WithDefaults(kept, add, choices, why))
        return failed(unchangeable(user.choicesPath, why));

    std::string types, recorded;
    for (const std::string& t : PictureTypes)
        types += t + ';';
    for (const mimeapps::TypeAndId& r : record)
        recorded += r.first + ":" + r.second + ";";
    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Set as wallpaper\n"
                              "Comment=Make this picture the desktop wallpaper with Quorvantile\n"
                              "Icon=quorvantile\n"
                              "Exec=" + exec + "\n"
                              "MimeType=" + types + "\n"
                              "NoDisplay=true\n"
                              "Terminal=false\n" +
                              (recorded.empty() ? std::string() : std::string(RecordKey) + "=" + recorded + "\n");
    // The defaults first: the entry then names them, and only then is the action listed.
    bool undone = true;
    if (!saveAll({{user.choicesPath, user.choices, user.choicesThere, choices},
                  {user.entryPath, user.entry, user.entryThere, entry},
                  {user.cachePath, user.cache, user.cacheThere, cache}},
                 {user.folder, user.config}, why, undone))
        return failed(why, undone);
    return S_OK_;
}

extern "C" __attribute__((visibility("default"))) std::int32_t DllUnregisterServer()
{
    lastError.clear();
    TUserFiles user;
    std::string why;
    if (!user.Read(why))
        return failed(why);
    std::string cache, choices;
    if (!mimecache::WithoutEntry(user.cache, EntryName, cache, why))
        return failed(unchangeable(user.cachePath, why));
    if (!mimeapps::WithoutDefaults(user.choices, recordOf(user.entry), choices, why))
        return failed(unchangeable(user.choicesPath, why));
    // The entry last: until it is gone, it keeps the record of the defaults for another try.
    bool undone = true;
    if (!saveAll({{user.choicesPath, user.choices, user.choicesThere, choices},
                  {user.cachePath, user.cache, user.cacheThere, cache},
                  {user.entryPath, user.entry, user.entryThere, std::string()}},
                 {}, why, undone))
        return failed(why, undone);
    return S_OK_;
}
