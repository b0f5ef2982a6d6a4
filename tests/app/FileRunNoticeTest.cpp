// A "-file" run that fails tells the user through a desktop notification too: started from a
// file manager it has no terminal. Checked with the real executable on a private session bus.
#include "app/CommandLine.h"
#include "platform/DesktopNotification.h"
#include "platform/Registry.h"
#include "support/NotificationService.h"
#include "support/TestSupport.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

using testsupport::NotificationService;

QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

struct FailedRun {
    const char* name;
    const char* file;
    QByteArray bytes;
    const char* errorClass;
};

class FileRunNotice : public ::testing::TestWithParam<FailedRun> {
protected:
    static void SetUpTestSuite()
    {
        sX = new testsupport::Xvfb();
        sBus = new testsupport::PrivateSessionBus();
    }
    static void TearDownTestSuite()
    {
        delete sBus;
        delete sX;
        sBus = nullptr;
        sX = nullptr;
    }
    void SetUp() override
    {
        if (!sX->running())
            FAIL() << "Xvfb did not start (scripts/setup.sh installs it)";
        if (!sBus->running())
            FAIL() << "dbus-daemon did not start (scripts/setup.sh installs it)";
        testsupport::clearStore();
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        reg.WriteBool("ShowTips", false);
        reg.WriteBool("ShowDesktopObjs", false);
    }
    // On the suite's bus unless another is given.
    int run(const QStringList& args, QByteArray* err, const QString& busAddress = {})
    {
        return testsupport::runExecutable(args,
                                          {"DISPLAY=" + sX->display(), "QT_QPA_PLATFORM=xcb", "XDG_CURRENT_DESKTOP=",
                                           "XDG_SESSION_DESKTOP=", "DESKTOP_SESSION=",
                                           "DBUS_SESSION_BUS_ADDRESS=" + (busAddress.isEmpty() ? sBus->address() : busAddress)},
                                          err, 60000);
    }
    static testsupport::Xvfb* sX;
    static testsupport::PrivateSessionBus* sBus;
    QTemporaryDir fDir;
};
testsupport::Xvfb* FileRunNotice::sX = nullptr;
testsupport::PrivateSessionBus* FileRunNotice::sBus = nullptr;

// The notifier's call is answered before the run ends: once it has ended, whatever it sent is there.
TEST_P(FileRunNotice, NamesTheFileAndTheError)
{
    const FailedRun& c = GetParam();
    NotificationService service(sBus->address());
    ASSERT_TRUE(service.registered());
    const QString path = writeFile(fDir.filePath(c.file), c.bytes);
    ASSERT_FALSE(path.isEmpty());
    QByteArray err;
    EXPECT_EQ(run({"-file", path, "-c"}, &err), 1) << err.constData();
    EXPECT_TRUE(err.contains(c.errorClass)) << err.constData();
    const auto got = service.received();
    ASSERT_EQ(got.size(), 1) << err.constData();
    EXPECT_TRUE(got[0].summary.contains(c.file)) << qPrintable(got[0].summary);
    EXPECT_TRUE(got[0].body.contains(path)) << qPrintable(got[0].body);
    EXPECT_TRUE(got[0].body.contains(c.errorClass)) << qPrintable(got[0].body);
    EXPECT_TRUE(got[0].actions.isEmpty());
    // The program's own icon, as a file the service can read: beside the built executable.
    QFile icon(got[0].appIcon), ours(testsupport::sourceDir() + "/app/quorvantile.svg");
    ASSERT_TRUE(ours.open(QIODevice::ReadOnly));
    EXPECT_TRUE(icon.open(QIODevice::ReadOnly) && icon.readAll() == ours.readAll())
        << "app_icon \"" << got[0].appIcon.toStdString() << "\"";
    // Once in each: the readers' messages carry the path as well.
    EXPECT_EQ(got[0].body.count(path), 1) << qPrintable(got[0].body);
    EXPECT_EQ(err.count(path.toUtf8()), 1) << err.constData();
}

TEST_P(FileRunNotice, WithoutAServiceStandardErrorAlone)
{
    const FailedRun& c = GetParam();
    const QString path = writeFile(fDir.filePath(c.file), c.bytes);
    ASSERT_FALSE(path.isEmpty());
    QByteArray err;
    EXPECT_EQ(run({"-file", path}, &err), 1);
    EXPECT_TRUE(err.contains(c.errorClass)) << err.constData();
    EXPECT_TRUE(err.contains(c.file)) << err.constData();
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FileRunNotice,
    ::testing::Values(FailedRun{"DamagedJpeg", "beach <&> \"sunset\".jpg", QByteArray("\xFF\xD8\xFF\xE0 cut off here", 18), "EJPEG"},
                      FailedRun{"DamagedGif", "anim.gif", QByteArray("GIF89a\x10\x00\x10\x00", 10), "GIFException"},
                      FailedRun{"TextNamedJpeg", "letter.jpg", "Dear Sir,\nthis is no picture.\n", "EJPEG"},
                      FailedRun{"NoPictureType", "notes.txt", "this is no picture\n", "notes.txt"}),
    [](const ::testing::TestParamInfo<FailedRun>& i) { return std::string(i.param.name); });

// A notification service that is installed but never starts (the bus keeps trying to start it),
// or one that takes the notification and never answers, holds a failed run at most the run's
// wait for the answer: it ends soon after, having said why on standard error.
TEST_F(FileRunNotice, AServiceThatNeverAnswersHoldsTheRunOnlyBriefly)
{
    const QString path = writeFile(fDir.filePath("beach.jpg"), QByteArray("\xFF\xD8\xFF\xE0 cut off here", 18));
    ASSERT_FALSE(path.isEmpty());
    for (const bool neverStarts : {true, false}) {
        SCOPED_TRACE(neverStarts ? "installed, never starts" : "never answers");
        testsupport::PrivateSessionBus bus(neverStarts ? testsupport::notificationsThatNeverStart()
                                                       : QMap<QString, QString>{});
        ASSERT_TRUE(bus.running());
        std::unique_ptr<NotificationService> service;
        if (!neverStarts) {
            service = std::make_unique<NotificationService>(bus.address(), QStringList{"body"},
                                                            NotificationService::Answers::Held);
            ASSERT_TRUE(service->registered());
        }
        QByteArray err;
        QElapsedTimer running;
        running.start();
        EXPECT_EQ(run({"-file", path}, &err, bus.address()), 1) << err.constData();
        // The wait and the run itself, with room for a slow machine; waiting as long as a service
        // that is being started may take (the bus's usual reply time, or five seconds) fails.
        EXPECT_LT(running.elapsed(), FileRunNoticeWaitMs + 2000);
        EXPECT_TRUE(err.contains("EJPEG")) << err.constData();
        EXPECT_TRUE(err.contains("beach.jpg")) << err.constData();
        if (neverStarts)
            EXPECT_TRUE(bus.startedOnDemand()) << "the run never asked for the service";
        else
            EXPECT_EQ(service->received().size(), 1);
    }
}

// A run that succeeds, and one whose file is not there (which ends without a message, as
// designed), tell the desktop nothing.
TEST_F(FileRunNotice, NothingForSuccessOrAMissingFile)
{
    NotificationService service(sBus->address());
    ASSERT_TRUE(service.registered());
    const QString good = testsupport::writeSolidBmp(fDir.filePath("good.bmp"), 32, 32, 0x336699);
    QByteArray err;
    EXPECT_EQ(run({"-file", good}, &err), 0) << err.constData();
    EXPECT_EQ(run({"-file", fDir.filePath("gone.jpg")}, &err), 2);
    EXPECT_EQ(run({"-file"}, &err), 2);
    EXPECT_TRUE(service.received().isEmpty());
}

// What the notification says, through the fake the program's seam takes.
TEST(FileRunFailure, NotificationText)
{
    TFakeNotifier notifier;
    ReportFileRunFailure("/home/ann/Pictures/hike.jpg", "EJPEG", "Premature end of JPEG file", notifier);
    ASSERT_EQ(notifier.summaries.size(), 1);
    EXPECT_EQ(notifier.summaries[0], "Could not make hike.jpg the wallpaper");
    EXPECT_EQ(notifier.bodies[0], "Exception: EJPEG on file /home/ann/Pictures/hike.jpg\nPremature end of JPEG file");
}

// A reader's message that ends with the path of the file reported loses it, in the notice and on
// standard error alike; anything else in the message stays as it is.
TEST(FileRunFailure, TheFileIsNamedOnce)
{
    struct Case {
        const char* path;
        const char* message;
        const char* why; // what follows the file and the error's class
    };
    const Case cases[] = {
        {"/home/ann/hike.jpg", "Corrupt JPEG data: premature end of data segment (/home/ann/hike.jpg)",
         "Corrupt JPEG data: premature end of data segment"},
        {"/home/ann/a (1).jpg", "Not a JPEG file (/home/ann/a (1).jpg)", "Not a JPEG file"},
        {"/home/ann/hike.jpg", "Premature end of data", "Premature end of data"},
        {"/home/ann/hike.jpg", "Cannot open (/home/ann/other.jpg)", "Cannot open (/home/ann/other.jpg)"},
        {"/home/ann/hike.jpg", "(/home/ann/hike.jpg) is damaged", "(/home/ann/hike.jpg) is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TFakeNotifier notifier;
        testing::internal::CaptureStderr();
        ReportFileRunFailure(c.path, "EJPEG", c.message, notifier);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(notifier.bodies.size(), 1);
        EXPECT_EQ(notifier.bodies[0].toStdString(),
                  QString("Exception: EJPEG on file %1\n%2").arg(c.path, c.why).toStdString());
        EXPECT_EQ(err, QString("quorvantile: %1: EJPEG: %2\n").arg(c.path, c.why).toStdString());
    }
}

} // namespace
