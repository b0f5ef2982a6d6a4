#include "ShellOpen.h"
#include <QDesktopServices>

namespace {
std::function<void(const QUrl&)>& handler()
{
    static std::function<void(const QUrl&)> h;
    return h;
}
} // namespace

void ShellOpen(const QUrl& url)
{
    if (handler())
        handler()(url);
    else
        QDesktopServices::openUrl(url);
}

void SetShellOpenHandler(std::function<void(const QUrl&)> h)
{
    handler() = std::move(h);
}
