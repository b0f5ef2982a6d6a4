/*
 * Runs a one-connection TCP server on a worker thread. The constructor blocks until the thread
 * reports its listening port. The thread reads one request up to the blank line, publishes it
 * through a shared future, writes each scripted piece in order, then either closes or idles until
 * stopped. fStop, set by the destructor, cuts every wait short within about 50 ms, and run sets
 * the request promise on each of its paths.
 */
#include "ScriptedServer.h"
#include <QTcpServer>
#include <QTcpSocket>

namespace testsupport {

ScriptedServer::ScriptedServer(QList<QByteArray> pieces, bool closeAfter)
    : fPieces(std::move(pieces))
    , fCloseAfter(closeAfter)
    , fRequest(fRequestPromise.get_future().share())
{
    std::promise<std::uint16_t> port;
    auto portFuture = port.get_future();
    fThread = std::thread([this, p = std::move(port)]() mutable { run(std::move(p)); });
    fPort = portFuture.get();
}

ScriptedServer::~ScriptedServer()
{
    fStop = true;
    fThread.join();
}

QByteArray ScriptedServer::request()
{
    return fRequest.get();
}

void ScriptedServer::run(std::promise<std::uint16_t> port)
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    // Port 0 asks the system for a free port; the constructor is blocked on this value.
    port.set_value(server.serverPort());
    QByteArray request;
    while (!fStop && !server.hasPendingConnections())
        server.waitForNewConnection(50);
    if (fStop) {
        fRequestPromise.set_value(request);
        return;
    }
    QTcpSocket* s = server.nextPendingConnection();
    while (!request.contains("\r\n\r\n") && !fStop && s->state() == QAbstractSocket::ConnectedState) {
        s->waitForReadyRead(50);
        request += s->readAll();
    }
    fRequestPromise.set_value(request);
    for (const QByteArray& piece : fPieces) {
        s->write(piece);
        s->waitForBytesWritten(5000);
    }
    if (fCloseAfter) {
        s->disconnectFromHost();
        if (s->state() != QAbstractSocket::UnconnectedState)
            s->waitForDisconnected(5000);
    } else {
        while (!fStop && s->state() == QAbstractSocket::ConnectedState)
            s->waitForReadyRead(50);
    }
    delete s;
}

} // namespace testsupport
