#pragma once
// A freedesktop key file ("[Group]" lines and "key=value" lines) read line by line exactly as
// GLib's file managers read it, so that the extension can change one value or add one line
// and leave every other byte of a file the user or another tool wrote as it was.
// Plain C++ without Qt: the extension library links nothing else.
#include <cstddef>
#include <string>
#include <vector>

namespace keyfile {

enum class Kind { Blank, Group, Key }; // Blank: empty or a comment

struct Line {
    std::size_t start = 0;  // where the line begins in the text
    std::size_t end = 0;    // where its content ends, before "\n" or "\r\n"
    std::size_t next = 0;   // where the next line begins
    Kind kind = Kind::Blank;
    std::string group;      // the group the line belongs to (a group line: its own name)
    std::string key;        // a key line: its key
    std::size_t value = 0;  // a key line: where its value begins; it ends at ValueEnd
    std::size_t valueEnd = 0;
};

struct File {
    std::string text;
    std::vector<Line> lines;
    bool ok = false;       // false: GLib would not load the text at all (or, rarely, the
                           // extension could not change it without changing a line's value)
    std::string error;     // why, with the line's number
};

File Parse(const std::string& text);

// Parse for a change: false, with Error saying why, where the text cannot be changed.
bool ParseForChange(const std::string& text, File& f, std::string& error);

// The entries of a list value as GLib splits and unescapes them; false where GLib reads no list
// (a bad escape, or a value that is not UTF-8).
bool ListOf(const std::string& value, std::vector<std::string>& items);

// The raw value of a key line.
std::string ValueOf(const File& f, const Line& l);

// The line whose value GLib takes for Key in Group (the last one, since groups of one name are
// merged and a later key replaces an earlier one); -1 when there is none.
int Effective(const File& f, const std::string& group, const std::string& key);

// The entries GLib lists for Key in Group; none where the file or the value cannot be read.
std::vector<std::string> EffectiveList(const File& f, const std::string& group, const std::string& key);

// The text with Lines (without their ends) added at the end of the last group named Group, or
// in a new group at the end of the text; each takes the line end that group's lines use.
std::string WithLines(const File& f, const std::string& group, const std::vector<std::string>& lines);

// Text without the line end that ends it, where Original's last line was one the extension
// added unended after a line it gave an end, and has now been removed.
std::string WithoutAddedEnd(const File& original, std::size_t removedLast, std::string text);

// The line end the text uses: "\r\n" where its first line ends so, else "\n".
std::string LineEnd(const File& f);

} // namespace keyfile
