/*
 * Fetches the version file over HTTP from a server setting held in one function-local static, and
 * splits its body into version, release date and number lines. GetLatestVersionInfo calls
 * DownloadVersionFile, which uses the setting's port and time limit for both connecting and
 * reading, then passes the body to ParseVersionFile. ParseVersionFile calls ReadTextLine once for
 * each line.
 */
#include "VersionCheck.h"
#include "vocabulary/SharedConstants.h"
#include "platform/Exceptions.h"
#include "platform/HttpClient.h"

namespace {
TVersionServer& server()
{
    // The static is made on first use, so a SetVersionServer call before any fetch changes the
    // server for every later fetch.
    static TVersionServer s{"www.quorvantile.org", 80, 10000};
    return s;
}
} // namespace

const TVersionServer& VersionServer()
{
    return server();
}

void SetVersionServer(const TVersionServer& value)
{
    server() = value;
}

void ReadTextLine(QString& Line, const char*& Cursor)
{
    const char* start = Cursor;
    while (*Cursor != '\0' && *Cursor != '\n' && *Cursor != '\r')
        ++Cursor;
    Line += QString::fromUtf8(start, Cursor - start);
    // Skipping every CR and LF means CRLF pairs and blank lines never produce an empty next line:
    // "a\r\n\r\nb" gives Version "a" and ReleaseDate "b".
    while (*Cursor == '\n' || *Cursor == '\r')
        ++Cursor;
}

void ParseVersionFile(const QByteArray& Body, QString& Version, int& Number, QString& ReleaseDate)
{
    Version.clear();
    ReleaseDate.clear();
    Number = 0;
    if (Body.isEmpty())
        return;
    const char* cursor = Body.constData(); // QByteArray keeps a NUL after its data
    QString third;
    ReadTextLine(Version, cursor);
    ReadTextLine(ReleaseDate, cursor);
    ReadTextLine(third, cursor);
    if (!third.isEmpty())
        Number = StrToInt(third);
}

void DownloadVersionFile(const QString& Host, const QString& Path, QString& Version, int& Number, QString& ReleaseDate)
{
    THttpClient client;
    client.Host = Host;
    client.Port = VersionServer().Port;
    client.Limits.ConnectMs = VersionServer().TimeLimitMs;
    client.Limits.ReadMs = VersionServer().TimeLimitMs;
    ParseVersionFile(client.Get(Path), Version, Number, ReleaseDate);
}

void GetLatestVersionInfo(QString& Version, QString& ReleaseDate)
{
    int number = 0;
    DownloadVersionFile(VersionServer().Host, VersionFilePath, Version, number, ReleaseDate);
    // An empty answer must never read as a new version.
    if (Version.trimmed().isEmpty())
        throw EQuorvException(Format("The version file of %s names no version", qUtf8Printable(VersionServer().Host)));
}
