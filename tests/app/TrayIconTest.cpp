#include "FakeTrayBackend.h"
#include "app/TrayIcon.h"
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <QStyleHints>
#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct TrayFixture : ::testing::Test {
    TrayFixture()
    {
        auto b = std::make_unique<FakeTrayBackend>();
        fake = b.get();
        icon = std::make_unique<TTrayNotifyIcon>(nullptr, std::move(b));
        icon->OnClick = [this](QObject* s) {
            EXPECT_EQ(s, icon.get());
            ++clicks;
        };
        icon->OnDblClick = [this](QObject* s) {
            EXPECT_EQ(s, icon.get());
            ++doubles;
        };
    }
    int interval() const { return QGuiApplication::styleHints()->mouseDoubleClickInterval(); }

    FakeTrayBackend* fake;
    std::unique_ptr<TTrayNotifyIcon> icon;
    int clicks = 0;
    int doubles = 0;
};

QIcon colourIcon(Qt::GlobalColor c)
{
    QPixmap p(16, 16);
    p.fill(c);
    return QIcon(p);
}

} // namespace

TEST_F(TrayFixture, VisibilityAddsAndRemovesOnlyOnChange)
{
    icon->SetHint("Click to change Wallpaper");
    EXPECT_TRUE(fake->calls.isEmpty()) << "a hidden icon sends nothing";
    icon->SetIconVisible(true);
    icon->SetIconVisible(true);
    icon->SetIconVisible(false);
    icon->SetIconVisible(false);
    EXPECT_EQ(fake->calls, (QStringList{"add:Click to change Wallpaper", "remove"}));
}

TEST_F(TrayFixture, HintAndIconChangesReachAVisibleIcon)
{
    icon->SetIconVisible(true);
    icon->SetHint("one");
    icon->SetHint("one");
    icon->SetIcon(colourIcon(Qt::red));
    EXPECT_EQ(fake->calls, (QStringList{"add:", "tip:one", "icon"}));
    EXPECT_EQ(fake->lastIcon.pixmap(16, 16).toImage().pixelColor(3, 3), QColor(Qt::red));
}

TEST_F(TrayFixture, DefaultIconStandsInForAnEmptyOne)
{
    EXPECT_FALSE(icon->ActiveIconHandle().isNull());
    icon->SetIconVisible(true);
    EXPECT_FALSE(fake->lastIcon.isNull());
    icon->SetIcon(colourIcon(Qt::blue));
    EXPECT_EQ(icon->ActiveIconHandle().pixmap(16, 16).toImage().pixelColor(0, 0), QColor(Qt::blue));
}

TEST(TrayIcon, DestroyingRemovesOnlyAVisibleIcon)
{
    for (const bool visible : {false, true}) {
        QStringList journal;
        {
            TTrayNotifyIcon icon(nullptr, std::make_unique<FakeTrayBackend>(&journal));
            icon.SetIconVisible(visible);
        }
        EXPECT_EQ(journal.contains("remove"), visible);
    }
}

struct TipCase {
    QString hint;
    QString tip;
};
class TipTable : public ::testing::TestWithParam<TipCase> {};

TEST_P(TipTable, TipIsCutToSixtyThreeCharacters)
{
    auto b = std::make_unique<FakeTrayBackend>();
    FakeTrayBackend* fake = b.get();
    TTrayNotifyIcon icon(nullptr, std::move(b));
    icon.SetHint(GetParam().hint);
    icon.SetIconVisible(true);
    EXPECT_EQ(fake->calls.value(0), "add:" + GetParam().tip);
    EXPECT_EQ(icon.Hint(), GetParam().hint) << "the hint itself is kept whole";
}

static const QString smile = QString::fromUcs4(U"\U0001F600");
INSTANTIATE_TEST_SUITE_P(All, TipTable, ::testing::Values(
    TipCase{"Click to change Wallpaper", "Click to change Wallpaper"},
    TipCase{QString(63, 'x'), QString(63, 'x')},
    TipCase{QString(64, 'x'), QString(63, 'x')},
    TipCase{QString(100, 'a'), QString(63, 'a')},
    // A character outside the basic plane is never cut in half.
    TipCase{QString(62, 'b') + smile + "c", QString(62, 'b')},
    TipCase{QString(61, 'b') + smile + "c", QString(61, 'b') + smile},
    TipCase{"", ""}));

TEST_F(TrayFixture, ClickIsReportedAfterTheDoubleClickTime)
{
    QElapsedTimer t;
    t.start();
    fake->pressLeft();
    EXPECT_EQ(clicks, 0);
    QTest::qWait(interval() / 2);
    if (t.elapsed() < interval() - 2) {
        EXPECT_EQ(clicks, 0) << "reported too early";
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks == 1; }, interval() * 4));
    EXPECT_GE(t.elapsed(), interval() - 2);
    QTest::qWait(interval());
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(doubles, 0);
}

// The second press of a double click may or may not arrive as a press of its own.
class DoubleClickTable : public TrayFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(DoubleClickTable, DoubleClickReportsOnceAndSuppressesTheClick)
{
    const bool secondPress = GetParam();
    fake->pressLeft();
    if (secondPress)
        fake->pressLeft();
    fake->pressDouble();
    EXPECT_EQ(doubles, 1) << "a double click is reported at once";
    QTest::qWait(interval() * 2);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(doubles, 1);

    // The suppression is spent: the next single click is reported.
    fake->pressLeft();
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks == 1; }, interval() * 4));
}

INSTANTIATE_TEST_SUITE_P(All, DoubleClickTable, ::testing::Bool());

TEST_F(TrayFixture, LateDoubleClickDoesNotSwallowTheNextClick)
{
    // The pending click already fired; the double click has nothing left to suppress.
    fake->pressLeft();
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks == 1; }, interval() * 4));
    fake->pressDouble();
    fake->pressLeft();
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks == 2; }, interval() * 4));
    EXPECT_EQ(doubles, 1);
}

TEST_F(TrayFixture, ClicksWithoutHandlersDoNothing)
{
    icon->OnClick = nullptr;
    icon->OnDblClick = nullptr;
    fake->pressLeft();
    fake->pressDouble();
    fake->pressRight();
    QTest::qWait(interval() * 2);
    EXPECT_FALSE(icon->ClickTimer().isActive());
}

struct PopupCase {
    bool withMenu;
    bool withHandler;
    bool veto;
    int popupCalls;
    bool menuShown;
};
class PopupTable : public TrayFixture, public ::testing::WithParamInterface<PopupCase> {};

TEST_P(PopupTable, RightPressOffersThePopupThenPopsTheMenu)
{
    const PopupCase& c = GetParam();
    QMenu menu;
    menu.addAction("&Change Wallpaper");
    if (c.withMenu)
        icon->SetPopupMenu(&menu);
    int popupCalls = 0;
    if (c.withHandler) {
        icon->OnPopup = [&](QObject* s, bool& doPopup) {
            EXPECT_EQ(s, icon.get());
            EXPECT_TRUE(doPopup);
            EXPECT_FALSE(menu.isVisible()) << "OnPopup runs before the menu shows";
            ++popupCalls;
            doPopup = !c.veto;
        };
    }
    fake->pressRight();
    EXPECT_EQ(popupCalls, c.popupCalls);
    if (c.menuShown)
        EXPECT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, 2000));
    else {
        QTest::qWait(50);
        EXPECT_FALSE(menu.isVisible());
    }
    menu.hide();
    EXPECT_EQ(clicks + doubles, 0);
}

INSTANTIATE_TEST_SUITE_P(All, PopupTable, ::testing::Values(
    PopupCase{false, true, false, 0, false},
    PopupCase{true, false, false, 0, true},
    PopupCase{true, true, false, 1, true},
    PopupCase{true, true, true, 1, false}));

TEST_F(TrayFixture, FreeingTheMenuClearsPopupMenu)
{
    auto* menu = new QMenu;
    icon->SetPopupMenu(menu);
    EXPECT_EQ(icon->PopupMenu(), menu);
    delete menu;
    EXPECT_EQ(icon->PopupMenu(), nullptr);
    fake->pressRight(); // must not touch the freed menu
}

TEST_F(TrayFixture, MenuFreedByOnPopupIsNotPopped)
{
    auto* menu = new QMenu;
    icon->SetPopupMenu(menu);
    icon->OnPopup = [&](QObject*, bool&) { delete menu; };
    fake->pressRight();
    EXPECT_EQ(icon->PopupMenu(), nullptr);
}
