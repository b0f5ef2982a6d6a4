// The user's "mimeapps.list" as the shell extension records defaults in it: whatever the file
// holds, either it is refused as GLib would refuse it, or each recorded type then defaults to
// its entry, every other key of every group reads as before, and removing the records gives
// back what each type read before, unless it already listed exactly the recorded entry.
#include "FuzzCheck.h"
#include "platform/extension/KeyFile.h"
#include "platform/extension/MimeApps.h"
#include <cstdint>
#include <string>

namespace {
struct GroupKey {
    std::string group, key;
};

std::vector<GroupKey> keysOf(const keyfile::File& f)
{
    std::vector<GroupKey> keys;
    for (const keyfile::Line& l : f.lines)
        if (l.kind == keyfile::Kind::Key)
            keys.push_back({l.group, l.key});
    return keys;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<mimeapps::TypeAndId> lines{{"image/jpeg", "viewer.desktop"}, {"image/gif", "other.desktop"}};
    const keyfile::File before = keyfile::Parse(text);
    std::string with, error;
    if (!mimeapps::WithDefaults(text, lines, with, error)) {
        fuzz::Check(!before.ok && !error.empty());
        return 0;
    }
    const keyfile::File added = keyfile::Parse(with);
    fuzz::Check(added.ok);
    auto recorded = [&](const GroupKey& k) {
        for (const mimeapps::TypeAndId& l : lines)
            if (k.group == mimeapps::Defaults && k.key == l.first)
                return true;
        return false;
    };
    for (const mimeapps::TypeAndId& l : lines)
        fuzz::Check(mimeapps::DefaultIs(with, l.first, l.second));
    for (const GroupKey& k : keysOf(before))
        if (!recorded(k))
            fuzz::Check(keyfile::EffectiveList(added, k.group, k.key) == keyfile::EffectiveList(before, k.group, k.key));
    std::string rest;
    fuzz::Check(mimeapps::WithoutDefaults(with, lines, rest, error));
    const keyfile::File removed = keyfile::Parse(rest);
    fuzz::Check(removed.ok);
    for (const GroupKey& k : keysOf(before)) {
        if (recorded(k)) {
            const std::string id = k.key == "image/jpeg" ? "viewer.desktop" : "other.desktop";
            if (mimeapps::DefaultIs(text, k.key, id))
                continue;
        }
        fuzz::Check(keyfile::EffectiveList(removed, k.group, k.key) == keyfile::EffectiveList(before, k.group, k.key));
    }
    for (const mimeapps::TypeAndId& l : lines)
        fuzz::Check(!mimeapps::DefaultIs(rest, l.first, l.second));
    return 0;
}
