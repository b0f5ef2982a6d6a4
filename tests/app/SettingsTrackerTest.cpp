/*
 * Tests TSettings against the registry store: the `store` helper clears the store and writes
 * chosen values, and `load` reads them into a fresh TSettings through LoadFromRegistry. The tests
 * cover the defaults of an empty key, how single stored values are limited or cut to fit their
 * fields, how bad values are skipped and reported together in one ERegistryException, the setters'
 * own limits, and a SaveToRegistry followed by a load that must give every value back.
 */
#include "app/SettingsTracker.h"
#include "vocabulary/SharedConstants.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>
#include <functional>

namespace {
// Opens the root key with creation allowed, because clearStore may have removed it; the ASSERT
// ends only this helper, so the caller's test still runs against whatever was written.
void store(const std::function<void(TRegistry&)>& fill)
{
    testsupport::clearStore();
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
    fill(reg);
}

// Opens the key without creating it, so an empty store is read as it is; EXPECT rather than
// ASSERT, because ASSERT cannot be used in a function that returns a value.
TSettings load()
{
    TSettings s;
    TRegistry reg;
    EXPECT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
    s.LoadFromRegistry(reg);
    return s;
}
} // namespace

// An opened key with no values must leave every field at the value a new TSettings holds.
TEST(SettingsTest, EmptyKeyKeepsEveryDefault)
{
    store([](TRegistry&) {});
    const TSettings s = load();
    EXPECT_TRUE(s.AutoChange);
    EXPECT_EQ(s.AutoChangeTime, 5);
    EXPECT_EQ(s.AutoChangeStyle, 0);
    EXPECT_EQ(s.Display, 2);
    EXPECT_EQ(s.ChangeStyle, 1);
    EXPECT_TRUE(s.Stretch);
    EXPECT_EQ(s.AutoWidth, 300);
    EXPECT_EQ(s.AutoHeight, 300);
    EXPECT_TRUE(s.TransparentIconOn);
    EXPECT_EQ(s.DesktopTextColor, 0xFFFFFFu);
    EXPECT_EQ(s.DesktopBGColor, 0xFF0000u);
    EXPECT_FALSE(s.UseDefaultColors);
    EXPECT_TRUE(s.ShowTips);
    EXPECT_EQ(s.HistorySize, 50);
    EXPECT_TRUE(s.FBResetTimer);
    EXPECT_TRUE(s.AutoRefreshIcons);
    EXPECT_EQ(s.AutoRefreshInterval, 5);
    EXPECT_EQ(s.AutoRefreshStyle, 2);
    EXPECT_EQ(s.FillColor, 0u);
    EXPECT_TRUE(s.RefreshOnStartup);
    EXPECT_TRUE(s.RefreshOnSettingsClose);
    EXPECT_TRUE(s.ShowDesktopObjs);
}

// One stored integer under `name`, the accessor that reads the field it loads into, and the value
// that field must end with.
struct StoredCase {
    const char* name;
    int stored;
    std::function<int(const TSettings&)> field;
    int expected;
};

class SettingsStoredValues : public ::testing::TestWithParam<StoredCase> {};

TEST_P(SettingsStoredValues, ReadWithTheirLimits)
{
    const StoredCase& c = GetParam();
    store([&](TRegistry& r) { r.WriteInteger(c.name, c.stored); });
    EXPECT_EQ(c.field(load()), c.expected) << c.name << " stored as " << c.stored;
}

// AutoChangeTime is capped at 60 (61 and 90 both give 60) but has no lower limit, since 0 and -4
// load as stored. AutoWidth and AutoHeight below 2 keep the default of 300. The byte-sized fields
// keep only the low byte, so 256 loads as 0, not ChangeStyle's default of 1. Any nonzero
// AutoChange, such as 7, reads as true.
INSTANTIATE_TEST_SUITE_P(Table, SettingsStoredValues, ::testing::Values(
    StoredCase{"AutoChangeTime", 61, [](const TSettings& s) { return s.AutoChangeTime; }, 60},
    StoredCase{"AutoChangeTime", 90, [](const TSettings& s) { return s.AutoChangeTime; }, 60},
    StoredCase{"AutoChangeTime", 0, [](const TSettings& s) { return s.AutoChangeTime; }, 0},
    StoredCase{"AutoChangeTime", -4, [](const TSettings& s) { return s.AutoChangeTime; }, -4},
    StoredCase{"AutoWidth", 1, [](const TSettings& s) { return s.AutoWidth; }, 300},
    StoredCase{"AutoWidth", 0, [](const TSettings& s) { return s.AutoWidth; }, 300},
    StoredCase{"AutoWidth", -7, [](const TSettings& s) { return s.AutoWidth; }, 300},
    StoredCase{"AutoWidth", 2, [](const TSettings& s) { return s.AutoWidth; }, 2},
    StoredCase{"AutoHeight", 1, [](const TSettings& s) { return s.AutoHeight; }, 300},
    StoredCase{"Display", 258, [](const TSettings& s) { return int(s.Display); }, 2},
    StoredCase{"ChangeStyle", 256, [](const TSettings& s) { return int(s.ChangeStyle); }, 0},
    StoredCase{"AutoRefreshStyle", 258, [](const TSettings& s) { return int(s.AutoRefreshStyle); }, 2},
    StoredCase{"AutoRefreshStyle", 1, [](const TSettings& s) { return int(s.AutoRefreshStyle); }, 1},
    StoredCase{"AutoChange", 7, [](const TSettings& s) { return int(s.AutoChange); }, 1},
    StoredCase{"AutoChange", 0, [](const TSettings& s) { return int(s.AutoChange); }, 0},
    StoredCase{"History Size", 1, [](const TSettings& s) { return s.HistorySize; }, 1},
    StoredCase{"FillColor", 0x0000FF, [](const TSettings& s) { return int(s.FillColor); }, 0x0000FF}));

// A string under Display fails its type check, and 255 becomes the style -1, which the setter
// refuses. Both errors are collected, and the values around them are still read.
TEST(SettingsTest, EveryBadValueIsSkippedTheRestIsReadAndAllAreReportedWithTheFile)
{
    store([](TRegistry& r) {
        r.WriteInteger("AutoChangeTime", 12);
        r.WriteString("Display", "not a number");
        r.WriteInteger("AutoRefreshStyle", 255); // -1 as a signed byte
        r.WriteInteger("FillColor", 0x123456);
        r.WriteBool("ShowDesktopObjs", false);
    });
    TSettings s;
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
    try {
        s.LoadFromRegistry(reg);
        FAIL() << "no error reported";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.className(), "ERegistryException");
        // The message names the store's file once, then gives one line for each skipped value in
        // the order they are read.
        EXPECT_EQ(e.message().toStdString(), ("Some values in " + TRegistry::FileName()
                                              + " could not be read and were skipped:\n"
                                                "Invalid data type for 'Display'\n" + Msg::InvalidRefreshStyle).toStdString());
    }
    // The good values on either side of the bad ones are loaded, and each skipped field keeps its
    // default of 2.
    EXPECT_EQ(s.AutoChangeTime, 12);
    EXPECT_EQ(s.Display, 2);
    EXPECT_EQ(s.AutoRefreshStyle, 2);
    EXPECT_EQ(s.FillColor, 0x123456u);
    EXPECT_FALSE(s.ShowDesktopObjs);
}

// 3 fits in a byte, so it reaches the setter's range check; the message must end with that
// setter's own text.
TEST(SettingsTest, StoredStyleOutOfRangeReportsTheSettersError)
{
    store([](TRegistry& r) { r.WriteInteger("AutoRefreshStyle", 3); });
    TSettings s;
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
    try {
        s.LoadFromRegistry(reg);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.className(), "ERegistryException");
        EXPECT_TRUE(e.message().endsWith(":\n" + QString(Msg::InvalidRefreshStyle))) << e.message().toStdString();
    }
}

// A history the settings dialog would refuse is reported on load, as the dialog words it.
TEST(SettingsTest, AStoredHistorySizeBelowOneIsSkippedAndReported)
{
    // Both a negative and a zero size are refused, so a bound of "greater than zero" is checked on
    // each side of the limit.
    for (int stored : {-3, 0}) {
        store([&](TRegistry& r) { r.WriteInteger("History Size", stored); });
        TSettings s;
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
        try {
            s.LoadFromRegistry(reg);
            FAIL() << stored << " loaded silently";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.className(), "ERegistryException");
            EXPECT_TRUE(e.message().endsWith(QString(":\n'%1' is less than 1 for the History Size").arg(stored)))
                << e.message().toStdString();
        }
        // The refused value is not applied, so the default of 50 stays.
        EXPECT_EQ(s.HistorySize, 50);
    }
}

TEST(SettingsTest, SettersWithLimits)
{
    TSettings s;
    // The setter caps the value at 60, just as loading does.
    s.SetAutoChangeTime(61);
    EXPECT_EQ(s.AutoChangeTime, 60);
    s.SetAutoRefreshInterval(9);
    // A failed set throws and leaves the earlier value of 9 in place; 0 is then accepted, so only
    // negative values are refused.
    EXPECT_THROW(s.SetAutoRefreshInterval(-1), EQuorvException);
    EXPECT_EQ(s.AutoRefreshInterval, 9);
    s.SetAutoRefreshInterval(0);
    EXPECT_EQ(s.AutoRefreshInterval, 0);
    // 255 and -1 both become the same int8_t, -1. Each refused call leaves the default of 2 in
    // place.
    for (int bad : {3, 255, -1}) {
        EXPECT_THROW(s.SetAutoRefreshStyle(static_cast<std::int8_t>(bad)), EQuorvException) << bad;
        EXPECT_EQ(s.AutoRefreshStyle, 2);
    }
    s.SetAutoRefreshStyle(1);
    EXPECT_EQ(s.AutoRefreshStyle, 1);
}

TEST(SettingsTest, SaveWritesEveryValueAndLoadRestoresThem)
{
    testsupport::clearStore();
    TSettings a;
    a.SetAutoChange(false);
    a.SetAutoChangeTime(17);
    a.SetAutoChangeStyle(1);
    a.SetDisplay(0);
    a.SetChangeStyle(0);
    a.SetStretch(false);
    a.SetAutoWidth(640);
    a.SetAutoHeight(480);
    a.SetTransparentIconOn(false);
    a.SetDesktopTextColor(0x00FF00);
    a.SetDesktopBGColor(0x0000FF);
    a.SetUseDefaultColors(true);
    // These fields have no setter in use here and are assigned directly.
    a.ShowTips = false;
    a.HistorySize = 12;
    a.FBResetTimer = false;
    a.AutoRefreshIcons = false;
    a.SetAutoRefreshInterval(30);
    a.SetAutoRefreshStyle(0);
    a.FillColor = 0x808080;
    a.RefreshOnStartup = false;
    a.RefreshOnSettingsClose = false;
    a.ShowDesktopObjs = false;
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        a.SaveToRegistry(reg);
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
    const QStringList names = reg.GetValueNames();
    for (const char* n : {"Quorvantile Location", "AutoChange", "AutoChangeTime", "AutoChangeStyle", "Display",
                          "ChangeStyle", "Stretch", "AutoWidth", "AutoHeight", "TransparentIconOn", "DesktopTextColor",
                          "DesktopBGColor", "UseDefaultColors", "ShowTips", "FBResetTimer", "History Size",
                          "AutoRefreshIcons", "AutoRefreshInterval", "AutoRefreshStyle", "FillColor",
                          "RefreshOnStartup", "RefreshOnSettingsClose", "ShowDesktopObjs"})
        EXPECT_TRUE(names.contains(n)) << n;
    // 22 settings plus the program's location, with no other names in the key.
    EXPECT_EQ(names.size(), 23);
    EXPECT_EQ(reg.ReadString("Quorvantile Location"), ExecutablePath());
    // The boolean values are stored as integers, so false reads back as 0.
    EXPECT_EQ(reg.ReadInteger("Stretch"), 0);
    EXPECT_EQ(reg.ReadInteger("ShowTips"), 0);

    // A fresh TSettings starts from the defaults, so each check below can only pass if the saved
    // value was actually loaded.
    TSettings b;
    b.LoadFromRegistry(reg);
    EXPECT_EQ(b.AutoChange, a.AutoChange);
    EXPECT_EQ(b.AutoChangeTime, 17);
    EXPECT_EQ(b.AutoChangeStyle, 1);
    EXPECT_EQ(b.Display, 0);
    EXPECT_EQ(b.ChangeStyle, 0);
    EXPECT_FALSE(b.Stretch);
    EXPECT_EQ(b.AutoWidth, 640);
    EXPECT_EQ(b.AutoHeight, 480);
    EXPECT_FALSE(b.TransparentIconOn);
    EXPECT_EQ(b.DesktopTextColor, 0x00FF00u);
    EXPECT_EQ(b.DesktopBGColor, 0x0000FFu);
    EXPECT_TRUE(b.UseDefaultColors);
    EXPECT_FALSE(b.ShowTips);
    EXPECT_EQ(b.HistorySize, 12);
    EXPECT_FALSE(b.FBResetTimer);
    EXPECT_FALSE(b.AutoRefreshIcons);
    EXPECT_EQ(b.AutoRefreshInterval, 30);
    EXPECT_EQ(b.AutoRefreshStyle, 0);
    EXPECT_EQ(b.FillColor, 0x808080u);
    EXPECT_FALSE(b.RefreshOnStartup);
    EXPECT_FALSE(b.RefreshOnSettingsClose);
    EXPECT_FALSE(b.ShowDesktopObjs);
}
