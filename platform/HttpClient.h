#pragma once
// A small blocking HTTP/1.1 GET over a socket, for the version check: time limits on the
// connection and on the answer, anything but a 2xx status is an error, the body is capped.
#include "Exceptions.h"
#include <QByteArray>
#include <QString>
#include <cstdint>

// Network and protocol failures of the client; the message names what failed.
QUORV_DECLARE_EXCEPTION(EHttpError, Exception)

struct THttpLimits {
    int ConnectMs = 10000;        // name lookup and connection
    int ReadMs = 10000;           // the whole answer, from the request on
    qint64 MaxHeader = 16 * 1024;
    qint64 MaxBody = 64 * 1024;
};

// Where a parse of the bytes received so far stands.
enum class THttpParse { NeedMore, Done };

struct THttpResponse {
    int Status = 0;
    QByteArray StatusLine;
    QByteArray Body;
};

// Parses a whole or partial answer. Closed tells that no more bytes will come, so a body
// that runs to the end of the connection is complete. Raises EHttpError for a malformed
// answer, a status other than 2xx (the message holds the status line), a header or body
// beyond the limits, and an answer cut short.
THttpParse ParseHttpResponse(const QByteArray& Data, bool Closed, const THttpLimits& Limits, THttpResponse& Out);

class THttpClient {
public:
    QString Host;
    std::uint16_t Port = 80;
    THttpLimits Limits;

    // GETs Path and returns the body of a 2xx answer; raises EHttpError otherwise.
    QByteArray Get(const QString& Path);
};
