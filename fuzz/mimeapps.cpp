// The user's choices as the shell extension takes an earlier design's recorded defaults out of
// them: whatever the file holds, either it is refused as GLib would refuse it, or the recorded
// lines no longer stand, every other key of every group reads as before, and taking them out
// again changes nothing.
#include "FuzzCheck.h"
#include "platform/extension/KeyFile.h"
#include "platform/extension/MimeApps.h"
#include <cstdint>
#include <string>
#include <utility>

namespace {
using GroupKey = std::pair<std::string, std::string>;

std::vector<GroupKey> keysOf(const keyfile::File& f)
{
    std::vector<GroupKey> keys;
    for (const keyfile::Line& l : f.lines)
        if (l.kind == keyfile::Kind::Key)
            keys.push_back({l.group, l.key});
    return keys;
}

// Whether the default line for Type lists exactly Id, as the earlier design wrote it.
bool defaultIs(const std::string& text, const std::string& type, const std::string& id)
{
    const keyfile::File f = keyfile::Parse(text);
    const int i = keyfile::Effective(f, mimeapps::Defaults, type);
    std::vector<std::string> items;
    return i >= 0 && keyfile::ListOf(keyfile::ValueOf(f, f.lines[std::size_t(i)]), items) && items.size() == 1 &&
           items[0] == id;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<mimeapps::TypeAndId> lines{{"image/jpeg", "viewer.desktop"}, {"image/gif", "other.desktop"}};
    const keyfile::File before = keyfile::Parse(text);
    std::string rest, error;
    if (!mimeapps::WithoutDefaults(text, lines, rest, error)) {
        fuzz::Check(!error.empty());
        return 0;
    }
    const keyfile::File removed = keyfile::Parse(rest);
    for (const GroupKey& k : keysOf(before)) {
        bool ours = false;
        for (const mimeapps::TypeAndId& l : lines)
            ours = ours || (k.first == mimeapps::Defaults && k.second == l.first);
        if (!ours)
            fuzz::Check(keyfile::EffectiveList(removed, k.first, k.second) == keyfile::EffectiveList(before, k.first, k.second));
    }
    for (const mimeapps::TypeAndId& l : lines)
        fuzz::Check(!defaultIs(rest, l.first, l.second));
    std::string again;
    fuzz::Check(mimeapps::WithoutDefaults(rest, lines, again, error) && again == rest);
    return 0;
}
