/*
 * Takes out of "mimeapps.list" text the default lines the earlier design wrote, copying every
 * other byte unchanged. WithoutDefaults parses with ParseForChange and drops each key line in any
 * "Default Applications" group whose list is exactly one given id for its type. It copies the
 * spans between dropped lines as they are, then lets WithoutAddedEnd restore the text's ending. A
 * defaults group left empty at the end goes last.
 */
#include "MimeApps.h"
#include "KeyFile.h"

namespace mimeapps {
namespace {
bool listsOnly(const keyfile::File& f, const keyfile::Line& l, const std::string& id)
{
    std::vector<std::string> items;
    // "x.desktop" and "x.desktop;" both match, but a list the user extended,
    // "x.desktop;y.desktop;", stays.
    return keyfile::ListOf(keyfile::ValueOf(f, l), items) && items.size() == 1 && items[0] == id;
}
// The group of defaults goes too where it ends the text with nothing in it, as the earlier
// design added it to a text that had none.
std::string withoutEmptyLastGroup(const std::string& text)
{
    const keyfile::File f = keyfile::Parse(text);
    // Scanning backwards, the last group line decides unless some line after it has content.
    // Comments and whitespace count as content.
    for (std::size_t i = f.lines.size(); i-- > 0;) {
        const keyfile::Line& l = f.lines[i];
        if (l.kind == keyfile::Kind::Group)
            return l.group == Defaults ? text.substr(0, l.start) : text;
        if (l.end > l.start)
            return text;
    }
    return text;
}
} // namespace

bool WithoutDefaults(const std::string& text, const std::vector<TypeAndId>& lines, std::string& result,
                     std::string& error)
{
    keyfile::File f;
    if (!keyfile::ParseForChange(text, f, error))
        return false;
    result.clear();
    std::size_t kept = 0;
    bool removed = false;
    std::size_t removedLast = std::string::npos;
    for (std::size_t i = 0; i < f.lines.size(); ++i) {
        const keyfile::Line& l = f.lines[i];
        bool ours = false;
        if (l.kind == keyfile::Kind::Key && l.group == Defaults)
            for (const TypeAndId& t : lines)
                ours = ours || (l.key == t.first && listsOnly(f, l, t.second));
        if (!ours)
            continue;
        // The bytes since the last dropped line are copied, and kept then skips this line together
        // with its line end.
        result.append(text, kept, l.start - kept);
        kept = l.next;
        removed = true;
        removedLast = i;
    }
    result.append(text, kept, std::string::npos);
    result = keyfile::WithoutAddedEnd(f, removedLast, result);
    // Only after a removal, so an empty defaults group the user already had at the end stays.
    if (removed)
        result = withoutEmptyLastGroup(result);
    return true;
}

} // namespace mimeapps
