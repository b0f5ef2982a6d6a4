#pragma once
// One running instance per user, under the name "Quorvantile 2.1".
#include <QString>

inline constexpr const char* MultipleInstanceName = "Quorvantile 2.1";

// Takes the instance lock, or asks the running instance to come forward.
void CheckPreviousInstance();
bool IsFirstInstance();
void SetFirstInstance(bool value);
// Releases the lock and the listening socket (process end).
void FinalizeMultipleInstance();
// What the running instance does when a later start asks it to come forward:
// its open modal window, if any, is raised and activated.
void BringApplicationToFront();
