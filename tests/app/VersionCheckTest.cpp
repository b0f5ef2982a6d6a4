/*
 * Tests the parser for the three-line version file, the line reader under it, and the fetch of the
 * latest version over HTTP. ParseVersionFile reads version, date and number from a byte buffer,
 * skips blank lines, accepts CR, LF or CRLF ends and stops at a NUL. ReadTextLine appends one line
 * to a string and moves a cursor. The LatestVersion fixture points the version server at a
 * scripted local server and restores the saved one afterwards.
 */
#include "app/VersionCheck.h"
#include "platform/HttpClient.h"
#include "support/ScriptedServer.h"
#include <gtest/gtest.h>

struct VersionFileCase {
    const char* name;
    QByteArray body;
    const char* version;
    const char* date;
    int number;
};

class VersionFile : public ::testing::TestWithParam<VersionFileCase> {};

TEST_P(VersionFile, ThreeLinesWithAnyLineEnds)
{
    const VersionFileCase& c = GetParam();
    // The outputs start as "old" and -1 so each case proves that all three are overwritten, even
    // when the result is empty or 0.
    QString version = "old", date = "old";
    int number = -1;
    ParseVersionFile(c.body, version, number, date);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(number, c.number);
}

// The cases show that a missing or empty number line gives 0, a negative number is kept, and a
// fourth line is ignored. With the explicit size 12, the NUL stays in the array and the text ends
// there, so the date is "Ju".
INSTANTIATE_TEST_SUITE_P(
    Table, VersionFile,
    ::testing::Values(VersionFileCase{"CrLfButNotAtTheEnd", "3.1.0\r\nMarch 1\r\n7", "3.1.0", "March 1", 7},
                      VersionFileCase{"OneLineWithoutEnd", "3.1.0", "3.1.0", "", 0},
                      VersionFileCase{"BlankLinesSkipped", "3.1.0\r\n\r\nMarch 1\n\n\n12\r\n", "3.1.0", "March 1", 12},
                      VersionFileCase{"CarriageReturnsOnly", "4.0\rJune 3\r-2\r", "4.0", "June 3", -2},
                      VersionFileCase{"Empty", "", "", "", 0},
                      VersionFileCase{"EmptyNumberLine", "4.0\nJune 3\n", "4.0", "June 3", 0},
                      VersionFileCase{"TextEndsAtNul", QByteArray("4.0\nJu\0ne 3\n9", 12), "4.0", "Ju", 0},
                      VersionFileCase{"FourthLineIgnored", "4.0\nJune 3\n9\nmore", "4.0", "June 3", 9},
                      VersionFileCase{"Utf8", "4.0 \xc3\xa9t\xc3\xa9\n1 ao\xc3\xbbt", "4.0 \u00e9t\u00e9", "1 ao\u00fbt", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VersionFileErrors, ANumberLineThatIsNoNumberRaisesTheConversionError)
{
    QString version, date;
    int number = 0;
    try {
        // A third line that is present but not an integer throws EConvertError, quoting the text.
        ParseVersionFile("3.1.0\nMarch 1\nseven", version, number, date);
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.message(), "'seven' is not a valid integer value");
    }
}

TEST(ReadTextLine, AppendsAndNeverPassesTheEnd)
{
    const QByteArray text = "ab\r\n\r\n";
    const char* cursor = text.constData();
    QString line = "x";
    ReadTextLine(line, cursor);
    EXPECT_EQ(line, "xab");
    // A single call takes "ab" and also consumes the CRLF and the blank CRLF after it, so the
    // cursor ends at the buffer's end; a second call there changes neither line nor cursor.
    EXPECT_EQ(cursor, text.constData() + text.size());
    ReadTextLine(line, cursor);
    EXPECT_EQ(line, "xab");
    EXPECT_EQ(cursor, text.constData() + text.size());
}

class LatestVersion : public ::testing::Test {
protected:
    // Restores the server captured when the fixture was built, so a test's local port does not
    // reach later tests.
    void TearDown() override { SetVersionServer(fSaved); }
    void pointAt(std::uint16_t port) { SetVersionServer({"127.0.0.1", port, 5000}); }
    TVersionServer fSaved = VersionServer();
};

TEST_F(LatestVersion, FetchesTheVersionFileAndDropsTheNumber)
{
    // Content-Length 19 counts "3.1.0\r\nMarch 1\r\n7\r\n" (5+2+7+2+1+2). The number 7 is parsed
    // but not returned.
    testsupport::ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 19\r\n\r\n3.1.0\r\nMarch 1\r\n7\r\n"});
    pointAt(server.port());
    QString version, date;
    GetLatestVersionInfo(version, date);
    EXPECT_EQ(version, "3.1.0");
    EXPECT_EQ(date, "March 1");
    EXPECT_TRUE(server.request().startsWith("GET /quorvantile/version.txt HTTP/1.1\r\n"));
}

TEST_F(LatestVersion, AnEmptyOrFailedAnswerNeverGivesAVersion)
{
    {
        // An empty body throws EQuorvException naming the host. A 500 status throws EHttpError
        // even though its body holds a version.
        testsupport::ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
        pointAt(server.port());
        QString version = "x", date;
        try {
            GetLatestVersionInfo(version, date);
            FAIL() << "no error";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.className(), "EQuorvException");
            EXPECT_EQ(e.message(), "The version file of 127.0.0.1 names no version");
        }
    }
    {
        testsupport::ScriptedServer server({"HTTP/1.1 500 Internal Server Error\r\n\r\n3.1.0\n"});
        pointAt(server.port());
        QString version, date;
        EXPECT_THROW(GetLatestVersionInfo(version, date), EHttpError);
    }
}
