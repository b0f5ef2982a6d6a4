#include "StoreScreen.h"
#include <QByteArrayView>
#include <QList>
#include <QStringDecoder>

// Each step below does what Qt 6's INI reader does with the same bytes (checked against
// QSettings itself by tests/platform/StoreScreenTest.cpp): a value that this reading misses
// would reach the decoder, and a value it mistakes would be changed.
namespace {

enum : unsigned char { Space = 1, Special = 2 };

unsigned char traits(char c)
{
    switch (c) {
    case '\t':
    case ' ':
        return Space;
    case '\n':
    case '\r':
        return Space | Special;
    case '"':
    case ';':
    case '=':
    case '\\':
        return Special;
    default:
        return 0;
    }
}

// One logical line: a newline inside quotes or after "\" continues it, ";" ends it.
bool readLine(QByteArrayView data, qsizetype& dataPos, qsizetype& lineStart, qsizetype& lineLen, qsizetype& equalsPos)
{
    const qsizetype dataLen = data.size();
    bool inQuotes = false;
    equalsPos = -1;
    lineStart = dataPos;
    while (lineStart < dataLen && (traits(data[lineStart]) & Space))
        ++lineStart;
    qsizetype i = lineStart;
    while (i < dataLen) {
        char ch = data[i];
        while (!(traits(ch) & Special)) {
            if (++i == dataLen)
                goto done;
            ch = data[i];
        }
        ++i;
        if (ch == '=') {
            if (!inQuotes && equalsPos == -1)
                equalsPos = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        } else if (ch == '\\') {
            if (i < dataLen) {
                const char c = data[i++];
                if (i < dataLen) {
                    const char c2 = data[i];
                    if ((c == '\n' && c2 == '\r') || (c == '\r' && c2 == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            if (i == lineStart + 1) {
                while (i < dataLen && (ch = data[i]) != '\n' && ch != '\r')
                    ++i;
                while (i < dataLen && (traits(data[i]) & Space))
                    ++i;
                lineStart = i;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        }
    }
done:
    dataPos = i;
    lineLen = i - lineStart;
    return lineLen > 0;
}

// Key and section names: "%XX" and "%UXXXX" are characters, "\" is "/".
QString unescapeKey(QByteArrayView key)
{
    const QString decoded = QString::fromUtf8(key);
    QString out;
    for (qsizetype i = 0; i < decoded.size();) {
        const QChar ch = decoded[i];
        if (ch == '\\') {
            out += '/';
            ++i;
            continue;
        }
        if (ch != '%' || i == decoded.size() - 1) {
            out += ch;
            ++i;
            continue;
        }
        qsizetype first = i + 1;
        qsizetype digits = 2;
        if (decoded[first] == 'U') {
            ++first;
            digits = 4;
        }
        bool ok = false;
        const ushort code = first + digits > decoded.size() ? 0 : QStringView(decoded).sliced(first, digits).toUShort(&ok, 16);
        if (!ok) {
            out += '%';
            ++i;
            continue;
        }
        out += QChar(code);
        i = first + digits;
    }
    return out;
}

// One text of a value (the whole value, or one element of a list) and where in the file the
// byte or escape sits that gave it a leading "@".
struct TElement {
    QString text;
    qsizetype origin = -1;
    bool escaped = false;
};

void chopTrailingBlanks(QString& s, qsizetype limit)
{
    qsizetype n = s.size() - 1;
    while (n >= limit && (s[n] == ' ' || s[n] == '\t'))
        s.truncate(n--);
}

// A hexadecimal (Shift 4) or octal (Shift 3) digit's value, or -1.
int digitValue(char c, int shift)
{
    if (c >= '0' && c <= (shift == 3 ? '7' : '9'))
        return c - '0';
    if (shift == 4 && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (shift == 4 && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The texts of the value Str, which begins at Base in the file.
QList<TElement> unescapeValue(QByteArrayView str, qsizetype base)
{
    static const char codes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
                                    {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    QList<TElement> list;
    TElement cur;
    bool inQuoted = false;
    bool curQuoted = false;
    char16_t escapeVal = 0;
    int shift = 4;
    qsizetype escapeStart = 0;
    qsizetype chopLimit = 0;
    qsizetype i = 0;
    char ch = 0;
    const qsizetype n = str.size();
    QStringDecoder utf8(QStringDecoder::Utf8);
    auto add = [&](const QString& s, qsizetype origin, bool escaped) {
        if (cur.text.isEmpty() && s.startsWith('@')) {
            cur.origin = base + origin;
            cur.escaped = escaped;
        }
        cur.text += s;
    };

skipSpaces:
    while (i < n && (str[i] == ' ' || str[i] == '\t'))
        ++i;
normal:
    chopLimit = cur.text.size();
    while (i < n) {
        switch (str[i]) {
        case '\\':
            escapeStart = i++;
            if (i >= n)
                goto end;
            ch = str[i++];
            for (const auto& code : codes) {
                if (ch == code[0]) {
                    add(QString(QLatin1Char(code[1])), escapeStart, true);
                    goto normal;
                }
            }
            if (ch == 'x') {
                escapeVal = 0;
                if (i >= n)
                    goto end;
                ch = str[i];
                shift = 4;
                if (digitValue(ch, shift) >= 0)
                    goto digits;
            } else if (ch >= '0' && ch <= '7') {
                escapeVal = char16_t(ch - '0');
                shift = 3;
                goto digits;
            } else if (ch == '\n' || ch == '\r') {
                if (i < n) {
                    const char ch2 = str[i];
                    if ((ch2 == '\n' || ch2 == '\r') && ch2 != ch)
                        ++i;
                }
            }
            chopLimit = cur.text.size();
            break;
        case '"':
            ++i;
            curQuoted = true;
            inQuoted = !inQuoted;
            if (!inQuoted)
                goto skipSpaces;
            break;
        case ',':
            if (!inQuoted) {
                if (!curQuoted)
                    chopTrailingBlanks(cur.text, chopLimit);
                list.append(cur);
                cur = TElement();
                curQuoted = false;
                ++i;
                goto skipSpaces;
            }
            [[fallthrough]];
        default: {
            qsizetype j = i + 1;
            while (j < n && str[j] != '\\' && str[j] != '"' && str[j] != ',')
                ++j;
            const QByteArrayView chunk = str.sliced(i, j - i);
            add(utf8(chunk), i + chunk.indexOf('@'), false);
            i = j;
        }
        }
    }
    if (!curQuoted)
        chopTrailingBlanks(cur.text, chopLimit);
    goto end;

digits: // of "\x..." (Shift 4) or "\0..." (Shift 3), as many as follow
    if (i >= n) {
        add(QString(QChar(escapeVal)), escapeStart, true);
        goto end;
    }
    if (const int d = digitValue(str[i], shift); d >= 0) {
        escapeVal = char16_t((escapeVal << shift) + d);
        ++i;
        goto digits;
    }
    add(QString(QChar(escapeVal)), escapeStart, true);
    goto normal;

end:
    list.append(cur);
    return list;
}

// The forms Qt decodes with QDataStream; any other "@Name(...)" is read as plain text or
// parsed without allocation (rectangles, sizes, points, byte arrays).
bool decodedAsData(const QString& s)
{
    return (s.startsWith(QLatin1String("@Variant(")) || s.startsWith(QLatin1String("@DateTime("))) && s.endsWith(')');
}

// As Qt lists it, without tidying the separators (a line may name no key at all).
QString joinKey(const QString& section, const QString& key)
{
    return section.isEmpty() ? key : section + '/' + key;
}

} // namespace

TStoreScreen ScreenStoreText(const QByteArray& text)
{
    TStoreScreen out;
    QByteArrayView data(text);
    qsizetype skipped = 0;
    if (data.startsWith("\xef\xbb\xbf")) {
        skipped = 3;
        data = data.sliced(3);
    }
    struct TInsert {
        qsizetype at;
        bool escaped;
    };
    QList<TInsert> inserts;
    QString section;
    qsizetype pos = 0;
    qsizetype lineStart = 0;
    qsizetype lineLen = 0;
    qsizetype equalsPos = -1;
    while (readLine(data, pos, lineStart, lineLen, equalsPos)) {
        const QByteArrayView line = data.sliced(lineStart, lineLen);
        if (line[0] == '[') {
            const qsizetype close = line.indexOf(']');
            const QByteArrayView name = (close == -1 ? line.sliced(1) : line.sliced(1, close - 1)).trimmed();
            if (name.compare("general", Qt::CaseInsensitive) == 0)
                section.clear();
            else if (name.compare("%general", Qt::CaseInsensitive) == 0)
                section = QString::fromLatin1(name.sliced(1));
            else
                section = unescapeKey(name);
            continue;
        }
        if (equalsPos == -1)
            continue;
        const qsizetype valueStart = equalsPos + 1;
        bool found = false;
        for (const TElement& e : unescapeValue(data.sliced(valueStart, lineStart + lineLen - valueStart), valueStart)) {
            if (decodedAsData(e.text)) {
                inserts.append({e.origin + skipped, e.escaped});
                found = true;
            }
        }
        if (found)
            out.keys << joinKey(section, unescapeKey(data.sliced(lineStart, equalsPos - lineStart).trimmed()));
    }
    if (inserts.isEmpty()) {
        out.text = text;
        return out;
    }
    // A raw "@" before a raw one; before an escape, an escape too, so that bytes the UTF-8
    // decoder still holds cannot change what comes out.
    qsizetype from = 0;
    for (const TInsert& at : inserts) {
        out.text += QByteArrayView(text).sliced(from, at.at - from);
        out.text += at.escaped ? QByteArrayView("\\x40") : QByteArrayView("@");
        from = at.at;
    }
    out.text += QByteArrayView(text).sliced(from);
    return out;
}
