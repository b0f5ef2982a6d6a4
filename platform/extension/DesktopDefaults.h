#pragma once
// Which application GLib opens a file type with, worked out from the files GLib reads and in
// its order: the choices ("mimeapps.list" in the configuration and applications folders, the
// desktop's own first, and the older "defaults.list"), each applications folder's index, the
// desktop entries that load, and the shared MIME database's names and parents. The shell
// extension keeps its action from ever being that application with it, and the program opens a
// picture with it.
#include "MimeTypes.h"
#include <map>
#include <string>
#include <vector>

namespace desktopdefaults {

// An XDG base folder: the variable where it holds an absolute path, else Fallback under $HOME;
// empty where neither is known.
std::string BaseFolder(const char* var, const char* fallback);
// The user's applications folder, then the system's, in the order GLib searches them.
std::vector<std::string> ApplicationFolders();
// The whole file; empty where it is absent or cannot be read.
std::string TextOf(const std::string& path);

// What GLib checks before it loads a desktop entry as an application: that it is one, then that
// the programs its TryExec and Exec name (the command's first word as a shell reads it) are
// installed. False where GLib loads the text as no application at all; else Programs lists them.
bool ApplicationPrograms(const std::string& entry, std::vector<std::string>& programs);
// The Exec value that runs Program with "-file" and the file (quoted and escaped for the key
// file); empty where Program cannot be written on one line.
std::string ExecLine(const std::string& program);

// The desktops XDG_CURRENT_DESKTOP names, in lower case, as GLib names their own choices
// ("<desktop>-mimeapps.list").
std::vector<std::string> CurrentDesktops();
// The current desktops, then every other desktop that has choices of its own in a folder GLib
// reads: the desktop sessions in which a type may open with something else.
std::vector<std::string> KnownDesktops();

// The user's files that a change writes, as texts: "mimeapps.list" and the desktops' own
// "<desktop>-mimeapps.list" in the configuration folder, and the applications index. A desktop
// missing from DesktopChoices has its file read from the disk.
struct TUserTexts {
    std::string choices;
    std::map<std::string, std::string> desktopChoices;
    std::string index;
};

class TDesktop {
public:
    // The desktop as it stands in a session of Desktops (none: no desktop set), but with the
    // user's files read as User gives them.
    TDesktop(const TUserTexts& user, const std::vector<std::string>& desktops);

    const mimetypes::TTypes& Types() const { return fTypes; }
    // The application GLib opens Type with, the ids in Absent taken as not installed and Present
    // as installed (an entry that a change writes); empty for none.
    std::string DefaultFor(const std::string& type, const std::vector<std::string>& absent = {},
                           const std::string& present = {}) const;
    // Takes Id for listed first for each of Types in the user's applications folder, as an index
    // rebuilt from the entries there may list it.
    void ListFirst(const std::string& id, const std::vector<std::string>& types);
    // The desktop entry GLib loads for Id; empty where none loads.
    std::string EntryFile(const std::string& id) const;

private:
    struct TTweaks {
        std::vector<std::string> added, removed, defaults;
    };
    struct TFolder {
        std::string path;
        bool data; // an applications folder, not a configuration folder
        std::map<std::string, TTweaks> tweaks;
    };
    void Read(TFolder& folder, const std::string& text, const char* addedGroup, bool tweaksAllowed);
    void Lookup(std::size_t folder, const std::string& type, std::vector<std::string>& hits,
                std::vector<std::string>& blocked) const;
    std::vector<TFolder> fFolders;
    std::size_t fUserApplications = 0;
    mimetypes::TTypes fTypes;
};

} // namespace desktopdefaults
