// The editor's tool windows under a real window manager: the palette on the editor's top edge
// and the inspector at its left, every frame on screen, and nothing over the tools' client areas
// when the editor opens and after clicks on the editor and on the window that opened it. Where
// the window system places every window itself, both are docked into the editor's window.
#include "editor/DeskInspectorFrm.h"
#include "editor/DesktopFrm.h"
#include "editor/ObjectPal.h"
#include "graphics/G32_Image.h"
#include "objects/CustomLayers.h"
#include "objects/SettingsCal.h"
#include "support/TestSupport.h"
#include "support/WindowManagers.h"
#include "support/WindowStack.h"
#include <QApplication>
#include <QComboBox>
#include <QAction>
#include <QDialog>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr const char* kEditor = "Customize wallpaper overlays";
constexpr const char* kPalette = "Available Objects";
constexpr const char* kInspector = "Desktop Inspector";
constexpr const char* kOwner = "Quorvantile Settings";

struct PlainHost : IDesktopEditorHost {
    void DrawWallpaperPicture(const QString&, TBitmap32&) override {}
    bool SelectBitmapFile(QWidget*, TBaseObjectSettings&, const QString&) override { return false; }
    QString CurrentImage() const override { return {}; }
    void SetCurrentImage(const QString&) override {}
    void ApplyCurrentImage() override {}
};

} // namespace

namespace {

// Says "applied" where the wallpaper would be composed and made the desktop's.
struct ApplyReporter : PlainHost {
    void ApplyCurrentImage() override
    {
        std::printf("applied\n");
        std::fflush(stdout);
    }
};

// At each line on standard input, the palette's buttons as "button <action> x y width height
// <shown>" in the palette's window, then "end".
void ReportButtonsOnRequest(TDesktopForm& Form, QSocketNotifier& Input)
{
    QObject::connect(&Input, &QSocketNotifier::activated, &Form, [&Form, &Input] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            Input.setEnabled(false);
            return;
        }
        const TObjectPalForm* palette = Form.ObjectPalette();
        for (const QToolButton* b : palette->findChildren<QToolButton*>()) {
            const QRect r(b->mapTo(palette, QPoint()), b->size());
            std::printf("button %s %d %d %d %d %d\n", qPrintable(b->defaultAction()->objectName()), r.x(), r.y(),
                        r.width(), r.height(), int(b->isVisible()));
        }
        std::printf("end\n");
        std::fflush(stdout);
    });
}

// The user's objects: a calendar at the picture's left, from 2% to 27% of its width.
void WriteObjectAtTheLeft()
{
    TImage32 image;
    image.SetBounds(0, 0, 640, 480);
    auto calendar = std::make_unique<TCalendarSettings>();
    calendar->Left = 0.02, calendar->Top = 0.3, calendar->WidthRatio = 0.25, calendar->HeightRatio = 0.35;
    CreateNewLayer(image, std::move(calendar));
    SaveObjectLayers(image);
}

// The program's part: a modal settings window that opens the editor modally, as the program does,
// Openings times (each said as "opening N"), opening it again as soon as it is closed. Says
// "selected" whenever an object is selected.
void RunEditorChild(int Openings)
{
    testsupport::PressReporter presses;
    qApp->installNativeEventFilter(&presses);
    ApplyReporter host;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QDialog settings;
    settings.setWindowTitle(kOwner);
    settings.resize(1000, 680);
    QTimer::singleShot(0, &settings, [&] {
        TDesktopForm form(&settings, host);
        ReportButtonsOnRequest(form, input);
        QObject::connect(form.ObjectPalette()->actnDeleteCurrent, &QAction::enabledChanged, &form, [](bool selected) {
            if (selected) {
                std::printf("selected\n");
                std::fflush(stdout);
            }
        });
        for (int i = 1; i <= Openings; ++i) {
            std::printf("opening %d\n", i);
            std::fflush(stdout);
            form.exec();
        }
    });
    settings.exec();
}

constexpr int kOpenings = 5;

} // namespace

TEST(DISABLED_EditorWindowsChild, Run)
{
    RunEditorChild(1);
}

TEST(DISABLED_EditorWindowsChild, OpenedAgain)
{
    RunEditorChild(kOpenings);
}

TEST(DISABLED_EditorWindowsChild, ObjectAtTheLeft)
{
    WriteObjectAtTheLeft();
    RunEditorChild(1);
}

namespace {

// Everything that is wrong with the three windows now; empty when they are as they should be.
// Placed: the windows still stand where the editor put them (the user has moved none).
QStringList Faults(testsupport::WindowStack& stack, bool placed = true)
{
    const std::vector<testsupport::ManagedWindow> all = stack.windows();
    const auto* editor = testsupport::findWindow(all, kEditor);
    const auto* palette = testsupport::findWindow(all, kPalette);
    const auto* inspector = testsupport::findWindow(all, kInspector);
    if (!editor || !palette || !inspector || !testsupport::findWindow(all, kOwner))
        return {"not every window is shown"};
    QStringList faults = stack.covering(kPalette) + stack.covering(kInspector);
    const QRect screen = stack.screen();
    for (const auto* tool : {palette, inspector}) {
        if (tool->transientFor != editor->id)
            faults << "\"" + tool->title + "\" is not the editor's";
        // What a panel's task list reads: a tool is reached through the editor.
        if (!tool->states.contains("_NET_WM_STATE_SKIP_TASKBAR"))
            faults << "\"" + tool->title + "\" is on the taskbar";
    }
    if (!placed)
        return faults;
    for (const auto* tool : {palette, inspector})
        if (tool->frame.intersects(editor->frame))
            faults << "\"" + tool->title + "\" lies over the editor's frame";
    if (palette->frame.intersects(inspector->frame))
        faults << "the palette and the inspector overlap";
    for (const auto* w : {editor, palette, inspector})
        if (!screen.contains(w->frame))
            faults << "\"" + w->title + "\" is not wholly on the screen";
    if (palette->frame.bottom() + 1 != editor->frame.top())
        faults << "the palette's frame does not end where the editor's begins";
    if (palette->frame.right() < editor->frame.left() || palette->frame.left() > editor->frame.right())
        faults << "the palette is not above the editor";
    if (inspector->frame.right() + 1 != editor->frame.left() || inspector->frame.top() != editor->frame.top())
        faults << "the inspector's frame does not touch the editor's at its left";
    return faults;
}

using testsupport::Uncovered;
using testsupport::WindowManagerCase;
using testsupport::WindowManagerSession;

// kwin as a session starts it, drawing its frames itself (no compositor on Xvfb's screen).
const WindowManagerCase kKwin{"kwin_x11", {"--replace"}, true, {"KWIN_COMPOSE=N"}};

// Starts Manager on the session's screen, then the program's part: the editor opened from the
// settings window.
void StartUnder(const WindowManagerCase& Manager, WindowManagerSession& s, testsupport::WindowStack& stack)
{
    testsupport::StartUnder(Manager, s, stack, "DISABLED_EditorWindowsChild.Run");
}

// The editor opened from the settings window under Manager; clicks on every window, the editor
// moved over its tools and clicked again: nothing ever covers the tools.
void ToolsStayAboveUnder(const WindowManagerCase& Manager)
{
    WindowManagerSession s;
    testsupport::WindowStack stack(s.x.display());
    StartUnder(Manager, s, stack);
    if (::testing::Test::HasFatalFailure())
        return;

    bool placed = true;
    auto settled = [&] { return QTest::qWaitFor([&] { return Faults(stack, placed).isEmpty(); }, 10000); };
    EXPECT_TRUE(settled()) << "as the editor opens: " << qPrintable(Faults(stack).join("; "))
                           << qPrintable(stack.describe());

    auto clickOn = [&](const QString& title) {
        const QPoint at = Uncovered(stack, title);
        ASSERT_GE(at.x(), 0) << "no part of \"" << qPrintable(title) << "\" can be clicked"
                             << qPrintable(stack.describe());
        ASSERT_TRUE(s.pressAt(at)) << "the click never arrived";
        EXPECT_TRUE(settled()) << "after a click on \"" << qPrintable(title) << "\": "
                               << qPrintable(Faults(stack, placed).join("; ")) << qPrintable(stack.describe());
    };
    clickOn(kEditor);
    clickOn(kOwner);
    clickOn(kEditor);

    // The editor moved over where the inspector stands (the window manager's own drag follows
    // the pointer in ways of its own), then its picture clicked: the window manager raises what
    // it raises, and the tools stay above.
    auto frameOf = [&](const QString& title) {
        const std::vector<testsupport::ManagedWindow> all = stack.windows();
        const auto* w = testsupport::findWindow(all, title);
        return w ? w->frame : QRect();
    };
    const QRect before = frameOf(kEditor), inspector = frameOf(kInspector);
    ASSERT_FALSE(before.isEmpty());
    const QString editorId = QString::number(testsupport::findWindow(stack.windows(), kEditor)->id);
    ASSERT_TRUE(s.xdotool({"windowmove", editorId, QString::number(before.x() - 100), QString::number(before.y() + 100)}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frameOf(kEditor) != before && frameOf(kEditor).intersects(inspector); }, 10000))
        << "the editor was not moved over the inspector" << qPrintable(stack.describe());
    placed = false;
    EXPECT_TRUE(settled()) << "after the editor was moved: " << qPrintable(Faults(stack, placed).join("; "))
                           << qPrintable(stack.describe());
    clickOn(kEditor);
    clickOn(kInspector);
    clickOn(kEditor);
    clickOn(kOwner);
    clickOn(kEditor);
}

// The editor opened, closed as by its close button and opened again, kOpenings times under Manager:
// at each opening the tools stand beside it, and still do once the program has taken a click.
void PlacedAtEveryOpeningUnder(const WindowManagerCase& Manager)
{
    WindowManagerSession s;
    testsupport::WindowStack stack(s.x.display());
    testsupport::StartUnder(Manager, s, stack, "DISABLED_EditorWindowsChild.OpenedAgain");
    if (::testing::Test::HasFatalFailure())
        return;
    for (int opening = 1; opening <= kOpenings; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening));
        const QByteArray said = "opening " + QByteArray::number(opening) + "\n";
        ASSERT_TRUE(QTest::qWaitFor([&] { return s.childOutput().contains(said); }, 15000))
            << "the editor was not opened";
        EXPECT_TRUE(QTest::qWaitFor([&] { return Faults(stack).isEmpty(); }, 10000))
            << qPrintable(Faults(stack).join("; ")) << qPrintable(stack.describe());
        const QPoint at = Uncovered(stack, kEditor);
        ASSERT_GE(at.x(), 0) << "no part of the editor can be clicked" << qPrintable(stack.describe());
        ASSERT_TRUE(s.pressAt(at)) << "the click never arrived";
        EXPECT_TRUE(Faults(stack).isEmpty()) << "once settled: " << qPrintable(Faults(stack).join("; "))
                                             << qPrintable(stack.describe());
        const std::vector<testsupport::ManagedWindow> all = stack.windows();
        const auto* editor = testsupport::findWindow(all, kEditor);
        ASSERT_NE(editor, nullptr);
        stack.close(editor->id);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !testsupport::findWindow(stack.windows(), kEditor); }, 10000))
        << "the editor was not closed";
}

// The inspector's object list opened with nothing selected (an object deleted, others left) and
// with an object selected: the screen shows it drawn over what was there, and one Escape closes
// the list alone.
void ObjectListUnder(const WindowManagerCase& Manager)
{
    WindowManagerSession s;
    testsupport::WindowStack stack(s.x.display());
    StartUnder(Manager, s, stack);
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(QTest::qWaitFor([&] { return Faults(stack).isEmpty(); }, 10000))
        << qPrintable(Faults(stack).join("; ")) << qPrintable(stack.describe());
    const std::vector<testsupport::ManagedWindow> all = stack.windows();
    const QRect palette = testsupport::findWindow(all, kPalette)->client;
    const QRect inspector = testsupport::findWindow(all, kInspector)->client;
    // The palette's buttons stand 100 wide from its left: Add Calendar, Add Text Layer, Delete Current.
    auto button = [&](int i) { return QPoint(palette.left() + 1 + 100 * i + 50, palette.center().y()); };
    for (int i : {0, 2, 0, 5})
        ASSERT_TRUE(s.pressAt(button(i))) << "the palette's button " << i << " was not pressed";
    const QPoint list(inspector.left() + 40, inspector.top() + 16);
    QImage before;

    // Drawn: a third or more of it changed from what lay there, not mostly black, and with the
    // dark strokes of its entries' texts.
    auto drawn = [&](const QRect& at) {
        const QImage now = stack.shown(at), was = before.copy(at);
        int changed = 0, black = 0, dark = 0;
        for (int y = 0; y < now.height(); ++y)
            for (int x = 0; x < now.width(); ++x) {
                const int gray = qGray(now.pixel(x, y));
                changed += now.pixel(x, y) != was.pixel(x, y);
                black += gray < 16;
                dark += gray < 96;
            }
        const int all = now.width() * now.height();
        return changed * 3 >= all && black * 2 < all && dark * 200 >= all;
    };
    for (const char* state : {"nothing selected", "an object selected"}) {
        SCOPED_TRACE(state);
        before = stack.shown(stack.screen());
        ASSERT_TRUE(s.pressAt(list)) << "the list was not clicked";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !stack.popups().empty(); }, 10000)) << "no list opened";
        const QRect popup = stack.popups().back();
        EXPECT_TRUE(QTest::qWaitFor([&] { return drawn(popup); }, 10000))
            << "the list is not drawn at " << popup.x() << "," << popup.y() << " " << popup.width() << "x"
            << popup.height();
        ASSERT_TRUE(s.xdotool({"key", "Escape"}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return stack.popups().empty(); }, 10000)) << "Escape left the list open";
        // Everything the program did with the key is done once it has taken a later click.
        ASSERT_TRUE(s.pressAt(list + QPoint(0, 50)));
        ASSERT_NE(testsupport::findWindow(stack.windows(), kEditor), nullptr) << "Escape closed the editor";
        // The list's first object chosen by the keyboard.
        ASSERT_TRUE(s.pressAt(list));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !stack.popups().empty(); }, 10000)) << "no list opened";
        ASSERT_TRUE(s.xdotool({"key", "Down", "Return"}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return stack.popups().empty(); }, 10000)) << "Return left the list open";
    }
}

} // namespace

TEST(EditorWindows, TheObjectListIsDrawnAndOneEscapeClosesOnlyIt)
{
    const WindowManagerCase managers[] = {
        {"openbox", {"--sm-disable"}, false},
        {"xfwm4", {"--sm-client-disable", "--compositor=off"}, true},
        // Composited, a window never drawn shows what lies under it instead of black.
        {"xfwm4", {"--sm-client-disable", "--compositor=on"}, true},
    };
    for (const WindowManagerCase& m : managers) {
        SCOPED_TRACE(m.name + (" " + m.args.join(' ')).toStdString());
        ObjectListUnder(m);
    }
}

TEST(EditorWindows, NothingCoversTheToolsUnderAWindowManager)
{
    const WindowManagerCase managers[] = {
        {"openbox", {"--sm-disable"}, false},
        // xfwm4 reads its settings from the desktop's settings service, over a session bus.
        {"xfwm4", {"--sm-client-disable", "--compositor=off"}, true},
        {"icewm", {}, false},
        kKwin,
    };
    for (const WindowManagerCase& m : managers) {
        SCOPED_TRACE(m.name);
        ToolsStayAboveUnder(m);
    }
}

// kwin frames a window only after it is shown, and gives the palette a taller window than it
// asks for: the placement goes by the frames and sizes the window manager says.
TEST(EditorWindows, TheToolsStandBesideTheEditorAtEveryOpening)
{
    const WindowManagerCase managers[] = {
        kKwin,
        {"openbox", {"--sm-disable"}, false},
        {"xfwm4", {"--sm-client-disable", "--compositor=off"}, true},
        {"icewm", {}, false},
    };
    for (const WindowManagerCase& m : managers) {
        SCOPED_TRACE(m.name);
        PlacedAtEveryOpeningUnder(m);
    }
}

// On a screen of 800 x 600 with a panel, too narrow for the editor beside its inspector: under a
// window manager the editor is made smaller beside the inspector, below the palette, all of them
// above the panel, nothing lies over the picture, and a click on the object at the picture's left
// selects it.
TEST(EditorWindows, OnASmallScreenNothingCoversThePicture)
{
    const WindowManagerCase managers[] = {
        {"openbox", {"--sm-disable"}, false},
        {"xfwm4", {"--sm-client-disable", "--compositor=off"}, true},
        kKwin,
    };
    for (const WindowManagerCase& m : managers) {
        SCOPED_TRACE(m.name);
        WindowManagerSession s("800x600x24");
        testsupport::WindowStack stack(s.x.display());
        ASSERT_TRUE(s.startPanel(24)) << "the panel did not show";
        testsupport::StartUnder(m, s, stack, "DISABLED_EditorWindowsChild.ObjectAtTheLeft");
        if (::testing::Test::HasFatalFailure())
            return;
        ASSERT_TRUE(QTest::qWaitFor([&] { return stack.workArea() == QRect(0, 0, 800, 576); }, 20000))
            << "the window manager left the panel's edge in the work area";
        auto faults = [&] {
            QStringList f = Faults(stack) + stack.covering(kEditor);
            const std::vector<testsupport::ManagedWindow> all = stack.windows();
            for (const char* title : {kEditor, kPalette, kInspector})
                if (const auto* w = testsupport::findWindow(all, title); w && !stack.workArea().contains(w->frame))
                    f << QString("\"%1\" lies under the panel").arg(title);
            return f;
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return faults().isEmpty(); }, 10000))
            << qPrintable(faults().join("; ")) << qPrintable(stack.describe());
        const QRect picture = stack.shownClient(kEditor);
        ASSERT_FALSE(picture.isEmpty());
        // A picture of the screen's proportion, as large as the room beside the inspector allows.
        EXPECT_GE(picture.width(), 400);
        EXPECT_LE(std::abs(picture.height() * 800 - picture.width() * 600), 800)
            << picture.width() << "x" << picture.height();
        ASSERT_TRUE(s.click(picture.topLeft() + QPoint(picture.width() / 10, picture.height() * 45 / 100)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return s.childOutput().contains("selected\n"); }, 10000))
            << "a click on the object at the picture's left did not select it" << qPrintable(stack.describe());
    }
}

// On small screens, under a window manager and with none, the floating palette shows every
// button: each lies inside the palette's window, which lies on the screen, and a click on
// "Update Wallpaper" there updates the wallpaper.
TEST(EditorWindows, EveryPaletteButtonIsInReachOnASmallScreen)
{
    struct Case {
        const char* screen;
        WindowManagerCase manager;
    };
    const Case cases[] = {
        {"1024x768x24", {"openbox", {"--sm-disable"}, false}},
        {"1024x768x24", {"", {}, false}},
        {"800x600x24", {"openbox", {"--sm-disable"}, false}},
        {"800x600x24", {"", {}, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.screen) + " " + (*c.manager.name ? c.manager.name : "without a window manager"));
        WindowManagerSession s(c.screen);
        testsupport::WindowStack stack(s.x.display());
        StartUnder(c.manager, s, stack);
        if (::testing::Test::HasFatalFailure())
            return;
        QRect palette;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !(palette = stack.shownClient(kPalette)).isEmpty(); }, 15000))
            << "the palette is not shown";
        EXPECT_TRUE(stack.screen().contains(palette))
            << "the palette at " << palette.x() << "," << palette.y() << " " << palette.width() << "x" << palette.height();

        // The buttons as the palette has laid them out in the size it was given.
        s.child.write("report\n");
        ASSERT_TRUE(QTest::qWaitFor([&] { return s.childOutput().contains("end\n"); }, 10000)) << "no report";
        palette = stack.shownClient(kPalette);
        QPoint update(-1, -1);
        int buttons = 0;
        for (const QByteArray& line : s.childOutput().split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() != 7 || f[0] != "button")
                continue;
            ++buttons;
            const QRect r(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt());
            EXPECT_EQ(f[6], "1") << f[1].constData() << " is hidden";
            EXPECT_TRUE(QRect(QPoint(), palette.size()).contains(r))
                << f[1].constData() << " at " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height()
                << " in a palette of " << palette.width() << "x" << palette.height();
            if (f[1] == "actnUpdateWallpaper")
                update = palette.topLeft() + r.center();
        }
        EXPECT_EQ(buttons, 7);
        ASSERT_GE(update.x(), 0) << "no Update Wallpaper button";
        ASSERT_TRUE(s.click(update));
        EXPECT_TRUE(QTest::qWaitFor([&] { return s.childOutput().contains("applied\n"); }, 10000))
            << "a click on Update Wallpaper did not update the wallpaper";
    }
}

TEST(EditorWindows, ToolsDockWhereTheWindowSystemPlacesEveryWindow)
{
    const std::vector<std::pair<QString, TToolPlacement>> cases{
        {"wayland", tpDocked}, {"wayland-egl", tpDocked}, {"xcb", tpWindows}, {"offscreen", tpWindows}};
    for (const auto& [platform, expected] : cases)
        EXPECT_EQ(ToolPlacementFor(platform), expected) << qPrintable(platform);
    PlainHost host;
    EXPECT_FALSE(TDesktopForm(nullptr, host).ToolsDocked()) << "the platform of the tests places windows";
}

// Docked, the palette is a bar across the top, above the picture and the inspector's panel at its
// left, in the editor's own window, with every button whole and working as in their own windows.
TEST(EditorWindows, DockedToolsAreABarAboveThePictureAndAPanelAtItsLeft)
{
    PlainHost host;
    TDesktopForm form(nullptr, host, DefaultFileDialogs(), tpDocked);
    TObjectPalForm& palette = *form.ObjectPalette();
    TDeskInspectorForm& inspector = *form.Inspector();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_TRUE(form.ToolsDocked());
    auto inForm = [&](const QWidget* w) { return QRect(w->mapTo(&form, QPoint()), w->size()); };
    // The largest picture of the screen's proportion in the room below the bar.
    auto pictureKeepsFourThree = [&] {
        return QTest::qWaitFor([&] {
            const QWidget* area = form.imgvwDesktop->parentWidget();
            return form.imgvwDesktop->geometry() == PictureRect(area->rect(), ScreenPixels()) &&
                   (form.imgvwDesktop->width() == area->width() || form.imgvwDesktop->height() == area->height());
        });
    };
    // The inspector's arrow shows the bar as shown.
    auto arrow = [&] { return inspector.spdbtnHideShow->icon().pixmap(5, 35).toImage(); };
    EXPECT_TRUE(arrow() == TDeskInspectorForm::LeftRightImages().Image(0).toImage()) << "the arrow says it is hidden";
    for (const QWidget* tool : {static_cast<QWidget*>(&palette), static_cast<QWidget*>(&inspector)}) {
        EXPECT_FALSE(tool->isWindow()) << qPrintable(tool->objectName());
        EXPECT_EQ(tool->window(), &form) << qPrintable(tool->objectName());
        EXPECT_TRUE(tool->isVisible()) << qPrintable(tool->objectName());
    }
    // The picture's room beside the panel and below the bar, and the window no larger than the
    // screen (the test platform's is 800 x 600), which a compositor would show it at.
    const QWidget* room = form.imgvwDesktop->parentWidget();
    const QRect picture = inForm(room), bar = inForm(&palette), panel = inForm(&inspector);
    EXPECT_EQ(panel.right() + 1, picture.left());
    EXPECT_EQ(bar.bottom() + 1, picture.top());
    EXPECT_EQ(bar.bottom() + 1, panel.top());
    EXPECT_EQ(bar.width(), form.width());
    EXPECT_TRUE(pictureKeepsFourThree());
    const QSize screen = form.screen()->availableGeometry().size();
    EXPECT_TRUE(form.width() <= screen.width() && form.height() <= screen.height())
        << form.width() << "x" << form.height() << " on " << screen.width() << "x" << screen.height();
    const QList<QToolButton*> buttons = palette.findChildren<QToolButton*>();
    EXPECT_EQ(buttons.size(), 7);
    for (const QToolButton* b : buttons) {
        EXPECT_TRUE(b->isVisible()) << qPrintable(b->text());
        EXPECT_TRUE(form.rect().contains(inForm(b))) << qPrintable(b->text());
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.rect().contains(inForm(inspector.vstreeProps)); }));

    // The buttons do what they do in the palette's own window.
    QToolButton* addCalendar = nullptr;
    for (QToolButton* b : buttons)
        if (b->defaultAction() == palette.actnAddCalendar)
            addCalendar = b;
    ASSERT_NE(addCalendar, nullptr);
    QTest::mouseClick(addCalendar, Qt::LeftButton);
    ASSERT_NE(form.SelectedLayer(), nullptr);
    EXPECT_EQ(inspector.cmbxDeskItems->count(), 2);
    EXPECT_EQ(inspector.CurrentObject(), form.SelectedLayer()->Settings());
    EXPECT_TRUE(palette.actnDeleteCurrent->isEnabled());

    // The inspector's arrow hides the bar and the picture's room takes its place, the picture
    // still 4:3 in it.
    QTest::mouseClick(inspector.spdbtnHideShow, Qt::LeftButton);
    EXPECT_TRUE(palette.isHidden());
    EXPECT_TRUE(QTest::qWaitFor([&] { return inForm(room).top() == 0; }));
    EXPECT_TRUE(pictureKeepsFourThree());
    QTest::mouseClick(inspector.spdbtnHideShow, Qt::LeftButton);
    EXPECT_TRUE(palette.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return inForm(&palette).bottom() + 1 == inForm(room).top(); }));
    EXPECT_TRUE(pictureKeepsFourThree());

    // A larger window gives the picture the room and keeps it 4:3.
    const int widthBefore = form.imgvwDesktop->width();
    form.resize(form.width() + 120, form.height() + ProportionalHeight(120, ScreenPixels()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.imgvwDesktop->width() == widthBefore + 120; }));
    EXPECT_TRUE(pictureKeepsFourThree());

    // A size the window manager gives is kept, however far from the screen's proportion: a tile
    // narrower than the bar's row has the buttons in rows, all of them inside the window.
    for (const QSize given : {QSize(560, 700), QSize(1000, 380)}) {
        form.resize(given);
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.size() == given && pictureKeepsFourThree(); }))
            << form.width() << "x" << form.height();
        QApplication::processEvents();
        EXPECT_EQ(form.size(), given) << "the editor sized itself";
        for (const QToolButton* b : buttons)
            EXPECT_TRUE(form.rect().contains(inForm(b))) << qPrintable(b->text()) << " in " << given.width() << "x"
                                                         << given.height();
    }

    // Closing puts both away with the editor; the next showing has them again.
    form.close();
    EXPECT_TRUE(inspector.isHidden());
    EXPECT_TRUE(palette.isHidden());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_TRUE(inspector.isVisible());
    EXPECT_TRUE(palette.isVisible());
    EXPECT_EQ(inspector.cmbxDeskItems->count(), 2) << "the calendar was saved and read again";
}
