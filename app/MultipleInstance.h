#pragma once
// One running instance per user, under the name "Quorvantile 2.1".
#include <QString>
#include <functional>

inline constexpr const char* MultipleInstanceName = "Quorvantile 2.1";

// Takes the instance lock, or tells the running instance of this start: a "-file" run only
// asks it to come forward.
void CheckPreviousInstance(bool fileRun = false);
bool IsFirstInstance();
void SetFirstInstance(bool value);
// A "-file" run that made Path the wallpaper tells the running instance, if there is one (it
// was told of this start), so that Path becomes its current picture.
void TellRunningInstanceShown(const QString& path, bool tiled);
// What the running instance does with such news; an empty one drops it.
void SetShownHandler(std::function<void(const QString& path, bool tiled)> handler);
// Releases the lock and the listening socket (process end).
void FinalizeMultipleInstance();
// What the running instance does when a later start asks it to come forward:
// its open modal window, if any, is raised and activated.
void BringApplicationToFront();
// What the running instance does when a later start of the program (not a "-file" run)
// reaches it; without a handler, BringApplicationToFront, and a handler set later answers
// such a start that came meanwhile. An empty one removes it.
void SetLaterStartHandler(std::function<void()> handler);
