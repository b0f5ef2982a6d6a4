// The shared MIME database's aliases and sub-classes as the shell extension reads them: the
// input is the two files, split at the first NUL. Whatever they hold, a type's line of types to
// try begins with its own name, holds each name once, ends (loops included), and holds the
// whole line of every type on it; reading the same folder twice changes no answer.
#include "FuzzCheck.h"
#include "platform/extension/MimeTypes.h"
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

namespace {
// Every word of the text, as names to ask about.
std::set<std::string> wordsOf(const std::string& text)
{
    std::set<std::string> words{"image/bmp", ""};
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == ' ' || text[i] == '\n') {
            words.insert(text.substr(start, i - start));
            start = i + 1;
        }
    return words;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string aliases = input.substr(0, nul);
    const std::string subclasses = nul == std::string::npos ? std::string() : input.substr(nul + 1);
    mimetypes::TTypes once, twice;
    once.Add(aliases, subclasses);
    twice.Add(aliases, subclasses);
    twice.Add(aliases, subclasses);
    const std::set<std::string> words = wordsOf(input);
    for (const std::string& type : words) {
        const std::vector<std::string> line = once.WithParents(type);
        fuzz::Check(!line.empty() && line.front() == once.Unalias(type));
        fuzz::Check(std::set<std::string>(line.begin(), line.end()).size() == line.size());
        fuzz::Check(line.size() <= words.size() + 1);
        for (const std::string& t : line) {
            const std::vector<std::string> sub = once.WithParents(t);
            for (const std::string& s : sub)
                fuzz::Check(std::find(line.begin(), line.end(), s) != line.end());
        }
        fuzz::Check(twice.WithParents(type) == line && twice.Unalias(type) == once.Unalias(type));
    }
    return 0;
}
