#pragma once
// Change notifications on a folder over inotify, and the auto-reset events a
// watching thread waits on beside them (eventfds).
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <unordered_map>
#include <initializer_list>

// What a notification reports, as flags that callers keep and pass unchanged.
namespace FileNotifyChange {
inline constexpr quint32 FileName = 0x001;   // files created, deleted or renamed
inline constexpr quint32 DirName = 0x002;    // folders created, deleted or renamed
inline constexpr quint32 Attributes = 0x004;
inline constexpr quint32 Size = 0x008;
inline constexpr quint32 LastWrite = 0x010;
inline constexpr quint32 LastAccess = 0x020;
inline constexpr quint32 Creation = 0x040;
inline constexpr quint32 Security = 0x100;
} // namespace FileNotifyChange

// An auto-reset event: Signal sets it, a wait that sees it set clears it (Reset).
class TEventSignal {
public:
    TEventSignal();
    ~TEventSignal();
    TEventSignal(const TEventSignal&) = delete;
    TEventSignal& operator=(const TEventSignal&) = delete;

    void Signal();
    // Clears the event; true when it was set.
    bool Reset();
    int Handle() const { return fFd; }

private:
    int fFd = -1;
};

// Waits up to timeoutMs (-1: without end) until one of the handles is readable; returns
// the position of the first readable one in the list, or WaitTimeout. A handle < 0 is never
// readable.
inline constexpr int WaitTimeout = -1;
int WaitForHandles(std::initializer_list<int> handles, int timeoutMs);

// Which folder a path names now (following symbolic links): a folder moved back keeps its own,
// one made again or a file system mounted over the path gives another.
struct TFolderIdentity {
    bool Exists = false; // the path names a folder
    quint64 Device = 0;
    quint64 Inode = 0;
    bool operator==(const TFolderIdentity&) const = default;
};
TFolderIdentity FolderIdentity(const QString& path);

// Readable once the table of mounted file systems has changed since the last Reset: mounting
// a drive over a folder, or taking it off, changes what the folder's path names without any
// change notification on the folder itself.
class TMountChanges {
public:
    TMountChanges();
    ~TMountChanges();
    TMountChanges(const TMountChanges&) = delete;
    TMountChanges& operator=(const TMountChanges&) = delete;

    int Handle() const { return fFd; } // < 0 where the system gives no such notice
    void Reset();

private:
    int fTable = -1;
    int fFd = -1;
};

// The change notification of one folder, optionally of its whole tree. Watching a tree
// adds a watch for every folder below it and for folders created or moved in later;
// symbolic links are never followed below the folder itself.
class TFolderNotification {
public:
    TFolderNotification() = default;
    ~TFolderNotification();
    TFolderNotification(const TFolderNotification&) = delete;
    TFolderNotification& operator=(const TFolderNotification&) = delete;

    // False (and closed) when the folder cannot be watched: missing, not a folder, no access.
    bool Open(const QString& directory, bool subTree, quint32 filters);
    void Close();
    bool IsOpen() const { return fFd >= 0; }
    // Readable when changes wait to be read.
    int Handle() const { return fFd; }

    struct TChanges {
        bool Changed = false;  // something the filters ask for happened
        bool Vanished = false; // the folder itself is gone (deleted, moved away, unmounted)
    };
    // Reads every change that waits now, keeping the tree's watches up to date.
    TChanges ReadChanges();

    // Folders watched now (for tests and diagnostics).
    int WatchCount() const { return int(fPaths.size()); }

private:
    void addTree(const QByteArray& root);
    int addWatch(const QByteArray& path, bool follow);
    void removeTree(const QByteArray& path);
    quint32 reportMask(quint32 inotifyMask, bool isDir) const;

    int fFd = -1;
    int fRootWd = -1;
    bool fSubTree = false;
    quint32 fFilters = 0;
    quint32 fWatchMask = 0;
    std::unordered_map<int, QByteArray> fPaths; // watch descriptor -> folder
};
