/*
 * Tests how a TThemeList picks images across its themes: in sequence, back with "Previous", at
 * random, and which error each empty or disabled setup raises. Each theme keeps ImagesToShow and
 * ImagesShown: a choice moves an image from the first list to the second, and when a theme runs
 * out the two lists swap so its cycle can start again. GetNextImage walks CurrentThemeIndex
 * forward through the themes. GetRandomImage leaves the index at Count(), and GetPreviousImage
 * must cope with that. The fixture builds real image folders in a temporary directory so that
 * pictures can be deleted during a test.
 */
#include "ThemeTestSupport.h"
#include "vocabulary/SharedConstants.h"
#include "app/ThemeManager.h"
#include "platform/Random.h"
#include <QSet>
#include <gtest/gtest.h>

using namespace themetest;

namespace {

// Themes named by letter with the given number of images each ("A1.jpg", "A2.jpg" ...),
// unwatched, scanned.
class ChoiceFixture : public ::testing::Test {
protected:
    // Writes files name1.jpg … nameN.jpg into a folder of that name and adds it as a theme. It
    // sets Enabled and then scans, so the returned theme already has its images in ImagesToShow.
    // With images = 0 the folder is empty and the theme has nothing to show.
    TThemeManager* add(const QString& name, int images, bool enabled = true)
    {
        QStringList files;
        for (int i = 1; i <= images; ++i)
            files << QString("%1%2.jpg").arg(name).arg(i);
        TThemeManager* t = list.AddTheme(name, makeFolder(tmp, name, files), false, false);
        t->Enabled = enabled;
        t->RefreshImages();
        return t;
    }
    // These helpers reduce the chosen path to its base name, so "…/A/A1.jpg" compares as "A1".
    QString next() { return QFileInfo(list.GetNextImage()).completeBaseName(); }
    QString previous() { return QFileInfo(list.GetPreviousImage()).completeBaseName(); }
    QString random() { return QFileInfo(list.GetRandomImage()).completeBaseName(); }
    static QStringList names(const QStringList& paths)
    {
        QStringList out;
        for (const QString& p : paths)
            out << QFileInfo(p).completeBaseName();
        return out;
    }
    // Returns the message of an EThemeException thrown by fn, or "no error" if fn returns
    // normally, so a missing throw shows up as a plain mismatch. Any other exception type is not
    // caught and fails the test.
    template <class F>
    static QString errorOf(F&& fn)
    {
        try {
            fn();
        } catch (const EThemeException& e) {
            return e.message();
        }
        return "no error";
    }

    // tmp is declared before list, so list is destroyed first, while the folders its themes point
    // at still exist.
    QTemporaryDir tmp;
    TThemeList list;
};

} // namespace

// With A = {A1, A2} and B = {B1}, the order is A1, A2, B1 and then A1 again. Taking A2 empties A's
// ImagesToShow, so its lists swap and CurrentThemeIndex moves to 1 in the same call.
TEST_F(ChoiceFixture, SequenceRunsThroughThemesAndStartsAgain)
{
    TThemeManager* a = add("A", 2);
    add("B", 1);
    EXPECT_EQ(next(), "A1");
    EXPECT_EQ(next(), "A2");
    // A's cycle is over: its lists swapped, and B is current.
    EXPECT_EQ(list.CurrentThemeIndex, 1);
    EXPECT_EQ(names(a->ImagesToShow), QStringList({"A1", "A2"}));
    EXPECT_TRUE(a->ImagesShown.isEmpty());
    EXPECT_EQ(next(), "B1");
    EXPECT_EQ(next(), "A1");
    EXPECT_EQ(QFileInfo(list.LastImageName).completeBaseName(), "A1");
}

// A is disabled and E has no images, so only B and C take part: B1, B2, C1, repeated, with the
// seventh call starting a third round.
TEST_F(ChoiceFixture, SequenceSkipsDisabledAndEmptyThemes)
{
    add("A", 2, false);
    add("E", 0);
    add("B", 2);
    add("C", 1);
    QStringList got;
    for (int i = 0; i < 7; ++i)
        got << next();
    EXPECT_EQ(got, QStringList({"B1", "B2", "C1", "B1", "B2", "C1", "B1"}));
}

TEST_F(ChoiceFixture, EmptyCurrentThemeMovesOn)
{
    add("E", 0);
    add("B", 1);
    // The index is forced onto the empty theme E; GetNextImage must go on to B rather than fail.
    list.CurrentThemeIndex = 0;
    EXPECT_EQ(next(), "B1");
}

// Each entry of themes becomes a theme named A, B, C… with that image count and enabled flag.
// currentIndex is set before GetNextImage is called, and expected is the message it must raise.
struct ErrorCase {
    const char* name;
    std::vector<std::pair<int, bool>> themes; // images, enabled
    int currentIndex;
    const char* expected;
};

class ChoiceErrors : public ChoiceFixture, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ChoiceErrors, NextRaises)
{
    const ErrorCase& c = GetParam();
    char name = 'A';
    for (const auto& [images, enabled] : c.themes)
        add(QString(name++), images, enabled);
    list.CurrentThemeIndex = c.currentIndex;
    EXPECT_EQ(errorOf([&] { list.GetNextImage(); }), QString(c.expected));
}

// An enabled but empty theme yields NoImagesInThemes even when a disabled theme still has images.
// This holds with the index at 2, which is Count().
INSTANTIATE_TEST_SUITE_P(All, ChoiceErrors, ::testing::Values(
    ErrorCase{"NoThemes", {}, 0, Msg::NoThemesToChoose},
    ErrorCase{"AllDisabled", {{2, false}, {1, false}}, 0, Msg::AllThemesDisabled},
    // After a random choice the index lies past the end: the walk ends, it does not loop.
    ErrorCase{"AllDisabledPastTheEnd", {{2, false}, {1, false}}, 2, Msg::AllThemesDisabled},
    ErrorCase{"EnabledButEmpty", {{0, true}, {0, true}}, 0, Msg::NoImagesInThemes},
    ErrorCase{"EnabledEmptyOthersDisabled", {{0, true}, {3, false}}, 2, Msg::NoImagesInThemes}),
    [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

// Previous and random raise the same messages as next: NoThemesToChoose for an empty list, and
// NoImagesInThemes once an enabled theme with no images exists.
TEST_F(ChoiceFixture, NoThemesRaisesForEveryChoice)
{
    EXPECT_EQ(errorOf([&] { list.GetPreviousImage(); }), QString(Msg::NoThemesToChoose));
    EXPECT_EQ(errorOf([&] { list.GetRandomImage(); }), QString(Msg::NoThemesToChoose));
    add("A", 0);
    EXPECT_EQ(errorOf([&] { list.GetRandomImage(); }), QString(Msg::NoImagesInThemes));
    EXPECT_EQ(errorOf([&] { list.GetPreviousImage(); }), QString(Msg::NoImagesInThemes));
}

// After A1 and A2, "Previous" puts A2 back at the front of ImagesToShow and returns A1, which
// stays in ImagesShown. The following next() therefore yields A2 again.
TEST_F(ChoiceFixture, PreviousStepsBack)
{
    TThemeManager* a = add("A", 3);
    EXPECT_EQ(next(), "A1");
    EXPECT_EQ(next(), "A2");
    EXPECT_EQ(previous(), "A1");
    EXPECT_EQ(names(a->ImagesToShow), QStringList({"A2", "A3"}));
    EXPECT_EQ(names(a->ImagesShown), QStringList({"A1"}));
    EXPECT_EQ(next(), "A2");
}

// B1 was the first image of B, so stepping back leaves B and returns A's last image, A2. Going
// forward afterwards gives B1 and B2 again, so neither theme loses or repeats an image.
TEST_F(ChoiceFixture, PreviousCrossesBackIntoThePreviousTheme)
{
    add("A", 2);
    add("B", 2);
    EXPECT_EQ(next(), "A1");
    EXPECT_EQ(next(), "A2");
    EXPECT_EQ(next(), "B1");
    EXPECT_EQ(previous(), "A2");
    EXPECT_EQ(next(), "B1");
    EXPECT_EQ(next(), "B2");
}

// Switching the current theme off does not move "Previous" elsewhere: it steps back inside it.
TEST_F(ChoiceFixture, PreviousInADisabledCurrentThemeStepsBackInsideIt)
{
    // A is disabled only after two images were shown. "Previous" still returns A1 and keeps index
    // 0, and A2 goes back into A's ImagesToShow.
    TThemeManager* a = add("A", 3);
    add("B", 2);
    EXPECT_EQ(next(), "A1");
    EXPECT_EQ(next(), "A2");
    a->Enabled = false;
    EXPECT_EQ(previous(), "A1");
    EXPECT_EQ(list.CurrentThemeIndex, 0);
    EXPECT_EQ(names(a->ImagesToShow), QStringList({"A2", "A3"}));
}

// After one random pick the index equals Count() (2 here). "Previous" must return an image of the
// enabled theme A and leave the index inside 0..Count()-1.
TEST_F(ChoiceFixture, PreviousAfterRandomChoiceKeepsToValidThemes)
{
    add("A", 2);
    add("B", 2, false);
    RandSeed(7);
    random();
    ASSERT_EQ(list.CurrentThemeIndex, 2);
    const QString back = previous();
    EXPECT_TRUE(back.startsWith('A')) << qPrintable(back);
    EXPECT_TRUE(list.CurrentThemeIndex >= 0 && list.CurrentThemeIndex < list.Count());
}

// The enabled themes A and B hold 3 + 4 = 7 images, so each run of 7 random picks must cover all
// of them once. D is disabled and E is empty, and neither may be picked. After each run A's
// ImagesToShow is still empty: the reset happens on the pick that starts the next run. The index
// stays at Count() throughout.
TEST_F(ChoiceFixture, RandomNeverRepeatsWithinACycle)
{
    TThemeManager* a = add("A", 3);
    TThemeManager* d = add("D", 2, false);
    add("B", 4);
    add("E", 0);
    // Afterwards D's shown images have been swapped back into ImagesToShow.
    d->SwapImageLists(); // a disabled theme whose cycle is over is reset too
    RandSeed(12345);
    for (int cycle = 0; cycle < 3; ++cycle) {
        QSet<QString> seen;
        for (int i = 0; i < 7; ++i) {
            const QString n = random();
            EXPECT_FALSE(seen.contains(n)) << qPrintable(n) << " repeated in cycle " << cycle;
            EXPECT_TRUE(n.startsWith('A') || n.startsWith('B')) << qPrintable(n);
            seen.insert(n);
            EXPECT_EQ(list.CurrentThemeIndex, list.Count());
        }
        EXPECT_EQ(seen.size(), 7);
        EXPECT_TRUE(a->ImagesToShow.isEmpty());
    }
    EXPECT_EQ(d->ImagesToShow.size(), 2); // swapped back by the first reset
}

// RefreshAll rescans both themes and starts a fresh cycle, so reseeding with the same value must
// repeat the same ten picks.
TEST_F(ChoiceFixture, RandomIsRepeatableWithASeed)
{
    add("A", 5);
    add("B", 5);
    QStringList first, second;
    RandSeed(99);
    for (int i = 0; i < 10; ++i)
        first << random();
    list.RefreshAll();
    RandSeed(99);
    for (int i = 0; i < 10; ++i)
        second << random();
    EXPECT_EQ(first, second);
    // Both themes took part, interleaved rather than one after the other.
    EXPECT_NE(first.mid(0, 5), QStringList({"A1", "A2", "A3", "A4", "A5"}));
}

// HasImages looks only at enabled themes. It still reports true after SwapImageLists has moved all
// of A's images into ImagesShown, so shown images count as well.
TEST_F(ChoiceFixture, HasImagesCountsEnabledThemesOnly)
{
    EXPECT_FALSE(list.HasImages());
    TThemeManager* a = add("A", 1, false);
    EXPECT_FALSE(list.HasImages());
    a->Enabled = true;
    EXPECT_TRUE(list.HasImages());
    a->SwapImageLists(); // every image shown
    EXPECT_TRUE(list.HasImages());
}

// Adding A0.jpg and rescanning after two picks discards the shown list. The new cycle starts from
// the full sorted list, in which A0 comes first.
TEST_F(ChoiceFixture, RescanStartsANewCycle)
{
    TThemeManager* a = add("A", 3);
    next();
    next();
    touch(tmp.path() + "/A/A0.jpg");
    a->RefreshImages();
    EXPECT_TRUE(a->ImagesShown.isEmpty());
    EXPECT_EQ(names(a->ImagesToShow), QStringList({"A0", "A1", "A2", "A3"}));
}

// Clone makes distinct theme objects with the same name, enabled flag and folders, including the
// sub-folder flag. The copies hold no images until RefreshAll. Removing the original theme from
// list leaves the copy's folders in place.
TEST_F(ChoiceFixture, CloneCopiesThemesAndFolders)
{
    TThemeManager* a = add("A", 2);
    a->AddFolder(tmp.path() + "/A/more", true, false);
    add("B", 1, false);
    std::unique_ptr<TThemeList> copy = list.Clone();
    ASSERT_EQ(copy->Count(), 2);
    TThemeManager* ca = copy->GetTheme(0);
    EXPECT_NE(ca, a);
    EXPECT_EQ(ca->Name, "A");
    EXPECT_TRUE(ca->Enabled);
    EXPECT_FALSE(copy->GetTheme(1)->Enabled);
    ASSERT_EQ(ca->GetFolderCount(), 2);
    EXPECT_TRUE(ca->GetFolderInfo(1)->SearchSubFolders());
    EXPECT_TRUE(ca->ImagesToShow.isEmpty()); // not scanned until RefreshAll
    copy->RefreshAll();
    EXPECT_EQ(names(ca->ImagesToShow), QStringList({"A1", "A2"}));
    list.RemoveTheme(a);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(ca->GetFolderCount(), 2); // the copy owns its own folders
}

// A picture gone since the scan is never chosen: it and every other one gone leave the lists,
// in the order of sequence and in that of "Previous", and the cycle goes on with the rest.
TEST_F(ChoiceFixture, PicturesGoneSinceTheScanAreDroppedAndPassedOver)
{
    // A = {A1..A4} and B = {B1, B2}. After A1, A2 and A3 have been shown, A2, A4 and all of B are
    // deleted.
    TThemeManager* a = add("A", 4);
    TThemeManager* b = add("B", 2);
    EXPECT_EQ(next(), "A1");
    EXPECT_EQ(next(), "A2");
    EXPECT_EQ(next(), "A3");
    ASSERT_TRUE(QFile::remove(tmp.path() + "/A/A2.jpg"));
    ASSERT_TRUE(QFile::remove(tmp.path() + "/A/A4.jpg"));
    ASSERT_TRUE(QDir(tmp.path() + "/B").removeRecursively());
    // "Previous" moves A3 back to ImagesToShow, skips the missing A2 and returns A1. A4 also
    // leaves ImagesToShow, and both of B's lists are emptied.
    EXPECT_EQ(previous(), "A1") << "A2 is gone";
    EXPECT_EQ(names(a->ImagesShown), QStringList({"A1"}));
    EXPECT_EQ(names(a->ImagesToShow), QStringList({"A3"}));
    EXPECT_TRUE(b->ImagesToShow.isEmpty() && b->ImagesShown.isEmpty());
    EXPECT_EQ(next(), "A3");
    // With A4 and B gone, A's cycle ends after A3 and starts again at A1.
    EXPECT_EQ(next(), "A1") << "A4 and B are gone";
    EXPECT_EQ(QFileInfo(list.LastImageName).completeBaseName(), "A1");

    // Once the last two files are gone no enabled theme has an image left. next() raises
    // NoImagesInThemes, HasImages turns false, and LastImageName keeps the last image that was
    // actually returned.
    for (const char* name : {"A1", "A3"})
        ASSERT_TRUE(QFile::remove(tmp.path() + "/A/" + QString(name) + ".jpg"));
    EXPECT_EQ(errorOf([&] { list.GetNextImage(); }), QString(Msg::NoImagesInThemes));
    EXPECT_FALSE(list.HasImages());
    EXPECT_EQ(QFileInfo(list.LastImageName).completeBaseName(), "A1") << "only a picture that is there";
}
