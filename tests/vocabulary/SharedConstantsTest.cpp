/*
 * Checks four things. The fixed name tables must match word for word. The version string and the
 * running executable's file version must both match the four build version macros. A file without
 * version data must raise an EQuorvException that names the file. The glyph DrawColorGlyph puts on
 * a button must have the expected pixels: the glyph helper draws onto a throwaway button, reads
 * its icon back as an 18×18 RGB32 image, and the colour tests sample single pixels of it.
 */
#include "vocabulary/SharedConstants.h"
#include "Version.h"
#include "platform/Paths.h"
#include <QPushButton>
#include <QTemporaryFile>
#include <gtest/gtest.h>

TEST(SharedConstantsTest, NameTablesAsWritten)
{
    EXPECT_EQ(NoYesNames[true], "Yes");
    EXPECT_EQ(NoYesNames[false], "No");
    EXPECT_EQ(QStringList(HorzPositionNames.begin(), HorzPositionNames.end()), QStringList({"Left", "Center", "Right"}));
    EXPECT_EQ(QStringList(VertPositionNames.begin(), VertPositionNames.end()), QStringList({"Top", "Center", "Bottom"}));
    EXPECT_EQ(QStringList(DayLetters.begin(), DayLetters.end()), QStringList({"S", "M", "T", "W", "T", "F", "S"}));
    EXPECT_EQ(QStringList(ShortDayNames.begin(), ShortDayNames.end()),
              QStringList({"Sun", "Mon", "Tues", "Wed", "Thur", "Fri", "Sat"}));
    EXPECT_EQ(LongDayNames[0], "Sunday");
    EXPECT_EQ(LongDayNames[6], "Saturday");
    EXPECT_EQ(QStringList(PixelOperationNames.begin(), PixelOperationNames.end()),
              QStringList({"Opaque", "Add", "Subtract", "Modulate", "Min", "Max", "Pattern"}));
}

TEST(SharedConstantsTest, VersionOfTheRunningExecutableComesFromTheBuild)
{
    // The expected text is the four macros joined by dots, in the order major, minor, patch,
    // tweak.
    const QString expected = QString("%1.%2.%3.%4")
                                 .arg(QUORV_VERSION_MAJOR)
                                 .arg(QUORV_VERSION_MINOR)
                                 .arg(QUORV_VERSION_PATCH)
                                 .arg(QUORV_VERSION_TWEAK);
    EXPECT_EQ(VersionString(), expected);
    // The file version read from the executable's own file must give the same four-part string as
    // the build macros.
    EXPECT_EQ(GetFileVersionString(ExecutablePath()), expected);
}

TEST(SharedConstantsTest, AFileWithoutVersionRaisesWithItsName)
{
    QTemporaryFile other;
    ASSERT_TRUE(other.open());
    try {
        GetFileVersionString(other.fileName());
        // Reached only when GetFileVersionString returned instead of throwing.
        FAIL();
    } catch (const EQuorvException& e) {
        // The message must end with the temporary file's full name, exactly as QTemporaryFile
        // reports it.
        EXPECT_EQ(e.message(), "Failed to get file version information for " + other.fileName());
    }
}

namespace {
QImage glyph(TColor c)
{
    QPushButton b;
    DrawColorGlyph(c, &b, 18);
    // RGB32 holds alpha at a fixed 0xFF, so every check below masks the pixel to its low 24 bits
    // before comparing.
    return b.icon().pixmap(18, 18).toImage().convertToFormat(QImage::Format_RGB32);
}
} // namespace

TEST(SharedConstantsTest, ColorGlyphOutlineAndBackground)
{
    const QImage white = glyph(clWhite);
    // Pixel (9, 0) lies on the top edge of the 18-pixel glyph; (9, 9) lies inside the swatch.
    EXPECT_EQ(white.pixel(9, 0) & 0xFFFFFF, 0x000000u) << "white swatch has a black outline";
    EXPECT_EQ(white.pixel(9, 9) & 0xFFFFFF, 0xFFFFFFu);
    const QImage blue = glyph(0xFF0000); // $00BBGGRR: pure blue
    // The corner (17, 17) shows the square behind the swatch, which changes with the swatch
    // colour.
    EXPECT_EQ(blue.pixel(17, 17) & 0xFFFFFF, 0x000000u) << "behind a blue swatch the square is black";
    EXPECT_EQ(blue.pixel(9, 0) & 0xFFFFFF, 0xFFFFFFu);
    // TColor 0xFF0000 reads back as QRgb 0x0000FF, because the two layouts order the red and blue
    // bytes oppositely.
    EXPECT_EQ(blue.pixel(9, 9) & 0xFFFFFF, 0x0000FFu);
    const QImage red = glyph(0x0000FF);
    EXPECT_EQ(red.pixel(17, 17) & 0xFFFFFF, 0x0000FFu) << "the square is blue behind other colours";
    EXPECT_EQ(red.pixel(9, 9) & 0xFFFFFF, 0xFF0000u);
}
