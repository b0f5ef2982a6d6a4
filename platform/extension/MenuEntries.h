#pragma once
// The "Set as wallpaper" entries the shell extension puts into the file managers' menus, one per
// file manager's own per-user mechanism, and where each lies. Each runs the program with "-file"
// on the chosen picture; the types are those "-file" reads. Plain C++ without Qt.
#include <string>
#include <vector>

namespace menuentries {

inline constexpr const char* Label = "Set as wallpaper with Quorvantile";
// The id of the action in the XFCE file manager's "uca.xml".
inline constexpr const char* ThunarId = "quorvantile-set-wallpaper";

enum class Kind { NemoAction, ServiceMenu, FileManagerAction, NautilusScript, CajaScript };
inline constexpr Kind FileKinds[] = {Kind::NemoAction, Kind::ServiceMenu, Kind::FileManagerAction,
                                     Kind::NautilusScript, Kind::CajaScript};

// An XDG base folder: the variable where it holds an absolute path, else Fallback under $HOME;
// empty where neither is known.
std::string BaseFolder(const char* var, const char* fallback);
// The entry's file, and the base folder it lies under (its folders below that are the
// extension's to make); empty where HOME is not known.
std::string PathOf(Kind kind);
std::string BaseOf(Kind kind);
bool Executable(Kind kind); // needs the exec bit
// The entry's folder is watched by its file manager from its start (Nemo's, PCManFM's), which
// misses an entry in one removed and made again: the folder stays when the entry goes.
bool Watched(Kind kind);
// Whether Caja's actions extension is installed beside the Caja on PATH: that Caja shows the
// file-manager action, and would show the Caja script too, in its Scripts submenu.
bool CajaShowsActions();
// The XFCE file manager's "uca.xml", and its folder.
std::string ThunarFile();
// The system's "uca.xml" the XFCE file manager reads where the user has none: the first in
// $XDG_CONFIG_DIRS; empty where there is none.
std::string ThunarSystemFile();

// A file manager that does not follow its entry as it changes: it reads Path only as it starts
// (Thunar, PCManFM-Qt), or, where Folder, watches Path, a folder, only where it was there at its
// start (PCManFM). Process: its name in the process table; Again: how its user starts it again.
struct LateReader {
    const char* name;
    const char* process;
    std::string path;
    bool folder;
    const char* again;
};
std::vector<LateReader> LateReaders();

// The text of an entry that runs Program on the chosen picture, shows Icon (none where empty)
// and records that the extension made the last Made folders on its path.
std::string EntryText(Kind kind, const std::string& program, const std::string& icon, int made);
// The number of folders an entry's text records as made for it; 0 where it records none.
int MadeFolders(const std::string& entry);
// The <action> element of the XFCE file manager's custom actions for Program and Icon.
std::string ThunarAction(const std::string& program, const std::string& icon);

// Program quoted as a desktop entry's Exec line takes it ("%" doubled), before the key file's
// own escapes.
std::string ExecQuoted(const std::string& program);
// A key file's value as written: backslashes doubled, leading blanks escaped.
std::string KeyFileEscaped(const std::string& value);
// A word for the shell, in single quotes.
std::string ShellQuoted(const std::string& word);

// The picture types "-file" reads, as MIME types and as file name extensions (lower case).
const std::vector<std::string>& PictureTypes();
const std::vector<std::string>& PictureExtensions();

} // namespace menuentries
