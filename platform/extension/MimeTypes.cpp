/*
 * Collects, from the shared MIME database's "aliases" and "subclasses" text files, each type's
 * other names and its parents, so that a type can be turned into its own name and then widened to
 * the parents it falls back to. Read picks the data folders to use and feeds each pair of files to
 * Add in folder order. Add keeps the first alias it meets and appends each new parent once.
 * WithParents then walks those two maps breadth first.
 */
#include "MimeTypes.h"
#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/stat.h>

namespace mimetypes {
namespace {
// Calls Take(first, second) for each line "first second"; comments and lines without both go.
template <typename F>
void eachPair(const std::string& text, F take)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // The first blank may lie on a later line. Then space + 1 < end fails and the line is
        // skipped. Everything after the first blank, further blanks included, is the second part.
        const std::size_t space = text.find(' ', start);
        // Lines starting with a blank, and lines with nothing after the blank, are skipped.
        if (text[start] != '#' && space != std::string::npos && space > start && space + 1 < end)
            take(text.substr(start, space - start), text.substr(space + 1, end - space - 1));
        // A last line without a newline ends the loop here, since end + 1 then passes text.size().
        start = end + 1;
    }
}

std::string textOf(const std::string& path)
{
    // A file that cannot be opened reads as empty text, so Add takes nothing from it.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}
} // namespace

void TTypes::Add(const std::string& aliases, const std::string& subclasses)
{
    // emplace leaves an existing key alone, so the first folder naming an alias decides its type.
    eachPair(aliases, [this](const std::string& alias, const std::string& type) { fAliases.emplace(alias, type); });
    eachPair(subclasses, [this](const std::string& type, const std::string& parent) {
        std::vector<std::string>& parents = fParents[type];
        if (std::find(parents.begin(), parents.end(), parent) == parents.end())
            parents.push_back(parent);
    });
}

std::string TTypes::Unalias(const std::string& type) const
{
    const auto found = fAliases.find(type);
    return found == fAliases.end() ? type : found->second;
}

std::vector<std::string> TTypes::WithParents(const std::string& type) const
{
    std::vector<std::string> all{Unalias(type)};
    std::set<std::string> seen(all.begin(), all.end());
    // Breadth first: each type in turn adds its own name, then its parents; a loop ends at a type seen.
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Each queued name is unaliased again. For example, with parents of "x" = {"y-alias"} and
        // "y-alias" an alias of "y", the walk yields "x", "y-alias", then "y" and y's parents.
        const std::string own = Unalias(all[i]);
        std::vector<std::string> next{own};
        if (const auto found = fParents.find(own); found != fParents.end())
            next.insert(next.end(), found->second.begin(), found->second.end());
        for (const std::string& t : next)
            if (seen.insert(t).second)
                all.push_back(t);
    }
    return all;
}

TTypes Read(const std::vector<std::string>& dataFolders)
{
    // Set when any folder holds a compiled cache.
    bool compiled = false;
    for (const std::string& folder : dataFolders)
        compiled = compiled || exists(folder + "/mime/mime.cache");
    TTypes types;
    for (const std::string& folder : dataFolders)
        if (!compiled || exists(folder + "/mime/mime.cache"))
            types.Add(textOf(folder + "/mime/aliases"), textOf(folder + "/mime/subclasses"));
    return types;
}

} // namespace mimetypes
