#pragma once
// Where the program's files are: read-only files beside the executable (or in an
// installed share folder), written files in the per-user data folder.
#include "Exceptions.h"
#include <QByteArray>
#include <QString>
#include <functional>

class QIODevice;

// Raised when a file cannot be written, moved or read.
QUORV_DECLARE_EXCEPTION(EInOutError, Exception)

// The system's words for an errno value ("Permission denied").
QString ErrorText(int error);

QString ExecutablePath();
// The executable's folder, with a trailing "/".
QString ProgramFolder();
// A read-only file beside the executable ("help/quorv_help.html"), else in ../share/quorvantile/;
// the path beside the executable when neither exists.
QString ProgramFile(const QString& relative);
// The program's icon as a file: beside the executable, else where the installation puts it
// (../share/icons/hicolor/scalable/apps/); empty when neither exists.
QString ProgramIconFile();
// The per-user data folder (~/.local/share/Vesk/Quorvantile/), created on demand, with a trailing "/".
QString DataFolder();
// Writes the whole file or nothing: a temporary file in the same folder, renamed over the old one.
// Durable also waits until the data is on the disk before the rename and replaces a link's
// target, keeping its permissions (what the user made); a file the program makes again at will
// (the wallpaper bitmap) skips that. Raises EInOutError naming the file when any write fails,
// and the old file stays as it was.
void SaveFileAtomically(const QString& path, const std::function<void(QIODevice&)>& write, bool durable = true);
void SaveFileAtomically(const QString& path, const QByteArray& data, bool durable = true);
// Moves a file the program could not read out of the way of its next save, beside it, under the
// first free name of "<name>.damaged", "<name>.damaged-2", ...; returns that name. Raises
// EInOutError naming the file when it cannot.
QString KeepDamagedFile(const QString& path);
// Removes the temporary files and folders ("<name>.<n>.<pid>.tmp") that writers killed in the
// middle left in the folder, only those whose process is gone; returns how many.
int RemoveStaleTemporaryFiles(const QString& folder);
