#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <gtest/gtest.h>

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::clearStore(); }
};

TEST_F(RegistryTest, RootKeyIsAbsentUntilCreated)
{
    TRegistry reg;
    EXPECT_FALSE(reg.OpenKey(TRegistry::RootKey, false));
    EXPECT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
    reg.WriteInteger("AutoChangeTime", 7);
    reg.CloseKey();
    TRegistry again;
    ASSERT_TRUE(again.OpenKey("\\software\\VESK\\Quorvantile", false)); // names compare without case
    EXPECT_EQ(again.ReadInteger("AutoChangeTime"), 7);
    EXPECT_TRUE(QFile::exists(testsupport::storeFilePath()));
}

TEST_F(RegistryTest, KeysOutsideTheProgramsRootDoNotOpen)
{
    TRegistry reg;
    EXPECT_FALSE(reg.OpenKey("\\Control Panel\\desktop", true));
    EXPECT_FALSE(reg.OpenKey("Relative\\Without\\Open\\Key", true));
}

class RegistryNames : public ::testing::TestWithParam<QString> {
protected:
    void SetUp() override { testsupport::clearStore(); }
};

TEST_P(RegistryNames, SubkeyAndValueNamesRoundTrip)
{
    const QString name = GetParam();
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes", true));
        ASSERT_TRUE(reg.OpenSubKey(name, true));
        reg.WriteBool("Enabled", true);
        reg.WriteString(name, "value of " + name);
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes", false));
    EXPECT_EQ(reg.GetKeyNames(), QStringList{name});
    ASSERT_TRUE(reg.OpenSubKey(name, false));
    EXPECT_TRUE(reg.ReadBool("Enabled"));
    EXPECT_TRUE(reg.GetValueNames().contains(name));
    EXPECT_EQ(reg.ReadString(name), "value of " + name);
}

INSTANTIATE_TEST_SUITE_P(Odd, RegistryNames,
                         ::testing::Values("Plain", "With blanks", "a/b", "back\\slash", "100%", "%2F", "General",
                                           "Ünïcode ✓", "semi;colon=eq", "[brackets]"));

TEST_F(RegistryTest, TypedReadsRejectTheWrongType)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
    reg.WriteString("Text", "twelve");
    reg.WriteString("Number", "12");
    EXPECT_EQ(reg.ReadInteger("Number"), 12);
    try {
        reg.ReadInteger("Text");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), "Invalid data type for 'Text'");
        EXPECT_STREQ(e.className(), "ERegistryException");
    }
    EXPECT_THROW(reg.ReadBool("Missing"), ERegistryException);
}

TEST_F(RegistryTest, DwordsReadBackAsTheirSignedImage)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
    reg.WriteString("Big", "4294967295");
    reg.WriteString("TooBig", "4294967296");
    reg.WriteInteger("Negative", -5);
    EXPECT_EQ(reg.ReadInteger("Big"), -1);
    EXPECT_EQ(reg.ReadInteger("Negative"), -5);
    EXPECT_THROW(reg.ReadInteger("TooBig"), ERegistryException);
}

TEST_F(RegistryTest, DeleteKeyRemovesItsValuesAndChildren)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes\\One\\Folder Names", true));
    reg.WriteString("Folder0", "/tmp");
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
    EXPECT_TRUE(reg.KeyExists("Themes\\One\\Folder Names"));
    EXPECT_TRUE(reg.DeleteKey("Themes\\One"));
    EXPECT_FALSE(reg.KeyExists("Themes\\One"));
    EXPECT_FALSE(reg.DeleteKey("Themes\\One"));
}

TEST(RegistryEscaping, UnescapingUndoesExactlyWhatEscapingDid)
{
    struct Case {
        QString stored, name;
    };
    // Stored spellings as a hand edit may leave them: only "%25", "%2F", "%5C" and a lone "%" decode.
    const Case cases[] = {
        {"Foo%2541", "Foo%41"}, {"Folder%30", "Folder%30"}, {"100%", "100%"},     {"%2f%5c", "%2f%5c"},
        {"a%2Fb%5Cc", "a/b\\c"}, {"%", ""},                  {"%%", "%%"},         {"%252F", "%2F"},
        {"end%2", "end%2"},      {"%zz", "%zz"},             {"plain", "plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TRegistry::UnescapeName(c.stored).toStdString(), c.name.toStdString()) << c.stored.toStdString();
    for (const QString name : {"Foo%41", "100%", "%", "%2F", "a/b\\c", "", "%%25%", "Ünï/%5C"})
        EXPECT_EQ(TRegistry::UnescapeName(TRegistry::EscapeName(name)).toStdString(), name.toStdString());
}

TEST_F(RegistryTest, KeysOpenedUnderOneRootShareOneCopyUntilFlushed)
{
    TRegistry root;
    ASSERT_TRUE(root.OpenKey(TRegistry::RootKey, true));
    const qint64 sizeBefore = QFileInfo(testsupport::storeFilePath()).size();
    TRegistry child;
    ASSERT_TRUE(child.OpenKeyOf(root));
    ASSERT_TRUE(child.OpenSubKey("Themes", true));
    child.WriteString("LastImageName", "x");
    child.CloseKey();
    // Not on disk yet, but every key object sees it.
    EXPECT_EQ(QFileInfo(testsupport::storeFilePath()).size(), sizeBefore);
    TRegistry reader;
    ASSERT_TRUE(reader.OpenKey(QString(TRegistry::RootKey) + "\\Themes", false));
    EXPECT_EQ(reader.ReadString("LastImageName"), "x");
    root.Flush();
    QSettings file(testsupport::storeFilePath(), QSettings::IniFormat);
    EXPECT_EQ(file.value("Themes/LastImageName").toString(), "x");
}
