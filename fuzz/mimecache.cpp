// The applications folder's type index as the shell extension takes an earlier design's entry
// out of it: whatever the file holds, either it is refused as GLib would refuse it, or every
// type then lists what it listed before without that entry, and taking it out again changes
// nothing.
#include "FuzzCheck.h"
#include "platform/extension/KeyFile.h"
#include "platform/extension/MimeCache.h"
#include "platform/extension/OldRegistration.h"
#include <cstdint>
#include <string>

namespace {
const std::string Id = oldregistration::EntryName;

std::vector<std::string> without(std::vector<std::string> ids)
{
    std::vector<std::string> kept;
    for (const std::string& id : ids)
        if (id != Id)
            kept.push_back(id);
    return kept;
}

// The entries GLib reads Text's index to list for Type.
std::vector<std::string> listedFor(const std::string& text, const std::string& type)
{
    return keyfile::EffectiveList(keyfile::Parse(text), "MIME Cache", type);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> keys{"image/jpeg", "image/gif"};
    for (const keyfile::Line& l : keyfile::Parse(text).lines)
        if (l.kind == keyfile::Kind::Key && l.group == "MIME Cache")
            keys.push_back(l.key);
    std::string rest, error;
    if (!mimecache::WithoutEntry(text, Id, rest, error)) {
        fuzz::Check(!error.empty());
        return 0;
    }
    for (const std::string& key : keys)
        fuzz::Check(listedFor(rest, key) == without(listedFor(text, key)));
    std::string again;
    fuzz::Check(mimecache::WithoutEntry(rest, Id, again, error) && again == rest);
    return 0;
}
