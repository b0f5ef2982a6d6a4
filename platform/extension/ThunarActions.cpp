/*
 * Reads the actions file with a hand-written scanner that keeps a stack of open elements and
 * records byte offsets rather than building a tree: the root's start and end tags, each direct
 * <action> child with the text of its first <unique-id>, and the comments before the root.
 * WithAction and WithoutAction edit a copy of the text at those offsets, working from the last
 * action back so that earlier offsets stay valid. Made puts a note holding the source's checksum
 * before the root. OriginOf looks for that note among the comments before the root, takes it out,
 * and compares the checksum of what is left.
 */
#include "ThunarActions.h"
#include "FileWrites.h"
#include <cstring>

namespace thunaractions {
namespace {
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isNameChar(char c)
{
    // A name ends at NUL, whitespace or any of these signs, so "<a/>" gives the name "a" and
    // "</a>" gives "a" after the "</" is skipped.
    return c && !isSpace(c) && !std::strchr("<>/=\"'!?&;", c);
}

// Decodes the five named entities and numeric ones; false for any other "&".
bool decoded(const std::string& raw, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        // The entity's name lies between "&" and the next ";". For example, "&#x41;" gives "#x41",
        // read as hex 41 = 65, "A".
        const std::size_t semi = raw.find(';', i);
        if (semi == std::string::npos)
            return false;
        const std::string name = raw.substr(i + 1, semi - i - 1);
        static const struct {
            const char* name;
            char c;
        } named[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        // The loop does not stop at a match, but the five names differ, so at most one is added.
        bool found = false;
        for (const auto& n : named)
            if (name == n.name) {
                out += n.c;
                found = true;
            }
        if (!found) {
            if (name.size() < 2 || name[0] != '#')
                return false;
            const bool hex = name[1] == 'x';
            unsigned long code = 0;
            const std::string digits = name.substr(hex ? 2 : 1);
            // At most 8 digits keeps the value within 32 bits, and anything above 0x10FFFF is
            // refused just below.
            if (digits.empty() || digits.size() > 8)
                return false;
            for (char c : digits) {
                const int d = c >= '0' && c <= '9' ? c - '0'
                              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                           : -1;
                if (d < 0)
                    return false;
                code = code * (hex ? 16 : 10) + unsigned(d);
            }
            // NUL, values past Unicode's range and the surrogate halves are refused rather than
            // encoded.
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return false;
            // The code point is written as UTF-8. For example, 0xE9 takes two bytes: 0xC0|3 = 0xC3
            // and 0x80|0x29 = 0xA9.
            if (code < 0x80) {
                out += char(code);
            } else if (code < 0x800) {
                out += char(0xC0 | (code >> 6));
                out += char(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                out += char(0xE0 | (code >> 12));
                out += char(0x80 | ((code >> 6) & 0x3F));
                out += char(0x80 | (code & 0x3F));
            } else {
                out += char(0xF0 | (code >> 18));
                out += char(0x80 | ((code >> 12) & 0x3F));
                out += char(0x80 | ((code >> 6) & 0x3F));
                out += char(0x80 | (code & 0x3F));
            }
        }
        // The loop's ++i then steps past the ";".
        i = semi;
    }
    return true;
}

// Past the document type that begins at At ("<!DOCTYPE"), its internal subset included: the
// subset's declarations, comments and quoted literals may hold "]" and ">". False where it is
// not closed.
bool skipDoctype(const std::string& text, std::size_t& at)
{
    bool subset = false;
    // The scan starts past the 9 characters of "<!DOCTYPE".
    for (std::size_t i = at + 9; i < text.size(); ++i) {
        const char c = text[i];
        // Quoted literals are skipped whole both inside and outside the subset. Comments and
        // processing instructions are only recognised inside it, after "[".
        const char* end = c == '"' ? "\"" : c == '\'' ? "'" : nullptr;
        std::size_t from = i + 1;
        if (subset && text.compare(i, 4, "<!--") == 0) {
            end = "-->";
            from = i + 4;
        } else if (subset && text.compare(i, 2, "<?") == 0) {
            end = "?>";
            from = i + 2;
        }
        if (end) {
            const std::size_t close = text.find(end, from);
            if (close == std::string::npos)
                return false;
            // This sets i to the last character of the terminator, so the loop's ++i lands just
            // past it.
            i = close + std::strlen(end) - 1;
        } else if (c == '[' && !subset) {
            subset = true;
        } else if (c == ']' && subset) {
            subset = false;
        } else if (c == '>' && !subset) {
            at = i + 1;
            return true;
        }
    }
    return false;
}

// The line end that follows Position, if any: its length.
std::size_t lineEndAt(const std::string& text, std::size_t at)
{
    // CRLF counts as 2 characters and a lone LF as 1. At the end of the text the result is 0.
    if (text.compare(at, 2, "\r\n") == 0)
        return 2;
    return at < text.size() && text[at] == '\n' ? 1 : 0;
}
} // namespace

File Parse(const std::string& text)
{
    File f;
    // The line is 1-based, counting the "\n"s before At. File is reset so that no partial actions
    // or offsets are returned with the error.
    auto fail = [&](const std::string& why, std::size_t at) {
        std::size_t line = 1;
        for (std::size_t i = 0; i < at && i < text.size(); ++i)
            line += text[i] == '\n';
        f = File{};
        f.error = "line " + std::to_string(line) + ": " + why;
        return f;
    };
    // Depth shows what is being read. With one element open the scan is inside the root, so an
    // <action> there is a direct child. With two open it is inside that action.
    std::vector<std::string> open; // the elements open at this point
    bool rootSeen = false, rootClosed = false, doctypeSeen = false;
    std::size_t actionBegin = 0;
    std::string idText, rawId;
    bool inId = false, idSeen = false;
    // A UTF-8 byte order mark is skipped and is not counted as text outside the root.
    std::size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (i < text.size()) {
        if (text[i] != '<') {
            const std::size_t next = text.find('<', i);
            const std::size_t end = next == std::string::npos ? text.size() : next;
            // Outside every element, before or after the root, only whitespace is allowed.
            if (open.empty()) {
                for (std::size_t j = i; j < end; ++j)
                    if (!isSpace(text[j]))
                        return fail("text outside the actions", j);
            } else if (inId) {
                // The raw text is kept undecoded, and entities are decoded when </unique-id>
                // closes.
                rawId.append(text, i, end - i);
            }
            i = end;
            continue;
        }
        const std::size_t start = i;
        auto skipTo = [&](const char* end, const char* what) {
            const std::size_t at = text.find(end, i);
            if (at == std::string::npos)
                return false;
            i = at + std::strlen(end);
            (void)what;
            return true;
        };
        if (text.compare(i, 4, "<!--") == 0) {
            if (!skipTo("-->", "comment"))
                return fail("a comment is not closed", start);
            // Only comments before the root are kept, as [start of "<!--", past "-->"), for
            // OriginOf to check.
            if (!rootSeen)
                f.prologComments.push_back({start, i});
            continue;
        }
        if (text.compare(i, 9, "<![CDATA[") == 0) {
            if (open.empty())
                return fail("text outside the actions", start);
            const std::size_t from = i + 9;
            if (!skipTo("]]>", "CDATA"))
                return fail("a CDATA section is not closed", start);
            // CDATA content is taken as it is, without entity decoding. i - 3 is where "]]>"
            // begins.
            if (inId)
                idText.append(text, from, i - 3 - from);
            continue;
        }
        if (text.compare(i, 2, "<?") == 0) {
            if (!skipTo("?>", "processing instruction"))
                return fail("a processing instruction is not closed", start);
            continue;
        }
        // Only one document type is taken, and only before the root. Any other "<!" fails just
        // below.
        if (text.compare(i, 9, "<!DOCTYPE") == 0 && !rootSeen && !doctypeSeen) {
            // The system's file declares its elements in an internal subset, which stays as it is.
            if (!skipDoctype(text, i))
                return fail("the document type is not closed", start);
            doctypeSeen = true;
            continue;
        }
        if (text.compare(i, 2, "<!") == 0)
            return fail("a declaration the actions file does not take", start);
        const bool closing = text.compare(i, 2, "</") == 0;
        std::size_t n = i + (closing ? 2 : 1);
        const std::size_t nameStart = n;
        while (n < text.size() && isNameChar(text[n]))
            ++n;
        const std::string name = text.substr(nameStart, n - nameStart);
        if (name.empty())
            return fail("a \"<\" that begins no element", start);
        // Attributes: quoted values may hold ">".
        bool selfClosing = false;
        // Quoted attribute values are skipped whole, so a ">" inside them does not end the tag. A
        // "<" outside quotes does end it, as an error.
        for (;;) {
            if (n >= text.size())
                return fail("an element's tag is not closed", start);
            const char c = text[n];
            if (c == '"' || c == '\'') {
                const std::size_t q = text.find(c, n + 1);
                if (q == std::string::npos)
                    return fail("an attribute's value is not closed", start);
                n = q + 1;
            } else if (c == '>') {
                ++n;
                break;
            } else if (c == '/' && n + 1 < text.size() && text[n + 1] == '>' && !closing) {
                selfClosing = true;
                n += 2;
                break;
            } else if (c == '<') {
                return fail("an element's tag is not closed", start);
            } else {
                ++n;
            }
        }
        i = n;
        if (closing) {
            if (open.empty() || open.back() != name)
                return fail("</" + name + "> closes no open element", start);
            open.pop_back();
            // After the pop, a size of 2 means the closed element sat directly in an action. inId
            // is set only for the first <unique-id> of an action.
            if (open.size() == 2 && name == "unique-id" && inId) {
                inId = false;
                std::string id;
                if (!decoded(rawId, id))
                    return fail("an entity that is not known", start);
                idText += id;
                // A later <unique-id> in the same action does not replace the first. idSeen is
                // reset when each action opens.
                if (!idSeen)
                    f.actions.back().uniqueId = idText;
                idSeen = true;
            } else if (open.size() == 1 && name == "action") {
                f.actions.back().begin = actionBegin;
                f.actions.back().end = n;
            } else if (open.empty()) {
                f.rootEnd = start;
                rootClosed = true;
            }
            continue;
        }
        // A start tag with nothing open must be the only root. It must be <actions> and not
        // self-closing, so there is an end tag to insert before.
        if (open.empty()) {
            if (rootSeen)
                return fail("a second root element", start);
            if (name != "actions")
                return fail("the root is <" + name + ">, not <actions>", start);
            if (selfClosing)
                return fail("<actions/> has no end tag to add to", start);
            rootSeen = true;
            f.rootBegin = start;
        }
        // Self-closing elements are never pushed, so a self-closing <action/> is not listed among
        // the actions.
        if (selfClosing)
            continue;
        if (open.size() == 1 && name == "action") {
            actionBegin = start;
            f.actions.push_back({});
            idSeen = false;
        }
        // open[1] is the element this tag sits in, so only a <unique-id> directly inside an action
        // is read.
        if (open.size() == 2 && name == "unique-id" && open[1] == "action" && !idSeen) {
            inId = true;
            rawId.clear();
            idText.clear();
        }
        open.push_back(name);
    }
    if (!rootSeen)
        return fail("there is no <actions> element", text.size());
    // The root was seen but not closed, so it is still on the stack, and open.front() is
    // "actions".
    if (!rootClosed)
        return fail("<" + open.front() + "> is not closed", text.size());
    f.ok = true;
    return f;
}

bool WithAction(const std::string& text, const std::string& id, const std::string& element, std::string& result,
                std::string& error)
{
    const File f = Parse(text);
    if (!f.ok) {
        error = f.error;
        return false;
    }
    // first is the index of the first action named Id, or size() where there is none. The loop
    // stops once it is found.
    std::size_t first = f.actions.size();
    for (std::size_t k = 0; k < f.actions.size() && first == f.actions.size(); ++k)
        if (f.actions[k].uniqueId == id)
            first = k;
    result = text;
    if (first == f.actions.size()) {
        // For example, "<actions>\n</actions>\n" with the insert at 10 becomes "<actions>\n" +
        // element + "\n</actions>\n".
        result.insert(f.rootEnd, element + "\n");
        return true;
    }
    // From the last, so that the places of those before stay.
    for (std::size_t k = f.actions.size(); k-- > first;) {
        const Action& a = f.actions[k];
        if (k == first)
            result.replace(a.begin, a.end - a.begin, element);
        else if (a.uniqueId == id)
            result.erase(a.begin, a.end - a.begin + lineEndAt(result, a.end));
    }
    return true;
}

bool WithoutAction(const std::string& text, const std::string& id, std::string& result, std::string& error)
{
    const File f = Parse(text);
    if (!f.ok) {
        error = f.error;
        return false;
    }
    result = text;
    // Erasing from the last action keeps the recorded offsets of the ones before it valid.
    for (std::size_t k = f.actions.size(); k-- > 0;) {
        const Action& a = f.actions[k];
        if (a.uniqueId == id)
            result.erase(a.begin, a.end - a.begin + lineEndAt(result, a.end));
    }
    return true;
}

namespace {
// OriginOf recognises a note only with exactly this text and NoteEnd around 16 characters of
// checksum.
constexpr const char* NoteStart =
    "<!-- Made by Quorvantile to add its action to these; removed with it while the rest is as made: ";
constexpr const char* NoteEnd = " -->";
} // namespace

bool Made(const std::string& source, std::string& result, std::string& error)
{
    const File f = Parse(source);
    if (!f.ok) {
        error = f.error;
        return false;
    }
    const std::size_t at = f.rootBegin;
    // If the root's line ends in CRLF, the note also ends in CRLF, to match the file.
    const bool crlf = at >= 2 && source.compare(at - 2, 2, "\r\n") == 0;
    result = source;
    // The note and its line end go right before "<actions>", so removing them both gives back
    // Source byte for byte.
    result.insert(at, NoteStart + filewrites::Checksum(source) + NoteEnd + (crlf ? "\r\n" : "\n"));
    return true;
}

Origin OriginOf(const std::string& text, std::string& rest)
{
    rest = text;
    // If the text does not parse, prologComments is empty and the result is Users.
    const File f = Parse(text);
    for (const auto& [begin, end] : f.prologComments) {
        const std::size_t startLength = std::strlen(NoteStart), endLength = std::strlen(NoteEnd);
        // The length must equal the note's fixed parts plus 16 exactly, and the text must start
        // with NoteStart and end with NoteEnd.
        if (end - begin != startLength + 16 + endLength || text.compare(begin, startLength, NoteStart) != 0 ||
            text.compare(end - endLength, endLength, NoteEnd) != 0)
            continue;
        const std::string recorded = text.substr(begin + startLength, 16);
        // The note and its line end are cut from Rest. A file still as Made left it then yields
        // Source again, whose checksum the note holds.
        rest.erase(begin, end - begin + lineEndAt(text, end));
        return recorded == filewrites::Checksum(rest) ? Origin::MadeUnchanged : Origin::MadeChanged;
    }
    return Origin::Users;
}

// Escapes the five characters that decoded turns back from named entities.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace thunaractions
