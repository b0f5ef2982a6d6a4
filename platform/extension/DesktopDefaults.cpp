#include "DesktopDefaults.h"
#include "KeyFile.h"
#include "MimeApps.h"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace desktopdefaults {
namespace {
constexpr const char* CacheGroup = "MIME Cache";
constexpr const char* EntryGroup = "Desktop Entry";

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

// GLib's configuration folders, the user's first.
std::vector<std::string> configFolders()
{
    std::vector<std::string> folders{BaseFolder("XDG_CONFIG_HOME", "/.config")};
    for (const std::string& dir : folderList("XDG_CONFIG_DIRS", "/etc/xdg"))
        folders.push_back(dir);
    return folders;
}

bool contains(const std::vector<std::string>& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Appends each of Items not listed yet and not in Blocked.
void expand(std::vector<std::string>& list, const std::vector<std::string>& items, const std::vector<std::string>* blocked)
{
    for (const std::string& id : items)
        if (!contains(list, id) && !(blocked && contains(*blocked, id)))
            list.push_back(id);
}

// The file of Id under Folder: "vendor-name.desktop" may lie in a sub-folder "vendor".
std::string entryUnder(const std::string& folder, const std::string& id)
{
    const std::string path = folder + "/" + id;
    if (access(path.c_str(), F_OK) == 0)
        return path;
    for (std::size_t dash = id.find('-'); dash != std::string::npos; dash = id.find('-', dash + 1)) {
        struct stat st {};
        const std::string sub = folder + "/" + id.substr(0, dash);
        if (stat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            if (std::string found = entryUnder(sub, id.substr(dash + 1)); !found.empty())
                return found;
    }
    return {};
}

// A string value as GLib unescapes it; false where GLib reads none.
bool stringValue(const keyfile::File& f, const char* key, std::string& value)
{
    value.clear();
    const int line = keyfile::Effective(f, EntryGroup, key);
    if (line < 0)
        return false;
    const std::string raw = keyfile::ValueOf(f, f.lines[std::size_t(line)]);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            value += raw[i];
            continue;
        }
        if (++i == raw.size())
            return false;
        const char* from = "sntr\\";
        const char* to = " \n\t\r\\";
        const char* at = std::strchr(from, raw[i]);
        if (!at || !*at)
            return false;
        value += to[at - from];
    }
    return true;
}

// The program a command line runs: its first word as a shell reads it; empty where it cannot.
std::string firstWord(const std::string& line)
{
    std::size_t i = line.find_first_not_of(" \t\n");
    std::string word;
    for (; i != std::string::npos && i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n')
            break;
        if (c == '\'') {
            const std::size_t close = line.find('\'', i + 1);
            if (close == std::string::npos)
                return {};
            word += line.substr(i + 1, close - i - 1);
            i = close;
        } else if (c == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size() && std::strchr("\"\\`$\n", line[i + 1]))
                    ++i;
                word += line[i];
            }
            if (i == line.size())
                return {};
        } else if (c == '\\') {
            if (++i == line.size())
                return {};
            word += line[i];
        } else {
            word += c;
        }
    }
    return word;
}

bool executable(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Whether GLib finds the program: a path as it stands, a name in the folders of PATH.
bool programFound(const std::string& program)
{
    if (program.empty())
        return false;
    if (program.find('/') != std::string::npos)
        return executable(program);
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/bin:/usr/bin:.";
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string dir = end > start ? list.substr(start, end - start) : ".";
        if (executable(dir + "/" + program))
            return true;
        start = end + 1;
    }
    return false;
}

bool loads(const std::string& path)
{
    std::vector<std::string> programs;
    if (!ApplicationPrograms(TextOf(path), programs))
        return false;
    for (const std::string& program : programs)
        if (!programFound(program))
            return false;
    return true;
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
} // namespace

// Runs the program with "-file" and the picture. GLib looks the program up before it turns
// "%%" back into "%", so a path with "%" in it is handed to the shell as an argument instead.
std::string ExecLine(const std::string& program)
{
    const std::string path = execArgument(program);
    if (path.empty())
        return {};
    if (program.find('%') == std::string::npos)
        return path + " -file %f";
    return "/bin/sh -c " + execArgument("exec \"$0\" -file \"$1\"") + " " + path + " %f";
}

bool ApplicationPrograms(const std::string& entry, std::vector<std::string>& programs)
{
    programs.clear();
    const keyfile::File f = keyfile::Parse(entry);
    std::string type, tryExec, exec;
    if (!f.ok || !stringValue(f, "Type", type) || type != "Application")
        return false;
    if (stringValue(f, "TryExec", tryExec) && !tryExec.empty())
        programs.push_back(tryExec);
    // A command that cannot be read as a shell's is no application either.
    if (stringValue(f, "Exec", exec) && !exec.empty())
        programs.push_back(firstWord(exec));
    return programs.empty() || !programs.back().empty();
}

std::string BaseFolder(const char* var, const char* fallback)
{
    const char* dir = std::getenv(var);
    if (dir && dir[0] == '/')
        return dir;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        return {};
    return std::string(home) + fallback;
}

std::vector<std::string> ApplicationFolders()
{
    const std::string data = BaseFolder("XDG_DATA_HOME", "/.local/share");
    std::vector<std::string> folders{data.empty() ? data : data + "/applications"};
    for (const std::string& dir : folderList("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/"))
        folders.push_back(dir + "/applications");
    return folders;
}

std::string TextOf(const std::string& path)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            text.clear();
            break;
        }
        text.append(buffer, std::size_t(n));
    }
    close(fd);
    return text;
}

std::vector<std::string> CurrentDesktops()
{
    std::vector<std::string> desktops;
    const char* current = std::getenv("XDG_CURRENT_DESKTOP");
    for (std::string name : splitList(current ? current : "")) {
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (!contains(desktops, name))
            desktops.push_back(name);
    }
    return desktops;
}

std::vector<std::string> KnownDesktops()
{
    std::vector<std::string> desktops = CurrentDesktops();
    std::vector<std::string> folders = configFolders();
    for (const std::string& dir : ApplicationFolders())
        folders.push_back(dir);
    const std::string suffix = "-mimeapps.list";
    for (const std::string& dir : folders) {
        DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
        if (!d)
            continue;
        std::vector<std::string> found;
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            // GLib asks for the current desktops' names in lower case only.
            std::string desktop = name.substr(0, name.size() - suffix.size());
            if (std::any_of(desktop.begin(), desktop.end(), [](unsigned char c) { return std::isupper(c) || c == ':'; }))
                continue;
            found.push_back(desktop);
        }
        closedir(d);
        std::sort(found.begin(), found.end());
        expand(desktops, found, nullptr);
    }
    return desktops;
}

TDesktop::TDesktop(const TUserTexts& user, const std::vector<std::string>& desktops)
{
    const std::string userData = BaseFolder("XDG_DATA_HOME", "/.local/share");
    std::vector<std::string> dataFolders{userData};
    for (const std::string& dir : folderList("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/"))
        dataFolders.push_back(dir);
    fTypes = mimetypes::Read(dataFolders);

    // GLib's folders: the configuration folders (the user's first), then the applications folders.
    for (const std::string& dir : configFolders())
        fFolders.push_back({dir, false, {}});
    fUserApplications = fFolders.size();
    for (const std::string& dir : ApplicationFolders())
        fFolders.push_back({dir, true, {}});
    // The desktop's own choices ("GNOME" reads "gnome-mimeapps.list") come first in every folder.
    for (std::size_t i = 0; i < fFolders.size(); ++i) {
        TFolder& folder = fFolders[i];
        if (folder.path.empty())
            continue;
        for (const std::string& d : desktops) {
            const auto given = user.desktopChoices.find(d);
            Read(folder, i == 0 && given != user.desktopChoices.end() ? given->second
                                                                      : TextOf(folder.path + "/" + d + "-mimeapps.list"),
                 mimeapps::Added, true);
        }
        Read(folder, i == 0 ? user.choices : TextOf(folder.path + "/mimeapps.list"), mimeapps::Added, true);
        if (!folder.data)
            continue;
        Read(folder, TextOf(folder.path + "/defaults.list"), mimeapps::Added, false);
        Read(folder, i == fUserApplications ? user.index : TextOf(folder.path + "/mimeinfo.cache"), CacheGroup, true);
    }
}

// One file's lines, each under the type's own name: the added ones (unless an earlier line
// removed them), the removed ones (unless an earlier line added them), and the defaults. Only
// the choices and the index may add or remove.
void TDesktop::Read(TFolder& folder, const std::string& text, const char* addedGroup, bool tweaksAllowed)
{
    const keyfile::File f = keyfile::Parse(text);
    if (!f.ok)
        return;
    auto each = [&](const char* group, auto take) {
        std::vector<std::string> keys;
        for (const keyfile::Line& l : f.lines)
            if (l.kind == keyfile::Kind::Key && l.group == group && !contains(keys, l.key))
                keys.push_back(l.key);
        for (const std::string& key : keys)
            take(folder.tweaks[fTypes.Unalias(key)], keyfile::EffectiveList(f, group, key));
    };
    if (tweaksAllowed) {
        each(addedGroup, [](TTweaks& t, const std::vector<std::string>& ids) { expand(t.added, ids, &t.removed); });
        each(mimeapps::Removed, [](TTweaks& t, const std::vector<std::string>& ids) { expand(t.removed, ids, &t.added); });
    }
    each(mimeapps::Defaults, [](TTweaks& t, const std::vector<std::string>& ids) { expand(t.defaults, ids, nullptr); });
}

// The applications a folder lists for the type, after Hits and without Blocked, and those it
// removes, into Blocked; an id whose entry an earlier applications folder holds is that
// folder's to list.
void TDesktop::Lookup(std::size_t folder, const std::string& type, std::vector<std::string>& hits,
                      std::vector<std::string>& blocked) const
{
    const auto found = fFolders[folder].tweaks.find(type);
    if (found == fFolders[folder].tweaks.end())
        return;
    auto masked = [&](const std::string& id) {
        for (std::size_t i = 0; i < folder; ++i)
            if (fFolders[i].data && !fFolders[i].path.empty() && !entryUnder(fFolders[i].path, id).empty())
                return true;
        return false;
    };
    for (const std::string& id : found->second.added)
        if (!masked(id) && !contains(blocked, id) && !contains(hits, id))
            hits.push_back(id);
    for (const std::string& id : found->second.removed)
        if (!masked(id) && !contains(blocked, id) && !contains(hits, id))
            blocked.push_back(id);
}

std::string TDesktop::DefaultFor(const std::string& type, const std::vector<std::string>& absent,
                                 const std::string& present) const
{
    std::vector<std::string> blocked;
    for (const std::string& t : fTypes.WithParents(type)) {
        // The defaults of every folder, then what the folders list; the first that loads opens it.
        std::vector<std::string> results;
        for (const TFolder& folder : fFolders)
            if (const auto found = folder.tweaks.find(t); found != folder.tweaks.end())
                expand(results, found->second.defaults, nullptr);
        for (std::size_t i = 0; i < fFolders.size(); ++i)
            Lookup(i, t, results, blocked);
        for (const std::string& id : results)
            if (!contains(absent, id) && (id == present || !EntryFile(id).empty()))
                return id;
    }
    return {};
}

void TDesktop::ListFirst(const std::string& id, const std::vector<std::string>& types)
{
    for (const std::string& type : types) {
        std::vector<std::string>& added = fFolders[fUserApplications].tweaks[fTypes.Unalias(type)].added;
        added.erase(std::remove(added.begin(), added.end(), id), added.end());
        added.insert(added.begin(), id);
    }
}

std::string TDesktop::EntryFile(const std::string& id) const
{
    for (const TFolder& folder : fFolders)
        if (folder.data && !folder.path.empty())
            if (const std::string path = entryUnder(folder.path, id); !path.empty() && loads(path))
                return path;
    return {};
}

} // namespace desktopdefaults
