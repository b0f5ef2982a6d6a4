/*
 * Builds the text of each file manager's "Set as wallpaper" entry and works out where each one
 * goes. Paths come from XDG base folders read from the environment, via BaseFolder, BaseOf and
 * PathOf. EntryText chooses the format by Kind: key files for Nemo, KIO and the file-manager
 * actions, or a shell script for Nautilus and Caja. In the key files, ExecQuoted's Exec quoting
 * sits under KeyFileEscaped's key-file escapes. An entry may carry a comment line counting the
 * folders made for it, which madeLine writes and MadeFolders reads back. Thunar gets an XML action
 * element, and its files are located separately.
 */
#include "MenuEntries.h"
#include "ThunarActions.h"
#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace menuentries {
namespace {
constexpr const char* Comment = "Make this picture the desktop wallpaper";
// A line starting with "#" is a comment to both GLib's key files and the shell, so every entry
// format can carry it. MadeFolders matches the whole prefix, trailing space included.
constexpr const char* MadeKey = "# Folders made for this entry: ";

// A value in which the file manager expands "%" codes, with a "%" of its own doubled.
std::string percentsDoubled(const std::string& value)
{
    // For example, "a%b" becomes "a%%b", which the file manager expands back to "a%b".
    std::string out;
    for (char c : value)
        out += c == '%' ? "%%" : std::string(1, c);
    return out;
}

// KIO looks the program up by its path as written, "%%" and all, before it expands the codes, so
// a program whose path holds "%" is handed to the shell as an argument instead.
std::string serviceMenuExec(const std::string& program)
{
    // For example, "/usr/bin/q" gives "\"/usr/bin/q\" -file %f".
    if (program.find('%') == std::string::npos)
        return ExecQuoted(program) + " -file %f";
    // Here KIO only looks up /bin/sh, and the program's path reaches it as $0. ExecQuoted still
    // doubles its "%", so after expansion the path is as written.
    return "/bin/sh -c " + ExecQuoted("exec \"$0\" -file \"$1\"") + " " + ExecQuoted(program) + " %f";
}

std::string typeList()
{
    // Every type is followed by ";", trailing one included, so the result is
    // "image/jpeg;image/gif;…;image/x-icon;".
    std::string list;
    for (const std::string& t : PictureTypes())
        list += t + ";";
    return list;
}

std::string madeLine(int made)
{
    // A made count of zero or less writes no line, which MadeFolders then reads as 0. A count of 2
    // gives "# Folders made for this entry: 2\n".
    return made > 0 ? MadeKey + std::to_string(made) + "\n" : std::string();
}

std::string upper(std::string s)
{
    // Only ASCII lower-case letters change; digits and other bytes stay as they are.
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// A shell pattern that matches the extension in either case, letter by letter.
std::string anyCase(const std::string& ext)
{
    // For example, "jpg" gives "[jJ][pP][gG]". Non-letters are copied unchanged.
    std::string p;
    for (char c : ext)
        p += c >= 'a' && c <= 'z' ? std::string("[") + c + char(c - 'a' + 'A') + "]" : std::string(1, c);
    return p;
}

// Nautilus and Caja offer a script for every file and pass it only the bare name, run in the
// file's folder; the whole paths come one a line in their variables.
std::string scriptText(const std::string& program, const std::string& icon, int made)
{
    // Patterns are joined with "|" into one case branch, for example
    // "*.[jJ][pP][gG]|*.[jJ][pP][eE][gG]|…".
    std::string patterns;
    for (const std::string& e : PictureExtensions())
        patterns += (patterns.empty() ? "*." : "|*.") + anyCase(e);
    // The script takes the first selected path: "${paths%%"$nl"*}" cuts everything from the first
    // newline on. The C++ "\n" inside nl='…' is a real newline in the script. Without the
    // variables it falls back to $PWD/$1. A matching regular file replaces the shell with the
    // program. Anything else gets a desktop notification, or a message on stderr if gdbus fails,
    // and the script exits 1.
    return "#!/bin/sh\n"
           "# " + std::string(Label) + ": makes the chosen picture the desktop wallpaper. The Scripts\n"
           "# menu offers it for every file, so anything else is refused with a notification.\n" +
           madeLine(made) +
           "program=" + ShellQuoted(program) + "\n"
           "icon=" + ShellQuoted(icon) + "\n"
           "nl='\n'\n"
           "paths=${NAUTILUS_SCRIPT_SELECTED_FILE_PATHS:-${CAJA_SCRIPT_SELECTED_FILE_PATHS:-}}\n"
           "path=${paths%%\"$nl\"*}\n"
           "if [ -z \"$path\" ] && [ -n \"${1:-}\" ]; then path=$PWD/$1; fi\n"
           "case $path in\n" +
           patterns + ")\n"
           "\tif [ -f \"$path\" ]; then exec \"$program\" -file \"$path\"; fi ;;\n"
           "esac\n"
           "name=${path##*/}\n"
           "summary=\"Could not make $name the wallpaper\"\n"
           "body=\"It is not a JPEG, GIF, BMP or icon file, the pictures Quorvantile makes the wallpaper.\"\n"
           "# Strings as GLib's text format writes them: backslashes and double quotes escaped.\n"
           "text() { printf '\"%s\"' \"$(printf '%s' \"$1\" | sed 's/[\\\\\"]/\\\\&/g')\"; }\n"
           "# At most two seconds, as a failed \"-file\" run waits: the bus may start a service that never\n"
           "# answers, and gdbus asks it for its interfaces first.\n"
           "timeout 2 gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \\\n"
           "\t--method org.freedesktop.Notifications.Notify -- '\"Quorvantile\"' 0 \"$(text \"$icon\")\" \\\n"
           "\t\"$(text \"$summary\")\" \"$(text \"$body\")\" '[]' '{}' -1 >/dev/null 2>&1 ||\n"
           "\tprintf 'quorvantile: %s: %s\\n' \"$summary\" \"$body\" >&2\n"
           "exit 1\n";
}
} // namespace

const std::vector<std::string>& PictureTypes()
{
    // The list is built once; callers receive a reference that stays valid for the whole run.
    static const std::vector<std::string> types{"image/jpeg",     "image/gif",    "image/bmp",
                                                "image/x-bmp",    "image/x-ms-bmp", "image/vnd.microsoft.icon",
                                                "image/x-icon"};
    return types;
}

const std::vector<std::string>& PictureExtensions()
{
    static const std::vector<std::string> extensions{"jpg", "jpeg", "jpe", "jfif", "gif", "bmp", "ico"};
    return extensions;
}

std::string BaseFolder(const char* var, const char* fallback)
{
    // A relative or empty value is ignored, so XDG_DATA_HOME unset with HOME=/home/u gives
    // "/home/u/.local/share".
    const char* value = std::getenv(var);
    if (value && value[0] == '/')
        return value;
    const char* home = std::getenv("HOME");
    // An unknown or relative HOME gives an empty string, and PathOf passes that on as an empty
    // path.
    return home && home[0] == '/' ? std::string(home) + fallback : std::string();
}

std::string BaseOf(Kind kind)
{
    // Only Caja's scripts live under the config folder; every other kind lives under the data
    // folder.
    return kind == Kind::CajaScript ? BaseFolder("XDG_CONFIG_HOME", "/.config")
                                    : BaseFolder("XDG_DATA_HOME", "/.local/share");
}

std::string PathOf(Kind kind)
{
    const std::string base = BaseOf(kind);
    if (base.empty())
        return {};
    // The scripts are files named Label itself, so that name is the menu label their Scripts menus
    // show.
    switch (kind) {
    case Kind::NemoAction: return base + "/nemo/actions/quorvantile-set-wallpaper.nemo_action";
    case Kind::ServiceMenu: return base + "/kio/servicemenus/quorvantile-set-wallpaper.desktop";
    case Kind::FileManagerAction: return base + "/file-manager/actions/quorvantile-set-wallpaper.desktop";
    case Kind::NautilusScript: return base + "/nautilus/scripts/" + Label;
    case Kind::CajaScript: return base + "/caja/scripts/" + Label;
    }
    // Only reached for a value outside the five kinds.
    return {};
}

bool Executable(Kind kind)
{
    return kind == Kind::ServiceMenu || kind == Kind::NautilusScript || kind == Kind::CajaScript;
}

bool Watched(Kind kind)
{
    return kind == Kind::NemoAction || kind == Kind::FileManagerAction;
}

bool CajaShowsActions()
{
    const char* path = std::getenv("PATH");
    const std::string list = path ? path : "";
    // PATH entries are tried in order. Relative ones are skipped by the "/" test, and the first
    // executable caja found decides the answer alone.
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t end = std::min(list.find(':', at), list.size());
        const std::string caja = list.substr(at, end - at) + "/caja";
        at = end + 1;
        // realpath follows symlinks to the real binary and allocates its result, which is freed
        // just below.
        char* real = caja[0] == '/' && access(caja.c_str(), X_OK) == 0 ? realpath(caja.c_str(), nullptr) : nullptr;
        if (!real)
            continue;
        std::string prefix(real);
        std::free(real);
        // Two parent steps from the binary give the install prefix, for example /usr/bin/caja
        // gives /usr.
        prefix = prefix.substr(0, prefix.rfind('/'));
        prefix = prefix.substr(0, prefix.rfind('/'));
        // Its extensions lie in its own library folder, with or without the machine's triplet.
        std::vector<std::string> folders{prefix + "/lib/caja/extensions-2.0", prefix + "/lib64/caja/extensions-2.0"};
        // Every non-hidden folder under the prefix's lib is tried as a triplet folder, for example
        // /usr/lib/x86_64-linux-gnu/caja/extensions-2.0.
        if (DIR* lib = opendir((prefix + "/lib").c_str())) {
            while (const dirent* e = readdir(lib))
                if (e->d_name[0] != '.')
                    folders.push_back(prefix + "/lib/" + e->d_name + "/caja/extensions-2.0");
            closedir(lib);
        }
        for (const std::string& folder : folders)
            if (access((folder + "/libcaja-actions-menu.so").c_str(), F_OK) == 0)
                return true;
        return false;
    }
    return false;
}

std::vector<LateReader> LateReaders()
{
    const std::string action = PathOf(Kind::FileManagerAction);
    const char* logOut = "log out and in again";
    // PCManFM watches the actions folder rather than the file, so its path is the action's folder.
    // With HOME unknown, the action path is empty, and so is the folder.
    return {{"Thunar", "thunar", ThunarFile(), false,
             "quit it with \"thunar -q\" (it starts again with the next folder you open), or log out and in again"},
            {"PCManFM-Qt", "pcmanfm-qt", action, false, logOut},
            {"PCManFM", "pcmanfm", action.substr(0, action.rfind('/')), true, logOut}};
}

std::string ThunarFile()
{
    const std::string base = BaseFolder("XDG_CONFIG_HOME", "/.config");
    return base.empty() ? base : base + "/Thunar/uca.xml";
}

std::string ThunarSystemFile()
{
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    // An unset or empty variable falls back to /etc/xdg.
    const std::string list = dirs && *dirs ? dirs : "/etc/xdg";
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t end = std::min(list.find(':', at), list.size());
        const std::string path = list.substr(at, end - at) + "/Thunar/uca.xml";
        struct stat st {};
        // Relative entries are skipped, and only a regular file counts.
        if (path[0] == '/' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return path;
        at = end + 1;
    }
    return {};
}

std::string ExecQuoted(const std::string& program)
{
    std::string q = "\"";
    // Backslashes go before the characters that are special inside a quoted Exec argument. A "%"
    // is doubled after it is copied, so "/opt/50%/q" becomes "\"/opt/50%%/q\"".
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            q += '\\';
        q += c;
        if (c == '%')
            q += '%';
    }
    return q + "\"";
}

std::string KeyFileEscaped(const std::string& value)
{
    std::string out;
    // GLib skips leading blanks of a value, so only a first space becomes "\s". Tabs anywhere
    // become "\t", and backslashes are doubled so that ExecQuoted's backslashes survive GLib's
    // unescaping.
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\')
            out += "\\\\";
        else if (i == 0 && c == ' ')
            out += "\\s";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

std::string ShellQuoted(const std::string& word)
{
    std::string q = "'";
    // Each quote closes the quoting, adds an escaped quote and reopens it, so "it's" becomes
    // 'it'\''s'.
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string EntryText(Kind kind, const std::string& program, const std::string& icon, int made)
{
    // Escaping runs in the opposite order to reading: GLib first undoes KeyFileEscaped, then the
    // Exec parser undoes ExecQuoted.
    const std::string exec = KeyFileEscaped(ExecQuoted(program));
    const std::string iconValue = KeyFileEscaped(icon);
    switch (kind) {
    case Kind::NemoAction:
        // Nemo shows nothing without Selection; "%F" gives the whole path, "%f" only the name.
        return "[Nemo Action]\n" + madeLine(made) + "Name=" + Label + "\nComment=" + Comment + "\nExec=" + exec +
               " -file %F\n" + (icon.empty() ? "" : "Icon-Name=" + iconValue + "\n") +
               "Selection=s\nMimetypes=" + typeList() + "\n";
    case Kind::ServiceMenu:
        // The id in Actions must match the "Desktop Action" group's name, or KIO shows no entry.
        return "[Desktop Entry]\n" + madeLine(made) + "Type=Service\nMimeType=" + typeList() +
               "\nActions=quorvantileSetWallpaper;\nX-KDE-Priority=TopLevel\n\n"
               "[Desktop Action quorvantileSetWallpaper]\nName=" + Label + "\n" +
               (icon.empty() ? "" : "Icon=" + iconValue + "\n") + "Exec=" + KeyFileEscaped(serviceMenuExec(program)) +
               "\n";
    case Kind::FileManagerAction:
        // PCManFM labels the entry with its tooltip where it has one, so it has none; the file
        // managers that read these actions expand "%" codes in the icon's path too.
        return "[Desktop Entry]\n" + madeLine(made) + "Type=Action\nName=" + Label + "\n" +
               (icon.empty() ? "" : "Icon=" + KeyFileEscaped(percentsDoubled(icon)) + "\n") +
               "Profiles=picture;\n\n[X-Action-Profile picture]\nExec=" + exec + " -file %f\nMimeTypes=" + typeList() +
               "\n";
    case Kind::NautilusScript:
    case Kind::CajaScript:
        // Scripts are not key files: scriptText quotes its values with ShellQuoted instead.
        return scriptText(program, icon, made);
    }
    return {};
}

int MadeFolders(const std::string& entry)
{
    const std::string key = MadeKey;
    for (std::size_t at = 0; at < entry.size();) {
        const std::size_t end = std::min(entry.find('\n', at), entry.size());
        // Only one or two digits after the prefix are accepted, so a count above 99 is not read.
        // The first line with the prefix decides, and any non-digit there gives 0; for example, "#
        // Folders made for this entry: 3" gives 3.
        if (entry.compare(at, key.size(), key) == 0 && end - at > key.size() && end - at <= key.size() + 2) {
            int n = 0;
            for (std::size_t i = at + key.size(); i < end; ++i) {
                if (entry[i] < '0' || entry[i] > '9')
                    return 0;
                n = n * 10 + (entry[i] - '0');
            }
            return n;
        }
        // An unended last line sets at past the size, which ends the loop.
        at = end + 1;
    }
    return 0;
}

std::string ThunarAction(const std::string& program, const std::string& icon)
{
    std::string patterns;
    // The patterns are matched case by case.
    for (const std::string& e : PictureExtensions())
        patterns += "*." + e + ";*." + upper(e) + ";";
    const auto esc = thunaractions::Escaped;
    // Only the icon and the command pass through Escaped; Label, ThunarId and Comment go in as
    // they are.
    return "<action>\n"
           "\t<icon>" + esc(icon) + "</icon>\n"
           "\t<name>" + std::string(Label) + "</name>\n"
           "\t<unique-id>" + ThunarId + "</unique-id>\n"
           "\t<command>" + esc(ExecQuoted(program)) + " -file %f</command>\n"
           "\t<description>" + Comment + "</description>\n"
           "\t<patterns>" + patterns + "</patterns>\n"
           "\t<image-files/>\n"
           "</action>";
}

} // namespace menuentries
