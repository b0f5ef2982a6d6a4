#pragma once
// The user's choice of applications per type ("mimeapps.list", "[Default Applications]"), where
// an earlier design of the shell extension recorded default lines: they are taken out again
// exactly, every other byte as it was.
#include <string>
#include <utility>
#include <vector>

namespace mimeapps {

inline constexpr const char* Defaults = "Default Applications";

using TypeAndId = std::pair<std::string, std::string>;

// Text without the default lines that list exactly the Id of one of Lines for its type, and
// without a group of defaults left empty at its end; false, with Error, where GLib could not
// read the text.
bool WithoutDefaults(const std::string& text, const std::vector<TypeAndId>& lines, std::string& result,
                     std::string& error);

} // namespace mimeapps
