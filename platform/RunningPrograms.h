#pragma once
// The current user's programs on this desktop as the process table lists them: which of the
// desktop's programs run, and since when. Plain C++ without Qt.
#include <string>

// When the earliest of the current user's processes named Name (as the process table names it,
// in any case) started, in seconds since the epoch; a negative value where none runs. Only the
// processes of this desktop count: those with this process's DISPLAY and WAYLAND_DISPLAY.
double EarliestStart(const std::string& name);
