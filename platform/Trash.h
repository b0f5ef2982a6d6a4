#pragma once
// The user's Trash: a picture deleted from the program goes there, as from any desktop
// program, and can be put back from it.
#include <QString>

class ITrash {
public:
    virtual ~ITrash() = default;
    // Moves the file into the Trash of its volume (the user's own, or the volume's), with a
    // note of where it was; false when its volume has no Trash it can go to.
    virtual bool MoveToTrash(const QString& path) = 0;
};

// The freedesktop Trash: $XDG_DATA_HOME/Trash/files with its .trashinfo, or the volume's.
class TDesktopTrash : public ITrash {
public:
    bool MoveToTrash(const QString& path) override;
};

// The one the program uses.
ITrash& DesktopTrash();
