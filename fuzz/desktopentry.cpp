// Desktop entries as the extension reads them to learn whether GLib loads an application: any
// text gives an answer, never an empty program; and a program path written into an entry's
// Exec line the way the extension writes it (quoted for the shell, escaped for the key file)
// reads back as that very path.
#include "platform/extension/DesktopDefaults.h"
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Path quoted for the shell inside double quotes, then escaped as a key file's string value.
std::string execValue(const std::string& path)
{
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += '\\';
        value += c;
    }
    return value;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> programs;
    if (desktopdefaults::ApplicationPrograms(text, programs))
        for (const std::string& p : programs)
            check(!p.empty());
    if (!text.empty() && text.find_first_of(std::string("\n\r\0", 3)) == std::string::npos) {
        const std::string entry = "[Desktop Entry]\nType=Application\nExec=" + execValue(text) + " -file %f\n";
        check(desktopdefaults::ApplicationPrograms(entry, programs));
        check(programs.size() == 1 && programs[0] == text);
    }
    return 0;
}
