#pragma once
// Opening a document, folder, web page or mail link with the user's associated program.
// One place for it, so that tests can see what would have opened instead of opening it.
#include <QString>
#include <QUrl>
#include <functional>

void ShellOpen(const QUrl& url);
// Replaces the opener; an empty one restores the desktop's.
void SetShellOpenHandler(std::function<void(const QUrl&)> handler);

// Opens a local file with the application GLib chooses for its type, as a double click in a file
// manager does. False, with Why, where no application opens it or it cannot be opened.
bool ShellOpenFile(const QString& path, QString& why);
