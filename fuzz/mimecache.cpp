// The applications folder's type index as the shell extension rewrites it: whatever the file
// holds, the action ends up listed only after another entry, and unregistering takes it away.
#include "platform/extension/MimeCache.h"
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string id = "quorvantile-set-wallpaper.desktop";
    const std::vector<std::string> types{"image/jpeg", "image/gif", "image/bmp"};
    // What the system lists is read from the same kind of file: the input's own lines.
    auto others = [&](const std::string& type) { return mimecache::ListedFor(text, "x-" + type); };
    const std::string with = mimecache::WithEntry(text, types, id, others);
    for (const std::string& type : types) {
        const std::vector<std::string> listed = mimecache::ListedFor(with, type);
        for (std::size_t i = 0; i < listed.size(); ++i)
            if (listed[i] == id && (i == 0 || i + 1 != listed.size()))
                std::abort();
    }
    if (mimecache::WithEntry(with, types, id, others) != with)
        std::abort();
    const std::string without = mimecache::WithoutEntry(with, id, [](const std::string& s) { return s.size() % 2 == 0; });
    for (const std::string& type : types)
        for (const std::string& listed : mimecache::ListedFor(without, type))
            if (listed == id)
                std::abort();
    return 0;
}
