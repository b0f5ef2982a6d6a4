#include "platform/Colors.h"
#include <QGuiApplication>
#include <QPalette>
#include <iterator>

namespace {

// The palette role that stands for each system colour, by index.
constexpr QPalette::ColorRole kSystemRoles[] = {
    QPalette::Window,           // scroll bar
    QPalette::Window,           // desktop background
    QPalette::Window,           // active caption
    QPalette::Window,           // inactive caption
    QPalette::Window,           // menu
    QPalette::Base,             // window
    QPalette::Shadow,           // window frame
    QPalette::Text,             // menu text
    QPalette::Text,             // window text
    QPalette::WindowText,       // caption text
    QPalette::Window,           // active border
    QPalette::Window,           // inactive border
    QPalette::Window,           // application workspace
    QPalette::Highlight,        // highlight
    QPalette::HighlightedText,  // highlighted text
    QPalette::Button,           // button face
    QPalette::Dark,             // button shadow
    QPalette::PlaceholderText,  // grey text
    QPalette::ButtonText,       // button text
    QPalette::Window,           // inactive caption text
    QPalette::Light,            // button highlight
    QPalette::Shadow,           // 3-D dark shadow
    QPalette::Midlight,         // 3-D light
    QPalette::ToolTipText,      // info text
    QPalette::ToolTipBase,      // info background
};

}  // namespace

TColor ColorToRGB(TColor c)
{
    if (!IsSystemColor(c))
        return c & 0x00FFFFFFu;
    const std::uint32_t index = c & 0xFFu;
    const QPalette::ColorRole role = index < std::size(kSystemRoles) ? kSystemRoles[index] : QPalette::Window;
    // Without an application object there is no palette yet; Qt's default one stands in.
    QPalette palette;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        palette = QGuiApplication::palette();
    return QColorToColor(palette.color(QPalette::Active, role));
}
