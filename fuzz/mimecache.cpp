// The applications folder's type index as the shell extension rewrites it: whatever the file
// holds, either it is refused as GLib would refuse it, or every picture type then lists the
// action after what it listed before, every other type's list stays as it was, adding again
// changes nothing, and unregistering (from every type, or from all but one) leaves each list as it
// was without the action.
#include "FuzzCheck.h"
#include "platform/extension/KeyFile.h"
#include "platform/extension/MimeCache.h"
#include <cstdint>
#include <string>

namespace {
const std::string Id = mimecache::ActionEntryName;

std::vector<std::string> without(std::vector<std::string> ids)
{
    std::vector<std::string> kept;
    for (const std::string& id : ids)
        if (id != Id)
            kept.push_back(id);
    return kept;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> types{"image/jpeg", "image/gif", "image/bmp"};
    const keyfile::File parsed = keyfile::Parse(text);
    std::vector<std::string> keys;
    for (const keyfile::Line& l : parsed.lines)
        if (l.kind == keyfile::Kind::Key && l.group == "MIME Cache")
            keys.push_back(l.key);
    std::string with, error;
    if (!mimecache::WithEntry(text, types, Id, with, error)) {
        fuzz::Check(!error.empty());
        return 0;
    }
    fuzz::Check(parsed.ok);
    for (const std::string& key : keys) {
        const std::vector<std::string> before = mimecache::ListedFor(text, key);
        std::vector<std::string> expected = before;
        const bool picture = key == "image/jpeg" || key == "image/gif" || key == "image/bmp";
        if (picture && without(before) == before)
            expected.push_back(Id);
        fuzz::Check(mimecache::ListedFor(with, key) == expected);
    }
    for (const std::string& type : types) {
        const std::vector<std::string> listed = mimecache::ListedFor(with, type);
        fuzz::Check(!listed.empty() && without(listed) != listed);
    }
    std::string again;
    fuzz::Check(mimecache::WithEntry(with, types, Id, again, error) && again == with);
    // Taken off every type but JPEG, as when only a JPEG viewer is left: JPEG's list stays.
    std::string jpegOnly;
    if (mimecache::WithoutEntry(with, Id, {"image/jpeg"}, jpegOnly, error)) {
        fuzz::Check(mimecache::ListedFor(jpegOnly, "image/jpeg") == mimecache::ListedFor(with, "image/jpeg"));
        for (const std::string& key : keys)
            if (key != "image/jpeg")
                fuzz::Check(mimecache::ListedFor(jpegOnly, key) == without(mimecache::ListedFor(with, key)));
    }
    std::string rest;
    if (!mimecache::WithoutEntry(with, Id, rest, error)) {
        fuzz::Check(!error.empty());
        return 0;
    }
    for (const std::string& key : keys)
        fuzz::Check(mimecache::ListedFor(rest, key) == without(mimecache::ListedFor(text, key)));
    for (const std::string& type : types)
        fuzz::Check(without(mimecache::ListedFor(rest, type)) == mimecache::ListedFor(rest, type));
    return 0;
}
