/*
 * Tests the exception window. They check how its detail line and delete button depend on the
 * error's class name and on the file it carries, and that a damaged picture's path is shown once.
 * They cover the count-down that closes the window and the user actions that stop it, which window
 * owns it, its width limits, and the question behind its delete button. NamedException lets a test
 * raise an error of any class name. The ExceptionWindow fixture gives each test an empty store and
 * a damaged picture file. Tests that go through ShowExceptionWindow hand ModalDriver what to do
 * with each modal window once it is up.
 */
#include "ModalDriver.h"
#include "vocabulary/SharedConstants.h"
#include "app/BitmapUtils.h"
#include "app/dialogs/ExceptionFrm.h"
#include "app/dialogs/MessageFrm.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// An error of any class name, as the handler receives it.
class NamedException : public Exception {
public:
    // With no file given, the exception carries an empty file name, which the window treats as no
    // file.
    NamedException(const char* name, const QString& message, const QString& file = QString())
        : Exception(message)
        , fName(name)
    {
        setFileName(file);
    }
    // The name is returned from the exception's own copy, so the pointer stays valid only as long
    // as the exception does.
    const char* className() const override { return fName.constData(); }

private:
    QByteArray fName;
};

// Each test starts from an empty store, so options written by one test, such as "Confirm Delete
// Image", never reach the next.
struct ExceptionWindow : ::testing::Test {
    void SetUp() override
    {
        testsupport::clearStore();
        ASSERT_TRUE(dir.isValid());
        // The name holds spaces, angle brackets and an ampersand, so the labels and the delete
        // question must carry it unchanged to match the exact comparisons below.
        picture = dir.path() + "/broken <1> & more.jpg";
        QFile f(picture);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Too short to be a picture: the picture reader rejects it with an EJPEG error, as
        // ADamagedPictureIsNamedOnce checks.
        f.write("\xFF\xD8 truncated");
    }
    QTemporaryDir dir;
    QString picture;
};

} // namespace

// offersDelete is true in a row only where the class name is exactly EJPEG or GIFException and the
// error carries the file.
struct DetailCase {
    const char* className;
    bool withFile;
    bool offersDelete;
};
class DetailTable : public ExceptionWindow, public ::testing::WithParamInterface<DetailCase> {};

TEST_P(DetailTable, DetailLineNamesTheClassAndTheFileOfADecodingError)
{
    const DetailCase& c = GetParam();
    const NamedException e(c.className, "Not a picture", c.withFile ? picture : QString());
    TExceptionForm form(nullptr, 5, e.message());
    form.SetException(e);
    EXPECT_EQ(form.lblException->text(), "Not a picture");
    if (c.offersDelete) {
        EXPECT_EQ(form.lblDetail->text(), QString("Exception: %1 on file %2").arg(c.className, picture));
        EXPECT_EQ(form.FileToDelete(), picture);
    } else {
        EXPECT_EQ(form.lblDetail->text(), QString("Exception type: %1").arg(c.className));
        EXPECT_TRUE(form.FileToDelete().isEmpty());
    }
    // The form is never shown, so isVisibleTo(&form) is used: it tells whether the button would be
    // visible once the form is shown, where isVisible() would be false throughout.
    EXPECT_EQ(form.btnDeleteFile->isVisibleTo(&form), c.offersDelete);
}

INSTANTIATE_TEST_SUITE_P(All, DetailTable, ::testing::Values(
    DetailCase{"EJPEG", true, true},
    DetailCase{"GIFException", true, true},
    DetailCase{"EJPEG", false, false},        // no file carried: nothing to delete
    DetailCase{"GIFException", false, false},
    DetailCase{"EJPEGError", true, false},    // names are compared exactly
    DetailCase{"EGIFException", true, false},
    DetailCase{"EThemeException", true, false},
    DetailCase{"Exception", false, false}));

// A damaged picture is named once: where the detail line names the file, the message that the
// reader ended with the file's path says only what is wrong; elsewhere the message keeps it.
TEST_F(ExceptionWindow, ADamagedPictureIsNamedOnce)
{
    QString read;
    try {
        // Constructing the picture from the damaged file throws. If it did not, read would stay
        // empty and the check after the catch would fail.
        TWallpaperPicture damaged(picture);
    } catch (const Exception& e) {
        read = e.message();
        EXPECT_STREQ(e.className(), "EJPEG");
    }
    // The reader's message ends with the path in parentheses, which the window drops where the
    // detail line already names the file.
    ASSERT_TRUE(read.endsWith(" (" + picture + ")")) << read.toStdString();
    struct Case {
        const char* className;
        bool withFile;
        bool messageNamesIt;
    };
    const Case cases[] = {{"EJPEG", true, false},
                          {"GIFException", true, false},
                          {"EJPEG", false, true}, // no detail line names it
                          {"EThemeException", true, true}};
    for (const Case& c : cases) {
        const NamedException e(c.className, read, c.withFile ? picture : QString());
        TExceptionForm form(nullptr, 5, e.message());
        form.SetException(e);
        const QString shown = form.lblException->text() + "\n" + form.lblDetail->text();
        // Across both labels together the path appears exactly once, whichever label holds it.
        EXPECT_EQ(shown.count(picture), 1) << c.className << ": " << shown.toStdString();
        EXPECT_EQ(form.lblException->text().contains(picture), c.messageNamesIt) << c.className;
        EXPECT_FALSE(form.lblException->text().isEmpty()) << c.className;
    }
}

TEST_F(ExceptionWindow, CountsDownAndClosesItself)
{
    TExceptionForm form(nullptr, 5, "Something failed");
    EXPECT_EQ(form.btnClose->text(), "Closing in 5 seconds.");
    EXPECT_EQ(form.windowTitle(), "Quorvantile Exception");
    form.show();
    EXPECT_TRUE(form.tmrClose->isActive());
    EXPECT_EQ(form.tmrClose->interval(), 1000);
    // Each direct call stands for one timer tick. Starting at 5, the first four calls show 4, 3,
    // 2, 1 and leave the window up.
    for (int left = 4; left >= 1; --left) {
        form.tmrCloseTimer();
        EXPECT_EQ(form.btnClose->text(), QString("Closing in %1 seconds.").arg(left));
        EXPECT_TRUE(form.isVisible());
    }
    // The fifth tick reaches zero: the window hides and its timer stops.
    form.tmrCloseTimer();
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.tmrClose->isActive());
}

TEST_F(ExceptionWindow, ModalWindowClosesByItselfInTime)
{
    const NamedException e("EQuorvException", "Timed out");
    bool stillThere = false;
    QTimer watchdog;
    // If the window is still up after six seconds, the watchdog records it and rejects it, so the
    // test fails instead of hanging.
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (auto* w = qobject_cast<TExceptionForm*>(QApplication::activeModalWidget())) {
            stillThere = true;
            w->reject();
        }
    });
    watchdog.start(6000);
    QElapsedTimer t;
    t.start();
    // Two seconds to count down. Nothing is deleted, so the call returns false.
    EXPECT_FALSE(ShowExceptionWindow(e, nullptr, 2));
    EXPECT_FALSE(stillThere);
    // At least about two seconds must pass, with 100 ms of slack, showing that the window waited
    // out its count-down.
    EXPECT_GE(t.elapsed(), 1900);
}

// An error raised while a modal window is up (the editor) is said over that window, not over
// the hidden main window it is handed to.
TEST_F(ExceptionWindow, BelongsToTheModalWindowTheErrorAroseIn)
{
    QWidget hiddenMain;
    QDialog editor;
    QWidget* owner = nullptr;
    ModalDriver<TExceptionForm> window([&](TExceptionForm* w) {
        owner = w->parentWidget();
        w->reject();
    });
    // The zero-delay timer fires inside editor.exec(), so the editor is the active modal window
    // when the error is reported. Rejecting it afterwards ends exec().
    QTimer::singleShot(0, &editor, [&] {
        ShowExceptionWindow(NamedException("EQuorvException", "Broken object"), &hiddenMain);
        editor.reject();
    });
    editor.exec();
    ASSERT_TRUE(window.Ran());
    EXPECT_EQ(owner, &editor);
}

// Anything the user does to the window stops the count-down.
class StopTable : public ExceptionWindow, public ::testing::WithParamInterface<int> {};

TEST_P(StopTable, UserActionStopsTheCountDown)
{
    // Over a shown window of the program, which leaves it resizable.
    QWidget owner;
    owner.show();
    TExceptionForm form(&owner, 5, "Something failed");
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    switch (GetParam()) {
    case 0:
        QTest::mouseClick(&form, Qt::LeftButton, {}, QPoint(2, 2));
        break;
    case 1:
        QTest::mouseClick(form.lblException, Qt::LeftButton);
        break;
    case 2: {
        // The first change of size may be the window manager's; the second is the user's.
        const QSize s = form.size();
        // The test expects this first resize to leave the count-down running.
        form.resize(s + QSize(10, 0));
        QTest::qWait(20);
        EXPECT_TRUE(form.tmrClose->isActive());
        // This second resize is taken as the user's and must stop the timer.
        form.resize(s + QSize(40, 0));
        QTest::qWait(20);
        break;
    }
    }
    EXPECT_FALSE(form.tmrClose->isActive());
    // Once stopped, the close button no longer counts down and closes the window only when
    // clicked.
    EXPECT_EQ(form.btnClose->text(), "Click to Close");
    EXPECT_TRUE(form.isVisible());
    QTest::mouseClick(form.btnClose, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
}

INSTANTIATE_TEST_SUITE_P(All, StopTable, ::testing::Values(0, 1, 2));

TEST_F(ExceptionWindow, EscapeCloses)
{
    TExceptionForm form(nullptr, 5, "Something failed");
    form.show();
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(ExceptionWindow, WidthFitsTheLongerLineWithinTheScreen)
{
    const QString longLine(60, 'm');
    // The message has two lines split by "\r\n". The width must fit the longer line plus six W's,
    // capped at the screen's available width.
    TExceptionForm form(nullptr, 5, "short\r\n" + longLine);
    form.SetException(NamedException("EJPEG", "x", picture));
    form.show();
    const QFontMetrics fm = form.fontMetrics();
    const int screenWidth = form.screen()->availableGeometry().width();
    EXPECT_GE(form.width(), std::min(fm.horizontalAdvance(longLine + "WWWWWW"), screenWidth));
    EXPECT_LE(form.width(), screenWidth);

    // A 2000-character line cannot fit, so only the screen cap holds.
    TExceptionForm huge(nullptr, 5, QString(2000, 'W'));
    huge.show();
    EXPECT_LE(huge.width(), screenWidth);
}

// The answer to the delete question: Yes deletes.
class DeleteTable : public ExceptionWindow, public ::testing::WithParamInterface<bool> {};

TEST_P(DeleteTable, DeleteButtonAsksAndDeletesTheErrorsFile)
{
    const bool yes = GetParam();
    const NamedException e("EJPEG", "JPEG datastream contains no image", picture);
    bool countDownStopped = false;
    ModalDriver<TMessageForm> question([&](TMessageForm* f) {
        auto* window = qobject_cast<TExceptionForm*>(f->parentWidget());
        // Checked while the question is open: its parent must be the exception window, and that
        // window's timer must already be stopped.
        countDownStopped = window && !window->tmrClose->isActive();
        const QStringList lines = f->memMessage->toPlainText().split('\n');
        EXPECT_EQ(lines.value(0), Msg::ConfirmDeleteWallpaper);
        EXPECT_EQ(lines.value(1).toStdString(), picture.toStdString()) << "the question names the error's file";
        QTest::mouseClick(yes ? f->btnOk : f->btnCancel, Qt::LeftButton);
    });
    // Clicking the delete button opens the question handled above.
    ModalDriver<TExceptionForm> window([](TExceptionForm* w) { QTest::mouseClick(w->btnDeleteFile, Qt::LeftButton); });
    // ShowExceptionWindow returns true only when the answer was Yes, and only then is the file
    // gone.
    EXPECT_EQ(ShowExceptionWindow(e), yes);
    EXPECT_TRUE(window.Ran());
    EXPECT_TRUE(question.Ran());
    EXPECT_TRUE(countDownStopped) << "the window must not close under the question";
    EXPECT_EQ(QFile::exists(picture), !yes);
}

INSTANTIATE_TEST_SUITE_P(All, DeleteTable, ::testing::Bool());

TEST_F(ExceptionWindow, AFailedDeleteIsSaidInTheWindow)
{
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        reg.WriteBool("Confirm Delete Image", true);
    }
    // The file is removed before the click, so the window's delete must fail.
    ASSERT_TRUE(QFile::remove(picture)); // gone before the user asks
    const NamedException e("GIFException", "Bad GIF", picture);
    QString detail;
    bool deleteOffered = true;
    ModalDriver<TExceptionForm> window([&](TExceptionForm* w) {
        QTest::mouseClick(w->btnDeleteFile, Qt::LeftButton);
        // Read after the click: the detail line now holds the failure message in place of the
        // error's detail.
        detail = w->lblDetail->text();
        deleteOffered = w->btnDeleteFile->isVisible();
        EXPECT_TRUE(w->isVisible()) << "the window stays to say so";
        w->reject();
    });
    // Nothing was deleted, so the call returns false.
    EXPECT_FALSE(ShowExceptionWindow(e));
    EXPECT_EQ(detail, Format(Msg::CouldNotDeleteFile, qUtf8Printable(picture)));
    EXPECT_FALSE(deleteOffered);
}
