#include "RunningPrograms.h"
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string lowered(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Whether the process's environment names the displays this process's does (unset as empty).
bool onThisDesktop(const std::string& dir)
{
    std::ifstream in(dir + "/environ", std::ios::binary);
    std::string display, wayland, entry;
    while (std::getline(in, entry, '\0')) {
        if (entry.compare(0, 8, "DISPLAY=") == 0)
            display = entry.substr(8);
        else if (entry.compare(0, 16, "WAYLAND_DISPLAY=") == 0)
            wayland = entry.substr(16);
    }
    const char* ours = std::getenv("DISPLAY");
    const char* ourWayland = std::getenv("WAYLAND_DISPLAY");
    return in.eof() && display == (ours ? ours : "") && wayland == (ourWayland ? ourWayland : "");
}

// Seconds since boot, as the process table counts a process's start.
double uptime()
{
    std::ifstream in("/proc/uptime");
    double seconds = -1;
    in >> seconds;
    return seconds;
}
} // namespace

double EarliestStart(const std::string& name)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return -1;
    const std::string wanted = lowered(name);
    const long ticks = sysconf(_SC_CLK_TCK);
    double earliest = -1; // seconds since boot
    while (const dirent* e = readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0])))
            continue;
        const std::string dir = std::string("/proc/") + e->d_name;
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0 || st.st_uid != getuid())
            continue;
        std::ifstream in(dir + "/stat");
        std::string line;
        if (!std::getline(in, line))
            continue;
        // "pid (name) state ppid …": the name may hold blanks and ")", so it ends at the last ")".
        const std::size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open ||
            lowered(line.substr(open + 1, close - open - 1)) != wanted)
            continue;
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        // The start is the 22nd field, the 20th after the name; the state, the first, says
        // whether the process has ended and waits for its parent.
        for (int i = 0; i < 20 && fields >> field; ++i)
            if (i == 0 && (field == "Z" || field == "X"))
                fields.setstate(std::ios::failbit);
        if (!fields || ticks <= 0)
            continue;
        const double started = std::strtod(field.c_str(), nullptr) / double(ticks);
        if (earliest >= 0 && started >= earliest)
            continue;
        if (onThisDesktop(dir))
            earliest = started;
    }
    closedir(proc);
    const double sinceBoot = uptime();
    if (earliest < 0 || sinceBoot < 0)
        return -1;
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9 - (sinceBoot - earliest);
}
