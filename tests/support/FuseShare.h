#pragma once
// A share whose server can stop answering: folders served over FUSE by a thread of the test.
// While it does not answer, a look at them waits in the kernel, as on a network mount whose
// server went away. Mounting needs root (the tests' own, or a private mount namespace's): use it
// only in a child run in a mount namespace of its own.
#include <QString>
#include <QStringList>
#include <memory>

namespace testsupport {

class FuseShare {
public:
    // Mounts an empty root holding the (empty) Folders at MountPoint, an empty folder.
    FuseShare(const QString& mountPoint, const QStringList& folders);
    // Ends the server, so that every look still waiting fails, and takes the mount off.
    ~FuseShare();
    FuseShare(const FuseShare&) = delete;
    FuseShare& operator=(const FuseShare&) = delete;

    bool mounted() const;
    QString path(const QString& folder) const;
    // The server reads no more requests until AnswerAgain; returns once it reads none.
    void stopAnswering();
    // It comes back serving its folders anew: each is another folder than before it stopped.
    void answerAgain();
    // How often a folder of the share was read and closed again (a scan of it ended).
    int foldersClosed() const;
    // Requests made of the share that wait for an answer now; -1 when that cannot be read.
    int waiting() const;
    // Process Pid holds a change notification on a folder of the share.
    bool watchedBy(qint64 pid) const;

private:
    struct Server;
    std::unique_ptr<Server> fServer;
};

// A stick put in and taken out elsewhere: a small file system mounted at Folder (made when
// missing) and taken off again, which changes the mount table. In a mount namespace of its own.
bool plugStickIn(const QString& folder);

} // namespace testsupport
