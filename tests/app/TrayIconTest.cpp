#include "FakeTrayBackend.h"
#include "app/TrayIcon.h"
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <QStyleHints>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include "support/TestProcesses.h"
#include "support/TestSupport.h"
#include <cstdio>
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

// Activations as the host reports them, all within the double-click time. A host that draws
// the menu knows no double click: its second activation is one. An X11 tray reports a double
// click of its own, so its presses alone are one click.
struct ActivationCase {
    bool hostShowsMenu;
    int activations;
    int clicks;
    int doubles;
};
void PrintTo(const ActivationCase& c, std::ostream* os)
{
    *os << (c.hostShowsMenu ? "menu host, " : "X11 tray, ") << c.activations << " activations";
}
class ActivationTable : public TrayFixture, public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(ActivationTable, ActivationsWithinTheDoubleClickTime)
{
    const ActivationCase& c = GetParam();
    fake->hostShowsMenu = c.hostShowsMenu;
    for (int i = 0; i < c.activations; ++i)
        fake->pressLeft();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !icon->ClickTimer().isActive(); }, interval() * 4));
    EXPECT_EQ(clicks, c.clicks);
    EXPECT_EQ(doubles, c.doubles);
}

INSTANTIATE_TEST_SUITE_P(All, ActivationTable, ::testing::Values(
    ActivationCase{true, 1, 1, 0},
    ActivationCase{true, 2, 0, 1},
    ActivationCase{true, 3, 0, 1},
    ActivationCase{false, 2, 1, 0}));

// Presses that reached the program while its GUI thread was busy wait in the queue: taken when
// the work is done, a click and a double click are dropped, a timer is not run meanwhile, and
// the next press is a click again.
class QueuedPressTable : public TrayFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(QueuedPressTable, PressesQueuedWhileBusyAreDropped)
{
    fake->hostShowsMenu = GetParam();
    FakeTrayBackend* backend = fake;
    auto queue = [backend](void (FakeTrayBackend::*press)()) {
        QMetaObject::invokeMethod(backend, [backend, press] { (backend->*press)(); }, Qt::QueuedConnection);
    };
    queue(&FakeTrayBackend::pressLeft);
    queue(&FakeTrayBackend::pressLeft);
    if (!fake->hostShowsMenu)
        queue(&FakeTrayBackend::pressDouble);
    // A timer that is due (a zero one would be a queued call).
    bool ticked = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] { ticked = true; });
    timer.start(1);
    QElapsedTimer since;
    since.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return since.elapsed() > 20; }, 1000));
    icon->DropQueuedPresses();
    EXPECT_FALSE(icon->ClickTimer().isActive());
    EXPECT_FALSE(ticked) << "a timer ran inside";
    // The timer runs once the loop does, behind anything still queued: a press left over would
    // have acted by then, or started the wait for a click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticked; }, 5000));
    EXPECT_FALSE(icon->ClickTimer().isActive());
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(doubles, 0);

    fake->pressLeft();
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks == 1; }, interval() * 4));
    EXPECT_EQ(doubles, 0);
}

INSTANTIATE_TEST_SUITE_P(HostShowsMenu, QueuedPressTable, ::testing::Bool());

// The double click answers at once, not after the wait for a single click.
TEST_F(TrayFixture, SecondActivationIsADoubleClickAtOnce)
{
    fake->hostShowsMenu = true;
    fake->pressLeft();
    fake->pressLeft();
    EXPECT_EQ(doubles, 1);
    EXPECT_TRUE(icon->ClickTimer().isActive());
}

TEST_F(TrayFixture, TheMenuIsExportedOnlyToAHostThatShowsIt)
{
    for (const bool hostShowsMenu : {false, true}) {
        QStringList journal;
        auto b = std::make_unique<FakeTrayBackend>(&journal);
        b->hostShowsMenu = hostShowsMenu;
        FakeTrayBackend* backend = b.get();
        TTrayNotifyIcon tray(nullptr, std::move(b));
        QMenu menu;
        tray.SetPopupMenu(&menu);
        EXPECT_EQ(journal.contains("menu"), hostShowsMenu);
        EXPECT_EQ(backend->exported, hostShowsMenu ? &menu : nullptr);
    }
}

// The host shows its menu whatever the program says: OnPopup's veto greys every item for that
// opening, and the next opening finds each item as its own state says, also a state set while
// the items were greyed.
TEST_F(TrayFixture, AVetoGreysAHostDrawnMenuForThatOpening)
{
    fake->hostShowsMenu = true;
    QMenu menu;
    QAction* change = menu.addAction("&Change Wallpaper");
    QAction* previous = menu.addAction("&Previous Wallpaper");
    previous->setEnabled(false);
    QMenu* themes = menu.addMenu("Themes");
    QAction* exitItem = menu.addAction("E&xit");
    icon->SetPopupMenu(&menu);
    bool veto = true;
    int asked = 0;
    icon->OnPopup = [&](QObject*, bool& doPopup) {
        ++asked;
        doPopup = !veto;
    };

    emit menu.aboutToShow();
    EXPECT_EQ(asked, 1);
    for (QAction* a : {change, previous, themes->menuAction(), exitItem})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    previous->setEnabled(true); // the menu's own rules, while greyed
    EXPECT_FALSE(previous->isEnabled());

    veto = false;
    emit menu.aboutToShow();
    EXPECT_EQ(asked, 2);
    for (QAction* a : {change, previous, themes->menuAction(), exitItem})
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    EXPECT_FALSE(menu.isVisible()) << "the host shows it, not the icon";

    // Closing the vetoed menu gives the items back as well.
    veto = true;
    emit menu.aboutToShow();
    EXPECT_FALSE(exitItem->isEnabled());
    emit menu.aboutToHide();
    EXPECT_TRUE(exitItem->isEnabled());
    exitItem->setEnabled(false);
    EXPECT_FALSE(exitItem->isEnabled()) << "no longer held by the veto";
}

// A host that asks the item to show its menu itself: OnPopup is asked once, not again as it shows.
TEST_F(TrayFixture, ARightPressOnAMenuHostAsksOnce)
{
    fake->hostShowsMenu = true;
    QMenu menu;
    menu.addAction("&Change Wallpaper");
    icon->SetPopupMenu(&menu);
    int asked = 0;
    icon->OnPopup = [&](QObject*, bool&) { ++asked; };
    fake->pressRight();
    EXPECT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, 2000));
    menu.hide();
    EXPECT_EQ(asked, 1);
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

// The real notification area: a tray host on a private X server, the icon in a child
// process of this test binary (this process is bound to the headless platform), and
// the mouse moved by xdotool.
TEST(DISABLED_TrayChild, Run)
{
    if (qEnvironmentVariableIsEmpty("QUORV_TRAY_CHILD"))
        GTEST_SKIP() << "runs only as the child of TrayOnX11";
    auto say = [](const QByteArray& line) {
        std::fprintf(stdout, "%s\n", line.constData());
        std::fflush(stdout);
    };
    QMenu menu;
    menu.addAction("&Change Wallpaper");
    QObject::connect(&menu, &QMenu::aboutToShow, [&] { say("menu"); });
    TTrayNotifyIcon icon;
    icon.SetHint("Click to change Wallpaper");
    icon.SetPopupMenu(&menu);
    icon.OnClick = [&](QObject*) { say("click"); };
    icon.OnDblClick = [&](QObject*) { say("double"); };
    icon.OnPopup = [&](QObject*, bool&) { say("popup " + QByteArray::number(menu.isVisible())); };
    icon.SetIconVisible(true);
    auto* real = dynamic_cast<TSystemTrayBackend*>(icon.Backend());
    ASSERT_NE(real, nullptr);
    if (qEnvironmentVariableIsSet("QUORV_TRAY_NONE")) {
        say("area " + QByteArray::number(real->AreaAvailable()) + " added " +
            QByteArray::number(real->Add(icon.ActiveIconHandle(), "again")));
        return;
    }
    // Until embedded the icon's window sits at the origin; the host's panel is at the right edge.
    ASSERT_TRUE(QTest::qWaitFor([&] { return real->Geometry().isValid() && real->Geometry().x() > 0; }, 15000))
        << "never embedded";
    const QRect g = real->Geometry();
    say(QString("geometry %1 %2 %3").arg(g.center().x()).arg(g.center().y()).arg(icon.ClickTimer().interval()).toUtf8());
    // Until the parent has seen enough and ends this process.
    QTest::qWait(60000);
}

namespace {
struct TrayHost {
    testsupport::Xvfb x;
    QProcess host;
    QProcess child;
    QByteArray out;

    void startHost()
    {
        host.setProcessEnvironment(env());
        testsupport::bindToTest(host);
        host.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                              "--height", "32", "--heighttype", "pixel", "--SetDockType", "false"});
        ASSERT_TRUE(host.waitForStarted(5000));
    }
    void startChild(bool noTray)
    {
        QProcessEnvironment e = env();
        e.insert("QT_QPA_PLATFORM", "xcb");
        e.insert("QUORV_TRAY_CHILD", "1");
        if (noTray)
            e.insert("QUORV_TRAY_NONE", "1");
        child.setProcessEnvironment(e);
        testsupport::bindToTest(child);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_TrayChild.Run", "-display", x.display()});
        ASSERT_TRUE(child.waitForStarted(5000));
    }
    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("DISPLAY", x.display());
        return e;
    }
    // Waits for a line of the child's that starts with prefix; returns it.
    QByteArray waitLine(const QByteArray& prefix, int ms)
    {
        QByteArray found;
        (void)QTest::qWaitFor(
            [&] {
                out += child.readAllStandardOutput();
                for (const QByteArray& l : out.split('\n'))
                    if (l.startsWith(prefix)) {
                        found = l;
                        return true;
                    }
                return false;
            },
            ms);
        return found;
    }
    int count(const QByteArray& line)
    {
        out += child.readAllStandardOutput();
        return int(out.split('\n').count(line));
    }
    bool xdotool(const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(env());
        testsupport::bindToTest(p);
        p.start("xdotool", args);
        return p.waitForFinished(5000) && p.exitCode() == 0;
    }
    ~TrayHost()
    {
        for (QProcess* p : {&child, &host})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
    }
};
} // namespace

TEST(TrayOnX11, ClicksDoubleClicksAndTheMenuOnARealTray)
{
    TrayHost t;
    if (!t.x.running())
        GTEST_FAIL() << "Xvfb did not start (the setup installs it)";
    ASSERT_FALSE(QStandardPaths::findExecutable("trayer").isEmpty()) << "the tray host trayer is missing";
    ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty()) << "xdotool is missing";
    t.startHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.xdotool({"search", "--classname", "trayer"}); }, 10000));
    t.startChild(false);
    const QList<QByteArray> g = t.waitLine("geometry", 20000).split(' ');
    ASSERT_EQ(g.size(), 4) << t.out.constData() << t.child.readAllStandardError().constData();
    const int interval = g[3].toInt();
    ASSERT_TRUE(t.xdotool({"mousemove", g[1], g[2]}));

    ASSERT_TRUE(t.xdotool({"click", "1"}));
    EXPECT_FALSE(t.waitLine("click", 10 * interval).isEmpty());

    ASSERT_TRUE(t.xdotool({"click", "--repeat", "2", "--delay", "60", "1"}));
    EXPECT_FALSE(t.waitLine("double", 10 * interval).isEmpty());
    QTest::qWait(3 * interval);
    EXPECT_EQ(t.count("click"), 1) << "the double click also reported a click";

    ASSERT_TRUE(t.xdotool({"click", "3"}));
    EXPECT_EQ(t.waitLine("popup", 4000), "popup 0") << "OnPopup runs before the menu shows";
    EXPECT_FALSE(t.waitLine("menu", 4000).isEmpty());
}

// A missing tray is reported to the program, which says so with what the user can do instead;
// the layer adds no wording of its own to standard error.
TEST(TrayOnX11, MissingTrayIsReportedToTheProgram)
{
    TrayHost t;
    if (!t.x.running())
        GTEST_FAIL() << "Xvfb did not start (the setup installs it)";
    t.startChild(true);
    EXPECT_EQ(t.waitLine("area", 20000), "area 0 added 0");
    // The loop that waited for the line may already have seen the child end, and waitForFinished
    // answers false for a process that is no longer running.
    ASSERT_TRUE(t.child.state() == QProcess::NotRunning || t.child.waitForFinished(20000));
    EXPECT_FALSE(t.child.readAllStandardError().contains("notification area"));
}
