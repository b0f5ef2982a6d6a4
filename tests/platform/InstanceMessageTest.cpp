// The instance socket's lines: every path a "-file" run sends arrives as sent, in any pieces, and
// a line that is no message is dropped without taking the next one with it.
#include "platform/InstanceMessage.h"
#include <gtest/gtest.h>
#include <algorithm>

namespace {
using Kind = TInstanceMessage::Kind;

TInstanceMessage shown(const QString& path, bool tiled)
{
    return {Kind::Shown, path, tiled};
}
} // namespace

TEST(InstanceMessage, EveryPathArrivesAsSentInAnyPieces)
{
    const QList<TInstanceMessage> sent{
        {Kind::ComeForward, {}, false},
        shown("/home/ann/Pictures/lake.jpg", false),
        shown(QString::fromUtf8("/home/ann/Bilder/Gr\xc3\xbcn und \"blau\"\n2 %41 'x'.bmp"), true),
        shown(QString::fromUtf8("/tmp/\xe6\x97\xa5\xe6\x9c\xac/\xf0\x9f\x98\x80.gif"), false),
        {Kind::Start, {}, false},
    };
    QByteArray bytes;
    for (const TInstanceMessage& m : sent)
        bytes += EncodeInstanceMessage(m);
    // Exactly one '\n' per message, although one path contains a newline, so the encoding must
    // escape it.
    EXPECT_EQ(bytes.count('\n'), sent.size());
    // Pieces of 1 byte, 3 bytes and the whole stream: the reader must keep a partial line between
    // Read calls.
    for (const qsizetype step : {qsizetype(1), qsizetype(3), bytes.size()}) {
        TInstanceMessageReader reader;
        QList<TInstanceMessage> got;
        for (qsizetype i = 0; i < bytes.size(); i += step)
            got += reader.Read(QByteArrayView(bytes).sliced(i, std::min(step, bytes.size() - i)));
        EXPECT_EQ(got, sent) << "pieces of " << step;
    }
}

TEST(InstanceMessage, ALineThatIsNoMessageIsDroppedAlone)
{
    struct Case {
        const char* why;
        QByteArray line;
    };
    const Case cases[] = {
        {"an unknown word", "open %2Ftmp%2Fa.jpg"},
        {"a relative path", "shown 0 a.jpg"},
        {"no path", "shown 0 "},
        {"a placement other than 0 or 1", "shown 2 %2Fa.jpg"},
        {"a byte left unencoded", "shown 0 %2Fa b.jpg"},
        {"a cut escape", "shown 0 %2Fa%2"},
        {"an escape that is no hex", "shown 0 %2Fa%zz"},
        {"no UTF-8", "shown 0 %2F%FF%FE"},
        {"a NUL", "shown 0 %2Fa%00b"},
        {"a carriage return", "forward\r"},
        {"longer than a line may be", "shown 0 %2F" + QByteArray(TInstanceMessageReader::MaxLineBytes, 'a')},
    };
    for (const Case& c : cases) {
        TInstanceMessageReader reader;
        // Each bad line is followed by a valid "forward" line, which must still arrive alone as
        // ComeForward. This shows the reader moves past the dropped line and stays in step.
        const QList<TInstanceMessage> got = reader.Read(c.line + "\nforward\n");
        ASSERT_EQ(got.size(), 1) << c.why;
        EXPECT_EQ(got[0].kind, Kind::ComeForward) << c.why;
    }
}
