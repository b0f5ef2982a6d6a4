#pragma once
// The user's Trash: a picture deleted from the program goes there, as from any desktop
// program, and can be put back from it.
#include <QByteArray>
#include <QString>

enum class TTrashOutcome {
    Moved,       // in the Trash, with its note of where it was
    NotTrashed,  // the Trash cannot take it, but the file could be deleted
    CannotDelete // its folder does not let it go at all
};

struct TTrashResult {
    TTrashOutcome Outcome = TTrashOutcome::Moved;
    QString Reason; // why not, in the system's words; empty when moved
};

class ITrash {
public:
    virtual ~ITrash() = default;
    // Moves the file into the Trash of its volume (the user's own, or the volume's), with a
    // note of where it was.
    virtual TTrashResult MoveToTrash(const QString& path) = 0;
};

// The freedesktop Trash: $XDG_DATA_HOME/Trash for the home volume; on another volume
// $topdir/.Trash/$uid where the administrator made .Trash a sticky folder, else $topdir/.Trash-$uid.
class TDesktopTrash : public ITrash {
public:
    TTrashResult MoveToTrash(const QString& path) override;
};

// The same for a path given as the file system's bytes (a name that is not UTF-8).
TTrashResult MoveFileToTrash(const QByteArray& path);

// The one the program uses.
ITrash& DesktopTrash();
