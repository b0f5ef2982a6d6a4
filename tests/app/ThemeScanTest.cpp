/*
 * Tests how theme folders are scanned for images, how the paths found are ordered, and how a
 * TThemeManager keeps its folder set. The scan tests build real trees of files, folders and
 * symbolic links in a temporary directory and compare the results as paths relative to the scanned
 * root. Order is case-insensitive and follows the default locale, so one test changes that locale
 * for its own scope. A random test checks TNameCollation against QCollator. The folder tests cover
 * how AddFolder merges duplicate paths and when a folder's change monitor exists and runs.
 */
#include "ThemeTestSupport.h"
#include "app/DiscMon.h"
#include "app/ThemeManager.h"
#include <QCollator>
#include <QLocale>
#include <gtest/gtest.h>
#include <algorithm>
#include <random>

using namespace themetest;

namespace {

// Entries: "name" a file, "name/" a folder, "name->target" a symbolic link.
struct ScanCase {
    const char* name;
    QStringList entries;
    bool subFolders;
    QStringList expected; // relative to the scanned folder, in sorted order
};

// Each ScanCase is run once through a TThemeManager with a single folder.
class ScanTable : public ::testing::TestWithParam<ScanCase> {};

} // namespace

// An entry with "->" makes its parent folder and then a symbolic link whose target text is taken
// as written. An entry ending in "/" makes a folder, and any other entry makes an empty file.
TEST_P(ScanTable, FindsImagesInSortedOrder)
{
    const ScanCase& c = GetParam();
    QTemporaryDir tmp;
    const QString root = tmp.path() + "/root";
    QDir().mkpath(root);
    for (const QString& e : c.entries) {
        if (e.contains("->")) {
            const QStringList parts = e.split("->");
            QDir().mkpath(QFileInfo(root + "/" + parts[0]).absolutePath());
            ASSERT_TRUE(QFile::link(parts[1], root + "/" + parts[0])) << qPrintable(e);
        } else if (e.endsWith('/')) {
            ASSERT_TRUE(QDir().mkpath(root + "/" + e));
        } else {
            ASSERT_TRUE(touch(root + "/" + e));
        }
    }
    // The list starts with a stray entry that is absent from every expected result, so
    // FillImageList must replace the list's contents rather than append to them.
    QStringList list{"left over"};
    TThemeManager theme;
    theme.AddFolder(root, c.subFolders, false);
    theme.FillImageList(list);
    EXPECT_EQ(relative(root, list), c.expected);
}

// The cases show which names count as images. The extensions jpg, jpeg, gif and bmp match in any
// case, while png, jpe, tiff, a bare "jpg" and names such as "f.jpg.txt" do not. Hidden files and
// folders are left out, and a folder named like an image is not a picture. A dangling link is
// dropped. A folder reached twice, through a cycle or a link, is listed once. A link leading out
// of the root is followed and named by its path through the link.
INSTANTIATE_TEST_SUITE_P(All, ScanTable, ::testing::Values(
    ScanCase{"SortedWithoutCase", {"b.JPG", "a.gif", "C.bmp"}, false, {"a.gif", "b.JPG", "C.bmp"}},
    ScanCase{"MasksOnly",
             {"a.jpeg", "b.JpEg", "c.png", "d.jpe", "e.BMP", "noext", "jpg", "f.jpg.txt", "g.gif~", "h.tiff"},
             false, {"a.jpeg", "b.JpEg", "e.BMP"}},
    ScanCase{"HiddenLeftOut", {".hidden.jpg", "shown.jpg", ".dir/x.jpg"}, true, {"shown.jpg"}},
    ScanCase{"SubFoldersOff", {"top.gif", "sub/inner.gif"}, false, {"top.gif"}},
    ScanCase{"SubFoldersOn", {"top.gif", "sub/inner.gif", "sub/deeper/x.bmp", "Sub2/y.jpg"}, true,
             {"sub/deeper/x.bmp", "sub/inner.gif", "Sub2/y.jpg", "top.gif"}},
    ScanCase{"FolderNamedLikeAnImage", {"album.jpg/", "album.jpg/in.jpg"}, false, {}},
    ScanCase{"LinksToFiles", {"real.jpg", "alias.jpg->real.jpg", "dangling.jpg->missing.jpg"}, false,
             {"alias.jpg", "real.jpg"}},
    ScanCase{"LinkCycleScannedOnce", {"a/x.jpg", "a/loop->..", "a/self->."}, true, {"a/x.jpg"}},
    ScanCase{"LinkedFolderFollowedOnce", {"real/x.jpg", "alias->real"}, true, {"real/x.jpg"}},
    ScanCase{"LinkOutsideFollowed", {"a/x.jpg", "out->../elsewhere", "../elsewhere/y.gif"}, true, {"a/x.jpg", "out/y.gif"}},
    ScanCase{"Empty", {}, true, {}}),
    [](const ::testing::TestParamInfo<ScanCase>& i) { return std::string(i.param.name); });

// A folder that does not exist yields an empty list rather than an error.
TEST(ThemeScan, MissingFolderGivesNothing)
{
    QStringList list;
    FindImageFiles("/nonexistent/quorvantile/folder", true, list);
    EXPECT_TRUE(list.isEmpty());
}

TEST(ThemeScan, TreeComesInPathOrder)
{
    QTemporaryDir tmp;
    const QString root = makeFolder(tmp, "r", {"z.bmp", "a.jpeg", "m.gif", "B.jpg", "sub/a.bmp", "Sub.jpg", "sub1/c.gif"});
    QStringList list;
    FindImageFiles(root, true, list);
    // A folder "sub" sorts as "sub/": after "Sub.jpg", before "sub1".
    EXPECT_EQ(relative(root, list), QStringList({"a.jpeg", "B.jpg", "m.gif", "Sub.jpg", "sub/a.bmp", "sub1/c.gif", "z.bmp"}));
}

// Folder m is scanned with sub-folders and also contains m/k, which is added again as a folder of
// its own. m/k/a.gif therefore appears twice: duplicates from overlapping folders are kept. The
// runs from all four folders are merged into one case-insensitive order, which puts Z last.
TEST(ThemeScan, SeveralFoldersMergeIntoOneOrder)
{
    QTemporaryDir tmp;
    TThemeManager theme;
    // Overlapping and interleaving folders give several sorted runs.
    theme.AddFolder(makeFolder(tmp, "m", {"b.jpg", "y.jpg", "k/a.gif"}), true, false);
    theme.AddFolder(makeFolder(tmp, "a", {"z.jpg", "c.jpg"}), false, false);
    theme.AddFolder(tmp.path() + "/m/k", false, false);
    theme.AddFolder(makeFolder(tmp, "Z", {"q.bmp"}), false, false);
    theme.RefreshImages();
    EXPECT_EQ(relative(tmp.path(), theme.ImagesToShow),
              QStringList({"a/c.jpg", "a/z.jpg", "m/b.jpg", "m/k/a.gif", "m/k/a.gif", "m/y.jpg", "Z/q.bmp"}));
}

struct JoinCase {
    QString folder, file, expected;
};
class AddPathNameTable : public ::testing::TestWithParam<JoinCase> {};
// AddPathName joins with exactly one "/", whether or not the folder already ends in one. An empty
// folder gives a path rooted at "/".
TEST_P(AddPathNameTable, JoinsWithOneSeparator)
{
    EXPECT_EQ(AddPathName(GetParam().folder, GetParam().file), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(All, AddPathNameTable, ::testing::Values(
    JoinCase{"/pics", "a.jpg", "/pics/a.jpg"},
    JoinCase{"/pics/", "a.jpg", "/pics/a.jpg"},
    JoinCase{"/", "a.jpg", "/a.jpg"},
    JoinCase{"", "a.jpg", "/a.jpg"}));

// Names equal apart from case are ordered by character code, so "/P/a.jpg" precedes "/p/A.jpg" and
// "/p/B.jpg" precedes "/p/b.jpg". The file "SUB.jpg" comes before the contents of folder "sub".
TEST(ThemeScan, SortIgnoresCaseAndIsStable)
{
    QStringList list{"/p/b.jpg", "/p/B.jpg", "/P/a.jpg", "/p/A.jpg", "/p/sub/x.jpg", "/p/SUB.jpg"};
    SortImageList(list);
    EXPECT_EQ(list, QStringList({"/P/a.jpg", "/p/A.jpg", "/p/B.jpg", "/p/b.jpg", "/p/SUB.jpg", "/p/sub/x.jpg"}));
}

// Makes a locale the default for the life of the scope.
class DefaultLocale {
public:
    // fOld is default-constructed before this body runs, so it holds the previous default locale,
    // which the destructor restores.
    explicit DefaultLocale(const QLocale& l) { QLocale::setDefault(l); }
    ~DefaultLocale() { QLocale::setDefault(fOld); }

private:
    QLocale fOld;
};

// Pictures and folders come in the user's locale order: accented letters beside their base
// letter, punctuation as the locale ranks it, case ignored.
TEST(ThemeScan, ListsFollowTheLocale)
{
    DefaultLocale english(QLocale(QLocale::English, QLocale::UnitedStates));
    const QStringList names{"zebra.jpg", "Écran.jpg", "a-b.jpg", "a_b.jpg", "Ab.jpg", "ecrin.jpg"};
    QTemporaryDir tmp;
    const QString dir = makeFolder(tmp, "p", names);
    QStringList scanned;
    FindImageFiles(dir, false, scanned);
    SortImageList(scanned);
    // The model: the locale's own collator, case ignored.
    QCollator col(QLocale(QLocale::English, QLocale::UnitedStates));
    col.setCaseSensitivity(Qt::CaseInsensitive);
    QStringList expected = names;
    std::sort(expected.begin(), expected.end(), [&](const QString& a, const QString& b) { return col.compare(a, b) < 0; });
    // If the system lacks collation data for this locale, "Écran" is not placed beside "ecrin",
    // and the test stops here instead of reporting a misleading order.
    ASSERT_EQ(expected.indexOf("Écran.jpg") + 1, expected.indexOf("ecrin.jpg")) << "locale data missing";
    EXPECT_EQ(relative(dir, scanned), expected);
    // Sorting a list that is already sorted must leave it unchanged.
    SortImageList(scanned);
    EXPECT_EQ(relative(dir, scanned), expected);

    // Folder names follow the same locale order: "eta", "Éte", "zoo". The folders are never
    // created, so ordering does not depend on them existing.
    TThemeManager theme;
    theme.AddFolder(tmp.path() + "/zoo", false, false);
    theme.AddFolder(tmp.path() + "/Éte", false, false);
    theme.AddFolder(tmp.path() + "/eta", false, false);
    EXPECT_EQ(QFileInfo(theme.GetFolderName(0)).fileName(), "eta");
    EXPECT_EQ(QFileInfo(theme.GetFolderName(1)).fileName(), "Éte");
    EXPECT_EQ(QFileInfo(theme.GetFolderName(2)).fileName(), "zoo");
}

// The table and the collator agree on every comparison: random names of printable ASCII with
// a few other characters, in several locales, against the collator itself (ties by code).
TEST(ThemeScan, CollationTableAgreesWithTheCollator)
{
    // Three picks in four come from the first 18 characters, which are ASCII letters, digits and
    // punctuation. The rest come from the whole alphabet, including accented letters and a
    // combining accent.
    const QString alphabet = QString::fromUtf8("aAbBcChHzZ09 _-.,/()~éÉßæå\u0301\u00e0");
    std::mt19937 rng(77);
    for (const char* name : {"en_US", "C", "de_DE", "da_DK", "cs_CZ", "sv_SE"}) {
        const QLocale locale(QString::fromLatin1(name));
        const TNameCollation table(locale);
        QCollator col(locale);
        col.setCaseSensitivity(Qt::CaseInsensitive);
        auto word = [&] {
            QString w;
            const int len = int(rng() % 6);
            for (int i = 0; i < len; ++i)
                w += alphabet[qsizetype(rng() % (rng() % 4 ? 18 : alphabet.size()))];
            return w;
        };
        for (int i = 0; i < 3000; ++i) {
            // Every third pair gives b a prefix of up to three characters from a, so that long
            // shared prefixes are also compared.
            const QString a = word(), b = (i % 3 == 0) ? a.left(int(rng() % 4)) + word() : word();
            // The expected result is the collator's answer, with ties broken by case-sensitive
            // code comparison, then reduced to -1, 0 or 1. The QString and UTF-8 byte overloads of
            // Compare must both match it.
            int want = col.compare(a, b);
            if (want == 0)
                want = a.compare(b, Qt::CaseSensitive);
            want = want < 0 ? -1 : want > 0 ? 1 : 0;
            ASSERT_EQ(table.Compare(a, b), want) << name << ": " << qPrintable(a) << " | " << qPrintable(b);
            ASSERT_EQ(table.Compare(std::string_view(a.toStdString()), std::string_view(b.toStdString())), want)
                << name << " (bytes): " << qPrintable(a) << " | " << qPrintable(b);
        }
    }
    // Contractions among plain letters switch the table off.
    EXPECT_FALSE(TNameCollation(QLocale("da_DK")).HasTable());
    EXPECT_FALSE(TNameCollation(QLocale("cs_CZ")).HasTable());
    // en_US has no such contractions and keeps its table.
    EXPECT_TRUE(TNameCollation(QLocale("en_US")).HasTable());
}

TEST(ThemeFolders, OnePathOneObject)
{
    QTemporaryDir tmp;
    const QString dir = makeFolder(tmp, "Pics", {});
    TThemeManager theme;
    // The trailing slash and the "x/../Pics" spelling resolve to the same folder, so AddFolder
    // returns the existing object and ignores the new sub-folder and watch flags.
    TDirectoryInfo* first = theme.AddFolder(dir, false, false);
    EXPECT_EQ(theme.AddFolder(dir + "/", true, true), first);
    EXPECT_EQ(theme.AddFolder(tmp.path() + "/x/../Pics", true, true), first);
    EXPECT_FALSE(first->SearchSubFolders());
    EXPECT_FALSE(first->GetWatch()); // the second add changes nothing
    // Linux paths differ by case.
    TDirectoryInfo* other = theme.AddFolder(tmp.path() + "/pics", false, false);
    EXPECT_NE(other, first);
    ASSERT_EQ(theme.GetFolderCount(), 2);
    EXPECT_EQ(theme.GetFolderName(0), tmp.path() + "/Pics");

    // DeleteFolder ignores a folder object owned by another theme. Deleting first shifts other to
    // index 0, and index 1 then raises EThemeException.
    TThemeManager stranger;
    TDirectoryInfo* foreign = stranger.AddFolder(dir, false, false);
    theme.DeleteFolder(foreign);
    EXPECT_EQ(theme.GetFolderCount(), 2);
    theme.DeleteFolder(first);
    ASSERT_EQ(theme.GetFolderCount(), 1);
    EXPECT_EQ(theme.GetFolderInfo(0), other);
    EXPECT_THROW(theme.GetFolderInfo(1), EThemeException);
}

// Paths equal apart from case are ordered by character code, so "/B" precedes "/b".
TEST(ThemeFolders, FoldersSortedWithoutCase)
{
    TThemeManager theme;
    for (const char* p : {"/b", "/C", "/a", "/B"})
        theme.AddFolder(p, false, false);
    QStringList names;
    for (int i = 0; i < theme.GetFolderCount(); ++i)
        names << theme.GetFolderName(i);
    EXPECT_EQ(names, QStringList({"/a", "/B", "/b", "/C"}));
}

TEST(ThemeFolders, MonitorsOnlyForExistingFoldersAndTheWatchOfAnAbsentOneIsKept)
{
    QTemporaryDir tmp;
    const QString dir = makeFolder(tmp, "w", {});
    TThemeManager theme;
    // The third argument sets the watch flag. A monitor is created only for a folder that exists,
    // and it stays suspended until the first RefreshImages. The missing folder keeps its watch
    // flag without a monitor.
    TDirectoryInfo* real = theme.AddFolder(dir, false, true);
    TDirectoryInfo* missing = theme.AddFolder(tmp.path() + "/missing", false, true);
    EXPECT_TRUE(real->GetWatch());
    ASSERT_NE(real->Monitor(), nullptr);
    EXPECT_TRUE(real->Monitor()->Suspended()); // until the first scan
    EXPECT_TRUE(missing->GetWatch());
    EXPECT_EQ(missing->Monitor(), nullptr);
    theme.RefreshImages();
    EXPECT_FALSE(real->Monitor()->Suspended());
    EXPECT_EQ(missing->Monitor(), nullptr);
    // The folder appears (a drive plugged in): the next scan starts its watch.
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/missing"));
    theme.RefreshImages();
    ASSERT_NE(missing->Monitor(), nullptr);
    EXPECT_FALSE(missing->Monitor()->Suspended());
    missing->SetWatch(false);
    EXPECT_FALSE(missing->GetWatch());
    EXPECT_EQ(missing->Monitor(), nullptr);

    // A new sub-folder flag gives a new monitor that waits for the next scan.
    real->SetSearchSubFolders(true);
    ASSERT_NE(real->Monitor(), nullptr);
    EXPECT_TRUE(real->Monitor()->Suspended());
    EXPECT_TRUE(real->Monitor()->SubTree());
    real->SetWatch(false);
    EXPECT_EQ(real->Monitor(), nullptr);
    real->SetWatch(true);
    EXPECT_TRUE(real->GetWatch());
}
