// The version server's answer: the HTTP response as it arrives, then the version file in it.
#include "FuzzSupport.h"
#include "app/VersionCheck.h"
#include "platform/HttpClient.h"
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    THttpLimits limits;
    THttpResponse response;
    try {
        // Half the answer first, as a slow server sends it, then all of it on a closed connection.
        ParseHttpResponse(bytes.left(bytes.size() / 2), false, limits, response);
        response = THttpResponse();
        if (ParseHttpResponse(bytes, true, limits, response) == THttpParse::Done) {
            QString version, date;
            int number = 0;
            ParseVersionFile(response.Body, version, number, date);
        }
    } catch (const std::exception&) {
    }
    QString version, date;
    int number = 0;
    try {
        ParseVersionFile(bytes, version, number, date);
    } catch (const std::exception&) {
    }
    return 0;
}
