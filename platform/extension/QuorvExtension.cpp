// The shell extension: registering puts "Set as wallpaper with Quorvantile" into the file
// managers' right-click menus for the pictures the program reads, each through the file
// manager's own per-user mechanism (see MenuEntries.h), every entry running the executable that
// lies beside this library with "-file"; unregistering removes exactly what registering added.
// Nothing goes into the MIME tables, so no double click ever runs the action. An earlier
// registration that did (an application entry with recorded defaults) is undone by either call.
// A failed call leaves the reason for QuorvExtensionLastError.
// Plain C++ without Qt, so that loading it into the program costs nothing.
#include "FileWrites.h"
#include "MenuEntries.h"
#include "MimeApps.h"
#include "MimeCache.h"
#include "OldRegistration.h"
#include "ThunarActions.h"
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
using namespace filewrites;
using menuentries::Kind;

constexpr std::int32_t S_OK_ = 0;
constexpr std::int32_t E_FAIL_ = std::int32_t(0x80004005u);

std::string lastError;

std::int32_t failed(const std::string& why, bool undone = true)
{
    lastError = why + (undone ? "; nothing was changed." : ".");
    return E_FAIL_;
}

// Why a file the extension would change cannot be changed.
std::string unchangeable(const std::string& path, const std::string& why)
{
    return Quoted(path) + ": " + why;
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
    return path.substr(0, path.rfind('/') + 1) + "quorvantile";
}

// The program's icon beside it, or where its installation keeps it; empty where neither is.
std::string iconPath(const std::string& program)
{
    const std::string folder = FolderOf(program);
    for (const std::string& path : {folder + "/quorvantile.svg", folder + "/../share/icons/hicolor/scalable/apps/quorvantile.svg"}) {
        char* real = realpath(path.c_str(), nullptr);
        if (!real)
            continue;
        const std::string found(real);
        std::free(real);
        struct stat st {};
        if (stat(found.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return found;
    }
    return {};
}

// Whether Text is UTF-8, which every entry's format and the programs that read them take.
bool validUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = text[i];
        const int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (more < 0 || text.size() - i <= std::size_t(more))
            return false;
        unsigned long code = more == 0 ? c : c & (0x3F >> more);
        for (int k = 1; k <= more; ++k) {
            const unsigned char d = text[i + std::size_t(k)];
            if ((d & 0xC0) != 0x80)
                return false;
            code = code << 6 | (d & 0x3F);
        }
        // Overlong forms, surrogates and code points past Unicode's last are no UTF-8.
        static const unsigned long least[] = {0, 0x80, 0x800, 0x10000};
        if (code < least[more] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return false;
        i += std::size_t(more) + 1;
    }
    return true;
}

bool isFolder(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One change of a file: its text after it (empty: removed), and, once it is removed, how many of
// the folders above it go with it where they are left empty.
struct TStep {
    std::string path, before, after;
    bool there = false, executable = false;
    int folders = 0;
};

// A file read whole, with what killed writes of it left cleared first.
struct TRead {
    std::string path, text;
    bool there = false;
    std::vector<std::string> stale; // what the temporaries of killed writes held
    bool Read(const std::string& file, std::string& why)
    {
        path = file;
        std::string target;
        if (!TargetOf(path, target, why))
            return false;
        RemoveStaleTemporaries(FolderOf(target), TemporaryOf, target.substr(target.rfind('/') + 1), &stale);
        return ReadFile(path, text, why, &there);
    }
};

void removeEmptyFolders(const std::string& path, int count)
{
    std::string folder = FolderOf(path);
    for (int i = 0; i < count && rmdir(folder.c_str()) == 0; ++i)
        folder = FolderOf(folder);
}

// The changes are made in turn, each file written whole (or removed), in an order in which a
// run killed between two of them leaves what the next registration completes or the next
// unregistration undoes; or none is: every file is found writable before the first is touched,
// and where a write fails all the same (a full disk), the changes made are undone in reverse
// and the folders made for them go. False, with Why; Undone says whether all is as it was.
bool saveAll(std::vector<TStep> steps, std::string& why, bool& undone)
{
    undone = true;
    steps.erase(std::remove_if(steps.begin(), steps.end(),
                               [](const TStep& s) {
                                   struct stat st {};
                                   const bool modeOk = !s.executable || !s.there ||
                                                       (stat(s.path.c_str(), &st) == 0 && (st.st_mode & 0100));
                                   return s.there == !s.after.empty() && s.before == s.after && modeOk;
                               }),
                steps.end());
    for (const TStep& s : steps)
        if (!Writable(s.path, why))
            return false;
    std::vector<std::string> made;
    std::size_t done = 0;
    for (; done < steps.size(); ++done) {
        const TStep& s = steps[done];
        if (!s.after.empty() && !MakeFolders(FolderOf(s.path), made)) {
            why = Quoted(FolderOf(s.path)) + " cannot be made (" + std::strerror(errno) + ")";
            break;
        }
        if (!SaveOrRemove(s.path, s.after, why, s.executable))
            break;
        if (s.after.empty())
            removeEmptyFolders(s.path, s.folders);
    }
    if (done == steps.size())
        return true;
    std::string back;
    while (done-- > 0) {
        const TStep& s = steps[done];
        std::string failure;
        std::vector<std::string> remade;
        const bool ok = s.there ? MakeFolders(FolderOf(s.path), remade) && SaveFile(s.path, s.before, failure, s.executable)
                                : SaveOrRemove(s.path, {}, failure);
        if (!ok)
            back += (back.empty() ? "" : ", ") + (failure.empty() ? Quoted(s.path) : failure);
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

// How many folders on the way from Base down to the entry's folder are missing: those a
// registration makes for it.
int missingFolders(const std::string& base, const std::string& path)
{
    int missing = 0;
    for (std::string folder = FolderOf(path); folder.size() > base.size() && !isFolder(folder); folder = FolderOf(folder))
        ++missing;
    return missing;
}

// The folders below Base an entry may have had made for it, at most.
int foldersBelow(const std::string& base, const std::string& path)
{
    return int(std::count(path.begin() + std::ptrdiff_t(base.size()) + 1, path.end(), '/'));
}

// The steps that undo an earlier design's registration, if one is there: its index listing
// first, then the default lines it recorded, and its entry last, since the entry keeps the
// record for another try until then.
bool planMigration(std::vector<TStep>& steps, std::string& why)
{
    const std::string data = menuentries::BaseFolder("XDG_DATA_HOME", "/.local/share");
    const std::string config = menuentries::BaseFolder("XDG_CONFIG_HOME", "/.config");
    if (data.empty() || config.empty()) {
        why = "The user's folders are not known (HOME is not set)";
        return false;
    }
    const std::string applications = data + "/applications";
    TRead entry, cache;
    if (!entry.Read(applications + "/" + oldregistration::EntryName, why))
        return false;
    if (!entry.there)
        return true;
    if (!cache.Read(applications + "/mimeinfo.cache", why))
        return false;
    std::string index;
    if (!mimecache::WithoutEntry(cache.text, oldregistration::EntryName, index, why)) {
        why = unchangeable(cache.path, why);
        return false;
    }
    steps.push_back({cache.path, cache.text, index, cache.there});
    const std::vector<oldregistration::Record> records = oldregistration::RecordsOf(entry.text);
    std::vector<std::string> desktops{""};
    for (const oldregistration::Record& r : records)
        if (std::find(desktops.begin(), desktops.end(), r.desktop) == desktops.end())
            desktops.push_back(r.desktop);
    for (const std::string& desktop : desktops) {
        TRead choices;
        if (!choices.Read(oldregistration::ChoicesFile(config, desktop), why))
            return false;
        std::vector<mimeapps::TypeAndId> lines;
        for (const oldregistration::Record& r : records)
            if (r.desktop == desktop)
                lines.push_back({r.type, r.id});
        std::string after = choices.text;
        if (!lines.empty() && !mimeapps::WithoutDefaults(choices.text, lines, after, why)) {
            why = unchangeable(choices.path, why);
            return false;
        }
        steps.push_back({choices.path, choices.text, after, choices.there});
    }
    // The applications folder goes too where nothing else is left in it.
    steps.push_back({entry.path, entry.text, {}, true, false, 1});
    return true;
}

// The XFCE file manager's actions with ours added (Program set) or taken out (Program empty).
bool planThunar(const std::string& program, const std::string& icon, std::vector<TStep>& steps, std::string& why)
{
    TRead uca;
    if (!uca.Read(menuentries::ThunarFile(), why))
        return false;
    TStep step{uca.path, uca.text, {}, uca.there};
    if (program.empty() && !uca.there) {
        // Nothing to take out; but a registration killed before its rename may have made the
        // folder for a file of its own.
        for (const std::string& left : uca.stale) {
            std::string rest;
            if (thunaractions::WithoutAction(left, menuentries::ThunarId, rest, why) && rest == thunaractions::EmptyFile)
                removeEmptyFolders(uca.path, 1);
        }
        return true;
    }
    const std::string text = uca.there ? uca.text : thunaractions::EmptyFile;
    const bool ok = program.empty()
                        ? thunaractions::WithoutAction(text, menuentries::ThunarId, step.after, why)
                        : thunaractions::WithAction(text, menuentries::ThunarId, menuentries::ThunarAction(program, icon),
                                                    step.after, why);
    if (!ok) {
        why = unchangeable(uca.path, why);
        return false;
    }
    // A file the extension made, holding nothing else now, goes with its folder once empty; a
    // link is the user's.
    struct stat st {};
    if (program.empty() && step.after == thunaractions::EmptyFile &&
        !(lstat(uca.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
        step.after.clear();
        step.folders = 1;
    }
    steps.push_back(step);
    return true;
}

// Every entry's change: written for Program (registering) or removed (Program empty).
bool planEntries(const std::string& program, std::vector<TStep>& steps, std::string& why)
{
    const std::string icon = program.empty() ? std::string() : iconPath(program);
    for (Kind kind : menuentries::FileKinds) {
        const std::string path = menuentries::PathOf(kind), base = menuentries::BaseOf(kind);
        if (path.empty()) {
            why = "The user's folders are not known (HOME is not set)";
            return false;
        }
        TRead entry;
        if (!entry.Read(path, why))
            return false;
        int made = menuentries::MadeFolders(entry.text);
        for (const std::string& left : entry.stale)
            made = std::max(made, menuentries::MadeFolders(left));
        made = std::min(std::max(made, missingFolders(base, path)), foldersBelow(base, path));
        TStep step{path, entry.text, {}, entry.there, menuentries::Executable(kind), made};
        if (!program.empty())
            step.after = menuentries::EntryText(kind, program, icon, made);
        else if (!entry.there)
            removeEmptyFolders(path, made); // a killed registration's folders, its file never renamed
        steps.push_back(step);
    }
    return planThunar(program, icon, steps, why);
}

std::int32_t run(bool registering)
{
    lastError.clear();
    std::string why, program;
    if (registering) {
        program = programPath();
        if (program.empty() || access(program.c_str(), X_OK) != 0)
            return failed("The program " + Quoted(program) + " is not beside the extension");
        for (unsigned char c : program)
            if (c < 0x20 || c == 0x7f)
                return failed("The program's path " + Quoted(program) + " cannot stand in a menu entry: it holds a control character");
        if (!validUtf8(program))
            return failed("The program's path " + Quoted(program) + " cannot stand in a menu entry: it is not UTF-8");
    }
    std::vector<TStep> steps;
    if (!planMigration(steps, why) || !planEntries(program, steps, why))
        return failed(why);
    bool undone = true;
    if (!saveAll(steps, why, undone))
        return failed(why, undone);
    return S_OK_;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const char* QuorvExtensionLastError()
{
    return lastError.c_str();
}

extern "C" __attribute__((visibility("default"))) std::int32_t DllRegisterServer()
{
    return run(true);
}

extern "C" __attribute__((visibility("default"))) std::int32_t DllUnregisterServer()
{
    return run(false);
}
