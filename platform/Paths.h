#pragma once
// Where the program's files are: read-only files beside the executable (or in an
// installed share folder), written files in the per-user data folder.
#include "Exceptions.h"
#include <QByteArray>
#include <QString>
#include <QStringList>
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
// What a file of this st_mode is, in words: "a file", "a folder", "a symbolic link", ...
QString FileKindText(unsigned mode);

// A folder of the user's own that no other user may enter, held open while this lives. What is in
// it is reached through what was opened and checked (Entry), so another user who puts something
// else under its name meanwhile is never heard.
class TPrivateFolder {
public:
    TPrivateFolder() = default;
    TPrivateFolder(TPrivateFolder&& other) noexcept;
    TPrivateFolder& operator=(TPrivateFolder&& other) noexcept;
    ~TPrivateFolder();
    bool isOpen() const { return fFd >= 0; }
    // The folder as named, for messages: when none could be had, the one that was tried.
    const QString& path() const { return fPath; }
    // Why none could be had; empty when one is open.
    const QString& failure() const { return fFailure; }
    // The folders passed over on the way, each "\"<path>\" (<why>)".
    const QStringList& passedOver() const { return fPassedOver; }
    // A path to Name in the open folder, for calls that take paths.
    QString entry(const QString& name) const;

private:
    friend TPrivateFolder OpenRuntimeFolder(const QString&, const QString&);
    int fFd = -1;
    QString fPath;
    QString fFailure;
    QStringList fPassedOver;
};

// The user's runtime folder, for what only the user's own processes may reach: $XDG_RUNTIME_DIR
// where it is the user's own and private; else, in the temporary folder, which every user can
// write, the first of "quorvantile-<uid>", "quorvantile-<uid>-1", ... that is (made 0700 where it
// is missing), so that every start of the user finds the same one.
TPrivateFolder OpenRuntimeFolder();
// The same with both places given; an empty XdgRuntimeDir stands for one that is not set.
TPrivateFolder OpenRuntimeFolder(const QString& xdgRuntimeDir, const QString& tempFolder);

// Removes the temporary files and folders ("<name>.<n>.<pid>.tmp") that writers killed in the
// middle left in the folder, only those whose process is gone; returns how many.
int RemoveStaleTemporaryFiles(const QString& folder);
