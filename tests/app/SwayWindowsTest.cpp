// The editor and the program's dialogs in a tiling Wayland compositor (headless sway): every
// chooser and box floats above the window it belongs to instead of being tiled beside it, a box
// that opens with no window of the program up floats at its own size, and
// the editor takes the size sway gives it (tiled, and resized while floating), as the window
// geometry it sets in its protocol log shows, with every palette button inside that size.
#include "FakeTrayBackend.h"
#include "HeldErrors.h"
#include "app/DesktopEditor.h"
#include "app/MainWin.h"
#include "app/dialogs/AboutFrm.h"
#include "app/dialogs/ExceptionFrm.h"
#include "app/dialogs/HelpFrm.h"
#include "app/dialogs/MessageFrm.h"
#include "app/dialogs/SettingsFrm.h"
#include "app/SettingsTracker.h"
#include "editor/ObjectPal.h"
#include "graphics/G32_Image.h"
#include "objects/CustomLayers.h"
#include "platform/ExceptionGuard.h"
#include "platform/Registry.h"
#include "support/HeadlessSway.h"
#include "support/TestProcesses.h"
#include "support/TestSupport.h"
#include "vocabulary/SharedConstants.h"
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QMap>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

constexpr const char* kEditor = "Customize wallpaper overlays";
constexpr const char* kOwner = "Quorvantile Settings";

void Send(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// What the editor shows, for the test to hold against the size sway gave it: the window's size,
// the picture's rectangle and each palette button's, in the window.
void Report(TDesktopForm& form)
{
    auto at = [&](const QWidget* w) { return QRect(w->mapTo(&form, QPoint()), w->size()); };
    auto line = [](const char* what, const QRect& r) {
        std::printf("%s %d %d %d %d\n", what, r.x(), r.y(), r.width(), r.height());
    };
    line("window", form.rect());
    line("picture", at(form.imgvwDesktop));
    for (const QToolButton* b : form.ObjectPalette()->findChildren<QToolButton*>())
        line(b->isVisible() ? "button" : "hidden", at(b));
    std::printf("end\n");
    std::fflush(stdout);
}

// Calls Run from the event loop with each line on standard input.
void OnCommands(QObject* Context, std::function<void(const QByteArray&)> Run)
{
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, Context);
    auto pending = std::make_shared<QByteArray>();
    QObject::connect(input, &QSocketNotifier::activated, Context, [=] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input->setEnabled(false);
            return;
        }
        pending->append(buffer, n);
        while (pending->contains('\n')) {
            const QByteArray command = pending->left(pending->indexOf('\n'));
            pending->remove(0, command.size() + 1);
            // Run from the loop: a modal window opened here would hold the notifier's call.
            QTimer::singleShot(0, Context, [Run, command] { Run(command); });
        }
    });
}

} // namespace

// The program's part: the editor opened modally from a settings window, doing what each line on
// standard input says.
TEST(DISABLED_SwayWindowsChild, Run)
{
    SetUpApplication();
    TSettings settings;
    TDesktopEditorHost host(nullptr, settings);
    QDialog owner;
    owner.setWindowTitle(kOwner);
    owner.resize(560, 432);
    QTimer::singleShot(0, &owner, [&] {
        TDesktopForm form(&owner, host);
        OnCommands(&form, [&form](const QByteArray& command) {
            if (command == "load") {
                form.ObjectPalette()->actnLoadObject->trigger();
            } else if (command == "picture") {
                // A picture object, then a double click on it as the window system sends one.
                form.ObjectPalette()->actnAddBitmapObj->trigger();
                const TFloatRect r = form.SelectedLayer()->Location();
                const QPoint p(int((r.Left + r.Right) / 2), int((r.Top + r.Bottom) / 2));
                Send(form.imgvwDesktop, QEvent::MouseButtonPress, p, Qt::LeftButton);
                Send(form.imgvwDesktop, QEvent::MouseButtonRelease, p, Qt::NoButton);
                Send(form.imgvwDesktop, QEvent::MouseButtonDblClick, p, Qt::LeftButton);
                Send(form.imgvwDesktop, QEvent::MouseButtonRelease, p, Qt::NoButton);
            } else if (command == "text") {
                form.ObjectPalette()->actnAddText->trigger();
            } else if (command == "save") {
                form.ObjectPalette()->actnSaveObject->trigger();
            } else if (command == "about") {
                // As the notification area's menu opens it: no window of the program is up.
                ShowAboutBox();
            } else if (command == "error") {
                // As the program's handler says an error: handed the hidden main window.
                QWidget main;
                ShowExceptionWindow(EQuorvException("A broken object"), &main, 600);
            } else if (command == "report") {
                Report(form);
            }
        });
        form.exec();
        owner.reject();
    });
    owner.exec();
}

// The program's part with no window of its own up: the main window alone over a theme whose one
// picture is damaged, doing what each line on standard input says as its timer and the icon's
// menu do, and saying the size of each window it shows.
TEST(DISABLED_SwayUnownedChild, Run)
{
    QTemporaryDir dir;
    const QString damaged = testsupport::writeDamagedJpeg(dir.filePath("damaged.jpg"));
    ASSERT_FALSE(damaged.isEmpty());
    testsupport::storeSequenceTheme(dir.path(), false);
    const TrayBackendFactory old = SetTrayBackendFactory([] {
        auto b = std::make_unique<FakeTrayBackend>();
        b->area = true;
        return b;
    });
    TMainWindow main;
    SetTrayBackendFactory(old);
    main.Services.SetDesktopWallpaper = [](const QString&) {};
    main.Services.PrepareDesktopWallpaper = [](const QImage&) {};
    main.Services.SetDesktopIconColors = [](TColor, TColor, bool) {};
    main.Services.RefreshDesktop = [] {};
    const HeldErrors held;
    OnCommands(&main, [&](const QByteArray& command) {
        if (command == "timer") {
            guarded([&] { main.tmrChangeAutoTimer(); });
        } else if (command == "question") {
            main.CurrentImage = damaged;
            guarded([&] { main.DeleteCurrentImage(); });
        } else if (command == "delete error") {
            // The question answered Yes for good, and the picture gone meanwhile.
            TRegistry reg;
            if (reg.OpenKey(TRegistry::RootKey, true))
                reg.WriteBool(ConfirmDeleteImageValue, true);
            main.CurrentImage = dir.filePath("gone.jpg");
            guarded([&] { main.DeleteCurrentImage(); });
        } else if (command == "sizes") {
            for (const QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && !w->windowTitle().isEmpty())
                    std::printf("size %d %d %s\n", w->width(), w->height(), qPrintable(w->windowTitle()));
            std::printf("end\n");
            std::fflush(stdout);
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    QApplication::exec();
}

// The program's part: a window of another program tiled first (as the file manager that "Open
// Folder" starts), then the settings opened as from the notification area, no window of the
// program up; each line on standard input has them say their size and their buttons.
TEST(DISABLED_SwaySettingsChild, Run)
{
    TMainWindow main;
    main.Services.SetDesktopIconColors = [](TColor, TColor, bool) {};
    main.Services.RefreshDesktop = [] {};
    QWidget files;
    files.setWindowTitle("Files");
    files.show();
    OnCommands(&files, [](const QByteArray&) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* settings = qobject_cast<TSettingsForm*>(w)) {
                std::printf("window 0 0 %d %d\n", settings->width(), settings->height());
                // The buttons shown: those of the first page and of the bottom row.
                for (const QPushButton* b : settings->findChildren<QPushButton*>())
                    if (b->isVisible())
                        std::printf("button %d %d %d %d\n", b->mapTo(settings, QPoint()).x(),
                                    b->mapTo(settings, QPoint()).y(), b->width(), b->height());
            }
        std::printf("end\n");
        std::fflush(stdout);
    });
    QTimer::singleShot(0, &files, [] { ShowSettingsDialog(true); });
    QApplication::exec();
}

// The program's part: Help opened from the settings ("owned") or from the notification area's
// menu with no window of the program up ("alone"), as each line on standard input says; once it
// is closed, what the store keeps of its size, as "stored <width> <height> <maximised>".
TEST(DISABLED_SwayHelpChild, Run)
{
    testsupport::clearStore();
    QDialog owner;
    owner.setWindowTitle(kOwner);
    owner.show();
    OnCommands(&owner, [&owner](const QByteArray& command) {
        if (command == "alone")
            owner.hide();
        ShowHelpWindow(command == "owned" ? &owner : nullptr);
        TRegistry reg;
        auto stored = [&](const char* name) {
            return reg.OpenKey(TRegistry::RootKey, false) && reg.ValueExists(name) ? reg.ReadInteger(name) : -1;
        };
        std::printf("stored %d %d %d\n", stored("Help Width"), stored("Help Height"), stored("Help Maximized"));
        std::fflush(stdout);
    });
    // The program lives on with no window up, as it does in the notification area.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::exec();
}

namespace {

// The editor's window as its protocol log tells it: at each commit of its surface, the window
// geometry it had set and the size sway had configured (and the client acknowledged) by then.
struct GeometryLog {
    struct Step {
        QSize configured, set;
        int configure; // how many sized configures were acknowledged by then
    };
    QList<Step> steps;
    int configures = 0;

    // Log: what WAYLAND_DEBUG=client wrote; Title: the window's title.
    static GeometryLog Read(const QByteArray& Log, const QString& Title)
    {
        static const QRegularExpression getXdgSurface(
            R"re( -> xdg_wm_base@\d+\.get_xdg_surface\(new id xdg_surface@(\d+), wl_surface@(\d+)\))re");
        static const QRegularExpression getToplevel(R"re( -> xdg_surface@(\d+)\.get_toplevel\(new id xdg_toplevel@(\d+)\))re");
        static const QRegularExpression setTitle(R"re( -> xdg_toplevel@(\d+)\.set_title\("(.*)"\))re");
        static const QRegularExpression configure(R"re(xdg_toplevel@(\d+)\.configure\((\d+), (\d+),)re");
        static const QRegularExpression ack(R"re( -> xdg_surface@(\d+)\.ack_configure\()re");
        static const QRegularExpression geometry(
            R"re( -> xdg_surface@(\d+)\.set_window_geometry\(-?\d+, -?\d+, (\d+), (\d+)\))re");
        static const QRegularExpression commit(R"re( -> wl_surface@(\d+)\.commit\(\))re");
        GeometryLog out;
        QMap<QString, QString> surfaceOf; // xdg_surface -> wl_surface
        QString wlSurface, surface, toplevel, candidateSurface, candidateToplevel;
        QSize pending, acked, set;
        for (const QByteArray& raw : Log.split('\n')) {
            const QString line = QString::fromUtf8(raw);
            QRegularExpressionMatch m;
            if ((m = getXdgSurface.match(line)).hasMatch()) {
                surfaceOf[m.captured(1)] = m.captured(2);
            } else if ((m = getToplevel.match(line)).hasMatch()) {
                candidateSurface = m.captured(1);
                candidateToplevel = m.captured(2);
            } else if ((m = setTitle.match(line)).hasMatch()) {
                if (m.captured(2) == Title && m.captured(1) == candidateToplevel && toplevel.isEmpty()) {
                    surface = candidateSurface;
                    toplevel = candidateToplevel;
                    wlSurface = surfaceOf.value(surface);
                }
            } else if ((m = configure.match(line)).hasMatch() && m.captured(1) == toplevel) {
                pending = QSize(m.captured(2).toInt(), m.captured(3).toInt());
            } else if ((m = ack.match(line)).hasMatch() && m.captured(1) == surface) {
                // Zero: the client chooses.
                if (pending.width() > 0 && pending.height() > 0) {
                    acked = pending;
                    ++out.configures;
                }
            } else if ((m = geometry.match(line)).hasMatch() && m.captured(1) == surface) {
                set = QSize(m.captured(2).toInt(), m.captured(3).toInt());
            } else if ((m = commit.match(line)).hasMatch() && m.captured(1) == wlSurface && set.isValid()) {
                out.steps << Step{acked, set, out.configures};
            }
        }
        return out;
    }
    // The commits whose window geometry differs from the size sway had configured.
    QStringList Faults() const
    {
        QStringList faults;
        for (const Step& s : steps)
            if (s.configured.isValid() && s.set != s.configured)
                faults << QString("%1 x %2 in %3 x %4")
                              .arg(s.set.width())
                              .arg(s.set.height())
                              .arg(s.configured.width())
                              .arg(s.configured.height());
        faults.removeDuplicates();
        return faults;
    }
};

struct SwaySession {
    testsupport::HeadlessSway sway;
    QProcess child;
    QByteArray log, out;

    // Child: the case of this binary that runs the program's part; First: the title of the window
    // it opens first, or none for a child that says "ready" with no window up.
    void Start(const char* Child = "DISABLED_SwayWindowsChild.Run", const char* First = kEditor)
    {
        for (const char* tool : {"sway", "swaymsg", "setpriv"})
            ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool << " is missing (the setup installs it)";
        ASSERT_TRUE(sway.running()) << "sway did not start";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUORV_TEST_WAYLAND_DISPLAY", sway.waylandDisplay());
        env.insert("QT_QPA_PLATFORM", "wayland");
        env.insert("QUORV_TEST_SWAYSOCK", sway.ipcSocket());
        env.insert("WAYLAND_DEBUG", "client");
        env.insert("XDG_CURRENT_DESKTOP", "");
        env.remove("DISPLAY");
        child.setProcessEnvironment(env);
        testsupport::bindToTest(child);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests", QString("--gtest_filter=") + Child});
        ASSERT_TRUE(child.waitForStarted(5000));
        if (First)
            ASSERT_TRUE(WaitFor(First)) << "\"" << First << "\" did not open: " << Tail();
        else
            ASSERT_TRUE(QTest::qWaitFor([&] { Read(); return out.contains("ready\n"); }, 20000))
                << "the program did not start: " << Tail();
    }
    // A screenshot for a trial, where QUORV_SWAY_SHOTS names a folder.
    void Shot(QString Name)
    {
        const QString folder = qEnvironmentVariable("QUORV_SWAY_SHOTS");
        if (!folder.isEmpty())
            sway.screenshot(folder + "/" + Name.replace(' ', '-').remove(',') + ".png");
    }
    ~SwaySession() { testsupport::stopProcess(child); }

    void Read()
    {
        log += child.readAllStandardError();
        out += child.readAllStandardOutput();
    }
    // The end of what the child wrote on standard error, for a failure's message.
    std::string Tail()
    {
        Read();
        return log.right(3000).toStdString();
    }
    void Tell(const char* command)
    {
        child.write(QByteArray(command) + "\n");
        child.waitForBytesWritten(5000);
    }
    QList<QJsonObject> Windows() { return testsupport::swayWindowsOf(sway.tree(), child.processId()); }
    // The child's window whose title starts with Title; empty when there is none.
    QJsonObject Window(const QString& Title)
    {
        for (const QJsonObject& w : Windows())
            if (w.value("name").toString().startsWith(Title))
                return w;
        return {};
    }
    // The size sway shows the child's window titled Title at; empty when there is none.
    QSize Shown(const QString& Title)
    {
        const QJsonObject r = Window(Title).value("window_rect").toObject();
        return QSize(r.value("width").toInt(), r.value("height").toInt());
    }
    // Whether the child's window titled Title has the keyboard.
    bool Focused(const QString& Title) { return Window(Title).value("focused").toBool(); }
    bool WaitFor(const QString& Title, int ms = 20000)
    {
        return QTest::qWaitFor([&] { return !Window(Title).isEmpty(); }, ms);
    }
    bool On(const QString& Title, const QString& Command)
    {
        const QJsonObject w = Window(Title);
        return !w.isEmpty() && sway.command(QString("[con_id=%1] %2").arg(w.value("id").toInteger()).arg(Command));
    }
    // The window a chooser or box belongs to must stay under it: both float, and the one comes
    // later (higher) in the workspace's floating windows.
    QString Above(const QString& Title, const QString& Owner)
    {
        int at = -1, owner = -1, i = 0;
        bool tiled = false;
        for (const QJsonObject& w : Windows()) {
            const QString name = w.value("name").toString();
            if (name.startsWith(Title)) {
                at = i;
                tiled = w.value("tiled").toBool();
            } else if (name.startsWith(Owner) && !w.value("tiled").toBool()) {
                owner = i;
            }
            ++i;
        }
        if (at < 0)
            return "\"" + Title + "\" is not there";
        const QJsonObject rect = Window(Title).value("rect").toObject();
        const QString size = QString(" (%1 x %2)").arg(rect.value("width").toInt()).arg(rect.value("height").toInt());
        if (tiled)
            return "\"" + Title + "\" is tiled" + size;
        if (!Owner.isEmpty() && at < owner)
            return "\"" + Title + "\" floats under \"" + Owner + "\"" + size;
        return {};
    }
    // The size the child gave its window titled Title, as it says; invalid when it shows none.
    QSize OwnSize(const QString& Title)
    {
        out.clear();
        Tell("sizes");
        if (!QTest::qWaitFor([&] { Read(); return out.contains("end\n"); }, 10000))
            return {};
        for (const QByteArray& raw : out.left(out.indexOf("end\n")).split('\n')) {
            const QList<QByteArray> f = raw.split(' ');
            if (f.size() >= 4 && f[0] == "size" && QString::fromUtf8(raw.mid(raw.indexOf(f[3]))).startsWith(Title))
                return QSize(f[1].toInt(), f[2].toInt());
        }
        return {};
    }
    // The editor's last report, once it has written it whole.
    QList<std::pair<QString, QRect>> Report()
    {
        // What the child wrote before (its test's header) is no part of the report.
        Read();
        out.clear();
        Tell("report");
        if (!QTest::qWaitFor([&] { Read(); return out.contains("end\n"); }, 10000))
            return {};
        QList<std::pair<QString, QRect>> lines;
        for (const QByteArray& raw : out.left(out.indexOf("end\n")).split('\n')) {
            const QList<QByteArray> f = raw.split(' ');
            if (f.size() == 5)
                lines << std::pair{QString::fromUtf8(f[0]), QRect(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt())};
        }
        return lines;
    }
};

} // namespace

// Load Object, Select an image... (a double click on a picture object) and Save Object open their
// choosers floating above the editor, an error in the editor is said above it, and the About box
// floats where no window of the program asks for it.
TEST(InSway, EveryChooserAndBoxFloatsAboveTheWindowItBelongsTo)
{
    SwaySession s;
    s.Start();
    if (::testing::Test::HasFatalFailure())
        return;
    EXPECT_EQ(s.Above(kEditor, kOwner).toStdString(), "");

    struct Case {
        const char* command;
        const char* title;
        const char* owner;
    };
    for (const Case& c : {Case{"load", "Select a Quorvantile Object to load...", kEditor},
                          Case{"picture", "Select an image...", kEditor},
                          Case{"save", "Save a Quorvantile Object", kEditor},
                          Case{"error", "Quorvantile Exception", kEditor}, Case{"about", "About ", ""}}) {
        SCOPED_TRACE(c.title);
        s.Tell(c.command);
        ASSERT_TRUE(s.WaitFor(c.title)) << "it did not open";
        EXPECT_EQ(s.Above(c.title, c.owner).toStdString(), "");
        s.Shot(c.command);
        ASSERT_TRUE(s.On(c.title, "kill"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return s.Window(c.title).isEmpty(); }, 15000)) << "it did not close";
    }
}

// With no window of the program up, the exception window of a timer change that meets a damaged
// picture, the icon menu's question before deleting the current picture and the error of that
// deletion each float at the size the program gave them, instead of being tiled over the screen.
TEST(InSway, BoxesWithNoWindowUpFloatAtTheirOwnSize)
{
    SwaySession s;
    s.Start("DISABLED_SwayUnownedChild.Run", nullptr);
    if (::testing::Test::HasFatalFailure())
        return;
    struct Case {
        const char* command;
        const char* title;
    };
    for (const Case& c : {Case{"timer", "Quorvantile Exception"}, Case{"question", "Message"},
                          Case{"delete error", "Quorvantile Exception"}}) {
        SCOPED_TRACE(c.command);
        s.Tell(c.command);
        ASSERT_TRUE(s.WaitFor(c.title)) << "it did not open: " << s.Tail();
        const QSize own = s.OwnSize(c.title);
        ASSERT_TRUE(own.isValid()) << "the program shows no such window";
        // sway has placed it once its rectangle is the surface's.
        QSize shown;
        const bool placed = QTest::qWaitFor(
            [&] {
                shown = s.Shown(c.title);
                return shown == own;
            },
            10000);
        EXPECT_EQ(s.Above(c.title, "").toStdString(), "");
        // Its own size, not the screen's (1024 x 768, less the bar).
        EXPECT_TRUE(placed && own.width() < 1000 && own.height() < 700) << "shown " << shown.width() << "x" << shown.height() << ", its own "
                              << own.width() << "x" << own.height();
        s.Shot(QString("unowned ") + c.command);
        ASSERT_TRUE(s.On(c.title, "kill"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return s.Window(c.title).isEmpty(); }, 15000)) << "it did not close";
    }
}

// Tiled, then floating and resized twice by the user: each time the editor's window geometry is
// the size sway configured, the picture keeps the screen's proportion inside it and every
// palette button lies within it.
TEST(InSway, TheEditorTakesTheSizeItIsGiven)
{
    SwaySession s;
    s.Start();
    if (::testing::Test::HasFatalFailure())
        return;
    const TSize screen{1024, 768}; // the headless output's
    const char* steps[] = {"floating disable", "floating enable, resize set 700 460", "resize set 900 360",
                           "resize set 560 700"};
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        s.Read();
        const int before = GeometryLog::Read(s.log, kEditor).configures;
        ASSERT_TRUE(s.On(kEditor, step));
        // A geometry set for the size sway configured after the command: the size it lays the
        // window's content out in.
        GeometryLog g;
        QSize laidOut;
        const bool settled = QTest::qWaitFor(
            [&] {
                s.Read();
                g = GeometryLog::Read(s.log, kEditor);
                laidOut = s.Shown(kEditor);
                return !g.steps.isEmpty() && g.steps.back().configure > before &&
                       g.steps.back().configured == laidOut && g.steps.back().set == laidOut;
            },
            15000);
        EXPECT_TRUE(settled) << "sway lays it out in " << laidOut.width() << "x" << laidOut.height() << "; "
                             << qPrintable(g.Faults().join("; "));
        s.Shot(step);
        const auto report = s.Report();
        ASSERT_FALSE(report.isEmpty()) << "the editor did not report";
        QRect window;
        for (const auto& [what, r] : report) {
            if (what == "window") {
                window = r;
                if (!g.steps.isEmpty()) {
                    const QSize given = g.steps.back().configured;
                    EXPECT_EQ(r.size(), given) << "the window is " << r.width() << "x" << r.height() << " in "
                                               << given.width() << "x" << given.height();
                }
            } else if (what == "picture") {
                EXPECT_TRUE(window.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
                EXPECT_GT(r.width(), 100);
                // The screen's proportion, to a pixel.
                EXPECT_LE(std::abs(r.height() * screen.cx - r.width() * screen.cy), screen.cx)
                    << r.width() << "x" << r.height();
            } else {
                EXPECT_EQ(what.toStdString(), "button");
                EXPECT_TRUE(window.contains(r)) << "a palette button at " << r.x() << "," << r.y() << " in "
                                                << window.width() << "x" << window.height();
            }
        }
    }
    // Nothing the editor set on its own afterwards, up to its close.
    ASSERT_TRUE(s.On(kEditor, "kill"));
    ASSERT_TRUE(s.child.waitForFinished(15000));
    s.Read();
    EXPECT_EQ(GeometryLog::Read(s.log, kEditor).Faults().join("; ").toStdString(), "");
}

// The settings opened while another window is tiled float whole at their own size, every button
// inside them, instead of being tiled into half the screen with their buttons cut off.
TEST(InSway, TheSettingsFloatWholeBesideATiledWindow)
{
    SwaySession s;
    s.Start("DISABLED_SwaySettingsChild.Run", kOwner);
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(s.WaitFor("Files"));
    const auto report = s.Report();
    ASSERT_FALSE(report.isEmpty()) << "the settings did not report";
    s.Shot("settings");
    const QSize shown = s.Shown(kOwner);
    EXPECT_FALSE(s.Window(kOwner).value("tiled").toBool()) << "tiled at " << shown.width() << "x" << shown.height();
    EXPECT_TRUE(s.Window("Files").value("tiled").toBool()) << "the other window is not tiled";
    int buttons = 0;
    for (const auto& [what, rect] : report) {
        if (what == "window") {
            EXPECT_EQ(rect.size(), shown) << "laid out in " << rect.width() << "x" << rect.height() << ", shown at "
                                          << shown.width() << "x" << shown.height();
        } else {
            ++buttons;
            EXPECT_TRUE(QRect(QPoint(), shown).contains(rect))
                << "a button at " << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height() << " in "
                << shown.width() << "x" << shown.height();
        }
    }
    EXPECT_GE(buttons, 5);
}

// At the smallest size sway lets the user give it floating, and tiled 250 wide beside the window
// it was opened from, the editor keeps every palette button inside its window.
TEST(InSway, TheEditorKeepsEveryPaletteButtonAtItsSmallestSizes)
{
    SwaySession s;
    s.Start();
    if (::testing::Test::HasFatalFailure())
        return;
    for (const char* step : {"floating enable, resize set 100 100", "floating disable, resize set width 250 px"}) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(s.On(kEditor, step));
        // Laid out in the size sway shows it at.
        QSize shown;
        QList<std::pair<QString, QRect>> report;
        const bool settled = QTest::qWaitFor(
            [&] {
                shown = s.Shown(kEditor);
                report = s.Report();
                return !report.isEmpty() && report.front().first == "window" && report.front().second.size() == shown;
            },
            15000);
        s.Shot(step);
        EXPECT_TRUE(settled) << "shown at " << shown.width() << "x" << shown.height();
        int buttons = 0;
        for (const auto& [what, r] : report)
            if (what == "button" || what == "hidden") {
                ++buttons;
                EXPECT_EQ(what.toStdString(), "button");
                EXPECT_TRUE(QRect(QPoint(), shown).contains(r))
                    << "a palette button at " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height()
                    << " in " << shown.width() << "x" << shown.height();
            }
        EXPECT_EQ(buttons, 7);
    }
}

// Help resized by the user while it floats over the settings keeps that size; opened from the
// notification area's menu with no window of the program up, sway tiles it over the screen, and
// that tile is not kept as Help's size.
TEST(InSway, HelpKeepsOnlyASizeTheUserChose)
{
    SwaySession s;
    s.Start("DISABLED_SwayHelpChild.Run", kOwner);
    if (::testing::Test::HasFatalFailure())
        return;
    constexpr const char* kHelp = "Quorvantile Help";
    auto shown = [&] { return s.Shown(kHelp); };
    // Closed as by its close button: what the store then keeps.
    auto closeAndRead = [&] {
        s.Read();
        s.out.clear();
        EXPECT_TRUE(s.On(kHelp, "kill"));
        EXPECT_TRUE(QTest::qWaitFor([&] { s.Read(); return s.out.contains("stored "); }, 15000)) << "Help did not close";
        const QByteArray line = s.out.mid(s.out.indexOf("stored "));
        const QList<QByteArray> f = line.left(line.indexOf('\n')).split(' ');
        return f.size() == 4 ? std::pair{QSize(f[1].toInt(), f[2].toInt()), f[3].toInt()} : std::pair{QSize(), -2};
    };

    s.Tell("owned");
    ASSERT_TRUE(s.WaitFor(kHelp)) << "Help did not open";
    EXPECT_FALSE(s.Window(kHelp).value("tiled").toBool());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown().isEmpty(); }, 15000));
    const QSize opened = shown();
    ASSERT_TRUE(s.On(kHelp, "resize set 700 500"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown() != opened; }, 15000)) << "not resized";
    const QSize chosen = shown();
    const auto [stored, storedMaximized] = closeAndRead();
    EXPECT_EQ(stored, chosen) << "kept " << stored.width() << "x" << stored.height() << " where the user chose "
                              << chosen.width() << "x" << chosen.height();
    EXPECT_EQ(storedMaximized, 0);

    s.Tell("alone");
    ASSERT_TRUE(s.WaitFor(kHelp)) << "Help did not open";
    // Laid out in the tile sway gives it.
    QSize tile;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            tile = shown();
            return s.Window(kHelp).value("tiled").toBool() && !tile.isEmpty() && tile != chosen;
        },
        15000))
        << "Help is not tiled: " << tile.width() << "x" << tile.height();
    s.Shot("help alone");
    const auto [kept, keptMaximized] = closeAndRead();
    EXPECT_EQ(kept, chosen) << "kept " << kept.width() << "x" << kept.height() << " where sway tiled it "
                            << tile.width() << "x" << tile.height();
    EXPECT_EQ(keptMaximized, 0);
}

// sway raises a window that is clicked above the windows it owns: the editor above its modal "Save
// Object" chooser, which would leave it looking frozen, and the settings above their image browser
// and above Help. Each time, the window it owns comes back above it and has the keyboard.
TEST(InSway, AWindowClickedComesBackUnderItsOwnWindows)
{
    struct Case {
        const char* child;
        const char* open; // what the image browser's child opens, or the command the editor's is told
        const char* owner;
        const char* owned;
    };
    const Case cases[] = {
        {"DISABLED_SwayWindowsChild.Run", "save", kEditor, "Save a Quorvantile Object"},
        {"DISABLED_ImageBrowserChild.Run", "browser", kOwner, "Quorvantile Image Browser"},
        {"DISABLED_ImageBrowserChild.Run", "help", kOwner, "Quorvantile Help"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owned);
        SwaySession s;
        const bool editor = QString(c.owner) == kEditor;
        if (!editor)
            qputenv("QUORV_TEST_OPEN", c.open);
        s.Start(c.child, c.owner);
        qunsetenv("QUORV_TEST_OPEN");
        if (::testing::Test::HasFatalFailure())
            return;
        if (editor) {
            // A text object, selected, for "Save Object" to save.
            s.Tell("text");
            s.Tell(c.open);
        }
        ASSERT_TRUE(s.WaitFor(c.owned)) << "it did not open: " << s.Tail();
        auto inFront = [&] { return s.Above(c.owned, c.owner).isEmpty() && s.Focused(c.owned); };
        EXPECT_TRUE(QTest::qWaitFor(inFront, 10000)) << qPrintable(s.Above(c.owned, c.owner));
        for (int click = 1; click <= 2; ++click) {
            SCOPED_TRACE(click);
            // What a click on it does: sway focuses it and raises it over every floating window.
            ASSERT_TRUE(s.On(c.owner, "focus"));
            s.Shot(QString(c.owned) + " clicked " + QString::number(click));
            EXPECT_TRUE(QTest::qWaitFor(inFront, 10000))
                << qPrintable(s.Above(c.owned, c.owner)) << (s.Focused(c.owned) ? "" : "; it has not the keyboard");
            s.Shot(QString(c.owned) + " back " + QString::number(click));
        }
    }
}
