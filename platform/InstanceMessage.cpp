/*
 * Turns each message into one text line and back. Start and ComeForward are bare words, and Shown
 * is a tiled-or-fitted prefix followed by the percent-encoded UTF-8 path. Decoding accepts only
 * what encoding could have made, and any other line yields nothing. The reader splits arriving
 * bytes at newlines, keeps an unfinished line in fLine between calls, and decodes each line it
 * completes.
 */
#include "InstanceMessage.h"

namespace {
// Start and ComeForward keep the words earlier versions sent.
constexpr QByteArrayView kStart = "activate";
constexpr QByteArrayView kComeForward = "forward";
constexpr QByteArrayView kShownTiled = "shown 1 ";
// Both prefixes are 8 bytes long, so one slice length serves either one below.
constexpr QByteArrayView kShownFitted = "shown 0 ";

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Exactly what QByteArray::toPercentEncoding makes: unreserved characters and %XX, nothing else
// (its reverse passes a broken sequence through as it stands).
bool isPercentEncoded(QByteArrayView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // A '%' needs two hex digits after it, so "%4" at the end or "%zz" rejects the line.
            if (i + 2 >= text.size())
                return false;
            if (!isHex(text[i + 1]) || !isHex(text[i + 2]))
                return false;
            i += 2;
        } else if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~')) {
            return false;
        }
    }
    return true;
}
} // namespace

QByteArray EncodeInstanceMessage(const TInstanceMessage& message)
{
    switch (message.kind) {
    case TInstanceMessage::Kind::Start:
        return kStart.toByteArray() + '\n';
    case TInstanceMessage::Kind::ComeForward:
        return kComeForward.toByteArray() + '\n';
    case TInstanceMessage::Kind::Shown:
        break;
    }
    // Percent-encoded, so that no byte of a path (a newline among them) can end the line.
    return (message.tiled ? kShownTiled : kShownFitted).toByteArray() + message.path.toUtf8().toPercentEncoding() + '\n';
}

std::optional<TInstanceMessage> DecodeInstanceMessage(QByteArrayView line)
{
    TInstanceMessage message;
    if (line == kStart)
        return message;
    if (line == kComeForward) {
        message.kind = TInstanceMessage::Kind::ComeForward;
        return message;
    }
    if (!line.startsWith(kShownTiled) && !line.startsWith(kShownFitted))
        return std::nullopt;
    const QByteArrayView encoded = line.sliced(kShownTiled.size());
    if (encoded.isEmpty() || !isPercentEncoded(encoded))
        return std::nullopt;
    const QByteArray bytes = QByteArray::fromPercentEncoding(encoded.toByteArray());
    const QString path = QString::fromUtf8(bytes);
    // Decoding bad UTF-8 replaces its bytes, so a round trip that differs reveals it.
    if (path.toUtf8() != bytes || bytes.contains('\0') || !path.startsWith('/'))
        return std::nullopt;
    message.kind = TInstanceMessage::Kind::Shown;
    message.path = path;
    message.tiled = line.startsWith(kShownTiled);
    return message;
}

QList<TInstanceMessage> TInstanceMessageReader::Read(QByteArrayView bytes)
{
    QList<TInstanceMessage> messages;
    while (!bytes.isEmpty()) {
        const qsizetype end = bytes.indexOf('\n');
        const QByteArrayView piece = end < 0 ? bytes : bytes.first(end);
        // The limit is checked before appending, so at most MaxLineBytes are held, and a line of
        // exactly that size is still kept. Once a line is over the limit, the rest up to its
        // newline is thrown away.
        if (!fOverlong && fLine.size() + piece.size() > MaxLineBytes) {
            fOverlong = true;
            fLine.clear();
        }
        if (!fOverlong)
            fLine.append(piece);
        if (end < 0)
            break;
        // Example: "forw" in one call and "ard\n" in the next give nothing and then one
        // ComeForward message.
        if (!fOverlong)
            if (const auto message = DecodeInstanceMessage(fLine))
                messages.append(*message);
        fLine.clear();
        fOverlong = false;
        bytes = bytes.sliced(end + 1);
    }
    return messages;
}
