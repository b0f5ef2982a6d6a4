// The entries the shell extension reads back: an earlier design's application entry, whose
// recorded defaults are undone, and its own menu entries, whose record of the folders made for
// them is read. Any text gives records that name a type and a file of choices in the
// configuration folder itself, never one elsewhere, and a count of folders that is no more
// than the text can say. The extension's own record, read from any text, is written again as
// one that reads back the same.
#include "FuzzCheck.h"
#include "platform/extension/MenuEntries.h"
#include "platform/extension/OldRegistration.h"
#include "platform/extension/RegistrationRecord.h"
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const oldregistration::Record& r : oldregistration::RecordsOf(text)) {
        fuzz::Check(!r.type.empty());
        const std::string file = oldregistration::ChoicesFile("/c", r.desktop);
        const std::string list = "mimeapps.list";
        fuzz::Check(file.compare(0, 3, "/c/") == 0 && file.find('/', 3) == std::string::npos &&
                    file.compare(file.size() - list.size(), list.size(), list) == 0);
    }
    const int made = menuentries::MadeFolders(text);
    fuzz::Check(made >= 0 && made < 100);
    const registrationrecord::Record record = registrationrecord::Parse(text);
    for (const auto& [key, count] : record.made)
        fuzz::Check(!key.empty() && count >= 0 && count < 100);
    const registrationrecord::Record again = registrationrecord::Parse(registrationrecord::Text(record));
    fuzz::Check(again.choice == record.choice && again.named == record.named);
    for (const auto& [key, count] : record.made)
        fuzz::Check(count == 0 ? again.made.count(key) == 0 : again.made.at(key) == count);
    return 0;
}
