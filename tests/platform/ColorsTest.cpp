// System colours follow the application's palette; stored colours pass through unchanged.
#include "platform/Colors.h"
#include <QApplication>
#include <QPalette>
#include <gtest/gtest.h>

TEST(Colors, SystemColoursFollowThePalette)
{
    // The application palette is global, so it is saved here and put back at the end; EXPECT
    // failures do not abort, so the restore still runs.
    const QPalette saved = QApplication::palette();
    QPalette p = saved;
    p.setColor(QPalette::Active, QPalette::Button, QColor(1, 2, 3));
    p.setColor(QPalette::Active, QPalette::Dark, QColor(4, 5, 6));
    p.setColor(QPalette::Active, QPalette::Midlight, QColor(7, 8, 9));
    QApplication::setPalette(p);
    // Red goes in the low byte: QColor(1, 2, 3) becomes 0x030201.
    EXPECT_EQ(ColorToRGB(clBtnFace), 0x030201u);
    EXPECT_EQ(ColorToRGB(clBtnShadow), 0x060504u);
    EXPECT_EQ(ColorToRGB(cl3DLight), 0x090807u);
    EXPECT_EQ(ColorToQColor(clBtnFace), QColor(1, 2, 3));
    QApplication::setPalette(saved);
}

TEST(Colors, StoredColoursPassThrough)
{
    // A value with a zero high byte is a stored colour: its RGB comes back unchanged, and QColor
    // reads red from the low byte, so 0x123456 has red 0x56 and blue 0x12.
    EXPECT_EQ(ColorToRGB(0x00123456), 0x123456u);
    EXPECT_EQ(ColorToQColor(0x00123456), QColor(0x56, 0x34, 0x12));
    EXPECT_EQ(QColorToColor(QColor(0x56, 0x34, 0x12)), 0x123456u);
}
