#include "MimeCache.h"
#include "KeyFile.h"
#include <algorithm>
#include <utility>

namespace mimecache {
namespace {
constexpr const char* Section = "MIME Cache";

// The raw entries of a list value: [begin, end) of each in the text, and whether a ";" ends it.
struct Piece {
    std::size_t begin, end;
    bool terminated;
};

std::vector<Piece> pieces(const std::string& text, std::size_t begin, std::size_t end)
{
    std::vector<Piece> out;
    std::size_t start = begin;
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] == '\\') {
            ++i;
            continue;
        }
        if (text[i] == ';') {
            out.push_back({start, i, true});
            start = i + 1;
        }
    }
    if (start < end)
        out.push_back({start, end, false});
    return out;
}

// Text with each range removed or each insertion made; the edits do not overlap.
struct Edit {
    std::size_t at, length;
    std::string insert;
};

std::string applied(std::string text, std::vector<Edit> edits)
{
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at > b.at; });
    for (const Edit& e : edits)
        text.replace(e.at, e.length, e.insert);
    return text;
}
} // namespace

bool WithoutEntry(const std::string& text, const std::string& id, std::string& result, std::string& error)
{
    keyfile::File f;
    if (!keyfile::ParseForChange(text, f, error))
        return false;
    std::vector<Edit> edits;
    bool rest = false; // anything left but the section's name
    std::size_t removedLast = std::string::npos;
    for (std::size_t i = 0; i < f.lines.size(); ++i) {
        const keyfile::Line& l = f.lines[i];
        if (l.kind == keyfile::Kind::Group && l.group == Section)
            continue;
        if (l.kind != keyfile::Kind::Key || l.group != Section) {
            rest = rest || l.end > l.start;
            continue;
        }
        // The value again without Id; an unended last one goes with the separator before it.
        std::string value;
        bool removed = false, previousOurs = false;
        const std::vector<Piece> all = pieces(f.text, l.value, l.valueEnd);
        for (std::size_t k = 0; k < all.size(); ++k) {
            const Piece& p = all[k];
            const bool match = f.text.compare(p.begin, p.end - p.begin, id) == 0;
            if (!match)
                value.append(f.text, p.begin, p.end - p.begin).append(p.terminated ? ";" : "");
            else if (!p.terminated && k > 0 && !previousOurs && all[k - 1].end > all[k - 1].begin)
                value.pop_back();
            removed = removed || match;
            previousOurs = match;
        }
        if (!removed) {
            rest = true;
            continue;
        }
        // A line of a type listed on other lines too stays, emptied, so that none of those decides instead.
        bool repeated = false;
        for (const keyfile::Line& other : f.lines)
            repeated = repeated || (&other != &l && other.kind == keyfile::Kind::Key && other.group == Section &&
                                    other.key == l.key);
        if (value.empty() && l.valueEnd == l.end && !repeated) {
            edits.push_back({l.start, l.next - l.start, {}});
            removedLast = i;
            continue;
        }
        // A blank that now begins the value would be skipped as the value is read: it is escaped.
        const char* escaped[][2] = {{" ", "\\s"}, {"\t", "\\t"}, {"\r", "\\r"}};
        if (!value.empty() && (value[0] == '\f' || value[0] == '\n')) {
            error = "taking the action off line " + std::to_string(i + 1) + " would change another entry";
            return false;
        }
        for (const auto& e : escaped)
            if (!value.empty() && value[0] == e[0][0])
                value.replace(0, 1, e[1]);
        rest = true;
        edits.push_back({l.value, l.valueEnd - l.value, value});
    }
    result = rest ? keyfile::WithoutAddedEnd(f, removedLast, applied(text, edits)) : std::string();
    return true;
}

} // namespace mimecache
