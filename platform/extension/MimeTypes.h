#pragma once
// The shared MIME database's other names of a type ("aliases": "alias type" lines) and its
// sub-classes ("subclasses": "type parent" lines), as GLib reads them when it chooses the
// application for a file: GLib files every association under a type's own name, and a type no
// application opens falls back to its parents.
#include <map>
#include <string>
#include <vector>

namespace mimetypes {

class TTypes {
public:
    // Adds one MIME folder's two files, after the folders added before it: an alias that an
    // earlier folder names already keeps that folder's type.
    void Add(const std::string& aliases, const std::string& subclasses);
    // The type's own name, as GLib looks it up (names are compared exactly, case and all).
    std::string Unalias(const std::string& type) const;
    // The type's own name, then its parents and theirs, each once, in the order GLib tries them.
    std::vector<std::string> WithParents(const std::string& type) const;

private:
    std::map<std::string, std::string> fAliases;
    std::map<std::string, std::vector<std::string>> fParents;
};

// The database of the user's and the system's data folders, read as GLib reads it: where any
// folder holds a compiled "mime.cache", only such folders count (their text files say the same).
TTypes Read(const std::vector<std::string>& dataFolders);

} // namespace mimetypes
