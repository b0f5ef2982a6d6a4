#pragma once
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QLocalServer;

namespace testsupport {

// The per-test store file, removed so that a test starts from a first run.
void clearStore();
QString storeFilePath();

// The store for a program a test starts: one enabled theme "Sequence" of Folder (its sub-folders
// left out) in sequential order; no tips, no automatic change, no refresh at start, no objects.
void storeSequenceTheme(const QString& folder, bool watched);

// The store for a "-file" run whose picture must fill the screen: stretched, no tips, no objects.
void storeStretchedPicture();

// Writes a W x H picture of one colour as a BMP (a fixture made here, not copied); returns Path.
QString writeSolidBmp(const QString& path, int w, int h, unsigned color);

// Writes a JPEG cut short after its first marker, which the decoder refuses; returns Path, or
// nothing when it could not be written.
QString writeDamagedJpeg(const QString& path);

// A file's bytes; none when it cannot be read.
QByteArray fileBytes(const QString& path);

// A real write failure: while it lives, writing a file past Bytes fails with EFBIG (the size
// limit of the process, its signal ignored), as writing to a full disk fails.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
private:
    unsigned long long fBefore = 0;
    void (*fHandler)(int) = nullptr;
};

// While it lives, the file system is asked as another user (when the process is root, who may
// read and write anything), so permissions hold for this thread; the folders from Path up to
// the temporary folder are made passable to others for that.
class AsAnotherUser {
public:
    explicit AsAnotherUser(const QString& path);
    ~AsAnotherUser() { Restore(); }
    AsAnotherUser(const AsAnotherUser&) = delete;
    AsAnotherUser& operator=(const AsAnotherUser&) = delete;
    void Restore();
private:
    bool fAsked = false;
};

// A session without a runtime folder of its own: while it lives, XDG_RUNTIME_DIR is unset and
// TMPDIR is a fresh folder that every user may write in, without the sticky bit (so others may
// also rename what is in it).
class SharedTempFolder {
public:
    SharedTempFolder();
    ~SharedTempFolder();
    SharedTempFolder(const SharedTempFolder&) = delete;
    SharedTempFolder& operator=(const SharedTempFolder&) = delete;
    QString path() const { return fPath; }
    // The N-th name of the program's runtime folder there: "quorvantile-<uid>", "quorvantile-<uid>-1", ...
    QString runtimeName(int n) const;

private:
    QString fPath;
    QByteArray fRuntimeDir;
    QByteArray fTmpDir;
    bool fHadRuntimeDir = false;
    bool fHadTmpDir = false;
};

// Makes Path a folder the program must not use: another user's (uid 65534, Mode) where the tests
// run as root, who may give it away, else one of the user's own that every user may enter. Returns
// why the program passes it over.
QString makeForeignFolder(const QString& path, unsigned mode = 0755);

// Another user's program listening at Path, on a socket that anyone may connect to (owned by
// uid 65534 where the tests run as root); keeps what it is sent.
class ForeignListener {
public:
    explicit ForeignListener(const QString& path);
    ~ForeignListener();
    bool listening() const;
    int connections() const { return fConnections; }
    QByteArray received() const { return fReceived; }

private:
    std::unique_ptr<QLocalServer> fServer;
    int fConnections = 0;
    QByteArray fReceived;
};

// Where the user's Trash ($XDG_DATA_HOME/Trash) keeps the file that was at Original, by its
// .trashinfo note; empty when it holds none.
QString trashedFile(const QString& original);

// How many file descriptors the process holds (to see that none leak).
int openDescriptors();

// Polls Done every few milliseconds (without running the event loop) until it holds or the
// time is up; true when it holds.
bool waitUntil(const std::function<bool()>& done, int timeoutMs);

// Runs the event loop until a timer of IntervalMs, started now, has fired Ticks times: any timer
// of that interval or less that was still live would have fired by then too, however slow the
// machine. For tests that show that nothing more happens; false if the ticks never came.
bool letTimerTicksPass(int intervalMs, int ticks);

// The built executable and the source tree.
QString executablePath();
QString sourceDir();

// Asks a process started by a test to end, then kills it if it does not.
void stopProcess(QProcess& process);

// A process in a group of its own, so that it goes with everything it started (a bus and the
// services it starts, a desktop's helpers); its output merged, no input.
void startGrouped(QProcess& p, const QString& program, const QStringList& args, const QProcessEnvironment& env);
void stopGrouped(QProcess& p);

// A private X server for tests that need a real one (root window, tray).
class Xvfb {
public:
    // screen: width x height x depth of screen 0; options: more of the server's arguments.
    explicit Xvfb(const QString& screen = "1024x768x24", const QStringList& options = {});
    ~Xvfb();
    bool running() const { return fRunning; }
    QString display() const { return fDisplay; }
private:
    QProcess fProcess;
    QString fDisplay;
    bool fRunning = false;
};

// Runs a tool in the environment; its standard output, trimmed, when it exits with 0, else empty.
QString toolOutput(const QProcessEnvironment& env, const QString& program, const QStringList& args);

// Runs Child (a DISABLED_ case of this test binary) in a private mount namespace, as the
// namespace's root where the tests do not run as root, with Env ("NAME=value") added; true
// when it passed. Its output goes to Out.
bool passesInMountNamespace(const QString& child, const QStringList& env, QByteArray* out);

// Runs the built executable with the given arguments and environment additions; returns exit code.
int runExecutable(const QStringList& args, const QStringList& env, QByteArray* stdErr = nullptr,
                  int timeoutMs = 60000);

} // namespace testsupport
