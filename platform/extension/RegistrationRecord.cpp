/*
 * Locates, reads and writes the extension's record in the user's state folder. The record holds
 * the last choice, the count of folders made for each group's entry, and the fingerprints of
 * failures already named. Parse skips any item it does not accept, and Text writes back the form
 * Parse reads.
 */
#include "RegistrationRecord.h"
#include "KeyFile.h"
#include "MenuEntries.h"

namespace registrationrecord {
namespace {
constexpr const char* Group = "Shell Extension";

// Made keys are accepted only when they are lowercase letters and hyphens, like the group keys the
// extension writes.
bool plainKey(const std::string& key)
{
    if (key.empty())
        return false;
    for (char c : key)
        if (!(c >= 'a' && c <= 'z') && c != '-')
            return false;
    return true;
}
} // namespace

std::string PathOf()
{
    const std::string base = menuentries::BaseFolder("XDG_STATE_HOME", "/.local/state");
    // An empty path is returned when the state base is unknown; the caller treats it as a failure
    // before touching anything.
    return base.empty() ? base : base + "/quorvantile-extension";
}

Record Parse(const std::string& text)
{
    const keyfile::File f = keyfile::Parse(text);
    Record r;
    const std::vector<std::string> choice = keyfile::EffectiveList(f, Group, "Choice");
    // More or fewer than one item leaves r.choice at its default.
    if (choice.size() == 1)
        r.choice = choice[0] == "register" ? Choice::Register : choice[0] == "unregister" ? Choice::Unregister : Choice::None;
    for (const std::string& item : keyfile::EffectiveList(f, Group, "Made")) {
        const std::size_t colon = item.find(':');
        if (colon == std::string::npos || !plainKey(item.substr(0, colon)))
            continue;
        const std::string count = item.substr(colon + 1);
        // One or two digits only, so stoi cannot overflow and counts stay within 0 to 99.
        if (count.empty() || count.size() > 2 || count.find_first_not_of("0123456789") != std::string::npos)
            continue;
        r.made[item.substr(0, colon)] = std::stoi(count);
    }
    for (const std::string& item : keyfile::EffectiveList(f, Group, "Named"))
        if (!item.empty() && item.find_first_not_of("0123456789abcdef") == std::string::npos)
            r.named.push_back(item);
    return r;
}

std::string Text(const Record& record)
{
    std::string made, named;
    for (const auto& [key, count] : record.made)
        if (count > 0)
            made += key + ":" + std::to_string(count) + ";";
    for (const std::string& n : record.named)
        named += n + ";";
    const char* choice = record.choice == Choice::Register ? "register" : record.choice == Choice::Unregister ? "unregister" : "";
    // For example, Register with made {nemo: 2} writes "Choice=register", "Made=nemo:2;" and an
    // empty "Named=".
    return "# What Quorvantile's shell extension was last asked to do, the folders it made for its\n"
           "# menu entries, and the failures it has named.\n"
           "[" + std::string(Group) + "]\nChoice=" + choice + "\nMade=" + made + "\nNamed=" + named + "\n";
}

} // namespace registrationrecord
