#pragma once
// SIGTERM and SIGINT end the event loop in order (as the Exit command does), so the
// main window is destroyed and saves what it owns.
void QuitOnTerminationSignals();
