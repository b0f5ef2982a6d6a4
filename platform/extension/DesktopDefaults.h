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

class TDesktop {
public:
    // The desktop as it stands, but with the user's "mimeapps.list" and applications index read
    // as the texts given (those that a change would write).
    TDesktop(const std::string& userChoices, const std::string& userIndex);

    const mimetypes::TTypes& Types() const { return fTypes; }
    // The application GLib opens Type with, the ids in Absent taken as not installed; empty for none.
    std::string DefaultFor(const std::string& type, const std::vector<std::string>& absent = {}) const;
    // The first application that loads among those a default line names for Type itself (under
    // any of its names): GLib takes it ahead of every application merely listed; empty for none.
    std::string ConfiguredFor(const std::string& type) const;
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
    mimetypes::TTypes fTypes;
};

} // namespace desktopdefaults
