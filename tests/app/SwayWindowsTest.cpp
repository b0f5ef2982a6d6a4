// The editor and the program's dialogs in a tiling Wayland compositor (headless sway): every
// chooser and box floats above the window it belongs to instead of being tiled beside it, and
// the editor takes the size sway gives it (tiled, and resized while floating), as the window
// geometry it sets in its protocol log shows, with every palette button inside that size.
#include "app/DesktopEditor.h"
#include "app/dialogs/AboutFrm.h"
#include "app/dialogs/ExceptionFrm.h"
#include "app/SettingsTracker.h"
#include "editor/ObjectPal.h"
#include "graphics/G32_Image.h"
#include "objects/CustomLayers.h"
#include "support/HeadlessSway.h"
#include "support/TestSupport.h"
#include "vocabulary/SharedConstants.h"
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QMap>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>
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

} // namespace

// The program's part: the editor opened modally from a settings window, doing what each line on
// standard input says.
TEST(DISABLED_SwayWindowsChild, Run)
{
    TSettings settings;
    TDesktopEditorHost host(nullptr, settings);
    QDialog owner;
    owner.setWindowTitle(kOwner);
    owner.resize(560, 432);
    QTimer::singleShot(0, &owner, [&] {
        TDesktopForm form(&owner, host);
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QByteArray pending;
        QObject::connect(&input, &QSocketNotifier::activated, &form, [&] {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                input.setEnabled(false);
                return;
            }
            pending.append(buffer, n);
            while (pending.contains('\n')) {
                const QByteArray command = pending.left(pending.indexOf('\n'));
                pending.remove(0, command.size() + 1);
                // Run from the loop: a modal window opened here would hold the notifier's call.
                QTimer::singleShot(0, &form, [&form, command] {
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
            }
        });
        form.exec();
        owner.reject();
    });
    owner.exec();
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

    void Start()
    {
        for (const char* tool : {"sway", "swaymsg", "setpriv"})
            ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool << " is missing (the setup installs it)";
        ASSERT_TRUE(sway.running()) << "sway did not start";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUORV_TEST_WAYLAND_DISPLAY", sway.waylandDisplay());
        env.insert("QT_QPA_PLATFORM", "wayland");
        env.insert("WAYLAND_DEBUG", "client");
        env.insert("XDG_CURRENT_DESKTOP", "");
        env.remove("DISPLAY");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_SwayWindowsChild.Run"});
        ASSERT_TRUE(child.waitForStarted(5000));
        ASSERT_TRUE(WaitFor(kEditor)) << "the editor did not open: " << Tail();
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
    // The editor's last report, once it has written it whole.
    QList<std::pair<QString, QRect>> Report()
    {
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
                const QJsonObject r = s.Window(kEditor).value("window_rect").toObject();
                laidOut = QSize(r.value("width").toInt(), r.value("height").toInt());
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
