#pragma once
// One instance per user: a lock file held for the process's life (a lock left by a
// dead process, or by one killed before it wrote its id, does not block) and a local
// socket through which a later start asks the first instance to come forward.
#include "Paths.h"
#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // What a later start asks of the first instance: a start of the program, or only to come
    // forward (a start that does one task of its own and ends).
    enum class Request { Start, ComeForward };

    // Takes the lock. True: this is the first instance (and it now listens for later starts),
    // or no other instance holds the lock but the lock cannot be taken (lockError says why, on
    // standard error too). False: another instance holds it, or one that runs without the lock
    // answers; Request has been sent to it.
    bool acquire(Request request = Request::Start);
    bool isHeld() const { return fHeld; }
    // Why the lock could not be taken though no other instance holds it; empty otherwise.
    QString lockError() const { return fLockError; }
    // Why the first instance cannot be reached by later starts (reported on standard error
    // too); empty when it listens.
    QString listenError() const { return fListenError; }

    // Called in the first instance with each later start's request.
    void setOnActivate(std::function<void(Request)> fn) { fOnActivate = std::move(fn); }
    // Called in the first instance when a "-file" run says it made Path the wallpaper.
    void setOnShown(std::function<void(const QString& path, bool tiled)> fn) { fOnShown = std::move(fn); }
    // Tells the instance that listens that Path is now the wallpaper; false when none answers.
    bool tellShown(const QString& path, bool tiled);

    // In the user's runtime folder (OpenRuntimeFolder), which is opened once, by the constructor.
    QString lockPath() const;
    QString serverName() const;

private:
    // Sends Request to an instance that listens; false when none answers.
    bool tellFirstInstance(Request request);
    bool tellStartingInstance(Request request);
    // Writes one message line to the instance that listens; false when none answers.
    bool send(const QByteArray& line);
    void listen();
    // Says on standard error that this instance runs without the lock, and why.
    void reportRunningWithoutLock();
    QString lockEntry() const;
    QString serverEntry() const;
    void onConnection();

    QString fName;
    TPrivateFolder fFolder;
    std::unique_ptr<QLockFile> fLock;
    QLocalServer* fServer = nullptr;
    std::function<void(Request)> fOnActivate;
    std::function<void(const QString&, bool)> fOnShown;
    bool fHeld = false;
    QString fListenError;
    QString fLockError;
};
