/*
 * Tests the wallpaper setter, from its choice of backend to the commands it sends each desktop and
 * the processes it runs. Most tests build a TWallpaperSetter from a TDesktopSession and a
 * FakeRunner, call SetWallpaper on a temporary picture, and then compare the recorded command
 * lines and the fake's gsettings and xfconf stores. Those stores persist across setters that share
 * one runner. Unnamed is checked for which candidate files no desktop setting names. The last
 * groups replace the fake with TProcessRunner, run against shell script tools, the real gsettings
 * on its keyfile backend, and a Plasma shell object on a private D-Bus daemon.
 */
#include "platform/WallpaperSetter.h"
#include "support/TestProcesses.h"
#include "support/TestSupport.h"
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDir>
#include <QProcess>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <functional>
#include <algorithm>
#include <csignal>
#include <map>
#include <signal.h>
#include <sys/stat.h>


namespace {

// ---------------------------------------------------------------------------
// Choosing the backend

struct BackendCase {
    // Copied into TDesktopSession::currentDesktop; the cases below use a colon-separated list of
    // desktop names.
    const char* desktop;
    // Whether the session has a sway socket; with an empty desktop name this alone selects Sway.
    bool sway;
    const char* display;
    // Whether the session runs under Wayland; it blocks the X11 root-window fallback, as the two
    // Pantheon cases show.
    bool wayland;
    TWallpaperBackend expected;
};

// Parameterised over BackendCase; it holds no state of its own.
class ChooseBackend : public ::testing::TestWithParam<BackendCase> {};

TEST_P(ChooseBackend, FromSessionTokens)
{
    const BackendCase& c = GetParam();
    TDesktopSession s;
    s.currentDesktop = c.desktop;
    s.swaySocket = c.sway;
    s.display = c.display;
    s.wayland = c.wayland;
    // The desktop text is streamed so that a failing case can be told apart in the output.
    EXPECT_EQ(ChooseWallpaperBackend(s), c.expected) << c.desktop;
}

// Any part of a colon-separated name picks its backend ("Pantheon:KDE" gives Plasma), and matching
// ignores case ("gnome"). Unity is served as GNOME. An unknown or empty name falls back to Sway
// when a sway socket exists, to the X11 root window when a display is set and Wayland is not, and
// otherwise to Unsupported.
INSTANTIATE_TEST_SUITE_P(
    Sessions, ChooseBackend,
    ::testing::Values(BackendCase{"ubuntu:GNOME", false, ":0", false, TWallpaperBackend::Gnome},
                      BackendCase{"Unity", false, ":0", false, TWallpaperBackend::Gnome},
                      BackendCase{"Budgie:GNOME", false, "", true, TWallpaperBackend::Gnome},
                      BackendCase{"X-Cinnamon", false, ":0", false, TWallpaperBackend::Cinnamon},
                      BackendCase{"MATE", false, ":0", false, TWallpaperBackend::Mate},
                      BackendCase{"XFCE", false, ":0", false, TWallpaperBackend::Xfce},
                      BackendCase{"KDE", false, "", true, TWallpaperBackend::Plasma},
                      BackendCase{"LXQt", false, ":0", false, TWallpaperBackend::Lxqt},
                      BackendCase{"LXDE", false, ":0", false, TWallpaperBackend::Lxde},
                      BackendCase{"sway", false, "", true, TWallpaperBackend::Sway},
                      BackendCase{"gnome", false, "", true, TWallpaperBackend::Gnome},
                      BackendCase{"Pantheon:KDE", false, ":0", false, TWallpaperBackend::Plasma},
                      BackendCase{"", true, "", true, TWallpaperBackend::Sway},
                      BackendCase{"", false, ":1", false, TWallpaperBackend::X11Root},
                      BackendCase{"Pantheon", false, ":1", false, TWallpaperBackend::X11Root},
                      BackendCase{"Pantheon", false, ":1", true, TWallpaperBackend::Unsupported},
                      BackendCase{"", false, "", false, TWallpaperBackend::Unsupported}));

// ---------------------------------------------------------------------------
// Quoting

TEST(GVariantQuoting, RoundTripsAwkwardText)
{
    // Empty text, a blank, a single quote, and a backslash with both quote kinds. Each literal
    // must be single-quoted and must read back unchanged after the trailing newline that gsettings
    // prints.
    for (const QString& s : {QString(), QString("file:///a b/c.bmp"), QString("it's"), QString("back\\slash'\"")}) {
        const QString lit = GVariantStringLiteral(s);
        EXPECT_TRUE(lit.startsWith('\'') && lit.endsWith('\'')) << qPrintable(lit);
        EXPECT_EQ(ParseGVariantString(lit + "\n"), s) << qPrintable(lit);
    }
    // gsettings prints a string holding a single quote in double quotes.
    EXPECT_EQ(ParseGVariantString("\"file:///it's.bmp\"\n"), "file:///it's.bmp");
    // A typed empty array parses to an empty QString instead of to its own text.
    EXPECT_EQ(ParseGVariantString("@as []"), QString());
}

// ---------------------------------------------------------------------------
// A fake outside world: records every command and answers from a small store.

struct Call {
    // The program name as passed to Run, kept apart from the arguments; ArgsOf joins them back for
    // comparison.
    QString program;
    QStringList args;
};

// Plays the desktop tools for the setter. Run records each call and its timeout, may sleep to act
// slow, then answers from override if it is set. Otherwise it emulates gsettings list-keys/get/set
// and xfconf-query over the two maps, and finally lets the desktop hook change the store.
// EvaluatePlasmaScript and ScreenLayout record their input and return plasmaError and layout.
class FakeRunner : public ICommandRunner {
public:
    std::vector<Call> calls;
    // The schema and key name are joined by one blank, the form list-keys and get build too.
    // Because std::map keeps keys sorted, list-keys reports picture-uri before picture-uri-dark,
    // which is the order the GNOME test expects.
    std::map<QString, QString> gsettings;        // "schema key" -> value
    // The -c channel argument is never looked at, so all channels share this one map.
    std::map<QString, QString> xfconf;           // property -> value
    bool ignoreWrites = false;                   // the store keeps nothing (a broken desktop)
    std::function<TCommandResult(const Call&)> override; // answers instead of the store when set
    std::function<void(const Call&)> desktop;            // a desktop at work on the store after each command
    // Returned by EvaluatePlasmaScript; tests leave it empty for an accepted script and set a
    // D-Bus error text for a refused one.
    QString plasmaError;
    // Each script the setter evaluated, in order.
    QStringList scripts;
    int delayMs = 0;             // each command takes this long (up to the time it is given)
    std::vector<int> timeouts;   // the time each command was given

    TCommandResult Run(const QString& program, const QStringList& args, int timeoutMs) override
    {
        // Each command the setter runs must be given a positive time; a zero or negative one fails
        // the test here.
        EXPECT_GT(timeoutMs, 0);
        calls.push_back({program, args});
        timeouts.push_back(timeoutMs);
        // Sleeps the lesser of delay and timeout. With delayMs 300 and a 200 ms timeout it sleeps
        // 200 ms and returns started and timed out, leaving the store and the desktop hook
        // untouched.
        if (delayMs > 0) {
            // The fake stands for a slow desktop tool: the time it takes is what the deadline is tested on.
            QThread::msleep(ulong(std::min(delayMs, timeoutMs)));
            if (delayMs > timeoutMs) {
                TCommandResult r;
                r.started = r.timedOut = true;
                return r;
            }
        }
        // The override sees the call just recorded and replaces the store, the exit code and the
        // desktop hook entirely.
        if (override)
            return override(calls.back());
        TCommandResult r;
        r.started = true;
        r.exitCode = 0;
        if (program == "gsettings") {
            // Prints the key names of the given schema, one per line. Matching on the schema
            // followed by a blank keeps a schema that merely shares a prefix from being listed.
            if (args.value(0) == "list-keys") {
                for (const auto& [k, v] : gsettings)
                    if (k.startsWith(args.value(1) + " "))
                        r.output += k.mid(args.value(1).size() + 1).toUtf8() + "\n";
            } else if (args.value(0) == "get") {
                // A key not in the store answers with exit code 1 and an error line. A present key
                // is printed as a quoted literal, so the setter's parser is exercised as well.
                const auto it = gsettings.find(args.value(1) + " " + args.value(2));
                if (it == gsettings.end()) {
                    r.exitCode = 1;
                    r.errors = "No such key\n";
                } else {
                    r.output = GVariantStringLiteral(it->second).toUtf8() + "\n";
                }
            } else if (args.value(0) == "set") {
                if (!ignoreWrites)
                    gsettings[args.value(1) + " " + args.value(2)] = ParseGVariantString(args.value(3));
            }
        } else if (program == "xfconf-query") {
            // indexOf gives -1 for an absent flag. A call with both -p and -s counts as a write,
            // also when it carries -n -t string to create the property.
            const int p = int(args.indexOf("-p"));
            const int s = int(args.indexOf("-s"));
            if (args.contains("-l")) {
                for (const auto& [k, v] : xfconf)
                    r.output += k.toUtf8() + "\n";
            } else if (p >= 0 && s >= 0) {
                if (!ignoreWrites)
                    xfconf[args.value(p + 1)] = args.value(s + 1);
            } else if (p >= 0) {
                // operator[] inserts an empty value for an unknown property, so reading one
                // answers an empty line with exit 0 and also adds it to the map.
                r.output = xfconf[args.value(p + 1)].toUtf8() + "\n";
            }
        }
        // Runs after the store has changed, so the hook can undo a write before the setter reads
        // it back.
        if (desktop)
            desktop(calls.back());
        return r;
    }

    // The timeout is ignored; the script is recorded and plasmaError is returned as the answer.
    QString EvaluatePlasmaScript(const QString& script, int) override
    {
        scripts << script;
        return plasmaError;
    }

    TScreenLayout layout;  // no monitors unless a test gives some
    QStringList displays;  // the displays whose layout was asked for
    // Records the display the layout was asked for and returns the same layout each time.
    TScreenLayout ScreenLayout(const QString& display) override
    {
        displays << display;
        return layout;
    }
};

// Each test gets a fresh temporary directory holding one small picture and a FakeRunner with empty
// stores. Session builds a session that has only the desktop name set.
class WallpaperSetterFake : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // A name with blanks and quotes, as a user's home may have.
        path = dir.path() + "/Bob's \"pics\"/Quorvantile Wallpaper.bmp";
        // The parent folder must exist before the file can be opened for writing.
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file has to exist, since a missing file is refused before any command runs.
        f.write("BM");
    }
    TDesktopSession Session(const char* desktop)
    {
        TDesktopSession s;
        s.currentDesktop = desktop;
        return s;
    }
    // Fully encoded by QUrl, the form that the tests expect the GNOME and Cinnamon keys to hold.
    QString Uri() const { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

    QTemporaryDir dir;
    QString path;
    FakeRunner runner;
};

// Joins each call's program and arguments into one list, so a whole command sequence compares with
// a single EXPECT_EQ and prints readably on failure.
std::vector<QStringList> ArgsOf(const std::vector<Call>& calls)
{
    std::vector<QStringList> v;
    for (const Call& c : calls)
        v.push_back(QStringList{c.program} + c.args);
    return v;
}

// Both keys hold another file, so no blank is written. list-keys first tells which target keys
// exist. Each key is then read, written and read back in turn, picture-uri before
// picture-uri-dark. picture-options is listed but never written.
TEST_F(WallpaperSetterFake, GnomeSetsBothKeysAndChecksThem)
{
    const QString schema = "org.gnome.desktop.background";
    runner.gsettings[schema + " picture-uri"] = "file:///old.jpg";
    runner.gsettings[schema + " picture-uri-dark"] = "file:///old.jpg";
    runner.gsettings[schema + " picture-options"] = "zoom";
    TWallpaperSetter setter(Session("ubuntu:GNOME"), &runner);
    setter.SetWallpaper(path);

    const QString lit = GVariantStringLiteral(Uri());
    const std::vector<QStringList> expected = {
        {"gsettings", "list-keys", schema},
        {"gsettings", "get", schema, "picture-uri"},
        {"gsettings", "set", schema, "picture-uri", lit},
        {"gsettings", "get", schema, "picture-uri"},
        {"gsettings", "get", schema, "picture-uri-dark"},
        {"gsettings", "set", schema, "picture-uri-dark", lit},
        {"gsettings", "get", schema, "picture-uri-dark"},
    };
    EXPECT_EQ(ArgsOf(runner.calls), expected);
    EXPECT_EQ(runner.gsettings[schema + " picture-uri"], Uri());
    EXPECT_EQ(runner.gsettings[schema + " picture-uri-dark"], Uri());
    EXPECT_EQ(runner.gsettings[schema + " picture-options"], "zoom"); // the style is not touched
    // CurrentWallpaper reports the local path, not the URI the keys hold.
    EXPECT_EQ(setter.CurrentWallpaper(), path);
}

// picture-uri already names the file, so an empty literal is written just before the real value,
// with no read between them, and the setting is seen to change. list-keys shows no dark key, so
// there are only five commands.
TEST_F(WallpaperSetterFake, SameFileAgainIsHandedOverAfterABlank)
{
    const QString schema = "org.gnome.desktop.background";
    runner.gsettings[schema + " picture-uri"] = Uri(); // an older desktop without a dark key
    TWallpaperSetter setter(Session("GNOME"), &runner);
    setter.SetWallpaper(path);
    const std::vector<QStringList> expected = {
        {"gsettings", "list-keys", schema},
        {"gsettings", "get", schema, "picture-uri"},
        {"gsettings", "set", schema, "picture-uri", "''"},
        {"gsettings", "set", schema, "picture-uri", GVariantStringLiteral(Uri())},
        {"gsettings", "get", schema, "picture-uri"},
    };
    EXPECT_EQ(ArgsOf(runner.calls), expected);
}

// The first setter is a temporary; both setters share one store. Cinnamon gets the URI form and
// MATE the plain path.
TEST_F(WallpaperSetterFake, CinnamonAndMateUseTheirSchemas)
{
    runner.gsettings["org.cinnamon.desktop.background picture-uri"] = "";
    runner.gsettings["org.mate.background picture-filename"] = "";
    TWallpaperSetter(Session("X-Cinnamon"), &runner).SetWallpaper(path);
    TWallpaperSetter mate(Session("MATE"), &runner);
    mate.SetWallpaper(path);
    EXPECT_EQ(runner.gsettings["org.cinnamon.desktop.background picture-uri"], Uri());
    EXPECT_EQ(runner.gsettings["org.mate.background picture-filename"], path); // a path, not a URI
    EXPECT_EQ(mate.CurrentWallpaper(), path);
}

TEST_F(WallpaperSetterFake, SettingThatDoesNotStickIsAnError)
{
    runner.gsettings["org.gnome.desktop.background picture-uri"] = "file:///old.jpg";
    runner.ignoreWrites = true;
    TWallpaperSetter setter(Session("GNOME"), &runner);
    try {
        setter.SetWallpaper(path);
        FAIL() << "a setting that reads back wrong was taken as success";
    } catch (const EWallpaperError& e) {
        EXPECT_STREQ(e.className(), "EWallpaperError");
        EXPECT_TRUE(e.message().contains("\"GNOME\"")) << qPrintable(e.message());
        EXPECT_TRUE(e.message().contains("file:///old.jpg")) << qPrintable(e.message());
    }
}

struct CommandFailure {
    // Names the generated test; both texts below must appear in the exception's message.
    const char* name;
    // The fake answers this to every command, so the first command of each desktop fails.
    TCommandResult result;
    const char* expectedText;
    const char* alsoText;
};

// Combines the fake fixture with a CommandFailure parameter.
class CommandFailures : public WallpaperSetterFake, public ::testing::WithParamInterface<CommandFailure> {};

TEST_P(CommandFailures, RaiseNamingDesktopAndCause)
{
    const CommandFailure& c = GetParam();
    runner.override = [&](const Call&) { return c.result; };
    // KDE is left out because its script goes through EvaluatePlasmaScript, which the override
    // does not reach.
    for (const char* desktop : {"GNOME", "MATE", "XFCE", "LXQt", "LXDE", "sway"}) {
        TWallpaperSetter setter(Session(desktop), &runner);
        try {
            setter.SetWallpaper(path);
            // ADD_FAILURE, unlike FAIL, lets the loop go on to the remaining desktops.
            ADD_FAILURE() << desktop << ": failure reported as success";
        } catch (const EWallpaperError& e) {
            EXPECT_TRUE(e.message().contains(QString("\"%1\"").arg(desktop))) << qPrintable(e.message());
            EXPECT_TRUE(e.message().contains(c.expectedText)) << qPrintable(e.message());
            EXPECT_TRUE(e.message().contains(c.alsoText)) << qPrintable(e.message());
        }
    }
}

// Shorthand for building a TCommandResult; signal defaults to 0 for a tool that no signal ended.
TCommandResult Result(bool started, bool timedOut, int code, const char* err, int signal = 0)
{
    TCommandResult r;
    r.started = started;
    r.timedOut = timedOut;
    r.exitCode = code;
    r.errors = err;
    r.signal = signal;
    return r;
}

// Four kinds of failure: a tool that never started, one that ran out of time, one that exited
// non-zero with a stderr line (quoted after a colon), and one ended by SIGSEGV, named with its
// description. The timeout message must mention 10 seconds. The last argument names each instance
// after CommandFailure::name.
INSTANTIATE_TEST_SUITE_P(Kinds, CommandFailures,
                         ::testing::Values(CommandFailure{"missing", Result(false, false, -1, ""), "could not be run", "installed"},
                                           CommandFailure{"hang", Result(true, true, -1, ""), "did not finish", "10 seconds"},
                                           CommandFailure{"exit", Result(true, false, 3, "no such schema\n"),
                                                          "exit code 3", ": no such schema"},
                                           CommandFailure{"signal", Result(true, false, -1, "", SIGSEGV),
                                                          "signal SIGSEGV", "Segmentation fault"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Many slow commands in a row share one time limit: the hand-over as a whole gives up.
TEST_F(WallpaperSetterFake, SlowCommandsShareOneDeadline)
{
    // GNOME with both keys already naming the file: list-keys, then a get, a blank set, a set and
    // a get for each key.
    const QString schema = "org.gnome.desktop.background";
    runner.gsettings[schema + " picture-uri"] = Uri();
    runner.gsettings[schema + " picture-uri-dark"] = Uri(); // nine commands in all
    // Each command takes 300 ms against a 1000 ms budget for the whole hand-over. For example,
    // limits of 1000, 700 and 400 ms let three commands finish, and the fourth is given about 100
    // ms and times out.
    runner.delayMs = 300;
    TWallpaperSetter setter(Session("GNOME"), &runner);
    setter.SetHandOverTimeout(1000);
    QElapsedTimer t;
    t.start();
    try {
        setter.SetWallpaper(path);
        FAIL() << "a hand-over past its time was taken as success";
    } catch (const EWallpaperError& e) {
        EXPECT_TRUE(e.message().contains("did not finish")) << qPrintable(e.message());
    }
    // This is well under nine times 300 ms, so the setter gave up instead of running on.
    EXPECT_LT(t.elapsed(), 2500);
    // Fewer than nine calls shows that the remaining commands were never started once the deadline
    // had passed.
    EXPECT_LT(runner.calls.size(), 9u);
    // Sums the time each command actually slept, the lesser of its limit and the delay. In the
    // example above that is 300+300+300+100 = 1000; the extra 50 ms leaves room for time spent
    // between commands.
    int given = 0;
    for (int ms : runner.timeouts)
        given += std::min(ms, runner.delayMs);
    EXPECT_LE(given, 1000 + 50);
}

// Only last-image properties are targets, and the map orders monitorHDMI-1 before monitorVirtual1,
// so b comes first. b already names the file and gets a blank before the real write; a is written
// straight away. Both are read back only after all writes are done, and image-style is left
// untouched.
TEST_F(WallpaperSetterFake, XfceSetsEveryMonitorsLastImage)
{
    const QString a = "/backdrop/screen0/monitorVirtual1/workspace0/last-image";
    const QString b = "/backdrop/screen0/monitorHDMI-1/workspace0/last-image";
    runner.xfconf[a] = "/old.jpg";
    runner.xfconf[b] = path; // already ours: gets a blank first
    runner.xfconf["/backdrop/screen0/monitorVirtual1/workspace0/image-style"] = "5";
    TWallpaperSetter setter(Session("XFCE"), &runner);
    setter.SetWallpaper(path);
    const QString c = "xfce4-desktop";
    const std::vector<QStringList> expected = {
        {"xfconf-query", "-c", c, "-l"},
        {"xfconf-query", "-c", c, "-p", b},
        {"xfconf-query", "-c", c, "-p", b, "-s", ""},
        {"xfconf-query", "-c", c, "-p", b, "-s", path},
        {"xfconf-query", "-c", c, "-p", a},
        {"xfconf-query", "-c", c, "-p", a, "-s", path},
        {"xfconf-query", "-c", c, "-p", b},
        {"xfconf-query", "-c", c, "-p", a},
    };
    EXPECT_EQ(ArgsOf(runner.calls), expected);
    EXPECT_EQ(runner.xfconf[a], path);
    EXPECT_EQ(runner.xfconf["/backdrop/screen0/monitorVirtual1/workspace0/image-style"], "5");
}

// A new profile: the old per-monitor properties a system default put there, and of the ones the
// desktop reads only what it has made so far.
TEST_F(WallpaperSetterFake, XfceMakesTheDesktopsPropertyForEveryMonitorAndWorkspace)
{
    // Old-style properties with no workspace part, one property the desktop has made, and a layout
    // of two outputs with two workspaces each.
    const QString old0 = "/backdrop/screen0/monitor0/last-image";
    const QString old1 = "/backdrop/screen0/monitor1/last-image";
    const QString made = "/backdrop/screen0/monitorHDMI-1/workspace0/last-image";
    runner.xfconf[old0] = runner.xfconf[old1] = "/usr/share/backgrounds/old.png";
    runner.xfconf[made] = "/usr/share/backgrounds/default.svg";
    // The output names, then the workspace count; each output is to be covered for each workspace.
    runner.layout = {{"HDMI-1", "DP-2"}, 2};
    TDesktopSession session = Session("XFCE");
    session.display = ":7";
    TWallpaperSetter(session, &runner).SetWallpaper(path);
    // The layout must be asked for once, for the session's own display.
    EXPECT_EQ(runner.displays, QStringList{":7"});

    const QString c = "xfce4-desktop";
    std::vector<QStringList> created;
    // Only creations carry -n. They follow the layout's output order, then the workspace numbers,
    // and skip the one property that already existed.
    for (const QStringList& call : ArgsOf(runner.calls))
        if (call.contains("-n"))
            created.push_back(call);
    const std::vector<QStringList> expected = {
        {"xfconf-query", "-c", c, "-p", "/backdrop/screen0/monitorHDMI-1/workspace1/last-image", "-n", "-t", "string", "-s", path},
        {"xfconf-query", "-c", c, "-p", "/backdrop/screen0/monitorDP-2/workspace0/last-image", "-n", "-t", "string", "-s", path},
        {"xfconf-query", "-c", c, "-p", "/backdrop/screen0/monitorDP-2/workspace1/last-image", "-n", "-t", "string", "-s", path},
    };
    EXPECT_EQ(created, expected);
    // Two old-style, one made and three created properties, and all of them end up holding the
    // file, so the old-style ones are written too.
    EXPECT_EQ(runner.xfconf.size(), 6u);
    for (const auto& [property, value] : runner.xfconf)
        EXPECT_EQ(value, path) << qPrintable(property);
}

// Before the desktop has made any property (it is still starting), the monitors still say where.
TEST_F(WallpaperSetterFake, XfceWithMonitorsButNoPropertiesYet)
{
    // No property exists yet, so the layout's one output and one workspace alone decide which
    // property is created.
    runner.layout = {{"screen"}, 1};
    TWallpaperSetter(Session("XFCE"), &runner).SetWallpaper(path);
    EXPECT_EQ(runner.xfconf["/backdrop/screen0/monitorscreen/workspace0/last-image"], path);
    // A desktop that keeps nothing is found out by reading back.
    runner.ignoreWrites = true;
    // With the store cleared and writes dropped, the created property reads back empty, which the
    // setter reports as an error.
    runner.xfconf.clear();
    EXPECT_THROW(TWallpaperSetter(Session("XFCE"), &runner).SetWallpaper(path), EWallpaperError);
}

// The desktop, as it starts, writes its default over a property made a moment before.
TEST_F(WallpaperSetterFake, XfcePropertyTheStartingDesktopWroteOverIsSetAgain)
{
    // P is workspace1's property; the hook never touches workspace0's.
    const QString p = "/backdrop/screen0/monitorscreen/workspace1/last-image";
    runner.layout = {{"screen"}, 2};
    struct Case {
        int overwrites; // how many of the setter's writes of P the desktop undoes
        bool shows;
    };
    // With up to two undone writes the setter writes P again and it sticks. With three it gives up
    // and names the property and the value read back, so it writes a property at most three times
    // here.
    for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, true}, Case{3, false}}) {
        SCOPED_TRACE(c.overwrites);
        // Each case starts from an empty store, so the first write of P is its creation, and that
        // write can also be undone.
        runner.xfconf.clear();
        int left = c.overwrites;
        // Captures left by reference. It fires only on a write of P whose last argument is the
        // picture's path, and puts a default value back in its place.
        runner.desktop = [&](const Call& call) {
            if (call.args.contains("-s") && call.args.value(call.args.indexOf("-p") + 1) == p &&
                call.args.last() == path && left > 0) {
                --left;
                runner.xfconf[p] = "/usr/share/backgrounds/default.svg";
            }
        };
        TWallpaperSetter setter(Session("XFCE"), &runner);
        if (c.shows) {
            setter.SetWallpaper(path);
            EXPECT_EQ(runner.xfconf[p], path);
            EXPECT_EQ(runner.xfconf["/backdrop/screen0/monitorscreen/workspace0/last-image"], path);
        } else {
            try {
                setter.SetWallpaper(path);
                FAIL() << "a property the desktop keeps writing over was taken as set";
            } catch (const EWallpaperError& e) {
                EXPECT_TRUE(e.message().contains(p + " reads back \"/usr/share/backgrounds/default.svg\""))
                    << qPrintable(e.message());
            }
        }
    }
}

// A property outside /backdrop and no outputs in the layout leave no monitor to set, which is an
// error.
TEST_F(WallpaperSetterFake, XfceWithoutMonitorsIsAnError)
{
    runner.xfconf["/desktop-icons/style"] = "2";
    EXPECT_THROW(TWallpaperSetter(Session("XFCE"), &runner).SetWallpaper(path), EWallpaperError);
}

TEST_F(WallpaperSetterFake, PlasmaGetsAScriptWithTheQuotedUri)
{
    // Plasma is served by a script alone: one script is evaluated and no command is run.
    TWallpaperSetter(Session("KDE"), &runner).SetWallpaper(path);
    ASSERT_EQ(runner.scripts.size(), 1);
    const QString& s = runner.scripts[0];
    // The URI as it must sit inside the script's double-quoted string, with any double quote
    // escaped by a backslash.
    QString quoted = Uri();
    quoted.replace("\"", "\\\"");
    EXPECT_TRUE(s.contains("d.writeConfig(\"Image\", \"" + quoted + "\")")) << qPrintable(s);
    // A blank first, so the shell reloads a file whose name did not change.
    EXPECT_LT(s.indexOf("writeConfig(\"Image\", \"\")"), s.indexOf(quoted));
    // Everything went through EvaluatePlasmaScript; no command-line tool was run.
    EXPECT_TRUE(runner.calls.empty());

    // A non-empty plasmaError means a refused script; the exception must carry that text and the
    // desktop name in quotes.
    runner.plasmaError = "org.freedesktop.DBus.Error.ServiceUnknown: no plasmashell";
    try {
        TWallpaperSetter(Session("KDE"), &runner).SetWallpaper(path);
        FAIL() << "a refused script was taken as success";
    } catch (const EWallpaperError& e) {
        EXPECT_TRUE(e.message().contains("ServiceUnknown")) << qPrintable(e.message());
        EXPECT_TRUE(e.message().contains("\"KDE\"")) << qPrintable(e.message());
    }
}

// LXQt and LXDE take the path as a separate argument with stretch mode. sway gets one command
// string in which the path is in double quotes and its own double quotes are escaped. The sway
// session has only a socket, with no desktop name.
TEST_F(WallpaperSetterFake, LxqtLxdeAndSwayCommands)
{
    TWallpaperSetter(Session("LXQt"), &runner).SetWallpaper(path);
    TWallpaperSetter(Session("LXDE"), &runner).SetWallpaper(path);
    TDesktopSession sway;
    sway.swaySocket = true;
    TWallpaperSetter(sway, &runner).SetWallpaper(path);
    QString swayPath = path;
    swayPath.replace("\"", "\\\"");
    const std::vector<QStringList> expected = {
        {"pcmanfm-qt", "--set-wallpaper", path, "--wallpaper-mode", "stretch"},
        {"pcmanfm", "--set-wallpaper", path, "--wallpaper-mode", "stretch"},
        {"swaymsg", "output * bg \"" + swayPath + "\" fill"},
    };
    EXPECT_EQ(ArgsOf(runner.calls), expected);
}

// Pantheon under Wayland has no backend, and the error names it. A missing file is refused before
// any command runs, and an unsupported session reports no current wallpaper.
TEST_F(WallpaperSetterFake, UnknownDesktopAndMissingFileAreErrors)
{
    TDesktopSession s;
    s.currentDesktop = "Pantheon";
    s.wayland = true;
    try {
        TWallpaperSetter(s, &runner).SetWallpaper(path);
        FAIL() << "an unknown desktop was taken as served";
    } catch (const EWallpaperError& e) {
        EXPECT_TRUE(e.message().contains("Pantheon")) << qPrintable(e.message());
    }
    EXPECT_THROW(TWallpaperSetter(Session("GNOME"), &runner).SetWallpaper(dir.path() + "/gone.bmp"),
                 EWallpaperError);
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_EQ(TWallpaperSetter(s, &runner).CurrentWallpaper(), QString());
}

// ---------------------------------------------------------------------------
// Which wallpaper files no setting names any more, so that they may go

struct NamingCase {
    // The desktop name given to Session; it also labels the case.
    const char* desktop;
    // After the hand-over, a setting of the desktop names Older instead (a second key, another
    // workspace's property, or the one setting there is), given as Name makes it.
    std::function<void(FakeRunner&, const QString& older)> nameOlder;
    bool shownStillNamed; // another setting still names the file handed over
};

// Lets googletest print a case by its desktop name, since the std::function member has no printer.
void PrintTo(const NamingCase& c, std::ostream* os)
{
    *os << c.desktop;
}

// Combines the fake fixture with a NamingCase parameter.
class NamingSettings : public WallpaperSetterFake, public ::testing::WithParamInterface<NamingCase> {};

// The settings are read back: a file any of them names is kept, also when it names it through a
// link; the others go.
TEST_P(NamingSettings, OnlyFilesNoSettingNamesGo)
{
    const NamingCase& c = GetParam();
    // The stores hold keys for all three gsettings desktops, so each case finds its own. The
    // layout gives XFCE one output with two workspaces.
    runner.gsettings["org.gnome.desktop.background picture-uri"] = "file:///old.jpg";
    runner.gsettings["org.gnome.desktop.background picture-uri-dark"] = "file:///old.jpg";
    runner.gsettings["org.cinnamon.desktop.background picture-uri"] = "file:///old.jpg";
    runner.gsettings["org.mate.background picture-filename"] = "/old.jpg";
    runner.layout.outputs = {"DP-1"};
    runner.layout.workspaces = 2;
    TWallpaperSetter setter(Session(c.desktop), &runner);
    setter.SetWallpaper(path);
    // older and other sit beside the picture. link points at the same folder, so older can also be
    // named by a second path.
    const QString folder = QFileInfo(path).path();
    const QString older = folder + "/Quorvantile Wallpaper 7.bmp", other = folder + "/Quorvantile Wallpaper 8.bmp";
    const QString link = dir.path() + "/link";
    ASSERT_TRUE(QFile::link(folder, link));
    // Empty files are enough here; Unnamed is only asked which of them a setting names.
    for (const QString& f : {older, other}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Right after the hand-over only the picture is named; the other files come back in the order
    // given.
    EXPECT_EQ(setter.Unnamed({older, path, other}), (QStringList{older, other})) << c.desktop;
    // The setting now names older through the link, so Unnamed must see that both paths reach the
    // same file.
    c.nameOlder(runner, link + "/" + QFileInfo(older).fileName());
    // Where another setting still names the picture (GNOME's picture-uri, XFCE's other
    // workspaces), only other goes. Otherwise the picture goes as well.
    const QStringList expected = c.shownStillNamed ? QStringList{other} : QStringList{path, other};
    EXPECT_EQ(setter.Unnamed({older, path, other}), expected) << c.desktop;
    // A setter of its own (a later run) reads the same.
    EXPECT_EQ(TWallpaperSetter(Session(c.desktop), &runner).Unnamed({older, path, other}), expected) << c.desktop;
}

// Same encoding as the fixture's Uri, for use in the static cases below.
QString FileUriOf(const QString& path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, NamingSettings,
    ::testing::Values(
        NamingCase{"GNOME",
                   [](FakeRunner& r, const QString& older) {
                       r.gsettings["org.gnome.desktop.background picture-uri-dark"] = FileUriOf(older);
                   },
                   true},
        NamingCase{"X-Cinnamon",
                   [](FakeRunner& r, const QString& older) {
                       r.gsettings["org.cinnamon.desktop.background picture-uri"] = FileUriOf(older);
                   },
                   false},
        NamingCase{"MATE",
                   [](FakeRunner& r, const QString& older) { r.gsettings["org.mate.background picture-filename"] = older; },
                   false},
        // A desktop that was starting made a workspace's property from what it had read before.
        NamingCase{"XFCE",
                   [](FakeRunner& r, const QString& older) {
                       r.xfconf["/backdrop/screen0/monitorDP-1/workspace3/last-image"] = older;
                   },
                   true}),
    [](const auto& info) { return QString(info.param.desktop).remove('-').toStdString(); });

// Where the settings cannot be read, only the file of a hand-over that failed before it changed
// any setting goes; where the desktop never tells, its settings hold what it took last.
TEST_F(WallpaperSetterFake, WhatCannotBeReadIsKeptUnlessNothingWasGivenIt)
{
    // older is a file from an earlier hand-over. refused is a tool that ran and failed; missing is
    // one that never started.
    const QString older = QFileInfo(path).path() + "/Quorvantile Wallpaper 7.bmp";
    const TCommandResult refused = Result(true, false, 1, "refused\n"), missing = Result(false, false, -1, "");
    // The desktops that tell, once their settings can no longer be read.
    runner.gsettings["org.gnome.desktop.background picture-uri"] = "file:///old.jpg";
    TWallpaperSetter gnome(Session("GNOME"), &runner);
    gnome.SetWallpaper(path);
    // With every command refused after a good hand-over, Unnamed cannot read the keys and lets
    // nothing go.
    runner.override = [&](const Call&) { return refused; };
    EXPECT_EQ(gnome.Unnamed({older, path}), QStringList());
    EXPECT_THROW(gnome.SetWallpaper(path), EWallpaperError); // refused while listing its keys
    // That hand-over stopped at list-keys, before any write, so its own file may go even though
    // nothing can be read.
    EXPECT_EQ(gnome.Unnamed({older, path}), QStringList{path});
    // Hangs from its first write on.
    bool written = false;
    // Reads succeed with empty output until the first set; from then on each command is refused,
    // so the hand-over fails after it may have changed a key.
    runner.override = [&](const Call& call) {
        written = written || call.args.value(0) == "set";
        return written ? refused : Result(true, false, 0, "");
    };
    EXPECT_THROW(gnome.SetWallpaper(path), EWallpaperError);
    EXPECT_TRUE(written);
    // A failure that came after a write keeps both files.
    EXPECT_EQ(gnome.Unnamed({older, path}), QStringList());

    TDesktopSession sway;
    sway.swaySocket = true;
    // Desktops whose settings are not read: Unnamed goes by what the last hand-over gave them.
    for (const TDesktopSession& session : {Session("LXQt"), Session("LXDE"), sway, Session("KDE")}) {
        const QString name = session.Name();
        // Clears the override and error left set by the previous round.
        runner.override = nullptr;
        runner.plasmaError.clear();
        TWallpaperSetter setter(session, &runner);
        // Before any hand-over, both files are kept.
        EXPECT_EQ(setter.Unnamed({older, path}), QStringList()) << qPrintable(name);
        setter.SetWallpaper(path);
        // After a good hand-over only its file is kept, and older may go.
        EXPECT_EQ(setter.Unnamed({older, path}), QStringList{older}) << qPrintable(name);
        runner.override = [&](const Call&) { return refused; };
        runner.plasmaError = "org.kde.Error: refused";
        // After a tool that ran and failed, or a refused script, both files are kept.
        EXPECT_THROW(setter.SetWallpaper(path), EWallpaperError) << qPrintable(name);
        EXPECT_EQ(setter.Unnamed({older, path}), QStringList()) << qPrintable(name);
        runner.override = [&](const Call&) { return missing; };
        // KDE is skipped because the override does not reach EvaluatePlasmaScript, whose
        // plasmaError still reports a refusal; a missing tool cannot be staged for it.
        if (session.currentDesktop != "KDE") {
            EXPECT_THROW(setter.SetWallpaper(path), EWallpaperError) << qPrintable(name);
            // The tool never started, so the picture may go while older stays.
            EXPECT_EQ(setter.Unnamed({older, path}), QStringList{path}) << qPrintable(name);
        }
    }

    // A desktop no way is known for, and the root window, name no file.
    TDesktopSession unknown;
    unknown.currentDesktop = "Pantheon";
    unknown.wayland = true;
    TDesktopSession root;
    root.display = ":65000"; // no server there
    // Neither session has a setting to read, so after a failed hand-over both files may go.
    for (const TDesktopSession& session : {unknown, root}) {
        TWallpaperSetter none(session, &runner);
        EXPECT_THROW(none.SetWallpaper(path), EWallpaperError) << qPrintable(session.Name());
        EXPECT_EQ(none.Unnamed({older, path}), (QStringList{older, path})) << qPrintable(session.Name());
    }
}

// ---------------------------------------------------------------------------
// The real runner: no shell between us and the program, and a time limit.

TEST(ProcessRunner, PassesArgumentsUntouchedAndStopsHangs)
{
    // A script tool in a temporary folder. It appends each argument to the log on a line of its
    // own, writes to stderr and exits 4 when its first argument is fail, and sleeps 5 seconds for
    // hang.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString log = bin.path() + "/args.txt";
    const QString stub = bin.path() + "/recorder";
    {
        QFile f(stub);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QString("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n"
                        "[ \"$1\" = fail ] && { echo broken >&2; exit 4; }\n[ \"$1\" = hang ] && sleep 5\nexit 0\n")
                    .arg(log)
                    .toUtf8());
    }
    // Owner-only permissions, including execute, so the script runs through its #! line.
    QFile::setPermissions(stub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    TProcessRunner runner;
    // A blank, both quote kinds, $HOME, a semicolon, backticks and a lone asterisk. A shell
    // between runner and tool would split, expand or run parts of these, so a log that matches
    // them verbatim shows that no shell was used.
    const QStringList args{"--set-wallpaper", "/a b/it's \"x\" $HOME;`id`.bmp", "*"};
    const TCommandResult ok = runner.Run(stub, args, 5000);
    EXPECT_TRUE(ok.ok());
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), args.join('\n') + "\n");

    // stderr is captured as text and the exit code is kept.
    const TCommandResult failed = runner.Run(stub, {"fail"}, 5000);
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.exitCode, 4);
    EXPECT_EQ(failed.errors, "broken\n");

    // 300 ms is well under the tool's 5-second sleep.
    const TCommandResult hung = runner.Run(stub, {"hang"}, 300);
    EXPECT_TRUE(hung.timedOut);
    EXPECT_FALSE(hung.ok());

    // A program that does not exist is reported as not started, not by an exit code.
    const TCommandResult missing = runner.Run(bin.path() + "/no-such-tool", {}, 2000);
    EXPECT_FALSE(missing.started);
}

// A process that is gone, or a zombie no one has reaped yet.
bool ProcessGone(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

// Writes an sh script with the given body, makes it executable and returns its path. EXPECT_TRUE
// is used because ASSERT_* cannot be used in a function that returns a value.
QString WriteTool(const QTemporaryDir& bin, const QString& name, const QString& body)
{
    const QString path = bin.path() + "/" + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    f.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A tool that hangs, and one that hangs after starting a child of its own: both are stopped
// at the time limit, the child with them.
TEST(ProcessRunner, OverrunningToolIsKilledWithEveryProcessItStarted)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString pidFile = bin.path() + "/child.pid";
    struct Tool {
        const char* name;
        QString body;
        bool forks;
    };
    // Tools that never finish on purpose: the runner's deadline must end them and their children.
    const Tool tools[] = {
        {"sleeper", "exec sleep 100000", false},
        {"forker", QString("sleep 100000 &\necho $! > '%1'\nsleep 100000").arg(pidFile), true},
    };
    TProcessRunner runner;
    for (const Tool& tool : tools) {
        const QString path = WriteTool(bin, tool.name, tool.body);
        QElapsedTimer t;
        t.start();
        const TCommandResult r = runner.Run(path, {}, 700);
        EXPECT_TRUE(r.started) << tool.name;
        EXPECT_TRUE(r.timedOut) << tool.name;
        EXPECT_FALSE(r.ok()) << tool.name;
        // The 5000 ms bound shows that the runner did not wait for the sleeps to end.
        EXPECT_LT(t.elapsed(), 5000) << tool.name;
        if (tool.forks) {
            QFile f(pidFile);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const qint64 child = f.readAll().trimmed().toLongLong();
            ASSERT_GT(child, 0);
            // A zombie counts as gone, since its parent may not have reaped it yet.
            EXPECT_TRUE(testsupport::waitUntil([&] { return ProcessGone(child); }, 5000)) << "the tool's child " << child << " outlived the time limit";
            // Ends a child that outlived the check, so no sleep is left running after the test.
            if (!ProcessGone(child))
                ::kill(pid_t(child), SIGKILL);
        }
    }
}

// A tool named gsettings that sends itself SIGSEGV; the runner must report the signal, not a
// timeout.
TEST(ProcessRunner, ToolEndedBySignalIsNamed)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString crasher = WriteTool(bin, "gsettings", "kill -SEGV $$");
    TProcessRunner runner;
    const TCommandResult r = runner.Run(crasher, {}, 5000);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_FALSE(r.ok());

    // Through the setter, with the tool found on the path as a desktop's would be.
    const QByteArray oldPath = qgetenv("PATH");
    // Puts the tool first on PATH, so the MATE setter's gsettings call, made by name, reaches it.
    // Restore sets PATH back when the scope ends, also on an early return.
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + oldPath);
    struct Restore {
        QByteArray path;
        ~Restore() { qputenv("PATH", path); }
    } restore{oldPath};
    QFile picture(bin.path() + "/w.bmp");
    ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
    picture.close();
    TDesktopSession s;
    s.currentDesktop = "MATE";
    try {
        TWallpaperSetter(s, &runner).SetWallpaper(picture.fileName());
        FAIL() << "a crashed tool was taken as success";
    } catch (const EWallpaperError& e) {
        EXPECT_TRUE(e.message().contains("SIGSEGV")) << qPrintable(e.message());
        // A tool ended by a signal is described by that signal, and no exit code is mentioned.
        EXPECT_FALSE(e.message().contains("exit code")) << qPrintable(e.message());
    }
}

// GNOME's backend against the real gsettings on its keyfile backend (no desktop needed).
TEST(WallpaperSetterGSettings, RealGSettingsKeepsTheUri)
{
    if (QStandardPaths::findExecutable("gsettings").isEmpty())
        FAIL() << "gsettings is not installed (scripts/setup.sh installs it)";
    // GLib's keyfile backend keeps settings in a file, so no dconf service or desktop is needed;
    // Restore unsets the variable when the test ends.
    qputenv("GSETTINGS_BACKEND", "keyfile");
    struct Restore {
        ~Restore() { qunsetenv("GSETTINGS_BACKEND"); }
    } restore;
    TProcessRunner probe;
    // Checks that the schema is installed before the setter relies on it.
    if (!probe.Run("gsettings", {"list-keys", "org.gnome.desktop.background"}, 10000).ok())
        FAIL() << "the desktop background schema is not installed (scripts/setup.sh installs it)";

    QTemporaryDir dir;
    // Single and double quotes in the name test the GVariant quoting against the real parser.
    const QString path = dir.path() + "/it's a \"wall\"paper.bmp";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    TDesktopSession s;
    s.currentDesktop = "GNOME";
    TWallpaperSetter setter(s);
    setter.SetWallpaper(path);
    EXPECT_EQ(setter.CurrentWallpaper(), path);
    setter.SetWallpaper(path); // the same name again goes through the blank
    EXPECT_EQ(setter.CurrentWallpaper(), path);
    const TCommandResult dark = probe.Run("gsettings", {"get", "org.gnome.desktop.background", "picture-uri-dark"}, 10000);
    // Where the schema has a dark key, it must name the same file.
    if (dark.ok()) {
        // The printed literal is parsed, turned into a URL and then back into a local path.
        EXPECT_EQ(QUrl(ParseGVariantString(QString::fromUtf8(dark.output))).toLocalFile(), path);
    }
}

// ---------------------------------------------------------------------------
// Plasma's scripting interface over a real (private) D-Bus, answered by a stand-in shell.

class FakePlasmaShell : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.PlasmaShell")
public:
    // Each script received, in order.
    QStringList scripts;
    // When set, each call is answered with a D-Bus Failed error whose text the refusal test looks
    // for in the exception.
    bool refuse = false;
public slots:
    // Exported as a slot on the interface named in Q_CLASSINFO. QDBusContext's sendErrorReply
    // answers the call being handled with an error instead of the empty reply.
    void evaluateScript(const QString& script)
    {
        scripts << script;
        if (refuse)
            sendErrorReply(QDBusError::Failed, "Script error: desktops is not defined");
    }
};

// Each test gets its own dbus-daemon, with one connection serving the shell and one as the client
// the setter uses.
class PlasmaOverDBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            FAIL() << "dbus-daemon is not installed (scripts/setup.sh installs it)";
        testsupport::bindToTest(daemon);
        // --print-address writes the bus address as the first line of output, and --nofork keeps
        // the daemon as the process QProcess watches.
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        ASSERT_TRUE(daemon.waitForStarted(5000));
        // Waits until a whole line is there, or until no output arrives for 5 seconds.
        while (!daemon.canReadLine() && daemon.waitForReadyRead(5000)) {
        }
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
        // Named connections, so the runner can find the client by name and TearDown can close
        // both.
        QDBusConnection service = QDBusConnection::connectToBus(address, "plasma-test-service");
        QDBusConnection client = QDBusConnection::connectToBus(address, "plasma-test-client");
        ASSERT_TRUE(service.isConnected() && client.isConnected());
        // The shell answers from a thread of its own while the caller blocks.
        shell.moveToThread(&thread);
        thread.start();
        // ExportAllSlots makes evaluateScript callable at /PlasmaShell.
        ASSERT_TRUE(service.registerObject("/PlasmaShell", &shell, QDBusConnection::ExportAllSlots));
        // The bus name the setter's Plasma call goes to.
        ASSERT_TRUE(service.registerService("org.kde.plasmashell"));
        ASSERT_TRUE(dir.isValid());
        path = dir.path() + "/Bob's \"walls\"/Quorvantile Wallpaper.bmp";
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Closes the connections, then stops the shell's thread, then the daemon.
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus("plasma-test-service");
        QDBusConnection::disconnectFromBus("plasma-test-client");
        thread.quit();
        thread.wait();
        // terminate asks the daemon to stop, and the wait gives it up to 3 seconds to exit.
        if (daemon.state() == QProcess::Running) {
            daemon.terminate();
            daemon.waitForFinished(3000);
        }
    }
    QProcess daemon;
    QThread thread;
    FakePlasmaShell shell;
    QTemporaryDir dir;
    QString path;
};

TEST_F(PlasmaOverDBus, ScriptReachesTheShell)
{
    // The runner is built with the client connection's name, so the Plasma call goes over this
    // private bus.
    TProcessRunner runner("plasma-test-client");
    TDesktopSession s;
    s.currentDesktop = "KDE";
    TWallpaperSetter(s, &runner).SetWallpaper(path);
    ASSERT_EQ(shell.scripts.size(), 1);
    // The same encoding and escaping the fake Plasma test expects.
    QString quoted = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    quoted.replace("\"", "\\\"");
    EXPECT_TRUE(shell.scripts[0].contains("writeConfig(\"Image\", \"" + quoted + "\")")) << qPrintable(shell.scripts[0]);
}

TEST_F(PlasmaOverDBus, RefusalAndMissingShellAreErrors)
{
    // The shell now answers with an error, and that error's text must reach the exception.
    shell.refuse = true;
    TProcessRunner runner("plasma-test-client");
    TDesktopSession s;
    s.currentDesktop = "KDE";
    try {
        TWallpaperSetter(s, &runner).SetWallpaper(path);
        FAIL() << "a refused script was taken as success";
    } catch (const EWallpaperError& e) {
        EXPECT_TRUE(e.message().contains("desktops is not defined")) << qPrintable(e.message());
    }
    QDBusConnection::disconnectFromBus("plasma-test-service"); // the shell is gone
    try {
        TWallpaperSetter(s, &runner).SetWallpaper(path);
        FAIL() << "a missing Plasma shell was taken as success";
    } catch (const EWallpaperError& e) {
        // Depending on how far the disconnection has got: no owner, or no reply.
        EXPECT_TRUE(e.message().contains("org.freedesktop.DBus.Error.")) << qPrintable(e.message());
    }
}

} // namespace

#include "WallpaperSetterTest.moc"
