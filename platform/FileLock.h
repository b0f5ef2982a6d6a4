#pragma once
// A lock that the processes of one user take in turn: an exclusive flock on a file of the
// user's own, which the kernel lets go when its holder ends, however it ends.
#include "Paths.h"
#include <QString>

class TFileLock {
public:
    // Waits until this process holds the lock of Path (the file is made when it is missing, and
    // never removed). Raises EInOutError naming the file when it cannot be opened or locked, and
    // when others kept it for WaitMs.
    explicit TFileLock(const QString& path, int waitMs = DefaultWaitMs);
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    // Its holders keep it for seconds at most; this is the wait of a long queue of them.
    static constexpr int DefaultWaitMs = 60000;

private:
    int fFd = -1;
};
