/*
 * Reads GLib key files into an index of lines and adds lines to them while keeping the rest of the
 * text byte for byte. Parse splits the text into lines, each with where it starts, where its
 * content ends and where the next line begins, plus its group and, for a key, the span of its
 * value. Parsing stops at the first line it refuses, with ok false and the reason. Effective and
 * EffectiveList read the last line of a key in a group. WithLines inserts lines into a group using
 * those offsets and the file's own line end.
 */
#include "KeyFile.h"
#include <cstdint>
#include <cstring>

namespace keyfile {
namespace {
// GLib's blanks: space, tab, line feed, form feed and carriage return, but not vertical tab.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool isControl(unsigned char c)
{
    // Only ASCII controls and DEL count, so bytes from 0x80 up pass and group names beyond ASCII
    // are allowed.
    return c < 0x20 || c == 0x7f;
}

bool validGroupName(const std::string& name)
{
    if (name.empty())
        return false;
    for (unsigned char c : name)
        if (c == '[' || c == ']' || isControl(c))
            return false;
    return true;
}

bool localeChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '@';
}

// "name" or "name[locale]"; a blank may stand inside the name but not at its end. Letters
// beyond ASCII in a locale are refused although GLib may take them: refusing only means the
// extension reports the file instead of changing it.
bool validKey(const std::string& key)
{
    // The name runs to the first bracket: "Name[de]" stops at 4, and "de" is then checked as its
    // locale. A "]" before any "[" refuses the key.
    std::size_t i = 0;
    while (i < key.size() && key[i] != '[' && key[i] != ']')
        ++i;
    if (i == 0 || key[0] == ' ' || key[i - 1] == ' ')
        return false;
    if (i == key.size())
        return true;
    if (key[i] == ']')
        return false;
    ++i;
    while (i < key.size() && localeChar(key[i]))
        ++i;
    // The closing bracket must be the last character, so "Name[de]x" and "Name[de" both fail.
    return i + 1 == key.size() && key[i] == ']';
}

bool validUtf8(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n;
        std::uint32_t cp;
        // The lead byte gives the number of continuation bytes (n) and its payload bits: 0xC3
        // starts a two-byte sequence with cp = 3.
        if ((c & 0xe0) == 0xc0) {
            n = 1;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            n = 2;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte, at i + n, must lie inside the string, so a sequence cut off
        // by the end fails.
        if (i + n >= s.size())
            return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        // Overlong forms, values past U+10FFFF and surrogates fail: C0 80 decodes to 0, which is
        // below the 0x80 that a two-byte form needs.
        if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += n + 1;
    }
    return true;
}

std::string numbered(std::size_t line, const char* what)
{
    return "line " + std::to_string(line) + " " + what;
}
} // namespace

File Parse(const std::string& text)
{
    File f;
    // The File keeps its own copy of the text, because every offset in its lines points into it.
    f.text = text;
    f.ok = true;
    std::string group;
    std::size_t start = 0;
    while (start < text.size()) {
        Line l;
        l.start = start;
        std::size_t nl = text.find('\n', start);
        const bool ended = nl != std::string::npos;
        if (!ended)
            nl = text.size();
        // Next lies past the newline, or at the text's end for an unended last line, so next ==
        // end marks that line.
        l.next = ended ? nl + 1 : nl;
        // Nothing could be added after such a line without turning its carriage return into
        // part of a line end; GLib reads it, but the extension leaves the file alone.
        if (!ended && nl > start && text[nl - 1] == '\r') {
            f.ok = false;
            f.error = numbered(f.lines.size() + 1, "ends the file with a lone carriage return");
            return f;
        }
        l.end = nl;
        // A CR before the LF belongs to the line end: in "a=b\r\n" the line ends after b, and next
        // lies two bytes further on.
        if (ended && l.end > start && text[l.end - 1] == '\r')
            --l.end;
        start = l.next;
        // GLib reads each line as a C string: whatever follows a NUL is not seen.
        std::size_t stop = text.find('\0', l.start);
        if (stop == std::string::npos || stop > l.end)
            stop = l.end;
        std::size_t p = l.start;
        while (p < stop && isBlank(text[p]))
            ++p;
        const std::size_t number = f.lines.size() + 1;
        // Blank lines and comments keep the group they follow, so an insertion can tell which
        // group they lie in.
        if (p == stop || text[p] == '#') {
            l.group = group;
            f.lines.push_back(l);
            continue;
        }
        // A bracket line is a group only when nothing but spaces and tabs follows its "]";
        // "[a]b=c" is instead tried as a key and refused.
        if (text[p] == '[') {
            const std::size_t close = text.find(']', p + 1);
            if (close != std::string::npos && close < stop) {
                std::size_t after = close + 1;
                while (after < stop && (text[after] == ' ' || text[after] == '\t'))
                    ++after;
                if (after == stop) {
                    const std::string name = text.substr(p + 1, close - p - 1);
                    if (!validGroupName(name)) {
                        f.ok = false;
                        f.error = numbered(number, "names a group that is not valid");
                        return f;
                    }
                    group = name;
                    l.kind = Kind::Group;
                    l.group = name;
                    f.lines.push_back(l);
                    continue;
                }
            }
        }
        // The first '=' divides key from value, so a value may hold more '=' signs.
        const std::size_t eq = text.find('=', p);
        if (eq == std::string::npos || eq >= stop) {
            f.ok = false;
            f.error = numbered(number, "is neither a group, a key nor a comment");
            return f;
        }
        std::size_t keyEnd = eq;
        // Blanks before '=' are not part of the key: "Name  =x" gives "Name".
        while (keyEnd > p && isBlank(text[keyEnd - 1]))
            --keyEnd;
        const std::string key = text.substr(p, keyEnd - p);
        if (!validKey(key)) {
            f.ok = false;
            f.error = numbered(number, "has a key that is not valid");
            return f;
        }
        if (group.empty()) {
            f.ok = false;
            f.error = numbered(number, "has a key before any group");
            return f;
        }
        std::size_t value = eq + 1;
        // Blanks after '=' are skipped, but blanks at the value's end stay, up to the line end or
        // a NUL.
        while (value < stop && isBlank(text[value]))
            ++value;
        l.kind = Kind::Key;
        l.group = group;
        l.key = key;
        l.value = value;
        l.valueEnd = stop;
        f.lines.push_back(l);
    }
    return f;
}

bool ParseForChange(const std::string& text, File& f, std::string& error)
{
    f = Parse(text);
    if (!f.ok)
        error = "the desktop cannot read it: " + f.error;
    return f.ok;
}

bool ListOf(const std::string& value, std::vector<std::string>& items)
{
    items.clear();
    if (!validUtf8(value))
        return false;
    std::string item;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // An unescaped ';' ends an item: "a;;b" gives "a", an empty item and "b". A last item
        // needs no ';', but no empty item follows a final one, so "a;b" and "a;b;" give the same
        // list.
        if (c == ';') {
            items.push_back(item);
            item.clear();
            continue;
        }
        if (c != '\\') {
            item += c;
            continue;
        }
        // A backslash at the end of the value, or before any other character, refuses the whole
        // list.
        if (++i == value.size())
            return false;
        switch (value[i]) {
        case 's': item += ' '; break;
        case 't': item += '\t'; break;
        case 'n': item += '\n'; break;
        case 'r': item += '\r'; break;
        case '\\': item += '\\'; break;
        case ';': item += ';'; break;
        default: return false;
        }
    }
    if (!item.empty())
        items.push_back(item);
    return true;
}

std::string ValueOf(const File& f, const Line& l)
{
    return f.text.substr(l.value, l.valueEnd - l.value);
}

int Effective(const File& f, const std::string& group, const std::string& key)
{
    if (!f.ok)
        return -1;
    // The search starts from the end, so where a key repeats in its group, the last line is the
    // one taken.
    for (std::size_t i = f.lines.size(); i-- > 0;) {
        const Line& l = f.lines[i];
        if (l.kind == Kind::Key && l.group == group && l.key == key)
            return int(i);
    }
    return -1;
}

std::vector<std::string> EffectiveList(const File& f, const std::string& group, const std::string& key)
{
    std::vector<std::string> items;
    const int i = Effective(f, group, key);
    // A value that is not a valid list gives no items, the same as an absent key.
    if (i < 0 || !ListOf(ValueOf(f, f.lines[std::size_t(i)]), items))
        items.clear();
    return items;
}

std::string LineEnd(const File& f)
{
    // The first line that has an end sets the style: two bytes between end and next mean CRLF. A
    // text with no ended line gets LF.
    for (const Line& l : f.lines)
        if (l.next > l.end)
            return l.next - l.end == 2 ? "\r\n" : "\n";
    return "\n";
}

std::string WithoutAddedEnd(const File& original, std::size_t removedLast, std::string text)
{
    // Only where the removed line was the text's unended last line: the line before it keeps a
    // line end that now finishes the text, and one LF or CRLF is taken off so the text stays
    // unended.
    if (original.lines.empty() || removedLast != original.lines.size() - 1 ||
        original.lines.back().next != original.lines.back().end)
        return text;
    for (const char* end : {"\r\n", "\n"}) {
        const std::size_t n = std::strlen(end);
        if (text.size() >= n && text.compare(text.size() - n, n, end) == 0)
            return text.substr(0, text.size() - n);
    }
    return text;
}

std::string WithLines(const File& f, const std::string& group, const std::vector<std::string>& lines)
{
    // Where the group's header appears more than once, the last one is used.
    int header = -1;
    for (std::size_t i = 0; i < f.lines.size(); ++i)
        if (f.lines[i].kind == Kind::Group && f.lines[i].group == group)
            header = int(i);
    std::string text = f.text;
    // A missing group is added at the end, after an unended last line is finished: "[A]\nx=1" with
    // group B and line "y=2" gives "[A]\nx=1\n[B]\ny=2\n".
    if (header < 0) {
        const std::string end = LineEnd(f);
        if (!text.empty() && text.back() != '\n')
            text += end;
        text += "[" + group + "]" + end;
        for (const std::string& l : lines)
            text += l + end;
        return text;
    }
    // After the group's last key, so that comments and blank lines before the next group stay
    // there; before it where it is the text's unended last line, which then stays unended.
    std::size_t after = std::size_t(header);
    for (std::size_t i = after + 1; i < f.lines.size() && f.lines[i].kind != Kind::Group; ++i)
        if (f.lines[i].kind == Kind::Key)
            after = i;
    const Line& last = f.lines[after];
    const bool unended = last.next == last.end;
    // The new lines copy that line's own end, so a group written with CRLF gets CRLF lines.
    const std::string end = unended ? LineEnd(f) : text.substr(last.end, last.next - last.end);
    std::string added;
    for (const std::string& l : lines)
        added += l + end;
    if (!unended)
        return text.insert(last.next, added);
    bool sameKey = false; // a line of the same key must stay the last one
    for (const std::string& l : lines)
        sameKey = sameKey || l.compare(0, l.find('='), last.key) == 0;
    // A different key goes before the unended last key line, which stays last and unended:
    // "[G]\na=1" with "b=2" gives "[G]\nb=2\na=1".
    if (last.kind == Kind::Key && !sameKey)
        return text.insert(last.start, added);
    // The last line is the header or the same key: a line end is added, then the lines, the last
    // without its end, so "[G]\na=1" with "a=2" gives "[G]\na=1\na=2".
    return text + end + added.substr(0, added.size() - end.size());
}

} // namespace keyfile
