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

bool contains(const std::vector<std::string>& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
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

std::vector<std::string> ListedFor(const std::string& text, const std::string& type)
{
    return keyfile::EffectiveList(keyfile::Parse(text), Section, type);
}

bool WithEntry(const std::string& text, const std::vector<std::string>& types, const std::string& id,
               std::string& result, std::string& error)
{
    keyfile::File f;
    if (!keyfile::ParseForChange(text, f, error))
        return false;
    std::vector<Edit> edits;
    std::vector<std::string> done, added;
    for (const std::string& type : types) {
        if (contains(done, type))
            continue;
        done.push_back(type);
        const int i = keyfile::Effective(f, Section, type);
        if (i < 0) {
            added.push_back(type + "=" + id + ";");
            continue;
        }
        const keyfile::Line& l = f.lines[std::size_t(i)];
        std::vector<std::string> listed;
        if (!keyfile::ListOf(keyfile::ValueOf(f, l), listed)) {
            error = "line " + std::to_string(i + 1) + " lists the entries for " + type + " in a way that cannot be read";
            return false;
        }
        if (contains(listed, id))
            continue;
        // After an unended last entry the action stays unended too, so that removing it and
        // the separator before it gives the line back as it was.
        const std::vector<Piece> p = pieces(f.text, l.value, l.valueEnd);
        const bool open = !p.empty() && !p.back().terminated;
        edits.push_back({l.valueEnd, 0, open ? ";" + id : id + ";"});
    }
    result = applied(text, edits);
    if (!added.empty())
        result = keyfile::WithLines(keyfile::Parse(result), Section, added);
    return true;
}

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
        std::vector<Edit> ours;
        std::size_t left = 0;
        const std::vector<Piece> all = pieces(f.text, l.value, l.valueEnd);
        bool previousOurs = false;
        for (std::size_t k = 0; k < all.size(); ++k) {
            const Piece& p = all[k];
            const std::size_t length = p.end - p.begin + (p.terminated ? 1 : 0);
            const bool match = f.text.compare(p.begin, p.end - p.begin, id) == 0;
            if (!match)
                left += length;
            else if (!p.terminated && k > 0 && !previousOurs && all[k - 1].end > all[k - 1].begin)
                ours.push_back({p.begin - 1, length + 1, {}}); // an unended last one with the separator before it
            else
                ours.push_back({p.begin, length, {}});
            previousOurs = match;
        }
        // A line of a type listed on other lines too stays, emptied, so that none of those decides instead.
        bool repeated = false;
        for (const keyfile::Line& other : f.lines)
            repeated = repeated || (&other != &l && other.kind == keyfile::Kind::Key && other.group == Section &&
                                    other.key == l.key);
        if (ours.empty() || left > 0 || l.valueEnd < l.end || repeated) {
            rest = true;
            edits.insert(edits.end(), ours.begin(), ours.end());
        } else {
            edits.push_back({l.start, l.next - l.start, {}});
            removedLast = i;
        }
    }
    result = rest ? keyfile::WithoutAddedEnd(f, removedLast, applied(text, edits)) : std::string();
    return true;
}

} // namespace mimecache
