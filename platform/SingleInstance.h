#pragma once
// One instance per user: a lock file held for the process's life (a lock left by a
// dead process, or by one killed before it wrote its id, does not block) and a local
// socket through which a later start asks the first instance to come forward.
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

    // Takes the lock. True: this is the first instance (and it now listens for later starts).
    // False: another instance holds it; it has been asked to come forward.
    bool acquire();
    bool isHeld() const { return fHeld; }
    // Why the first instance cannot be reached by later starts (reported on standard error
    // too); empty when it listens.
    QString listenError() const { return fListenError; }

    // Called in the first instance when a later start asks it to come forward.
    void setOnActivate(std::function<void()> fn) { fOnActivate = std::move(fn); }

    QString lockPath() const;
    QString serverName() const;

private:
    void onConnection();

    QString fName;
    std::unique_ptr<QLockFile> fLock;
    QLocalServer* fServer = nullptr;
    std::function<void()> fOnActivate;
    bool fHeld = false;
    QString fListenError;
};
