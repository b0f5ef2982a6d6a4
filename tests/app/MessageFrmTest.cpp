/*
 * Drives the message box and the questions built on it through ModalDriver, which clicks or closes
 * the modal form from a timer while the call that showed it waits in its own loop. Each test
 * starts from an empty store through Fresh, and storedValue and store read and write question
 * states under the root key. With those helpers, tests check that a close with the box ticked
 * stores true and switches the question off. Table cases pin the result of each way of closing for
 * each style, and the fixed answer of each switched-off question. The delete tests pass ITrash
 * doubles to reach the paths where the Trash refuses a picture and the user is asked before it is
 * deleted for good.
 */
#include "ModalDriver.h"
#include "vocabulary/SharedConstants.h"
#include "app/dialogs/MessageFrm.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"
#include <QCheckBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// First and Second are the left and right buttons whatever their captions, so one table can serve
// both styles; CloseBox closes the window without any button.
enum class Answer { First, Second, Escape, CloseBox };

void answer(TMessageForm* f, Answer a, bool tick = false)
{
    // The tick is clicked before the button because clicking the button ends the modal loop, and
    // the box's state is read when the form closes.
    if (tick)
        QTest::mouseClick(f->chkbxDontShowAgain, Qt::LeftButton);
    switch (a) {
    case Answer::First:
        QTest::mouseClick(f->btnOk, Qt::LeftButton);
        break;
    case Answer::Second:
        QTest::mouseClick(f->btnCancel, Qt::LeftButton);
        break;
    case Answer::Escape:
        QTest::keyClick(f, Qt::Key_Escape);
        break;
    case Answer::CloseBox:
        f->close();
        break;
    }
}

// The stored state of a question; -1 when absent.
int storedValue(const QString& name)
{
    // The key is opened without create, so a store that was never written reads as absent (-1)
    // rather than making an empty key.
    TRegistry reg;
    if (!reg.OpenKey(TRegistry::RootKey, false) || !reg.ValueExists(name))
        return -1;
    return reg.ReadBool(name) ? 1 : 0;
}

void store(const std::function<void(TRegistry&)>& write)
{
    TRegistry reg;
    // ASSERT_TRUE can only be used in a void function, which is why the writing is passed in as a
    // callback instead of being returned.
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
    write(reg);
    reg.Flush();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // Each step must succeed, and a short write counts as failure, so a true result means every
    // byte reached the file.
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size() && f.flush();
}

struct Fresh : ::testing::Test {
    // Clearing the store first keeps a question switched off by one test from skipping the dialog
    // in the next.
    void SetUp() override { testsupport::clearStore(); }
};

} // namespace

struct AnswerCase {
    TMessageStyle style;
    Answer answer;
    int result;
    const char* first;
    const char* second;
};
class AnswerTable : public Fresh, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTable, EachWayOfClosingGivesItsResult)
{
    const AnswerCase& c = GetParam();
    QString first, second;
    // The captions are read inside the action, while the form is still up, because the form is
    // gone once ShowQuestion returns.
    ModalDriver<TMessageForm> driver([&](TMessageForm* f) {
        first = f->btnOk->text();
        second = f->btnCancel->text();
        answer(f, c.answer);
    });
    EXPECT_EQ(ShowQuestion("Some Question", "Text", c.style, mrNone), c.result);
    EXPECT_TRUE(driver.Ran());
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
    // Even Escape and the close box store 0 for an unticked box, so each of the eight cases leaves
    // the value present, not absent.
    EXPECT_EQ(storedValue("Some Question"), 0) << "every close writes the box's state";
}

INSTANTIATE_TEST_SUITE_P(All, AnswerTable, ::testing::Values(
    AnswerCase{msOkCancel, Answer::First, mrOk, "Ok", "Cancel"},
    AnswerCase{msOkCancel, Answer::Second, mrCancel, "Ok", "Cancel"},
    AnswerCase{msOkCancel, Answer::Escape, mrCancel, "Ok", "Cancel"},
    AnswerCase{msOkCancel, Answer::CloseBox, mrCancel, "Ok", "Cancel"},
    AnswerCase{msYesNo, Answer::First, mrYes, "Yes", "No"},
    AnswerCase{msYesNo, Answer::Second, mrNo, "Yes", "No"},
    AnswerCase{msYesNo, Answer::Escape, mrNo, "Yes", "No"},
    AnswerCase{msYesNo, Answer::CloseBox, mrCancel, "Yes", "No"}));

TEST_F(Fresh, CaptionAndTextAreShown)
{
    // The text is given with \r\n line ends and is expected back with plain \n, and an empty
    // caption falls back to "Message".
    TMessageForm plain(nullptr, TRegistry::RootKey, "Q", "Line one\r\nLine two", "");
    EXPECT_EQ(plain.windowTitle(), "Message");
    EXPECT_EQ(plain.memMessage->toPlainText(), "Line one\nLine two");
    EXPECT_TRUE(plain.memMessage->isReadOnly());
    EXPECT_EQ(plain.chkbxDontShowAgain->text(), "Don't show this message again");
    EXPECT_EQ(plain.Style(), msOkCancel);
    EXPECT_EQ(plain.DefaultResult, mrNone);
    TMessageForm titled(nullptr, TRegistry::RootKey, "Q", "x", "Title");
    EXPECT_EQ(titled.windowTitle(), "Title");
}

TEST_F(Fresh, UnknownStyleIsAProgrammingError)
{
    TMessageForm f(nullptr, TRegistry::RootKey, "Q", "x", "");
    f.SetStyle(msYesNo);
    try {
        // The value 2 is cast in directly because it is not one of the enum's named styles.
        f.SetStyle(static_cast<TMessageStyle>(2));
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.className(), "EQuorvException");
        EXPECT_EQ(e.message(), Msg::UnknownMessageStyle);
    }
    // The failed SetStyle must leave the previous style and its captions in place, so msYesNo was
    // set first to tell that apart from the default msOkCancel.
    EXPECT_EQ(f.Style(), msYesNo);
    EXPECT_EQ(f.btnOk->text(), "Yes");
}

// The program's questions: ticked once, they are answered with their fixed answer afterwards.
struct QuestionCase {
    const char* valueName;
    std::function<bool()> ask; // true when the caller goes ahead
    Answer givenAnswer;
    // What the caller gets when the question is shown and answered with givenAnswer;
    // outcomeWhenSwitchedOff is what it gets later without any dialog.
    bool firstOutcome;
    bool outcomeWhenSwitchedOff;
};
class QuestionTable : public Fresh, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(QuestionTable, DontShowAgainSkipsTheQuestionWithItsFixedAnswer)
{
    const QuestionCase& c = GetParam();
    {
        // The inner scope destroys the first driver so that its timer cannot answer the second,
        // unshown ask.
        ModalDriver<TMessageForm> driver([&](TMessageForm* f) { answer(f, c.givenAnswer, true); });
        EXPECT_EQ(c.ask(), c.firstOutcome);
        EXPECT_TRUE(driver.Ran());
    }
    EXPECT_EQ(storedValue(c.valueName), 1);
    // This driver answers Second only so that a wrongly shown dialog would still close; Ran() must
    // stay false.
    ModalDriver<TMessageForm> driver([&](TMessageForm* f) { answer(f, Answer::Second); });
    EXPECT_EQ(c.ask(), c.outcomeWhenSwitchedOff);
    EXPECT_FALSE(driver.Ran()) << "a switched-off question is not shown";
    // Skipping the question must not rewrite its state.
    EXPECT_EQ(storedValue(c.valueName), 1);
}

namespace {
QString scratchFile()
{
    // The static directory lives for the whole run, and each call writes the picture again, so
    // every ask has a file to delete even after an earlier case removed it.
    static QTemporaryDir dir;
    const QString path = dir.path() + "/picture.jpg";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("not really a picture");
    return path;
}
bool deleteScratch()
{
    const QString path = scratchFile();
    const bool deleted = DeleteImageFile(path);
    // The reported result must match the file system: true only when the picture is really gone.
    EXPECT_EQ(deleted, !QFile::exists(path));
    return deleted;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(All, QuestionTable, ::testing::Values(
    QuestionCase{"ConfirmSettings", [] { return AskOpenSettings(); }, Answer::First, true, false},
    QuestionCase{"ConfirmSettings", [] { return AskOpenSettings(); }, Answer::Second, false, false},
    QuestionCase{"Confirm Delete Image", deleteScratch, Answer::Second, false, true},
    QuestionCase{"Confirm Delete Image", deleteScratch, Answer::First, true, true}));

TEST_F(Fresh, UntickingSwitchesTheQuestionOnAgain)
{
    // A question shown with its box ticked and unticked again stays on.
    ModalDriver<TMessageForm> first([](TMessageForm* f) {
        // Two clicks tick and untick the box, so the close stores 0 and the question stays on.
        QTest::mouseClick(f->chkbxDontShowAgain, Qt::LeftButton);
        QTest::mouseClick(f->chkbxDontShowAgain, Qt::LeftButton);
        answer(f, Answer::First);
    });
    EXPECT_TRUE(AskOpenSettings());
    EXPECT_EQ(storedValue("ConfirmSettings"), 0);
    ModalDriver<TMessageForm> second([](TMessageForm* f) { answer(f, Answer::First); });
    EXPECT_TRUE(AskOpenSettings());
    EXPECT_TRUE(second.Ran());
}

TEST_F(Fresh, AnOddStoredValueAsksAndIsMended)
{
    // A string where a bool is expected counts as not switched off: the question is shown, and the
    // ticked answer overwrites it with a proper true.
    store([](TRegistry& r) { r.WriteString("ConfirmSettings", "perhaps"); });
    ModalDriver<TMessageForm> driver([](TMessageForm* f) { answer(f, Answer::First, true); });
    EXPECT_TRUE(AskOpenSettings());
    EXPECT_TRUE(driver.Ran());
    EXPECT_EQ(storedValue("ConfirmSettings"), 1);
}

TEST_F(Fresh, AnyNonZeroStoredValueSwitchesOff)
{
    // A stored 5 reads as true, so the question is skipped and AskOpenSettings returns false
    // without any dialog.
    store([](TRegistry& r) { r.WriteInteger("ConfirmSettings", 5); });
    ModalDriver<TMessageForm> driver([](TMessageForm* f) { answer(f, Answer::First); });
    EXPECT_FALSE(AskOpenSettings());
    EXPECT_FALSE(driver.Ran());
}

// A deleted picture goes to the user's Trash (a private one here), whence it can be put back.
TEST_F(Fresh, DeletingMovesThePictureToTheTrash)
{
    // The delete question is switched off first, so the delete runs with no dialog and no driver
    // is needed.
    store([](TRegistry& r) { r.WriteBool("Confirm Delete Image", true); });
    const QString path = scratchFile();
    EXPECT_TRUE(DeleteImageFile(path));
    EXPECT_FALSE(QFile::exists(path));
    const QString trashed = testsupport::trashedFile(path);
    ASSERT_FALSE(trashed.isEmpty()) << "not in the Trash";
    EXPECT_EQ(testsupport::fileBytes(trashed), "not really a picture");
}

namespace {
// A volume without a Trash.
struct NoTrash : ITrash {
    TTrashResult MoveToTrash(const QString&) override { return {TTrashOutcome::NotTrashed, "its volume has no Trash"}; }
};
} // namespace

// The delete question names the file on its second line and says that it goes to the Trash;
// where the Trash then refuses it, the question about deleting it for good names it too.
TEST_F(Fresh, TheDeleteQuestionsNameTheFile)
{
    // Each pass uses its own folder, and a name with non-ASCII letters and spaces checks that the
    // path is shown exactly.
    for (const bool trashRefuses : {false, true}) {
        SCOPED_TRACE(trashRefuses ? "the Trash refuses it" : "the Trash takes it");
        QTemporaryDir dir;
        const QString path = dir.filePath("Coucher de soleil à Ærø 2.jpg");
        ASSERT_TRUE(writeFile(path, "not really a picture"));
        // Yes to every question that comes up.
        QStringList asked;
        // A plain timer instead of ModalDriver, since that driver stops after one dialog and here
        // the refused case shows two in a row.
        QTimer answering;
        answering.setInterval(10);
        QObject::connect(&answering, &QTimer::timeout, [&] {
            auto* f = qobject_cast<TMessageForm*>(QApplication::activeModalWidget());
            if (!f || !f->isVisible())
                return;
            asked << f->memMessage->toPlainText();
            answer(f, Answer::First);
        });
        answering.start();
        NoTrash noTrash;
        // The cast gives both arms of the conditional the ITrash type so either Trash can be
        // passed.
        EXPECT_TRUE(DeleteImageFile(path, nullptr, trashRefuses ? static_cast<ITrash&>(noTrash) : DesktopTrash()));
        // One question when the Trash takes the file, two when it refuses: the delete question,
        // then the delete-for-good question.
        ASSERT_EQ(asked.size(), trashRefuses ? 2 : 1);
        const QStringList lines = asked[0].split('\n');
        ASSERT_EQ(lines.size(), 3) << asked[0].toStdString();
        EXPECT_EQ(lines[0], Msg::ConfirmDeleteWallpaper);
        EXPECT_EQ(lines[1].toStdString(), path.toStdString());
        EXPECT_EQ(lines[2], "It will be moved to the Trash.");
        if (trashRefuses) {
            EXPECT_TRUE(asked[1].startsWith("The file " + path + " cannot be moved to the Trash")) << asked[1].toStdString();
        }
        EXPECT_FALSE(QFile::exists(path));
        // The file is in the Trash only when the Trash took it; when it refused, it was deleted
        // for good.
        EXPECT_EQ(testsupport::trashedFile(path).isEmpty(), trashRefuses);
    }
}

namespace {
struct ForGoodCase {
    const char* name;
    Answer answer;
    bool deleted;
};
class DeleteForGood : public Fresh, public ::testing::WithParamInterface<ForGoodCase> {};
} // namespace

// Where the picture's volume has no Trash, the user is told so and asked every time before it
// is deleted for good, even with the delete question switched off.
TEST_P(DeleteForGood, IsAskedAndOnlyYesDeletes)
{
    // The delete question is switched off, yet the delete-for-good question must still appear in
    // every round.
    store([](TRegistry& r) { r.WriteBool("Confirm Delete Image", true); });
    const QString path = scratchFile();
    // The value names are taken before anything is asked, to show afterwards that this question
    // stores no state of its own.
    const QStringList storedBefore = [] {
        TRegistry reg;
        return reg.OpenKey(TRegistry::RootKey, false) ? reg.GetValueNames() : QStringList();
    }();
    // A second round shows that a No, Escape or close leaves the file and asks again next time;
    // after a Yes the loop stops since the file is gone.
    for (int round = 0; round < 2; ++round) {
        QString text;
        bool box = true;
        ModalDriver<TMessageForm> question([&](TMessageForm* f) {
            text = f->memMessage->toPlainText();
            box = f->chkbxDontShowAgain->isVisible();
            answer(f, GetParam().answer);
        });
        NoTrash trash;
        EXPECT_EQ(DeleteImageFile(path, nullptr, trash), GetParam().deleted);
        ASSERT_TRUE(question.Ran()) << "round " << round;
        // The expected text swaps \r\n for \n because the memo shows plain line ends, as with the
        // text checked in CaptionAndTextAreShown.
        EXPECT_EQ(text, QString(Format(Msg::NoTrashDeleteForGood, qUtf8Printable(path), "its volume has no Trash"))
                            .replace("\r\n", "\n"));
        // The don't-show-again box is hidden for a question asked every time.
        EXPECT_FALSE(box);
        EXPECT_EQ(QFile::exists(path), !GetParam().deleted);
        if (GetParam().deleted)
            break;
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
    EXPECT_EQ(reg.GetValueNames(), storedBefore) << "a question asked every time stores nothing";
}

INSTANTIATE_TEST_SUITE_P(All, DeleteForGood,
                         ::testing::Values(ForGoodCase{"Yes", Answer::First, true}, ForGoodCase{"No", Answer::Second, false},
                                           ForGoodCase{"Escape", Answer::Escape, false},
                                           ForGoodCase{"CloseBox", Answer::CloseBox, false}),
                         [](const ::testing::TestParamInfo<ForGoodCase>& i) { return std::string(i.param.name); });

// Where the Trash cannot take the picture, the question gives the system's reason.
TEST_F(Fresh, WhereTheTrashCannotTakeThePictureTheQuestionSaysWhy)
{
    store([](TRegistry& r) { r.WriteBool("Confirm Delete Image", true); });
    QTemporaryDir dir;
    const QString path = dir.filePath("picture.jpg");
    const QString dataHome = dir.filePath("data");
    ASSERT_TRUE(writeFile(path, "not really a picture"));
    // A plain file where the data folder should be means the Trash folder under it cannot be made,
    // which the system reports as ENOTDIR.
    ASSERT_TRUE(writeFile(dataHome, "a file where the data folder would be"));
    const QByteArray before = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    QString text;
    ModalDriver<TMessageForm> question([&](TMessageForm* f) {
        text = f->memMessage->toPlainText();
        answer(f, Answer::First);
    });
    const bool deleted = DeleteImageFile(path);
    // The variable is put back right after the call, before any check can end the test, so later
    // tests see the old value.
    qputenv("XDG_DATA_HOME", before);
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(QFile::exists(path));
    const QString why = dataHome + "/Trash/files: " + ErrorText(ENOTDIR);
    EXPECT_EQ(text, QString(Format(Msg::NoTrashDeleteForGood, qUtf8Printable(path), qUtf8Printable(why))).replace("\r\n", "\n"));
}

// A picture in a folder the user may not change can be neither trashed nor deleted: nothing asks
// to delete it for good, and the error says why.
TEST_F(Fresh, APictureItsFolderKeepsIsNotOfferedForDeletingAndTheReasonIsSaid)
{
    store([](TRegistry& r) { r.WriteBool("Confirm Delete Image", true); });
    QTemporaryDir dir;
    const QString path = dir.filePath("picture.jpg");
    ASSERT_TRUE(writeFile(path, "not really a picture"));
    // The owner loses write permission on the folder, so the picture in it can be neither moved
    // nor removed.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                                      QFile::ExeOther));
    // The desktop's Trash, asked as a user other than root, who may change any folder.
    struct AsTheUser : ITrash {
        QString folder;
        TTrashResult MoveToTrash(const QString& path) override
        {
            testsupport::AsAnotherUser other(folder);
            return DesktopTrash().MoveToTrash(path);
        }
    } trash;
    trash.folder = dir.path();
    ModalDriver<TMessageForm> question([](TMessageForm* f) { answer(f, Answer::First); });
    QString message;
    try {
        // The call is expected to throw; the question driver must never fire, because nothing that
        // cannot be removed is offered for deleting for good.
        DeleteImageFile(path, nullptr, trash);
    } catch (const Exception& e) {
        message = e.message();
    }
    // Write permission is given back before the checks so QTemporaryDir can remove the folder
    // whatever the outcome.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(message, Format(Msg::FileCannotBeDeleted, qUtf8Printable(path), qUtf8Printable(ErrorText(EACCES))));
    EXPECT_FALSE(question.Ran()) << "asked to delete for good what cannot be deleted";
    EXPECT_EQ(testsupport::fileBytes(path), "not really a picture");
    EXPECT_TRUE(testsupport::trashedFile(path).isEmpty());
}

TEST_F(Fresh, DeletingAMissingFileIsReported)
{
    store([](TRegistry& r) { r.WriteBool("Confirm Delete Image", true); });
    // The file is never created, so the delete must fail with an exception whose message contains
    // the path.
    const QString path = QDir::tempPath() + "/quorv-no-such-file.jpg";
    try {
        DeleteImageFile(path);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.className(), "EQuorvException");
        EXPECT_TRUE(e.message().contains(path)) << qPrintable(e.message());
    }
}
