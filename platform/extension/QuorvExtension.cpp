// The shell extension: registering puts "Set as wallpaper with Quorvantile" into the file
// managers' right-click menus for the pictures the program reads, each through the file
// manager's own per-user mechanism (see MenuEntries.h), every entry running the executable that
// lies beside this library with "-file"; unregistering removes exactly what registering added.
// Nothing goes into the MIME tables, so no double click ever runs the action. An earlier
// registration that did (an application entry with recorded defaults) is undone by either call.
// Each file manager's entry is written or removed whole on its own, so that one whose file
// cannot be changed leaves the others as asked; a failed call leaves the reasons for
// QuorvExtensionLastError, and those not named before for QuorvExtensionNewFailures.
// Plain C++ without Qt, so that loading it into the program costs nothing.
#include "FileWrites.h"
#include "MenuEntries.h"
#include "MimeApps.h"
#include "MimeCache.h"
#include "OldRegistration.h"
#include "RegistrationRecord.h"
#include "ThunarActions.h"
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
using namespace filewrites;
using menuentries::Kind;

constexpr std::int32_t S_OK_ = 0;
constexpr std::int32_t E_FAIL_ = std::int32_t(0x80004005u);

std::string lastError, newFailures;

// A failure before anything was changed.
std::int32_t failed(const std::string& why)
{
    lastError = newFailures = why + "; nothing was changed.";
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

// The Count folders above Path, each where it is empty; one that a killed run removed already is
// passed over.
void removeEmptyFolders(const std::string& path, int count)
{
    std::string folder = FolderOf(path);
    for (int i = 0; i < count && (rmdir(folder.c_str()) == 0 || errno == ENOENT); ++i)
        folder = FolderOf(folder);
}

// Whether a step changes anything: a file's bytes, its being there, its exec bit, or, for an
// entry that is gone, the folders left of it.
bool changes(const TStep& s)
{
    struct stat st {};
    if (s.there != !s.after.empty() || s.before != s.after)
        return true;
    if (s.there)
        return s.executable && !(stat(s.path.c_str(), &st) == 0 && (st.st_mode & 0100));
    std::string folder = FolderOf(s.path);
    for (int i = 0; i < s.folders; ++i, folder = FolderOf(folder))
        if (isFolder(folder))
            return true;
    return false;
}

// The changes are made in turn, each file written whole (or removed), in an order in which a
// run killed between two of them leaves what the next registration completes or the next
// unregistration undoes; or none is: every file is found writable before the first is touched,
// and where a write fails all the same (a full disk), the changes made are undone in reverse
// and the folders made for them go. False, with the file that failed and why; Undone says
// whether all is as it was.
bool saveAll(std::vector<TStep> steps, std::string& path, std::string& why, bool& undone)
{
    undone = true;
    steps.erase(std::remove_if(steps.begin(), steps.end(), [](const TStep& s) { return !changes(s); }), steps.end());
    for (const TStep& s : steps)
        if (!Writable(s.path, why)) {
            path = s.path;
            return false;
        }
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
    path = steps[done].path;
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

// One file manager's entry, or the undoing of an earlier design's registration: its changes,
// made whole or not at all apart from every other group's.
struct TGroup {
    TGroup(const char* name, const char* key)
        : name(name)
        , key(key)
    {
    }
    const char* name; // as the messages name it
    const char* key;  // its name in the record of folders made; none for the earlier design
    std::vector<TStep> steps;
    int made = 0;          // the folders on the entry's path made for it, as recorded until planned
    std::string path, why; // where it cannot be changed: the file, and why
    bool fails(const std::string& file, const std::string& reason)
    {
        path = file;
        why = reason;
        return false;
    }
};

// The steps that undo an earlier design's registration, if one is there: its index listing
// first, then the default lines it recorded, and its entry last, since the entry keeps the
// record for another try until then.
bool planMigration(TGroup& g)
{
    const std::string data = menuentries::BaseFolder("XDG_DATA_HOME", "/.local/share");
    const std::string config = menuentries::BaseFolder("XDG_CONFIG_HOME", "/.config");
    const std::string applications = data + "/applications";
    std::string why;
    TRead entry, cache;
    if (!entry.Read(applications + "/" + oldregistration::EntryName, why))
        return g.fails(entry.path, why);
    if (!entry.there)
        return true;
    if (!cache.Read(applications + "/mimeinfo.cache", why))
        return g.fails(cache.path, why);
    std::string index;
    if (!mimecache::WithoutEntry(cache.text, oldregistration::EntryName, index, why))
        return g.fails(cache.path, unchangeable(cache.path, why));
    g.steps.push_back({cache.path, cache.text, index, cache.there});
    const std::vector<oldregistration::Record> records = oldregistration::RecordsOf(entry.text);
    std::vector<std::string> desktops{""};
    for (const oldregistration::Record& r : records)
        if (std::find(desktops.begin(), desktops.end(), r.desktop) == desktops.end())
            desktops.push_back(r.desktop);
    for (const std::string& desktop : desktops) {
        TRead choices;
        if (!choices.Read(oldregistration::ChoicesFile(config, desktop), why))
            return g.fails(choices.path, why);
        std::vector<mimeapps::TypeAndId> lines;
        for (const oldregistration::Record& r : records)
            if (r.desktop == desktop)
                lines.push_back({r.type, r.id});
        std::string after = choices.text;
        if (!lines.empty() && !mimeapps::WithoutDefaults(choices.text, lines, after, why))
            return g.fails(choices.path, unchangeable(choices.path, why));
        g.steps.push_back({choices.path, choices.text, after, choices.there});
    }
    // The applications folder goes too where nothing else is left in it.
    g.steps.push_back({entry.path, entry.text, {}, true, false, 1});
    return true;
}

// The XFCE file manager's actions with ours added (Program set) or taken out (Program empty).
// The file manager reads the system's actions only where the user has no file, so a file made
// for the user starts as a copy of them, and goes again while it is as made.
bool planThunar(const std::string& program, const std::string& icon, TGroup& g)
{
    std::string why;
    TRead uca;
    const std::string config = menuentries::BaseFolder("XDG_CONFIG_HOME", "/.config");
    if (!uca.Read(menuentries::ThunarFile(), why))
        return g.fails(uca.path, why);
    // A registration killed before its rename made the folder for a file of its own.
    g.made = std::min(std::max(g.made, missingFolders(config, uca.path)), 1);
    for (const std::string& left : uca.stale) {
        std::string rest, plain;
        if (!uca.there && thunaractions::WithoutAction(left, menuentries::ThunarId, rest, why) &&
            thunaractions::OriginOf(rest, plain) != thunaractions::Origin::Users)
            g.made = 1;
    }
    TStep step{uca.path, uca.text, {}, uca.there};
    if (program.empty() && !uca.there) {
        step.folders = g.made;
        g.steps.push_back(step);
        return true;
    }
    if (!program.empty()) {
        std::string text = uca.text;
        if (!uca.there) {
            const std::string system = menuentries::ThunarSystemFile();
            std::string source = thunaractions::EmptyFile;
            if (!system.empty() && !ReadFile(system, source, why))
                return g.fails(system, why);
            if (!thunaractions::Made(source, text, why))
                return g.fails(system, unchangeable(system, why));
        }
        if (!thunaractions::WithAction(text, menuentries::ThunarId, menuentries::ThunarAction(program, icon), step.after, why))
            return g.fails(uca.path, unchangeable(uca.path, why));
        g.steps.push_back(step);
        return true;
    }
    std::string rest, plain;
    if (!thunaractions::WithoutAction(uca.text, menuentries::ThunarId, rest, why))
        return g.fails(uca.path, unchangeable(uca.path, why));
    // A file the extension made goes, with its folder once empty, while it is as made; a link
    // is the user's, and so is every file without the extension's note, emptied or not.
    struct stat st {};
    const bool link = lstat(uca.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    const thunaractions::Origin origin = thunaractions::OriginOf(rest, plain);
    if (origin == thunaractions::Origin::MadeUnchanged && !link)
        step.folders = g.made;
    else
        step.after = origin == thunaractions::Origin::Users ? rest : plain;
    g.steps.push_back(step);
    return true;
}

// An entry's change: written for Program (registering) or removed (Program empty).
bool planEntry(Kind kind, const std::string& program, const std::string& icon, TGroup& g)
{
    std::string why;
    const std::string path = menuentries::PathOf(kind), base = menuentries::BaseOf(kind);
    TRead entry;
    if (!entry.Read(path, why))
        return g.fails(path, why);
    int made = std::max(g.made, menuentries::MadeFolders(entry.text));
    for (const std::string& left : entry.stale)
        made = std::max(made, menuentries::MadeFolders(left));
    g.made = std::min(std::max(made, missingFolders(base, path)), foldersBelow(base, path));
    // The folders a file manager watches stay, so none counts as made for the entry.
    if (menuentries::Watched(kind))
        g.made = 0;
    TStep step{path, entry.text, {}, entry.there, menuentries::Executable(kind), g.made};
    // Where Caja shows the file-manager action, the Caja script would show the entry a second time.
    if (!program.empty() && !(kind == Kind::CajaScript && menuentries::CajaShowsActions()))
        step.after = menuentries::EntryText(kind, program, icon, g.made);
    g.steps.push_back(step);
    return true;
}

// What a failure is about: the group, its file as it is now, and the reason, as a fingerprint
// that stays the same for as long as none of them changes.
std::string fingerprint(const TGroup& g)
{
    struct stat st {};
    std::string state = g.path + '\0' + g.why + '\0' + g.name;
    std::string target;
    std::string ignored;
    if (TargetOf(g.path, target, ignored) && stat(target.c_str(), &st) == 0)
        for (long long n : {(long long)st.st_dev, (long long)st.st_ino, (long long)st.st_size, (long long)st.st_mode,
                            (long long)st.st_mtim.tv_sec, (long long)st.st_mtim.tv_nsec})
            state += '\0' + std::to_string(n);
    return Checksum(state);
}

// Runs one after another are made whole: the record's folder is locked while one runs.
class TLock {
public:
    explicit TLock(const std::string& folder)
        : fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd >= 0)
            while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~TLock()
    {
        if (fd >= 0)
            close(fd);
    }
    bool held() const { return fd >= 0; }

private:
    int fd;
};

std::int32_t run(bool registering)
{
    lastError.clear();
    newFailures.clear();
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
    const std::string recordPath = registrationrecord::PathOf();
    if (recordPath.empty() || menuentries::PathOf(Kind::NemoAction).empty() || menuentries::ThunarFile().empty())
        return failed("The user's folders are not known (HOME is not set)");
    std::vector<std::string> made;
    if (!MakeFolders(FolderOf(recordPath), made))
        return failed(Quoted(FolderOf(recordPath)) + " cannot be made (" + std::strerror(errno) + ")");
    TLock lock(FolderOf(recordPath));
    TRead recordFile;
    if (!lock.held() || !recordFile.Read(recordPath, why))
        return failed(why.empty() ? Quoted(FolderOf(recordPath)) + " cannot be opened" : why);
    registrationrecord::Record record = registrationrecord::Parse(recordFile.text);

    const std::string icon = program.empty() ? std::string() : iconPath(program);
    std::vector<TGroup> groups{{"The earlier registration", nullptr},
                               {"Nemo's action", "nemo"},
                               {"The KDE service menu", "servicemenu"},
                               {"The file-manager action of PCManFM and Caja", "filemanager"},
                               {"The GNOME Files script", "nautilus"},
                               {"The Caja script", "caja"},
                               {"Thunar's action", "thunar"}};
    for (TGroup& g : groups)
        if (g.key)
            g.made = record.made[g.key];
    planMigration(groups[0]);
    for (std::size_t i = 0; i < std::size(menuentries::FileKinds); ++i)
        planEntry(menuentries::FileKinds[i], program, icon, groups[i + 1]);
    planThunar(program, icon, groups.back());
    bool anything = registering || recordFile.there;
    for (TGroup& g : groups) {
        anything = anything || !g.why.empty() || std::any_of(g.steps.begin(), g.steps.end(), changes);
        if (g.key)
            record.made[g.key] = g.made;
    }
    if (!anything)
        return S_OK_;
    // The choice and the folders about to be made are recorded before anything is changed.
    record.choice = registering ? registrationrecord::Choice::Register : registrationrecord::Choice::Unregister;
    if (!SaveFile(recordPath, registrationrecord::Text(record), why))
        return failed(why);

    const std::string written = registrationrecord::Text(record);
    std::vector<std::string> named;
    std::string all, fresh;
    for (TGroup& g : groups) {
        bool undone = true;
        if (g.why.empty() && saveAll(g.steps, g.path, g.why, undone)) {
            if (!registering && g.key)
                record.made.erase(g.key);
            continue;
        }
        const char* failure = !g.key ? " could not be undone: " : registering ? " could not be written: " : " could not be removed: ";
        const std::string line = g.name + std::string(failure) + g.why + ".\n";
        all += line;
        named.push_back(fingerprint(g));
        if (std::find(record.named.begin(), record.named.end(), named.back()) == record.named.end())
            fresh += line;
    }
    const std::string rest = registering ? "Everything else was written." : "Everything else was removed.";
    // An unregistration done whole leaves no record; the folders of the entries removed are gone.
    record.named = named;
    if (!registering && all.empty())
        SaveOrRemove(recordPath, {}, why);
    else if (registrationrecord::Text(record) != written)
        SaveFile(recordPath, registrationrecord::Text(record), why);
    if (all.empty())
        return S_OK_;
    lastError = all + rest;
    newFailures = fresh.empty() ? fresh : fresh + rest;
    return E_FAIL_;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const char* QuorvExtensionLastError()
{
    return lastError.c_str();
}

// The part of the last error that names what was not named before, or changed since: empty
// where a call failed only as the one before it did, over the same files as they were.
extern "C" __attribute__((visibility("default"))) const char* QuorvExtensionNewFailures()
{
    return newFailures.c_str();
}

extern "C" __attribute__((visibility("default"))) std::int32_t DllRegisterServer()
{
    return run(true);
}

extern "C" __attribute__((visibility("default"))) std::int32_t DllUnregisterServer()
{
    return run(false);
}
