#pragma once
// The applications folder's index of which desktop entries open which types ("mimeinfo.cache",
// "[MIME Cache]" lines "type=id;id;"), as an earlier design of the shell extension listed its
// entry in the user's: the listing is taken out again, every other byte as it was.
#include <string>
#include <vector>

namespace mimecache {

// Text without Id wherever it is listed; a line that lists nothing else goes. Empty when only
// the section's name is left. False, with Error, where GLib could not read the text, or where
// the entry after Id would then begin with a blank that cannot be escaped.
bool WithoutEntry(const std::string& text, const std::string& id, std::string& result, std::string& error);

} // namespace mimecache
