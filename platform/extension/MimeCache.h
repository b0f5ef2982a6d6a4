#pragma once
// The applications folder's index of which desktop entries open which types ("mimeinfo.cache",
// "[MIME Cache]" lines "type=id;id;"), as the shell extension keeps it for its own entry.
// GLib-based file managers list an entry for a type only through this index, and where no
// default is configured the first entry listed there, folder by folder, opens the file.
// Plain C++ without Qt: the extension library links nothing else.
#include <functional>
#include <string>
#include <vector>

namespace mimecache {

// The entries Text lists for Type, in order (an absent type or section: none).
std::vector<std::string> ListedFor(const std::string& text, const std::string& type);

// Text with Id listed for each of Types after every other entry that opens that type: those
// the text lists already, then Others(type) (what the system's folders list), so that Id is
// never the first one to open anything. A type nothing else opens does not list Id at all.
// Id is taken off every other type's line. Lines outside "[MIME Cache]" stay as they are.
std::string WithEntry(const std::string& text, const std::vector<std::string>& types, const std::string& id,
                      const std::function<std::vector<std::string>(const std::string& type)>& others);

// Text without Id, and without the entries listed beside it that IsOwn says are not this
// folder's (the ones WithEntry copied in to come first); a line left empty is dropped. Empty
// when nothing is left but the section's name.
std::string WithoutEntry(const std::string& text, const std::string& id,
                         const std::function<bool(const std::string& id)>& isOwn);

} // namespace mimecache
