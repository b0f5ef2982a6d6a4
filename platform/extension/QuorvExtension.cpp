// The shell extension: registering puts a "Set as wallpaper" entry for pictures into the
// file managers' menus (a freedesktop desktop entry in the user's applications folder that
// runs the executable lying beside this library with "-file"); unregistering removes it.
// The entry is listed in the user's applications index, and where GLib would then open a picture
// type with it, in any desktop session or with none set, the opener it chose before is recorded in
// the user's "mimeapps.list" (or the desktop's own "<desktop>-mimeapps.list"); a type for which
// that cannot be done is not listed at all. So the action never opens a picture on a double
// click, whatever rebuilds the index later.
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
#include <dirent.h>
#include <dlfcn.h>
#include <sys/file.h>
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
// The defaults the extension wrote, kept in its own entry: "type:id;" for "mimeapps.list",
// "desktop:type:id;" for a desktop's own "<desktop>-mimeapps.list".
constexpr const char* RecordKey = "X-Quorvantile-Recorded-Defaults";
constexpr const char* DesktopRecordKey = "X-Quorvantile-Recorded-Desktop-Defaults";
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

// Whether Name is a temporary file that a write of Base left: ".<base>.XXXXXX".
bool temporaryOf(const std::string& name, const std::string& base)
{
    const std::size_t n = base.size();
    if (name.size() != n + 8 || name[0] != '.' || name.compare(1, n, base) != 0 || name[n + 1] != '.')
        return false;
    return std::all_of(name.begin() + std::ptrdiff_t(n) + 2, name.end(), [](unsigned char c) { return std::isalnum(c); });
}

// Removes the temporary files of Bases that writers killed in the middle left in Folder. A
// writer holds a lock on its temporary file until it is renamed or removed, so one that is
// locked belongs to a live process and stays.
void removeStaleTemporaries(const std::string& folder, bool (*ours)(const std::string& name, const std::string& base),
                            const std::string& base)
{
    DIR* d = opendir(folder.c_str());
    if (!d)
        return;
    std::vector<std::string> stale;
    while (const dirent* e = readdir(d))
        if (ours(e->d_name, base))
            stale.push_back(folder + "/" + e->d_name);
    closedir(d);
    for (const std::string& path : stale) {
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlink(path.c_str());
        close(fd);
    }
}

// Any desktop's choices: "mimeapps.list" and "<desktop>-mimeapps.list".
bool choicesTemporary(const std::string& name, const std::string&)
{
    const std::string list = "mimeapps.list";
    const std::size_t dot = name.size() >= 7 ? name.size() - 7 : 0;
    if (dot == 0 || name[0] != '.' || name[dot] != '.')
        return false;
    const std::string base = name.substr(1, dot - 1);
    return (base == list || (base.size() > list.size() + 1 && base.compare(base.size() - list.size() - 1, std::string::npos,
                                                                          "-" + list) == 0)) &&
           temporaryOf(name, base);
}

// Writes the file whole or not at all: a temporary file beside it, flushed, then renamed over it.
// The temporary file stays locked while it is ours (see removeStaleTemporaries).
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
    // The lock lives as long as a second descriptor, which is closed only after the rename.
    const int lock = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    flock(fd, LOCK_EX);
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
    // Renamed while still locked, so that no other run takes it for one a killed run left.
    const bool closed = close(fd) == 0;
    const int closeErrno = errno;
    const bool renamed = ok && closed && rename(temp.c_str(), target.c_str()) == 0;
    const int e = !ok ? lastErrno : !closed ? closeErrno : errno;
    if (!renamed)
        unlink(temp.c_str());
    if (lock >= 0)
        close(lock);
    return renamed || fail(e);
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

// A default the extension wrote: into "mimeapps.list" where Desktop is empty, else into that
// desktop's own choices.
struct TRecord {
    std::string desktop, type, id;
    bool operator==(const TRecord& o) const { return desktop == o.desktop && type == o.type && id == o.id; }
};

bool has(const std::vector<TRecord>& records, const TRecord& r)
{
    return std::find(records.begin(), records.end(), r) != records.end();
}

// The defaults recorded in the entry's text.
std::vector<TRecord> recordOf(const std::string& entry)
{
    const keyfile::File f = keyfile::Parse(entry);
    std::vector<TRecord> records;
    for (const std::string& item : keyfile::EffectiveList(f, "Desktop Entry", RecordKey))
        if (const std::size_t colon = item.find(':'); colon != std::string::npos)
            records.push_back({{}, item.substr(0, colon), item.substr(colon + 1)});
    for (const std::string& item : keyfile::EffectiveList(f, "Desktop Entry", DesktopRecordKey)) {
        const std::size_t first = item.find(':');
        const std::size_t second = first == std::string::npos ? first : item.find(':', first + 1);
        if (first != 0 && second != std::string::npos && item.find('/') > first)
            records.push_back({item.substr(0, first), item.substr(first + 1, second - first - 1), item.substr(second + 1)});
    }
    return records;
}

// A desktop name or an id that a list holds as it is, without escapes.
bool recordable(const std::string& id)
{
    if (id.empty() || id.front() == ' ' || id.back() == ' ')
        return false;
    for (unsigned char c : id)
        if (c < 0x20 || c == 0x7f || c == ';' || c == '\\')
            return false;
    return true;
}

// One of the user's files of choices: "mimeapps.list" (Desktop empty) or "<desktop>-mimeapps.list".
struct TChoices {
    std::string desktop, path, text;
    bool there = false;
    std::vector<mimeapps::TypeAndId> Lines(const std::vector<TRecord>& records) const
    {
        std::vector<mimeapps::TypeAndId> lines;
        for (const TRecord& r : records)
            if (r.desktop == desktop)
                lines.push_back({r.type, r.id});
        return lines;
    }
};

// The user's files the extension changes: read whole before anything is written, after what
// killed runs left beside them is cleared away.
struct TUserFiles {
    std::string folder, config, cachePath, entryPath;
    std::string cache, entry;
    bool cacheThere = false, entryThere = false;
    std::vector<TChoices> choices; // "mimeapps.list" first

    bool Read(const std::vector<std::string>& desktops, std::string& why)
    {
        folder = applicationsFolder();
        config = desktopdefaults::BaseFolder("XDG_CONFIG_HOME", "/.config");
        if (folder.empty() || config.empty()) {
            why = "The user's folders are not known (HOME is not set)";
            return false;
        }
        cachePath = folder + "/" + CacheName;
        entryPath = folder + "/" + EntryName;
        removeStaleTemporaries(folder, temporaryOf, EntryName);
        removeStaleTemporaries(folder, temporaryOf, CacheName);
        removeStaleTemporaries(config, choicesTemporary, {});
        if (!readFile(cachePath, cache, why, &cacheThere) || !readFile(entryPath, entry, why, &entryThere))
            return false;
        std::vector<std::string> names{""};
        for (const std::string& d : desktops)
            if (recordable(d) && d.find_first_of(":/") == std::string::npos &&
                std::find(names.begin(), names.end(), d) == names.end())
                names.push_back(d);
        for (const TRecord& r : recordOf(entry))
            if (std::find(names.begin(), names.end(), r.desktop) == names.end())
                names.push_back(r.desktop);
        for (const std::string& d : names) {
            TChoices c{d, config + "/" + (d.empty() ? "" : d + "-") + "mimeapps.list", {}};
            if (!readFile(c.path, c.text, why, &c.there))
                return false;
            choices.push_back(c);
        }
        // A file reached through a link is written beside its target.
        for (const std::string& path : {cachePath, choices[0].path}) {
            std::string target, ignored;
            if (targetOf(path, target, ignored) && target != path)
                removeStaleTemporaries(folderOf(target), temporaryOf, target.substr(target.rfind('/') + 1));
        }
        return true;
    }
    const TChoices& Choices(const std::string& desktop) const
    {
        for (const TChoices& c : choices)
            if (c.desktop == desktop)
                return c;
        return choices[0];
    }
    // The texts as a session of GLib reads them.
    desktopdefaults::TUserTexts Texts(const std::vector<std::string>& choiceTexts, const std::string& index) const
    {
        desktopdefaults::TUserTexts texts{choiceTexts[0], {}, index};
        for (std::size_t i = 1; i < choices.size(); ++i)
            texts.desktopChoices[choices[i].desktop] = choiceTexts[i];
        return texts;
    }
};

// Text without the Gone default lines and with the Added ones; the text as it is where neither
// holds any (GLib may refuse a desktop's file that is not to change).
bool withRecords(const std::string& text, const std::vector<mimeapps::TypeAndId>& gone,
                 const std::vector<mimeapps::TypeAndId>& added, std::string& result, std::string& why)
{
    result = text;
    std::string kept;
    return (gone.empty() && added.empty()) ||
           (mimeapps::WithoutDefaults(text, gone, kept, why) && mimeapps::WithDefaults(kept, added, result, why));
}

// Why a file the extension would change cannot be changed.
std::string unchangeable(const std::string& path, const std::string& why)
{
    return quoted(path) + ": " + why;
}

// One write of a change: the file and its text after it.
struct TStep {
    std::string path, after;
};

// Folds the steps on the files as they are: a step that leaves its file as it stands goes.
// Befores holds each remaining step's file before it (Absent: the file was not there).
struct TPlan {
    std::vector<TStep> steps;
    std::vector<std::pair<std::string, bool>> befores; // text, there

    TPlan(const std::vector<TStep>& wanted, const std::vector<std::pair<std::string, std::pair<std::string, bool>>>& files)
    {
        std::vector<std::pair<std::string, std::pair<std::string, bool>>> now = files;
        for (const TStep& s : wanted)
            for (auto& [path, state] : now)
                if (path == s.path && (state.first != s.after || (!state.second && !s.after.empty()))) {
                    steps.push_back(s);
                    befores.push_back(state);
                    state = {s.after, !s.after.empty() || state.second};
                }
    }
};

// The writes are made in turn, each file written whole (or removed when it is left empty), in
// an order in which a run killed between two of them leaves what the next registration
// completes or the next unregistration undoes; or none is: every file and its folder is found
// writable before the first is touched, and where a write fails all the same (a full disk), the
// writes made are undone in reverse and the folders made for them go. False, with Why; Undone
// says whether everything is as it was.
bool saveAll(const TPlan& plan, const std::vector<std::string>& folders, std::string& why, bool& undone)
{
    undone = true;
    for (const TStep& s : plan.steps)
        if (!writable(s.path, why))
            return false;
    std::vector<std::string> made;
    bool ok = true;
    for (const std::string& folder : folders)
        if (ok && !plan.steps.empty() && !makeFolders(folder, made)) {
            why = quoted(folder) + " cannot be made (" + std::strerror(errno) + ")";
            ok = false;
        }
    std::size_t done = 0; // the steps made
    for (; ok && done < plan.steps.size(); ++done)
        if (!saveOrRemove(plan.steps[done].path, plan.steps[done].after, why))
            break;
    ok = ok && done == plan.steps.size();
    if (ok)
        return true;
    std::string back;
    while (done-- > 0) {
        const TStep& s = plan.steps[done];
        const auto& [before, there] = plan.befores[done];
        std::string failure;
        if (!(there ? saveFile(s.path, before, failure) : saveOrRemove(s.path, {}, failure)))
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

// The entry of the action for Types, naming Records.
std::string entryText(const std::string& exec, const std::vector<std::string>& types, const std::vector<TRecord>& records)
{
    std::string mimeTypes, plain, desktops;
    for (const std::string& t : types)
        mimeTypes += t + ';';
    for (const TRecord& r : records)
        (r.desktop.empty() ? plain : desktops) += (r.desktop.empty() ? "" : r.desktop + ":") + r.type + ":" + r.id + ";";
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Set as wallpaper\n"
           "Comment=Make this picture the desktop wallpaper with Quorvantile\n"
           "Icon=quorvantile\n"
           "Exec=" + exec + "\n"
           "MimeType=" + mimeTypes + "\n"
           "NoDisplay=true\n"
           "Terminal=false\n" +
           (plain.empty() ? std::string() : std::string(RecordKey) + "=" + plain + "\n") +
           (desktops.empty() ? std::string() : std::string(DesktopRecordKey) + "=" + desktops + "\n");
}

// Whether Text has a default line for Type under any of its names.
bool hasDefault(const std::string& text, const std::string& type, const mimetypes::TTypes& names)
{
    for (const keyfile::Line& l : keyfile::Parse(text).lines)
        if (l.kind == keyfile::Kind::Key && l.group == mimeapps::Defaults && names.Unalias(l.key) == type)
            return true;
    return false;
}

std::vector<std::string> listOf(const std::string& entry, const char* key)
{
    return keyfile::EffectiveList(keyfile::Parse(entry), "Desktop Entry", key);
}

// What a registration leaves: the picture types the action is listed for, the defaults
// recorded, and the user's files of choices and index with them.
struct TListing {
    std::vector<std::string> types;
    std::vector<TRecord> records;
    std::vector<std::string> choices;
    std::string cache;
};

// GLib files each type under its own name and opens it with the first application that
// loads among the defaults, then among those listed; listed, the action may be that
// application. A desktop's own choices count only in its sessions. So in each session (none
// set, each desktop with choices of its own, and the current one), GLib's choice for each
// picture type must stay what it was without the action; where listing the action changes
// it, that choice is recorded as a default, first in "mimeapps.list" (every session reads
// it), then in the desktop's own file where that one differs. Where no record can keep it
// (nothing else opens the type, or a line of the user's own names nothing that loads), the
// action is not listed for the type at all.
bool planListing(const TUserFiles& user, const std::vector<TRecord>& standing, const std::vector<std::string>& base,
                 const std::string& baseIndex, const std::vector<std::string>& desktops, TListing& plan,
                 std::string& why)
{
    std::vector<std::vector<std::string>> sessions{{}};
    for (const std::string& d : desktops)
        sessions.push_back({d});
    if (const std::vector<std::string> current = desktopdefaults::CurrentDesktops(); current.size() > 1)
        sessions.push_back(current);
    const desktopdefaults::TUserTexts baseTexts = user.Texts(base, baseIndex);
    std::vector<desktopdefaults::TDesktop> before;
    for (const std::vector<std::string>& s : sessions)
        before.emplace_back(baseTexts, s);
    const mimetypes::TTypes& names = before[0].Types();
    std::vector<std::string> listed;
    for (const std::string& picture : PictureTypes)
        if (std::find(listed.begin(), listed.end(), names.Unalias(picture)) == listed.end())
            listed.push_back(names.Unalias(picture));
    std::vector<std::vector<std::string>> opener(sessions.size());
    for (std::size_t s = 0; s < sessions.size(); ++s)
        for (const std::string& type : listed)
            opener[s].push_back(before[s].DefaultFor(type, {EntryName}));
    const std::vector<std::string> allTypes = listed;

    std::vector<TRecord>& records = plan.records;
    std::vector<std::string>& choices = plan.choices;
    std::vector<std::string>& types = plan.types;
    std::string& cache = plan.cache;
    for (;;) {
        types.clear();
        for (const std::string& picture : PictureTypes)
            if (std::find(listed.begin(), listed.end(), names.Unalias(picture)) != listed.end())
                types.push_back(picture);
        std::string rest;
        if (!mimecache::WithoutEntry(user.cache, EntryName, types, rest, why) ||
            !mimecache::WithEntry(rest, types, EntryName, cache, why)) {
            why = unchangeable(user.cachePath, why);
            return false;
        }
        choices.clear();
        for (const TChoices& c : user.choices) {
            std::vector<mimeapps::TypeAndId> gone, added;
            for (const TRecord& r : standing)
                if (r.desktop == c.desktop && !has(records, r))
                    gone.push_back({r.type, r.id});
            for (const TRecord& r : records)
                if (r.desktop == c.desktop && !has(standing, r))
                    added.push_back({r.type, r.id});
            choices.emplace_back();
            if (!withRecords(c.text, gone, added, choices.back(), why)) {
                why = unchangeable(c.path, why);
                return false;
            }
        }
        bool changed = false;
        const desktopdefaults::TUserTexts texts = user.Texts(choices, cache);
        for (std::size_t s = 0; s < sessions.size(); ++s) {
            // Were the index rebuilt, the action might come first.
            desktopdefaults::TDesktop after(texts, sessions[s]);
            after.ListFirst(EntryName, types);
            for (std::size_t t = 0; t < allTypes.size(); ++t) {
                const std::string& type = allTypes[t];
                const std::string& was = opener[s][t];
                if (std::find(listed.begin(), listed.end(), type) == listed.end() ||
                    after.DefaultFor(type, {}, EntryName) == was)
                    continue;
                // Fixed in the file that this session reads first among those it alone reads.
                const std::string desktop = sessions[s].empty() ? std::string() : sessions[s][0];
                const std::size_t file = std::size_t(&user.Choices(desktop) - user.choices.data());
                keyfile::File parsed;
                std::string refused;
                const TRecord record{desktop, type, was};
                if (sessions[s].size() < 2 && user.choices[file].desktop == desktop && !was.empty() && recordable(was) &&
                    !has(records, record) && !hasDefault(base[file], type, names) &&
                    keyfile::ParseForChange(base[file], parsed, refused)) {
                    records.push_back(record);
                } else {
                    listed.erase(std::find(listed.begin(), listed.end(), type));
                    records.erase(std::remove_if(records.begin(), records.end(),
                                                 [&](const TRecord& r) { return r.type == type; }),
                                  records.end());
                }
                changed = true;
            }
            if (changed)
                break;
        }
        if (!changed)
            break;
    }
    return true;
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
    const std::vector<std::string> desktops = desktopdefaults::KnownDesktops();
    if (!user.Read(desktops, why))
        return failed(why);
    const std::string program = programPath();
    if (program.empty() || access(program.c_str(), X_OK) != 0)
        return failed("The program " + quoted(program) + " is not beside the extension");
    const std::string exec = desktopdefaults::ExecLine(program);
    if (exec.empty())
        return failed("The program's path " + quoted(program) + " cannot stand in a desktop entry");
    if (keyfile::File parsed; !keyfile::ParseForChange(user.choices[0].text, parsed, why))
        return failed(unchangeable(user.choices[0].path, why));

    // The user's files as they would be without the extension: the defaults it recorded that
    // stand as it wrote them go, and so does the action from the index. A recorded default the
    // user changed is theirs.
    std::vector<TRecord> standing;
    for (const TRecord& r : recordOf(user.entry))
        if (const TChoices& c = user.Choices(r.desktop); c.desktop == r.desktop && mimeapps::DefaultIs(c.text, r.type, r.id))
            standing.push_back(r);
    std::vector<std::string> base;
    for (const TChoices& c : user.choices) {
        base.emplace_back();
        if (!withRecords(c.text, c.Lines(standing), {}, base.back(), why))
            return failed(unchangeable(c.path, why));
    }
    std::string baseIndex;
    if (!mimecache::WithoutEntry(user.cache, EntryName, baseIndex, why))
        return failed(unchangeable(user.cachePath, why));

    TListing plan;
    if (!planListing(user, standing, base, baseIndex, desktops, plan, why))
        return failed(why);
    const std::vector<TRecord>& records = plan.records;
    const std::vector<std::string>& types = plan.types;

    // The entry first, naming every default that may stand at any moment of the change (so
    // that a killed run is undone by unregistering, and completed by the next start), listed
    // for no type that is not listed before and after; then the defaults added, the index,
    // the defaults dropped, and the entry as it ends.
    std::vector<TRecord> all = records;
    for (const TRecord& r : standing)
        if (!has(all, r))
            all.push_back(r);
    std::vector<TRecord> named = recordOf(user.entry);
    bool covered = user.entryThere;
    for (const TRecord& r : all)
        covered = covered && has(named, r);
    std::vector<std::string> both;
    for (const std::string& t : listOf(user.entry, "MimeType"))
        if (std::find(types.begin(), types.end(), t) != types.end())
            both.push_back(t);
    std::vector<TStep> steps;
    if (!covered)
        steps.push_back({user.entryPath, entryText(exec, both, all)});
    for (std::size_t i = 0; i < user.choices.size(); ++i) {
        std::vector<mimeapps::TypeAndId> added;
        for (const TRecord& r : records)
            if (r.desktop == user.choices[i].desktop && !has(standing, r))
                added.push_back({r.type, r.id});
        steps.push_back({user.choices[i].path, {}});
        if (!withRecords(user.choices[i].text, {}, added, steps.back().after, why))
            return failed(unchangeable(user.choices[i].path, why));
    }
    steps.push_back({user.cachePath, plan.cache});
    for (std::size_t i = 0; i < user.choices.size(); ++i)
        steps.push_back({user.choices[i].path, plan.choices[i]});
    steps.push_back({user.entryPath, entryText(exec, types, records)});
    std::vector<std::pair<std::string, std::pair<std::string, bool>>> files{
        {user.entryPath, {user.entry, user.entryThere}}, {user.cachePath, {user.cache, user.cacheThere}}};
    for (const TChoices& c : user.choices)
        files.push_back({c.path, {c.text, c.there}});
    bool undone = true;
    if (!saveAll(TPlan(steps, files), {user.folder, user.config}, why, undone))
        return failed(why, undone);
    return S_OK_;
}

extern "C" __attribute__((visibility("default"))) std::int32_t DllUnregisterServer()
{
    lastError.clear();
    TUserFiles user;
    std::string why;
    if (!user.Read({}, why))
        return failed(why);
    std::string cache;
    if (!mimecache::WithoutEntry(user.cache, EntryName, cache, why))
        return failed(unchangeable(user.cachePath, why));
    // The action goes from the index before the defaults that keep it from opening pictures, and
    // the entry last: until it is gone, it keeps the record of the defaults for another try.
    std::vector<TStep> steps{{user.cachePath, cache}};
    std::vector<std::pair<std::string, std::pair<std::string, bool>>> files{
        {user.entryPath, {user.entry, user.entryThere}}, {user.cachePath, {user.cache, user.cacheThere}}};
    const std::vector<TRecord> records = recordOf(user.entry);
    for (const TChoices& c : user.choices) {
        steps.push_back({c.path, {}});
        if (!withRecords(c.text, c.Lines(records), {}, steps.back().after, why))
            return failed(unchangeable(c.path, why));
        files.push_back({c.path, {c.text, c.there}});
    }
    steps.push_back({user.entryPath, {}});
    bool undone = true;
    if (!saveAll(TPlan(steps, files), {}, why, undone))
        return failed(why, undone);
    return S_OK_;
}
