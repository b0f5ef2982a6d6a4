#pragma once
// A local HTTP server for one connection, on a thread of its own (the client under test
// blocks its thread): it reads the request, writes the scripted pieces one after another,
// then closes, or stays silent and open until it is destroyed.
#include <QByteArray>
#include <QList>
#include <atomic>
#include <cstdint>
#include <future>
#include <thread>

namespace testsupport {

class ScriptedServer {
public:
    explicit ScriptedServer(QList<QByteArray> pieces, bool closeAfter = true);
    ~ScriptedServer();
    std::uint16_t port() const { return fPort; }
    // The request as received; waits for the server to be done with it.
    QByteArray request();

private:
    void run(std::promise<std::uint16_t> port);

    QList<QByteArray> fPieces;
    bool fCloseAfter;
    std::atomic<bool> fStop{false};
    std::promise<QByteArray> fRequestPromise;
    std::shared_future<QByteArray> fRequest;
    std::uint16_t fPort = 0;
    std::thread fThread;
};

} // namespace testsupport
