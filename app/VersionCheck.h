#pragma once
// The version check: the maker's small text file naming the newest version, fetched over HTTP.
#include <QByteArray>
#include <QString>
#include <cstdint>

// Where the version file is served. The program's own server unless a test points it elsewhere.
struct TVersionServer {
    QString Host;
    std::uint16_t Port = 80;
    int TimeLimitMs = 10000;
};
const TVersionServer& VersionServer();
void SetVersionServer(const TVersionServer& server);

inline constexpr const char* VersionFilePath = "/quorvantile/version.txt";

// The newest version and its release date from the maker's server. Network and HTTP
// errors raise EHttpError, a bad number line EConvertError, a file without a version EQuorvException.
void GetLatestVersionInfo(QString& Version, QString& ReleaseDate);
void DownloadVersionFile(const QString& Host, const QString& Path, QString& Version, int& Number, QString& ReleaseDate);

// Reads the three lines of a version file: version, release date and a decimal number
// (empty gives 0). The text ends at its first NUL.
void ParseVersionFile(const QByteArray& Body, QString& Version, int& Number, QString& ReleaseDate);

// Appends the characters up to the next CR, LF or NUL to Line and moves Cursor past every
// CR and LF that follow; it never passes the terminating NUL.
void ReadTextLine(QString& Line, const char*& Cursor);
