// The XFCE file manager's actions file as the shell extension edits it: whatever the file holds,
// either it is refused, or the action added is there once, taking it out gives back every byte
// of a file that did not hold it, and taking it out again changes nothing. A file made from it
// for a user who has none is told from the user's own, and is exactly it again without the
// action.
#include "FuzzCheck.h"
#include "platform/extension/MenuEntries.h"
#include "platform/extension/ThunarActions.h"
#include <cstdint>
#include <string>

namespace {
int ours(const std::string& text)
{
    int n = 0;
    for (const thunaractions::Action& a : thunaractions::Parse(text).actions)
        n += a.uniqueId == menuentries::ThunarId;
    return n;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const thunaractions::File f = thunaractions::Parse(text);
    const std::string element = menuentries::ThunarAction("/opt/a & b/<quorvantile>", "/opt/q.svg");
    std::string with, rest, error;
    if (!f.ok) {
        fuzz::Check(!error.empty() || !f.error.empty());
        fuzz::Check(!thunaractions::WithAction(text, menuentries::ThunarId, element, with, error));
        return 0;
    }
    for (const thunaractions::Action& a : f.actions)
        fuzz::Check(a.begin < a.end && a.end <= f.rootEnd && text.compare(a.begin, 7, "<action") == 0);
    fuzz::Check(thunaractions::WithAction(text, menuentries::ThunarId, element, with, error));
    fuzz::Check(thunaractions::Parse(with).ok && ours(with) == 1);
    fuzz::Check(thunaractions::WithoutAction(with, menuentries::ThunarId, rest, error) && ours(rest) == 0);
    if (ours(text) == 0)
        fuzz::Check(rest == text);
    std::string again;
    fuzz::Check(thunaractions::WithoutAction(rest, menuentries::ThunarId, again, error) && again == rest);

    std::string made, back;
    fuzz::Check(thunaractions::Made(text, made, error));
    fuzz::Check(thunaractions::WithAction(made, menuentries::ThunarId, element, with, error));
    fuzz::Check(thunaractions::WithoutAction(with, menuentries::ThunarId, rest, error));
    const thunaractions::Origin origin = thunaractions::OriginOf(rest, back);
    fuzz::Check(origin != thunaractions::Origin::Users);
    if (ours(text) == 0 && thunaractions::OriginOf(text, again) == thunaractions::Origin::Users)
        fuzz::Check(origin == thunaractions::Origin::MadeUnchanged && back == text);
    return 0;
}
