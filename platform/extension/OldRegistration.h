#pragma once
// What an earlier design of the shell extension left, to be undone: an application entry in the
// user's applications folder, listed in its "mimeinfo.cache", that recorded the default lines it
// wrote into the user's "mimeapps.list" and desktops' "<desktop>-mimeapps.list".
#include <string>
#include <vector>

namespace oldregistration {

inline constexpr const char* EntryName = "quorvantile-set-wallpaper.desktop";

// A default line the entry wrote: into "mimeapps.list" where Desktop is empty, else into that
// desktop's own file.
struct Record {
    std::string desktop, type, id;
};

// The records the entry's text holds; none where it holds none or cannot be read.
std::vector<Record> RecordsOf(const std::string& entry);

// The file of choices a record's line is in, in Config.
std::string ChoicesFile(const std::string& config, const std::string& desktop);

} // namespace oldregistration
