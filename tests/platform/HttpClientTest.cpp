/*
 * Tests the HTTP client against a local scripted server that sends its answer in the listed
 * pieces. The cases cover the request line and Host header, bodies framed by length, by chunks or
 * by the close, and errors for a non-2xx status, silence, hostile answers and a port with no
 * listener. A table then runs ParseHttpResponse alone over whole answers. httpError turns each
 * expected EHttpError into its message text; an empty string means nothing was thrown.
 */
#include "platform/HttpClient.h"
#include "support/ScriptedServer.h"
#include <QElapsedTimer>
#include <QTcpServer>
#include <gtest/gtest.h>

using testsupport::ScriptedServer;

namespace {
QByteArray get(std::uint16_t port, int readMs = 10000, qint64 maxBody = 64 * 1024)
{
    THttpClient client;
    client.Host = "127.0.0.1";
    client.Port = port;
    client.Limits.ReadMs = readMs;
    client.Limits.MaxBody = maxBody;
    return client.Get("/quorvantile/version.txt");
}

// The message of the EHttpError that Fn raises; empty when it raises none.
template <class F>
std::string httpError(F&& fn)
{
    try {
        fn();
    } catch (const EHttpError& e) {
        return e.message().toStdString();
    }
    return {};
}
} // namespace

TEST(HttpClient, SendsOneGetForThePathAndReadsABodyOfAGivenLength)
{
    ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\n3.1.0\r\nMarch 1",
                           "ignored after the length"});
    // Content-Length 12 stops the body at "3.1.0\r\nMarch" (5+2+5 bytes). The rest of that piece
    // and the whole second piece are never part of the result.
    EXPECT_EQ(get(server.port()), QByteArray("3.1.0\r\nMarch"));
    const QByteArray request = server.request();
    EXPECT_TRUE(request.startsWith("GET /quorvantile/version.txt HTTP/1.1\r\n")) << request.constData();
    EXPECT_TRUE(request.contains("\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n"));
}

TEST(HttpClient, ChunkedBodyArrivingInPiecesIsJoined)
{
    // The first chunk has size 6 with an extension that is skipped, and its data is "3.1.0\n". The
    // second has size 8, "March 1\n", and its closing CRLF is split across pieces. The zero chunk
    // then ends the body.
    ScriptedServer server({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6;name=x\r\n3.1.0\n",
                           "\r\n8\r\nMarch 1\n\r", "\n0\r\n\r\n"});
    EXPECT_EQ(get(server.port()), QByteArray("3.1.0\nMarch 1\n"));
}

TEST(HttpClient, BodyWithoutALengthRunsToTheClose)
{
    // HTTP/1.0 with no length: the body is everything until the server closes, joined across the
    // pieces.
    ScriptedServer server({"HTTP/1.0 200 OK\r\n\r\n", "3.2", ".0\n"});
    EXPECT_EQ(get(server.port()), QByteArray("3.2.0\n"));
}

TEST(HttpClient, AStatusOtherThan2xxNamesTheStatusLine)
{
    ScriptedServer server({"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"});
    // The 404 body is not read into the message; only the status line is quoted.
    EXPECT_EQ(httpError([&] { get(server.port()); }), "The server answered \"HTTP/1.1 404 Not Found\"");
}

TEST(HttpClient, ASilentServerRunsIntoTheTimeLimit)
{
    // An empty script means the server sends nothing. At 300 ms the message shows 0.3 seconds, and
    // the elapsed check shows the client really waited about that long.
    ScriptedServer server({}, false);
    QElapsedTimer t;
    t.start();
    const std::string message = httpError([&] { get(server.port(), 300); });
    EXPECT_EQ(message, "127.0.0.1 did not answer within 0.3 seconds");
    EXPECT_GE(t.elapsed(), 290);
}

TEST(HttpClient, AServerThatSendsPartOfTheHeaderAndFallsSilentRunsIntoTheTimeLimit)
{
    // A header cut off mid-line is still no answer, so it ends in the same time-limit message.
    ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Le"}, false);
    EXPECT_EQ(httpError([&] { get(server.port(), 300); }), "127.0.0.1 did not answer within 0.3 seconds");
}

TEST(HttpClient, HostileAnswersFailWithTheirReason)
{
    struct Case {
        QByteArray answer;
        const char* message;
    };
    // With a 64-byte cap: a length of 100 fails from the header alone, and 65 bytes with no length
    // fail as they arrive. Chunk size 0x41 = 65 fails before its data, and a chunked body closed
    // without its zero chunk is incomplete.
    const Case cases[] = {
        {"", "The server closed the connection without answering"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort", "The connection closed before the whole answer arrived"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "The server's answer is longer than 64 bytes"},
        {"HTTP/1.1 200 OK\r\n\r\n" + QByteArray(65, 'x'), "The server's answer is longer than 64 bytes"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n41\r\n", "The server's answer is longer than 64 bytes"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
         "The connection closed before the whole answer arrived"},
        {"SSH-2.0-OpenSSH\r\n\r\n", "The server did not answer with HTTP: \"SSH-2.0-OpenSSH\""},
    };
    for (const Case& c : cases) {
        ScriptedServer server({c.answer});
        // A fresh server per case, so each answer is read from a new connection.
        EXPECT_EQ(httpError([&] { get(server.port(), 10000, 64); }), c.message) << c.answer.constData();
    }
}

TEST(HttpClient, NoServerListeningFailsToConnect)
{
    std::uint16_t port;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        // The port was just handed out by the system and is freed again when the probe goes out of
        // scope.
        port = probe.serverPort();
    }
    const std::string message = httpError([&] { get(port); });
    // rfind(..., 0) == 0 means the message starts with this text; anything after the port may
    // vary.
    EXPECT_EQ(message.rfind("Could not connect to 127.0.0.1 port " + std::to_string(port), 0), 0u) << message;
}

// The parser alone, over whole answers (the connection closed after them).
struct ParseCase {
    const char* name;
    QByteArray data;
    const char* body;  // expected body, or nullptr when an error is expected
    const char* error; // expected message
};

class HttpParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(HttpParse, WholeAnswers)
{
    const ParseCase& c = GetParam();
    THttpLimits limits;
    limits.MaxBody = 1000;
    // MaxHeader 200 is well below the 300-byte header line in HeaderTooLong.
    limits.MaxHeader = 200;
    THttpResponse out;
    if (c.body) {
        // true marks the data as the whole stream with the connection closed, so a complete answer
        // must reach Done.
        ASSERT_EQ(ParseHttpResponse(c.data, true, limits, out), THttpParse::Done);
        EXPECT_EQ(out.Body, QByteArray(c.body));
    } else {
        // A case expecting an error also fails if the parser returns any state instead of
        // throwing, since httpError then gives an empty string.
        EXPECT_EQ(httpError([&] { ParseHttpResponse(c.data, true, limits, out); }), c.error);
    }
}

// Bare line feeds are accepted, and header names and the chunked value match in any case. The
// status must be three digits, 3xx is an error, and control bytes in the quoted status line become
// '?'. The ChunkWithoutLineEnd data has "XY" where the CRLF after "ab" belongs.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpParse,
    ::testing::Values(
        ParseCase{"LineFeedsOnly", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", "abc", nullptr},
        ParseCase{"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", "", nullptr},
        ParseCase{"ChunkedWithTrailer", "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n2\r\nab\r\n0\r\nX: y\r\n\r\n", "ab", nullptr},
        ParseCase{"HeaderTooLong", "HTTP/1.1 200 OK\r\nX: " + QByteArray(300, 'a') + "\r\n\r\n", nullptr,
                  "The server's answer header is too long"},
        ParseCase{"StatusNotANumber", "HTTP/1.1 2x0 OK\r\n\r\n", nullptr, "The server did not answer with HTTP: \"HTTP/1.1 2x0 OK\""},
        ParseCase{"StatusTooLong", "HTTP/1.1 2000 OK\r\n\r\n", nullptr, "The server did not answer with HTTP: \"HTTP/1.1 2000 OK\""},
        ParseCase{"Redirect", "HTTP/1.1 301 Moved Permanently\r\nLocation: x\r\n\r\n", nullptr,
                  "The server answered \"HTTP/1.1 301 Moved Permanently\""},
        ParseCase{"ControlCharactersInStatusLine", QByteArray("HTTP/1.1 500 \x1b[2J\x07", 18) + "\r\n\r\n", nullptr,
                  "The server answered \"HTTP/1.1 500 ?[2J?\""},
        ParseCase{"NegativeLength", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", nullptr, "The server sent a malformed content length"},
        ParseCase{"TwoLengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", nullptr,
                  "The server sent a malformed content length"},
        ParseCase{"HugeLength", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", nullptr,
                  "The server sent a malformed content length"},
        ParseCase{"HeaderWithoutColon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", nullptr, "The server sent a malformed header line"},
        ParseCase{"ChunkSizeNotHex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", nullptr,
                  "The server sent a malformed chunk size"},
        ParseCase{"ChunkSizeHuge", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffffffffffff\r\n", nullptr,
                  "The server sent a malformed chunk size"},
        ParseCase{"ChunkWithoutLineEnd", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabXY0\r\n\r\n", nullptr,
                  "The server sent a malformed chunk"}),
    [](const auto& info) { return std::string(info.param.name); });
