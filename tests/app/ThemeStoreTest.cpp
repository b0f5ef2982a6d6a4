/*
 * Tests that a TThemeList written with SaveToRegistry and read back with LoadFromRegistry keeps
 * each theme's name, enabled flag, folders, per-folder flags and sequential position. The fixture
 * empties the store before and after every test. Its helpers `save` and `load` wrap the list calls
 * around the root key. `put` and `putRoot` write raw values so a test can build a store by hand,
 * and `open` walks down to a key so written values can be checked. Folders are real directories
 * under a per-test temporary directory, so a loaded theme scans actual files into ImagesToShow.
 */
#include "ThemeTestSupport.h"
#include "app/ThemeManager.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>

using namespace themetest;

namespace {

// Parent key of every theme, built by joining onto the root key with a backslash as all store
// paths here are.
const QString ThemesKey = QString(TRegistry::RootKey) + "\\Themes";

class ThemeStore : public ::testing::Test {
protected:
    // Emptying the store on both sides keeps values left by a failed test from reaching the next
    // one.
    void SetUp() override { testsupport::clearStore(); }
    void TearDown() override { testsupport::clearStore(); }

    static void save(TThemeList& list)
    {
        TRegistry reg;
        // ASSERT_TRUE in a void helper returns from the helper only; the calling test goes on,
        // with the failure recorded.
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        list.SaveToRegistry(reg);
        reg.Flush();
    }
    static void load(TThemeList& list)
    {
        TRegistry reg;
        // Opened with create set to false, so loading from a store that has no root key fails here
        // rather than making one.
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
        list.LoadFromRegistry(reg);
    }
    // Opens Themes\<theme>\<sub> for reading.
    static bool open(TRegistry& reg, const QString& theme, const QString& sub = QString())
    {
        // Each OpenSubKey descends from the key opened before it, and the && chain stops at the
        // first failure; an empty sub stops at the theme's own key.
        return reg.OpenKey(ThemesKey, false) && reg.OpenSubKey(theme, false) && (sub.isEmpty() || reg.OpenSubKey(sub, false));
    }
    // Writes a value under Themes\<theme>\<sub> (sub may be empty).
    static void put(const QString& theme, const QString& sub, const QString& name, const QVariant& value)
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(ThemesKey, true));
        ASSERT_TRUE(reg.OpenSubKey(theme, true));
        if (!sub.isEmpty()) {
            ASSERT_TRUE(reg.OpenSubKey(sub, true));
        }
        // Only a QString variant is written as a string; every other type goes through toInt, so
        // flags are stored as 0 or 1 and a test can plant a string where an integer belongs.
        if (value.typeId() == QMetaType::QString)
            reg.WriteString(name, value.toString());
        else
            reg.WriteInteger(name, value.toInt());
    }
    static void putRoot(const QString& name, int value)
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        reg.WriteInteger(name, value);
    }
    // completeBaseName drops the directory and the last extension: "/tmp/x/A1.jpg" gives "A1".
    static QString base(const QString& path) { return QFileInfo(path).completeBaseName(); }
    static QStringList bases(const QStringList& paths)
    {
        QStringList out;
        for (const QString& p : paths)
            out << base(p);
        return out;
    }

    // Each test gets its own directory; QTemporaryDir removes it when the fixture is destroyed.
    QTemporaryDir tmp;
};

} // namespace

TEST_F(ThemeStore, TwelveFoldersKeepTheirOwnFlags)
{
    // Flags chosen so that pairing by listing order ("Folder10" sorts before "Folder2") shows.
    const QSet<int> sub{0, 3, 4, 10};
    const QSet<int> watch{0, 1, 5, 10, 11};
    TThemeList list;
    TThemeManager* t = list.AddTheme();
    t->Name = "Twelve";
    t->Enabled = false;
    QStringList paths;
    for (int i = 0; i < 12; ++i) {
        // Zero-padded to two digits ("f03", "f11"), so the folder paths sort in the same order as
        // their indices.
        paths << makeFolder(tmp, QString("f%1").arg(i, 2, 10, QChar('0')), {QString("img%1.jpg").arg(i)});
        t->AddFolder(paths.last(), sub.contains(i), watch.contains(i));
    }
    save(list);

    // The store holds exactly the documented names.
    TRegistry names, flags, theme;
    ASSERT_TRUE(open(theme, "Twelve"));
    EXPECT_FALSE(theme.ReadBool("Enabled"));
    ASSERT_TRUE(open(names, "Twelve", "Folder Names"));
    ASSERT_TRUE(open(flags, "Twelve", "Search Sub Folders"));
    EXPECT_EQ(names.GetValueNames().size(), 12);
    // 24 is two values per folder: "Folder<n>" for searching subfolders and "Watch<n>" for
    // watching, for each of 12 folders.
    EXPECT_EQ(flags.GetValueNames().size(), 24);
    for (int i = 0; i < 12; ++i) {
        const QString n = QString::number(i);
        EXPECT_EQ(names.ReadString("Folder" + n), paths[i]);
        EXPECT_EQ(flags.ReadBool("Folder" + n), sub.contains(i)) << i;
        EXPECT_EQ(flags.ReadBool("Watch" + n), watch.contains(i)) << i;
    }

    TThemeList loaded;
    load(loaded);
    ASSERT_EQ(loaded.Count(), 1);
    TThemeManager* l = loaded.GetTheme(0);
    EXPECT_EQ(l->Name, "Twelve");
    EXPECT_FALSE(l->Enabled);
    ASSERT_EQ(l->GetFolderCount(), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(l->GetFolderName(i), paths[i]);
        EXPECT_EQ(l->GetFolderInfo(i)->SearchSubFolders(), sub.contains(i)) << i;
        EXPECT_EQ(l->GetFolderInfo(i)->GetWatch(), watch.contains(i)) << i;
    }
    // Each folder holds one image, so loading rescans to 12 images.
    EXPECT_EQ(l->ImagesToShow.size(), 12); // scanned while loaded
}

// A folder on a drive that is out at start keeps its watch through the save at exit, and is
// watched again once it is there.
TEST_F(ThemeStore, AWatchedFolderThatIsAbsentKeepsItsWatch)
{
    // Nothing is made at this path yet, so the folder is absent when the theme first loads.
    const QString folder = tmp.path() + "/drive";
    put("Removable", "Folder Names", "Folder0", folder);
    put("Removable", "Search Sub Folders", "Folder0", 0);
    put("Removable", "Search Sub Folders", "Watch0", 1);
    {
        TThemeList list;
        load(list);
        ASSERT_EQ(list.Count(), 1);
        // An absent folder gets no monitor, yet the next save must still write Watch0 as set.
        EXPECT_EQ(list.GetTheme(0)->GetFolderInfo(0)->Monitor(), nullptr);
        save(list);
    }
    TRegistry flags;
    ASSERT_TRUE(open(flags, "Removable", "Search Sub Folders"));
    EXPECT_TRUE(flags.ReadBool("Watch0"));

    // The folder exists only now, so this second load finds one image and attaches a monitor.
    makeFolder(tmp, "drive", {"a.jpg"});
    TThemeList list;
    load(list);
    ASSERT_NE(list.GetTheme(0)->GetFolderInfo(0)->Monitor(), nullptr);
    EXPECT_EQ(list.GetTheme(0)->ImagesToShow.size(), 1);
}

TEST_F(ThemeStore, OddAndDuplicateNamesStaySeparate)
{
    // Names containing path separators, a blank, a percent sign, the empty string, an exact
    // duplicate, and a name equal to the suffix a duplicate could be given.
    const QStringList odd{"a/b", "back\\slash", "with blanks", "100%", "", "Same", "Same", "Same (2)"};
    TThemeList list;
    for (int i = 0; i < odd.size(); ++i) {
        TThemeManager* t = list.AddTheme();
        t->Name = odd[i];
        t->AddFolder(makeFolder(tmp, QString("d%1").arg(i), {}), false, false);
    }
    save(list);
    TThemeList loaded;
    load(loaded);
    ASSERT_EQ(loaded.Count(), odd.size());
    QMap<QString, QStringList> foldersByName;
    for (int i = 0; i < loaded.Count(); ++i) {
        TThemeManager* t = loaded.GetTheme(i);
        for (int f = 0; f < t->GetFolderCount(); ++f)
            foldersByName[t->Name] << QFileInfo(t->GetFolderName(f)).fileName();
    }
    // The first five names are unique, so each must come back holding only its own folder.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(foldersByName.value(odd[i]), QStringList{QString("d%1").arg(i)}) << qPrintable(odd[i]);
    // The second "Same" did not merge into the first, nor into the real "Same (2)".
    EXPECT_EQ(foldersByName.value("Same"), QStringList{"d5"});
    EXPECT_EQ(foldersByName.value("Same (2)"), QStringList{"d7"});
    // The duplicate "Same" is expected back as "Same (3)", skipping the already taken "Same (2)".
    EXPECT_EQ(foldersByName.value("Same (3)"), QStringList{"d6"});
}

TEST_F(ThemeStore, SavingAgainReplacesEveryTheme)
{
    TThemeList list;
    list.AddTheme("Old", makeFolder(tmp, "old", {}), false, false);
    save(list);
    // Clear empties the list before the second save, so any key still holding "Old" would show
    // that saving only adds.
    list.Clear();
    list.AddTheme("New", makeFolder(tmp, "new", {}), false, false);
    save(list);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(ThemesKey, false));
    EXPECT_EQ(reg.GetKeyNames(), QStringList{"New"});
}

TEST_F(ThemeStore, SequentialPositionRoundTrips)
{
    TThemeList list;
    list.AddTheme("A", makeFolder(tmp, "A", {"A1.jpg", "A2.jpg", "A3.jpg"}), false, false);
    list.AddTheme("B", makeFolder(tmp, "B", {"B1.jpg"}), false, false);
    list.RefreshAll();
    list.GetNextImage();
    // The first call shows A1 and this one A2, so `shown` is A2's path and two images of theme 0
    // have been shown.
    const QString shown = list.GetNextImage();
    save(list); // the first save makes "Themes" ...
    save(list); // ... the second also keeps the last image's name there
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
        EXPECT_EQ(reg.ReadInteger("LastThemeIndex"), 0);
        // 2 counts the images shown in theme 0 (A1 and A2), not the position of the last one.
        EXPECT_EQ(reg.ReadInteger("LastImageIndex"), 2);
        ASSERT_TRUE(reg.OpenKey(ThemesKey, false));
        EXPECT_EQ(reg.ReadString("LastImageName"), shown);
    }
    TThemeList loaded;
    load(loaded);
    EXPECT_EQ(loaded.LastImageName, shown);
    EXPECT_EQ(bases(loaded.GetTheme(0)->ImagesShown), QStringList({"A1", "A2"}));
    // Loading resumes after A2: A3 comes next, then the sequence moves on to theme B.
    EXPECT_EQ(base(loaded.GetNextImage()), "A3");
    EXPECT_EQ(base(loaded.GetNextImage()), "B1");
}

TEST_F(ThemeStore, FirstSaveLeavesOutTheLastImageName)
{
    TThemeList list;
    list.AddTheme("A", makeFolder(tmp, "A", {"A1.jpg"}), false, false);
    list.RefreshAll();
    list.GetNextImage();
    // One save only, so the Themes key did not exist before this save.
    save(list);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(ThemesKey, false));
    EXPECT_FALSE(reg.ValueExists("LastImageName"));
}

TEST_F(ThemeStore, RandomPositionIsNotRestored)
{
    TThemeList list;
    list.AddTheme("A", makeFolder(tmp, "A", {"A1.jpg", "A2.jpg"}), false, false);
    list.RefreshAll();
    list.GetRandomImage();
    save(list);
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
        // After a random pick the store holds image index -1 and theme index 1; loading ignores
        // them, starts at theme 0 and leaves both images to show.
        EXPECT_EQ(reg.ReadInteger("LastImageIndex"), -1);
        EXPECT_EQ(reg.ReadInteger("LastThemeIndex"), 1);
    }
    TThemeList loaded;
    load(loaded);
    EXPECT_EQ(loaded.CurrentThemeIndex, 0);
    EXPECT_EQ(loaded.GetTheme(0)->ImagesToShow.size(), 2);
}

// One stored position for a single theme "P" with three images, and what loading should make of
// it; `name` becomes the test's name suffix.
struct PositionCase {
    const char* name;
    int themeIndex;
    int imageIndex;
    bool enabled;
    int expectedIndex;
    QStringList expectedShown;
    QString expectedLastImage;
};

// Derives from ThemeStore, so every case gets the fixture's store clearing, helpers and temporary
// directory.
class StoredPosition : public ThemeStore, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(StoredPosition, IsRestoredOnlyWhenItFits)
{
    const PositionCase& c = GetParam();
    const QString dir = makeFolder(tmp, "P", {"P1.jpg", "P2.jpg", "P3.jpg"});
    put("P", "Folder Names", "Folder0", dir);
    put("P", "", "Enabled", c.enabled ? 1 : 0);
    putRoot("LastThemeIndex", c.themeIndex);
    putRoot("LastImageIndex", c.imageIndex);
    TThemeList loaded;
    load(loaded);
    EXPECT_EQ(loaded.CurrentThemeIndex, c.expectedIndex);
    EXPECT_EQ(bases(loaded.GetTheme(0)->ImagesShown), c.expectedShown);
    // base of an empty LastImageName is "", which matches the cases that restore nothing.
    EXPECT_EQ(base(loaded.LastImageName), c.expectedLastImage);
}

// Only "TwoShown" is restored: image index 2 marks P1 and P2 shown and makes P2 the last image.
// Index 3 equals the image count and is out of range, theme 5 is past the single theme, and a
// disabled theme restores nothing.
INSTANTIATE_TEST_SUITE_P(All, StoredPosition, ::testing::Values(
    PositionCase{"TwoShown", 0, 2, true, 0, {"P1", "P2"}, "P2"},
    PositionCase{"NoneShown", 0, 0, true, 0, {}, ""},
    PositionCase{"AllThreeIsOutOfRange", 0, 3, true, 0, {}, ""},
    PositionCase{"Negative", 0, -1, true, 0, {}, ""},
    PositionCase{"ThemePastTheEnd", 5, 1, true, 0, {}, ""},
    PositionCase{"DisabledTheme", 0, 1, false, 0, {}, ""}),
    [](const ::testing::TestParamInfo<PositionCase>& i) { return std::string(i.param.name); });

// Themes come back in name order without regard to case, whatever order the file keeps, and
// the stored position counts in that order.
TEST_F(ThemeStore, ThemesLoadInNameOrderWithoutCase)
{
    // Written in the order Zeta, alpha, Mid; a case-sensitive sort would put "Mid" and "Zeta"
    // before "alpha".
    for (const char* name : {"Zeta", "alpha", "Mid"}) {
        const QString dir = makeFolder(tmp, name, {QString(name) + "1.jpg", QString(name) + "2.jpg"});
        put(name, "Folder Names", "Folder0", dir);
    }
    putRoot("LastThemeIndex", 1);
    // Theme index 1 means "Mid" in the case-insensitive order, and image index 1 marks Mid1 as
    // shown.
    putRoot("LastImageIndex", 1);
    TThemeList loaded;
    load(loaded);
    ASSERT_EQ(loaded.Count(), 3);
    EXPECT_EQ(loaded.GetTheme(0)->Name, "alpha");
    EXPECT_EQ(loaded.GetTheme(1)->Name, "Mid");
    EXPECT_EQ(loaded.GetTheme(2)->Name, "Zeta");
    EXPECT_EQ(loaded.CurrentThemeIndex, 1);
    EXPECT_EQ(bases(loaded.GetTheme(1)->ImagesShown), QStringList{"Mid1"});
}

TEST_F(ThemeStore, MissingPartsLoadWithDefaults)
{
    const QString dir = makeFolder(tmp, "M", {"m.jpg"});
    // NoFolders has an Enabled value and no folders; NoFlags has a folder but no "Search Sub
    // Folders" key and no Enabled value.
    put("NoFolders", "", "Enabled", 1);
    put("NoFlags", "Folder Names", "Folder0", dir);
    TThemeList loaded;
    load(loaded);
    ASSERT_EQ(loaded.Count(), 2);
    // The test picks each theme by name instead of relying on the order they load in.
    TThemeManager* noFlags = loaded.GetTheme(0)->Name == "NoFlags" ? loaded.GetTheme(0) : loaded.GetTheme(1);
    TThemeManager* noFolders = noFlags == loaded.GetTheme(0) ? loaded.GetTheme(1) : loaded.GetTheme(0);
    EXPECT_EQ(noFolders->GetFolderCount(), 0);
    EXPECT_TRUE(noFolders->ImagesToShow.isEmpty());
    ASSERT_EQ(noFlags->GetFolderCount(), 1);
    // Missing flags load as true: subfolder search, watch, and Enabled alike.
    EXPECT_TRUE(noFlags->GetFolderInfo(0)->SearchSubFolders());
    EXPECT_TRUE(noFlags->GetFolderInfo(0)->GetWatch());
    EXPECT_TRUE(noFlags->Enabled);
    EXPECT_EQ(loaded.CurrentThemeIndex, 0);
}

TEST_F(ThemeStore, NoThemesKeyLoadsNothing)
{
    // Position values with no Themes key at all; loading still resets the current theme index to
    // 0.
    putRoot("LastThemeIndex", 3);
    putRoot("LastImageIndex", 1);
    TThemeList loaded;
    load(loaded);
    EXPECT_EQ(loaded.Count(), 0);
    EXPECT_EQ(loaded.CurrentThemeIndex, 0);
}

TEST_F(ThemeStore, DamagedValueIsReportedAfterEverythingElseLoaded)
{
    const QString dir = makeFolder(tmp, "G", {"g.jpg"});
    // Strings where an integer or boolean is expected are the damaged values.
    put("Bad", "", "Enabled", QString("not a number"));
    put("Bad", "Folder Names", "Folder0", dir);
    put("Bad", "Search Sub Folders", "Watch0", QString("?"));
    put("Good", "Folder Names", "Folder0", dir);
    TThemeList loaded;
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
    try {
        // LoadFromRegistry is called directly instead of through `load`, so the exception can be
        // caught and checked.
        loaded.LoadFromRegistry(reg);
        FAIL() << "no error for a damaged value";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.className(), "ERegistryException");
        // Every damaged value, and the file once.
        EXPECT_EQ(e.message().toStdString(), ("Some values in " + TRegistry::FileName()
                                              + " could not be read and were skipped:\n"
                                                "Invalid data type for 'Enabled'\nInvalid data type for 'Watch0'").toStdString());
    }
    // The error comes only after loading ends: both themes are present, the damaged flags have
    // fallen back to true, and each theme has scanned its one image.
    ASSERT_EQ(loaded.Count(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(loaded.GetTheme(i)->Enabled);
        EXPECT_EQ(loaded.GetTheme(i)->ImagesToShow.size(), 1);
    }
}
