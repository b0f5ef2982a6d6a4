// The shell extension: registering puts a "Set as wallpaper" entry for pictures into the
// file managers' menus (a freedesktop desktop entry in the user's applications folder that
// runs the executable lying beside this library with "-file"); unregistering removes it.
// The entry is listed in the user's applications index, and where no opener is configured for
// a picture type, the one GLib would choose without the action is recorded in the user's
// "mimeapps.list"; a type that nothing else opens is not listed at all. So the action never
// opens a picture on a double click, whatever rebuilds the index later.
// A failed call leaves the reason for QuorvExtensionLastError.
// Plain C++ without Qt, so that loading it into the program costs nothing.
#include "DesktopDefaults.h"
#include "KeyFile.h"
#include "MimeApps.h"
#include "MimeCache.h"
#include <algorithm>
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

std::string applicationsFolder()
{
    return desktopdefaults::ApplicationFolders().front();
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

// The types the user's choices have a default line for.
std::vector<std::string> defaultKeys(const std::string& choices)
{
    std::vector<std::string> keys;
    for (const keyfile::Line& l : keyfile::Parse(choices).lines)
        if (l.kind == keyfile::Kind::Key && l.group == mimeapps::Defaults)
            keys.push_back(l.key);
    return keys;
}

bool isRecord(const std::vector<mimeapps::TypeAndId>& records, const std::string& type)
{
    for (const mimeapps::TypeAndId& r : records)
        if (r.first == type)
            return true;
    return false;
}

// An id that a list line holds as it is, without escapes.
bool recordable(const std::string& id)
{
    if (id.empty() || id.front() == ' ' || id.back() == ' ')
        return false;
    for (unsigned char c : id)
        if (c < 0x20 || c == 0x7f || c == ';' || c == '\\')
            return false;
    return true;
}

// The user's files the extension changes: read whole before anything is written.
struct TUserFiles {
    std::string folder, config, cachePath, choicesPath, entryPath;
    std::string cache, choices, entry;
    bool cacheThere = false, choicesThere = false, entryThere = false;

    bool Read(std::string& why)
    {
        folder = applicationsFolder();
        config = desktopdefaults::BaseFolder("XDG_CONFIG_HOME", "/.config");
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
    const std::string exec = desktopdefaults::ExecLine(program);
    if (exec.empty())
        return failed("The program's path " + quoted(program) + " cannot stand in a desktop entry");
    if (keyfile::File parsed; !keyfile::ParseForChange(user.choices, parsed, why))
        return failed(unchangeable(user.choicesPath, why));

    // GLib files each type under its own name and opens it with the first application that
    // loads among the defaults, then among those listed; listed last, the action would be that
    // application where nothing else is. So for each picture type: one default configured that
    // loads keeps the action listed; else the application GLib would open it with, were the
    // action not there, is recorded as its default; where there is none, or where a line of the
    // user's own names nothing that loads, the action is not listed for the type at all. A
    // recorded default whose entry is gone gives way to the next; one the user changed is theirs.
    const desktopdefaults::TDesktop desktop(user.choices, user.cache);
    const mimetypes::TTypes& names = desktop.Types();
    const std::vector<mimeapps::TypeAndId> recorded = recordOf(user.entry);
    std::vector<mimeapps::TypeAndId> drop, add, record;
    std::vector<std::string> done, listed;
    for (const std::string& picture : PictureTypes) {
        const std::string type = names.Unalias(picture);
        if (std::find(done.begin(), done.end(), type) != done.end())
            continue;
        done.push_back(type);
        std::vector<mimeapps::TypeAndId> standing;
        for (const mimeapps::TypeAndId& r : recorded) {
            if (names.Unalias(r.first) != type || !mimeapps::DefaultIs(user.choices, r.first, r.second))
                continue;
            standing.push_back(r);
            if (desktop.EntryFile(r.second).empty())
                drop.push_back(r);
            else
                record.push_back(r);
        }
        bool own = false;
        for (const std::string& key : defaultKeys(user.choices))
            own = own || (names.Unalias(key) == type && !isRecord(standing, key));
        if (!desktop.ConfiguredFor(type).empty()) {
            listed.push_back(type);
            continue;
        }
        if (own)
            continue;
        if (const std::string id = desktop.DefaultFor(type, {EntryName}); !id.empty() && recordable(id)) {
            add.push_back({type, id});
            record.push_back({type, id});
            listed.push_back(type);
        }
    }
    std::string choices, kept;
    if (!mimeapps::WithoutDefaults(user.choices, drop, kept, why) || !mimeapps::WithDefaults(kept, add, choices, why))
        return failed(unchangeable(user.choicesPath, why));
    // The action goes from the index's lines of the types it is no longer listed for.
    std::vector<std::string> types;
    for (const std::string& picture : PictureTypes)
        if (std::find(listed.begin(), listed.end(), names.Unalias(picture)) != listed.end())
            types.push_back(picture);
    std::string cache, rest;
    if (!mimecache::WithoutEntry(user.cache, EntryName, types, rest, why) ||
        !mimecache::WithEntry(rest, types, EntryName, cache, why))
        return failed(unchangeable(user.cachePath, why));

    std::string mimeTypes, records;
    for (const std::string& t : types)
        mimeTypes += t + ';';
    for (const mimeapps::TypeAndId& r : record)
        records += r.first + ":" + r.second + ";";
    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Set as wallpaper\n"
                              "Comment=Make this picture the desktop wallpaper with Quorvantile\n"
                              "Icon=quorvantile\n"
                              "Exec=" + exec + "\n"
                              "MimeType=" + mimeTypes + "\n"
                              "NoDisplay=true\n"
                              "Terminal=false\n" +
                              (records.empty() ? std::string() : std::string(RecordKey) + "=" + records + "\n");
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
