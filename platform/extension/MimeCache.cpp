#include "MimeCache.h"
#include <algorithm>
#include <cstddef>

namespace mimecache {
namespace {
constexpr const char* Section = "[MIME Cache]";

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines)
        text += l + '\n';
    return text;
}

bool isHeader(const std::string& line)
{
    return !line.empty() && line[0] == '[';
}

// The section's lines: [first, last) in Lines; Found false when there is none.
struct Range {
    std::size_t first, last;
    bool found;
};

Range section(const std::vector<std::string>& lines)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != Section)
            continue;
        std::size_t end = i + 1;
        while (end < lines.size() && !isHeader(lines[end]))
            ++end;
        return {i + 1, end, true};
    }
    return {lines.size(), lines.size(), false};
}

// "type=a;b;" split into its type and entries; false for a line that is no such pair.
bool parse(const std::string& line, std::string& type, std::vector<std::string>& ids)
{
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0 || line[0] == '#')
        return false;
    type = line.substr(0, eq);
    ids.clear();
    std::size_t start = eq + 1;
    while (start < line.size()) {
        std::size_t end = line.find(';', start);
        if (end == std::string::npos)
            end = line.size();
        if (end > start)
            ids.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

std::string format(const std::string& type, const std::vector<std::string>& ids)
{
    std::string line = type + '=';
    for (const std::string& id : ids)
        line += id + ';';
    return line;
}

bool contains(const std::vector<std::string>& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

void remove(std::vector<std::string>& v, const std::string& s)
{
    v.erase(std::remove(v.begin(), v.end(), s), v.end());
}

// Adds to Ids each of More that is neither Id nor listed already.
void addOthers(std::vector<std::string>& ids, const std::vector<std::string>& more, const std::string& id)
{
    for (const std::string& other : more)
        if (other != id && !contains(ids, other))
            ids.push_back(other);
}

// Ids with Others added and then Id, last; nothing more when nothing else opens the type.
void listAfterOthers(std::vector<std::string>& ids, const std::vector<std::string>& others, const std::string& id)
{
    addOthers(ids, others, id);
    if (!ids.empty())
        ids.push_back(id);
}

void dropLine(std::vector<std::string>& lines, Range& r, std::size_t i)
{
    lines.erase(lines.begin() + std::ptrdiff_t(i));
    --r.last;
}

// Line I becomes Type's line listing Ids, or goes when Ids is empty; the index of the line after it.
std::size_t putLine(std::vector<std::string>& lines, Range& r, std::size_t i, const std::string& type,
                    const std::vector<std::string>& ids)
{
    if (ids.empty()) {
        dropLine(lines, r, i);
        return i;
    }
    lines[i] = format(type, ids);
    return i + 1;
}

// No text at all once nothing but the section's name is left.
std::string finish(const std::vector<std::string>& lines)
{
    for (const std::string& l : lines)
        if (!l.empty() && l != Section)
            return joinLines(lines);
    return std::string();
}
} // namespace

std::vector<std::string> ListedFor(const std::string& text, const std::string& type)
{
    const std::vector<std::string> lines = splitLines(text);
    const Range r = section(lines);
    std::string t;
    std::vector<std::string> ids;
    for (std::size_t i = r.first; i < r.last; ++i)
        if (parse(lines[i], t, ids) && t == type)
            return ids;
    return {};
}

std::string WithEntry(const std::string& text, const std::vector<std::string>& types, const std::string& id,
                      const std::function<std::vector<std::string>(const std::string& type)>& others)
{
    std::vector<std::string> lines = splitLines(text);
    Range r = section(lines);
    if (!r.found) {
        lines.push_back(Section);
        r = {lines.size(), lines.size(), true};
    }
    std::vector<std::string> done;
    std::string type;
    std::vector<std::string> ids;
    for (std::size_t i = r.first; i < r.last;) {
        if (!parse(lines[i], type, ids) || (!contains(ids, id) && !contains(types, type))) {
            ++i;
            continue;
        }
        remove(ids, id);
        if (contains(types, type) && !contains(done, type)) {
            // A type listed on several lines becomes one: otherwise which line decides whether
            // Id is listed depends on the order, and the next rewrite changes the file again.
            std::string sameType;
            std::vector<std::string> more;
            for (std::size_t j = i + 1; j < r.last;) {
                if (!parse(lines[j], sameType, more) || sameType != type) {
                    ++j;
                    continue;
                }
                addOthers(ids, more, id);
                dropLine(lines, r, j);
            }
            listAfterOthers(ids, others(type), id);
            done.push_back(type);
        }
        i = putLine(lines, r, i, type, ids);
    }
    for (const std::string& t : types) {
        if (contains(done, t))
            continue;
        done.push_back(t);
        std::vector<std::string> listed;
        listAfterOthers(listed, others(t), id);
        if (listed.empty())
            continue;
        lines.insert(lines.begin() + std::ptrdiff_t(r.last), format(t, listed));
        ++r.last;
    }
    return finish(lines);
}

std::string WithoutEntry(const std::string& text, const std::string& id,
                         const std::function<bool(const std::string& id)>& isOwn)
{
    std::vector<std::string> lines = splitLines(text);
    Range r = section(lines);
    std::string type;
    std::vector<std::string> ids;
    for (std::size_t i = r.first; i < r.last;) {
        if (!parse(lines[i], type, ids) || !contains(ids, id)) {
            ++i;
            continue;
        }
        std::vector<std::string> kept;
        for (const std::string& other : ids)
            if (other != id && isOwn(other) && !contains(kept, other))
                kept.push_back(other);
        i = putLine(lines, r, i, type, kept);
    }
    return finish(lines);
}

} // namespace mimecache
