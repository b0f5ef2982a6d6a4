#pragma once
// The user's choice of applications per type ("mimeapps.list": "[Default Applications]",
// "[Added Associations]", "[Removed Associations]"), which GLib and KDE both honour ahead of
// the applications folders' indexes. The shell extension records there the opener the desktop
// resolved for a picture type that had none configured, so that the action listed in the
// index never becomes the opener, and removes exactly those lines again.
#include <string>
#include <utility>
#include <vector>

namespace mimeapps {

inline constexpr const char* Defaults = "Default Applications";
inline constexpr const char* Added = "Added Associations";
inline constexpr const char* Removed = "Removed Associations";

using TypeAndId = std::pair<std::string, std::string>;

// The entries Text lists for Type in Group (none where GLib could not read the text).
std::vector<std::string> ListedFor(const std::string& text, const char* group, const std::string& type);

// Whether Text has a default line for Type at all, whatever it lists.
bool HasDefault(const std::string& text, const std::string& type);

// Whether Text's default line for Type lists exactly Id, as the extension wrote it.
bool DefaultIs(const std::string& text, const std::string& type, const std::string& id);

// Text with a default line "type=id;" for each of Lines and every other byte as it was; false,
// with Error, where GLib could not read the text.
bool WithDefaults(const std::string& text, const std::vector<TypeAndId>& lines, std::string& result,
                  std::string& error);

// Text without the default lines that list exactly the Id of one of Lines for its type; false,
// with Error, where GLib could not read the text.
bool WithoutDefaults(const std::string& text, const std::vector<TypeAndId>& lines, std::string& result,
                     std::string& error);

} // namespace mimeapps
