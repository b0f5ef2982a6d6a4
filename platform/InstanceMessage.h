#pragma once
// What a later start tells the running instance over its socket, one line a message, and the
// reading of those lines in the pieces they arrive in.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

struct TInstanceMessage {
    enum class Kind { Start, ComeForward, Shown };
    Kind kind = Kind::Start;
    // Shown: the picture a "-file" run made the wallpaper (an absolute path) and whether it
    // tiled it.
    QString path;
    bool tiled = false;
    bool operator==(const TInstanceMessage&) const = default;
};

// The line of Message, with its newline.
QByteArray EncodeInstanceMessage(const TInstanceMessage& message);
// One line without its newline; nothing for a line that is no message: an unknown word, a
// damaged encoding, a path that is not absolute or not UTF-8, or holds a NUL.
std::optional<TInstanceMessage> DecodeInstanceMessage(QByteArrayView line);

// One connection's reader. A line longer than MaxLineBytes is dropped whole, without holding
// more than that much of it.
class TInstanceMessageReader {
public:
    static constexpr qsizetype MaxLineBytes = 16 * 1024;
    // The messages that the lines completed by Bytes hold.
    QList<TInstanceMessage> Read(QByteArrayView bytes);

private:
    QByteArray fLine;
    bool fOverlong = false;
};
