/*
 * Reads, from the earlier entry's key file, the default lines it recorded, and names the choices
 * file each belongs in. General records are "type:id"; desktop records are "desktop:type:id".
 * Malformed items are dropped rather than failing.
 */
#include "OldRegistration.h"
#include "KeyFile.h"

namespace oldregistration {
namespace {
// "type:id;" for "mimeapps.list", "desktop:type:id;" for a desktop's own.
constexpr const char* RecordKey = "X-Quorvantile-Recorded-Defaults";
constexpr const char* DesktopRecordKey = "X-Quorvantile-Recorded-Desktop-Defaults";

// A desktop name that names a file in the configuration folder and nothing else.
bool plainName(const std::string& name)
{
    // ':' is rejected because it separates the record's fields, and '/' because the name becomes
    // part of a file name.
    if (name.empty() || name == "." || name == "..")
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '/' || c == ':')
            return false;
    return true;
}
} // namespace

std::vector<Record> RecordsOf(const std::string& entry)
{
    const keyfile::File f = keyfile::Parse(entry);
    std::vector<Record> records;
    for (const std::string& item : keyfile::EffectiveList(f, "Desktop Entry", RecordKey))
        if (const std::size_t colon = item.find(':'); colon != std::string::npos && colon > 0)
            records.push_back({{}, item.substr(0, colon), item.substr(colon + 1)});
    for (const std::string& item : keyfile::EffectiveList(f, "Desktop Entry", DesktopRecordKey)) {
        const std::size_t first = item.find(':');
        const std::size_t second = first == std::string::npos ? first : item.find(':', first + 1);
        // For example, "GNOME:image/png:app.desktop" gives desktop "GNOME", type "image/png" and
        // id "app.desktop". second > first + 1 rules out an empty type.
        if (first != std::string::npos && second != std::string::npos && plainName(item.substr(0, first)) &&
            second > first + 1)
            records.push_back({item.substr(0, first), item.substr(first + 1, second - first - 1), item.substr(second + 1)});
    }
    return records;
}

std::string ChoicesFile(const std::string& config, const std::string& desktop)
{
    // An empty desktop gives "<config>/mimeapps.list", and "GNOME" gives
    // "<config>/GNOME-mimeapps.list".
    return config + "/" + (desktop.empty() ? "" : desktop + "-") + "mimeapps.list";
}

} // namespace oldregistration
