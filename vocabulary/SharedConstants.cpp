/*
 * Defines the name tables and the version, title, colour-swatch and wallpaper routines declared in
 * the vocabulary header. The version numbers are compile-time constants, handed out only for the
 * running executable itself; VersionString works them out once and keeps an empty string on
 * failure, which ApplicationTitle then appends.
 */
#include "vocabulary/SharedConstants.h"
#include "Version.h"
#include "platform/Paths.h"
#include "platform/WallpaperSetter.h"
#include <QAbstractButton>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>

const std::array<QString, 2> NoYesNames{"No", "Yes"};
const std::array<QString, 3> HorzPositionNames{"Left", "Center", "Right"};
const std::array<QString, 3> VertPositionNames{"Top", "Center", "Bottom"};
const std::array<QString, 7> DayLetters{"S", "M", "T", "W", "T", "F", "S"};
const std::array<QString, 7> ShortDayNames{"Sun", "Mon", "Tues", "Wed", "Thur", "Fri", "Sat"};
const std::array<QString, 7> LongDayNames{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const std::array<QString, 7> PixelOperationNames{"Opaque", "Add", "Subtract", "Modulate", "Min", "Max", "Pattern"};

void GetFileVersion(const QString& fileName, int& major, int& minor, int& release, int& build)
{
    const QFileInfo asked(fileName);
    const QFileInfo self(ExecutablePath());
    // Canonical paths are compared so another spelling of the executable's path still matches; a
    // missing file fails the exists test first.
    if (!asked.exists() || asked.canonicalFilePath() != self.canonicalFilePath())
        throw EQuorvException(Format(Msg::NoFileVersion, qUtf8Printable(fileName)));
    major = QUORV_VERSION_MAJOR;
    minor = QUORV_VERSION_MINOR;
    release = QUORV_VERSION_PATCH;
    build = QUORV_VERSION_TWEAK;
}

QString GetFileVersionString(const QString& fileName)
{
    int major = 0, minor = 0, release = 0, build = 0;
    GetFileVersion(fileName, major, minor, release, build);
    return Format("%d.%d.%d.%d", major, minor, release, build);
}

const QString& VersionString()
{
    // A function-local static, built on the first call only; the catch means a version failure
    // leaves the title without a number instead of throwing.
    static const QString v = [] {
        try {
            return GetFileVersionString(ExecutablePath());
        } catch (...) {
            return QString();
        }
    }();
    return v;
}

QString ApplicationTitle()
{
    return "Quorvantile " + VersionString();
}

void DrawColorGlyph(TColor color, QAbstractButton* button, int size)
{
    QPixmap pm(size, size);
    // The background is blue, or black for a blue swatch, and the outline white, or black for a
    // white one, so the swatch always contrasts.
    pm.fill(ColorToQColor(color == clBlue ? clBlack : clBlue));
    {
        // The painter lives in its own block so it finishes with the pixmap before the icon is
        // made from it.
        QPainter p(&pm);
        p.setPen(ColorToQColor(color == clWhite ? clBlack : clWhite));
        p.setBrush(ColorToQColor(color));
        p.drawRoundedRect(QRectF(0, 0, size - 1, size - 1), 1, 1);
    }
    button->setIcon(QIcon(pm));
    button->setIconSize(QSize(size, size));
}

QString GetCurrentWallpaper()
{
    return CurrentDesktopWallpaper();
}
