// Desktop entries as the extension reads them to learn whether GLib loads an application: any
// text gives an answer, never an empty program; and a program path written into an entry's
// Exec line the way the extension writes it (quoted for the shell, escaped for the key file)
// reads back as that very path (or, for a path with "%", as the shell that runs it).
#include "FuzzCheck.h"
#include "platform/extension/DesktopDefaults.h"
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> programs;
    if (desktopdefaults::ApplicationPrograms(text, programs))
        for (const std::string& p : programs)
            fuzz::Check(!p.empty());
    if (!text.empty() && text.find_first_of(std::string("\n\r\0", 3)) == std::string::npos) {
        const std::string entry = "[Desktop Entry]\nType=Application\nExec=" + desktopdefaults::ExecLine(text) + "\n";
        fuzz::Check(desktopdefaults::ApplicationPrograms(entry, programs));
        // A path with "%" in it is run through the shell, which GLib looks up instead.
        fuzz::Check(programs.size() == 1 && programs[0] == (text.find('%') == std::string::npos ? text : "/bin/sh"));
    }
    return 0;
}
