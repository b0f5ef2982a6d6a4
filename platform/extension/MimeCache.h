#pragma once
// The applications folder's index of which desktop entries open which types ("mimeinfo.cache",
// "[MIME Cache]" lines "type=id;id;"), as the shell extension keeps its own entry in the user's.
// GLib-based file managers list an entry for a type only through this index, so the action is
// listed there at once; which entry opens a file is left to the defaults (see MimeApps.h).
// The file is read as GLib reads it and only the action's own entries change.
#include <string>
#include <vector>

namespace mimecache {

// The action's desktop entry: its file in the user's applications folder, and its id in the index.
inline constexpr const char* ActionEntryName = "quorvantile-set-wallpaper.desktop";

// The entries Text lists for Type (none where GLib could not read the text).
std::vector<std::string> ListedFor(const std::string& text, const std::string& type);

// Text with Id listed for each of Types, after whatever the text lists there already; every
// other byte stays. False, with Error saying why, where GLib could not read the text or the
// list of one of Types, which is then left alone.
bool WithEntry(const std::string& text, const std::vector<std::string>& types, const std::string& id,
               std::string& result, std::string& error);

// Text without Id wherever it is listed but on the lines of the types in Keep; a line that lists
// nothing else goes. Empty when only the section's name is left. False, with Error, where GLib
// could not read the text, or where the entry after Id would then begin with a blank that
// cannot be escaped.
bool WithoutEntry(const std::string& text, const std::string& id, const std::vector<std::string>& keep,
                  std::string& result, std::string& error);
inline bool WithoutEntry(const std::string& text, const std::string& id, std::string& result, std::string& error)
{
    return WithoutEntry(text, id, {}, result, error);
}

} // namespace mimecache
