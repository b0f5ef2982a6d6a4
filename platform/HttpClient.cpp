/*
 * Reads the answer to a GET over a socket and parses it with HTTP/1.1 framing. ParseHttpResponse
 * parses every byte received so far, from the start, on each call and either asks for more or
 * gives the status and body. Get sends the request and appends each read to one buffer. It parses
 * the buffer again after each read until the answer is done. The body ends after its chunks, after
 * a content length, or at the connection's end. Every failure is thrown as EHttpError.
 */
#include "HttpClient.h"
#include <QDeadlineTimer>
#include <QTcpSocket>

namespace {
// The first line ending at or after From: the index of its LF, or -1. The line's text
// excludes a CR before the LF.
qsizetype lineEnd(const QByteArray& data, qsizetype from)
{
    return data.indexOf('\n', from);
}

QByteArray lineAt(const QByteArray& data, qsizetype from, qsizetype end)
{
    QByteArray line = data.mid(from, end - from);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// Shown in messages: a status line from a hostile server is cut and kept printable.
QString printable(const QByteArray& bytes)
{
    QString s = QString::fromLatin1(bytes.left(120));
    for (QChar& c : s)
        if (c.unicode() < 32 || c.unicode() == 127)
            c = '?';
    return s;
}

// A decimal or hexadecimal count; too many digits to fit is malformed too.
bool parseNumber(const QByteArray& text, int base, qint64& value)
{
    const QByteArray t = text.trimmed();
    // The digit caps keep the value within qint64: 18 decimal digits stay below 10^18, and 15
    // hexadecimal ones stay below 16^15 = 2^60. Empty text, signs and inner spaces fail.
    if (t.isEmpty() || t.size() > (base == 10 ? 18 : 15))
        return false;
    value = 0;
    for (char c : t) {
        // Any other character maps to 99, above every base, and a..f give 10..15, so a letter also
        // fails in base 10. Example: "1A" in base 16 gives 1 * 16 + 10 = 26.
        const int d = (c >= '0' && c <= '9') ? c - '0'
                      : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                               : 99;
        if (d >= base)
            return false;
        value = value * base + d;
    }
    return true;
}

[[noreturn]] void fail(const QString& message)
{
    throw EHttpError(message);
}

void checkBody(qint64 size, const THttpLimits& limits)
{
    if (size > limits.MaxBody)
        fail(QString("The server's answer is longer than %1 bytes").arg(limits.MaxBody));
}

// Decodes a chunked body starting at Pos; Done once the last (empty) chunk has been read.
THttpParse parseChunked(const QByteArray& data, qsizetype pos, const THttpLimits& limits, QByteArray& body)
{
    body.clear();
    for (;;) {
        const qsizetype end = lineEnd(data, pos);
        if (end < 0) {
            // A size line still without its LF after 1024 bytes is taken as malformed rather than
            // waited for without end.
            if (data.size() - pos > 1024)
                fail("The server sent a malformed chunk size");
            return THttpParse::NeedMore;
        }
        QByteArray sizeText = lineAt(data, pos, end);
        const qsizetype ext = sizeText.indexOf(';');
        if (ext >= 0)
            sizeText.truncate(ext);
        qint64 size = 0;
        if (!parseNumber(sizeText, 16, size))
            fail("The server sent a malformed chunk size");
        if (size == 0)
            return THttpParse::Done; // trailers, if any, are of no interest
        // The running total is checked before the chunk's bytes are waited for, so an announced
        // chunk beyond MaxBody fails at once.
        checkBody(body.size() + size, limits);
        pos = end + 1;
        // The chunk's bytes must have arrived, with at least one byte after them (its CR or LF).
        // Example: "5\r\nhello\r\n0\r\n" appends "hello" and steps over the CR and LF. The next
        // pass then reads size 0 and returns Done.
        if (data.size() - pos < size + 1)
            return THttpParse::NeedMore;
        body.append(data.constData() + pos, size);
        pos += size;
        // Both CRLF and a bare LF end a chunk; after a CR, its LF must have arrived too.
        if (data[pos] == '\r') {
            if (data.size() - pos < 2)
                return THttpParse::NeedMore;
            ++pos;
        }
        if (data[pos] != '\n')
            fail("The server sent a malformed chunk");
        ++pos;
    }
}
} // namespace

THttpParse ParseHttpResponse(const QByteArray& data, bool closed, const THttpLimits& limits, THttpResponse& out)
{
    out = THttpResponse();
    // The header ends at the first empty line.
    qsizetype pos = 0;
    qsizetype headerEnd = -1;
    QList<QByteArray> lines;
    for (;;) {
        const qsizetype end = lineEnd(data, pos);
        // A missing LF, or one at or beyond MaxHeader, ends the scan. Data beyond MaxHeader means
        // an oversized header, and a closed connection means a cut answer. Otherwise more bytes
        // are awaited.
        if (end < 0 || end >= limits.MaxHeader) {
            if (data.size() > limits.MaxHeader)
                fail("The server's answer header is too long");
            if (closed)
                fail(data.isEmpty() ? QString("The server closed the connection without answering")
                                    : QString("The server's answer ended inside its header"));
            return THttpParse::NeedMore;
        }
        const QByteArray line = lineAt(data, pos, end);
        pos = end + 1;
        // An empty line ends the header only after a first line. An empty first line becomes the
        // status line and is rejected below, so lines is never empty after the loop.
        if (line.isEmpty() && !lines.isEmpty()) {
            headerEnd = pos;
            break;
        }
        lines.append(line);
    }

    const QByteArray& statusLine = lines.first();
    out.StatusLine = statusLine;
    const QList<QByteArray> parts = statusLine.split(' ');
    qint64 status = 0;
    // Example: "HTTP/1.1 200 OK" splits at spaces into "HTTP/1.1", "200" and "OK"; the code must
    // be exactly three decimal digits.
    if (!statusLine.startsWith("HTTP/1.") || parts.size() < 2 || parts[1].size() != 3 || !parseNumber(parts[1], 10, status))
        fail(QString("The server did not answer with HTTP: \"%1\"").arg(printable(statusLine)));
    out.Status = int(status);
    if (status < 200 || status > 299)
        fail(QString("The server answered \"%1\"").arg(printable(statusLine)));

    bool chunked = false;
    qint64 length = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            fail("The server sent a malformed header line");
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "transfer-encoding") {
            chunked = value.toLower().contains("chunked");
        } else if (name == "content-length") {
            qint64 n = 0;
            // Repeated Content-Length lines are accepted only when they agree.
            if (!parseNumber(value, 10, n) || (length >= 0 && n != length))
                fail("The server sent a malformed content length");
            length = n;
        }
    }
    // These statuses carry no body, so the answer is done at the header's end, whatever length was
    // announced.
    if (status == 204 || status == 205)
        return THttpParse::Done;

    // Chunked framing is tried before a content length, so it wins where both are sent.
    if (chunked) {
        const THttpParse state = parseChunked(data, headerEnd, limits, out.Body);
        if (state == THttpParse::NeedMore && closed)
            fail("The connection closed before the whole answer arrived");
        return state;
    }
    if (length >= 0) {
        checkBody(length, limits);
        if (data.size() - headerEnd < length) {
            if (closed)
                fail("The connection closed before the whole answer arrived");
            return THttpParse::NeedMore;
        }
        out.Body = data.mid(headerEnd, length);
        return THttpParse::Done;
    }
    // No length: the body runs to the end of the connection.
    checkBody(data.size() - headerEnd, limits);
    if (!closed)
        return THttpParse::NeedMore;
    out.Body = data.mid(headerEnd);
    return THttpParse::Done;
}

QByteArray THttpClient::Get(const QString& path)
{
    QTcpSocket socket;
    socket.connectToHost(Host, Port);
    if (!socket.waitForConnected(Limits.ConnectMs))
        fail(QString("Could not connect to %1 port %2: %3").arg(Host).arg(Port).arg(socket.errorString()));

    QByteArray hostHeader = Host.toUtf8();
    if (Port != 80)
        hostHeader += ':' + QByteArray::number(Port);
    // Connection: close has the server end the connection after the answer, which is what ends a
    // body sent without a length.
    const QByteArray request = "GET " + path.toUtf8() + " HTTP/1.1\r\nHost: " + hostHeader +
                               "\r\nAccept: text/plain\r\nConnection: close\r\n\r\n";
    socket.write(request);

    // One deadline for the whole answer, so a server that trickles bytes cannot hold us.
    const QDeadlineTimer deadline(Limits.ReadMs);
    QByteArray data;
    THttpResponse response;
    for (;;) {
        if (socket.bytesToWrite() > 0 && !socket.waitForBytesWritten(int(deadline.remainingTime())))
            fail(QString("Could not send the request to %1: %2").arg(Host, socket.errorString()));
        data += socket.readAll();
        // This is closed only once the socket is disconnected and nothing unread is left, so a
        // body that runs to the connection's end is whole.
        const bool closed = socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0;
        if (ParseHttpResponse(data, closed, Limits, response) == THttpParse::Done)
            return response.Body;
        if (deadline.hasExpired())
            fail(QString("%1 did not answer within %2 seconds").arg(Host).arg(Limits.ReadMs / 1000.0));
        // It waits at least 1 ms, so an expired deadline never becomes a wait of 0 or -1. A closed
        // connection is no failure here: the next pass parses with Closed set, and the check above
        // reports an expired deadline.
        if (!socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))) &&
            socket.error() != QAbstractSocket::RemoteHostClosedError && !deadline.hasExpired())
            fail(QString("Reading the answer of %1 failed: %2").arg(Host, socket.errorString()));
    }
}
