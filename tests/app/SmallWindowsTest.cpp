// The help window, about box, image browser and first-run window, used as a user would.
#include "ModalDriver.h"
#include "Version.h"
#include "app/MainWin.h"
#include "app/dialogs/AboutFrm.h"
#include "app/dialogs/FirstTimeFrm.h"
#include "app/ThemeManager.h"
#include "vocabulary/SharedConstants.h"
#include "app/dialogs/MessageFrm.h"
#include "app/dialogs/ExceptionFrm.h"
#include "app/dialogs/HelpFrm.h"
#include "app/dialogs/ImageBrowserFrm.h"
#include "gif/GIFImage.h"
#include "platform/ExceptionGuard.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/ShellOpen.h"
#include "support/Captions.h"
#include "support/TestSupport.h"
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace {
// Opens the store's root key without creating it and reads one integer. A missing value comes back
// as -12345, so an absent key fails the equality checks below instead of matching a real stored
// number.
int storedInt(const char* name)
{
    TRegistry reg;
    EXPECT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
    return reg.ValueExists(name) ? reg.ReadInteger(name) : -12345;
}

// Runs the event loop while polling the condition for up to 5000 ms, and returns false if it never
// held. Moves and resizes of shown windows reach the window system later, so checks made straight
// after them would race.
bool waitFor(const std::function<bool()>& cond)
{
    return QTest::qWaitFor(cond, 5000);
}
} // namespace

// Each block's form saves its placement when it is destroyed at the closing brace, so the stored
// values are read only after each scope ends. The second and third forms are built from what the
// one before stored.
TEST(HelpWindow, PlacementRoundTripsAndMaximisingKeepsTheNormalBounds)
{
    testsupport::clearStore();
    {
        THelpForm form;
        EXPECT_EQ(form.windowTitle(), "Quorvantile Help");
        EXPECT_EQ(form.size(), QSize(800, 554));
        form.show();
        form.move(40, 50);
        form.resize(600, 400);
        // The form must really have the new size before the scope ends, because destruction stores
        // whatever size it has then.
        ASSERT_TRUE(waitFor([&] { return form.size() == QSize(600, 400); }));
    }
    EXPECT_EQ(storedInt("Help left"), 40);
    EXPECT_EQ(storedInt("Help top"), 50);
    EXPECT_EQ(storedInt("Help Width"), 600);
    EXPECT_EQ(storedInt("Help Height"), 400);
    EXPECT_EQ(storedInt("Help Maximized"), 0);
    {
        // A fresh form reads the 40,50 / 600x400 placement back on show.
        THelpForm form;
        form.show();
        EXPECT_EQ(form.pos(), QPoint(40, 50));
        EXPECT_EQ(form.size(), QSize(600, 400));
        form.move(70, 80);
        ASSERT_TRUE(waitFor([&] { return form.pos() == QPoint(70, 80); }));
        form.showMaximized();
        ASSERT_TRUE(waitFor([&] { return form.isMaximized(); }));
        // Maximising stores the bounds it will come back to at once.
        EXPECT_EQ(storedInt("Help left"), 70);
        EXPECT_EQ(storedInt("Help Width"), 600);
    }
    EXPECT_EQ(storedInt("Help Maximized"), 1);
    EXPECT_EQ(storedInt("Help left"), 70);
    EXPECT_EQ(storedInt("Help top"), 80);
    EXPECT_EQ(storedInt("Help Height"), 400);
    {
        // A form built after a maximised close is maximised before it is shown. showNormal then
        // returns it to the normal bounds stored at 70,80 and 600x400, and closing it normal
        // stores Maximized as 0 again.
        THelpForm form;
        EXPECT_TRUE(form.windowState() & Qt::WindowMaximized);
        form.show();
        form.showNormal();
        ASSERT_TRUE(waitFor([&] { return !form.isMaximized() && form.size() == QSize(600, 400); }));
        EXPECT_EQ(form.pos(), QPoint(70, 80));
    }
    EXPECT_EQ(storedInt("Help Maximized"), 0);
}

// A stored placement that would take Help past the screen's free area is moved into it, no larger
// than it; one that fits is kept as it is, and with nothing stored Help is centred in it.
TEST(HelpWindow, LiesWithinTheScreensFreeArea)
{
    // A shown owner window supplies the screen whose free area bounds Help, and the frame margins
    // the window system adds there.
    QWidget owner;
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    const QRect area = owner.screen()->availableGeometry();
    const QMargins m = owner.windowHandle()->frameMargins();
    // The frame is the sum of opposite margins. With margins 1,30,1,1 this gives 2x31, so the
    // default 800x554 client becomes an 802x585 frame, clamped to the free area when the area is
    // smaller.
    const QSize frame(m.left() + m.right(), m.top() + m.bottom());
    const QSize centred = (QSize(800, 554) + frame).boundedTo(area.size());
    // Each case gives the placement written to the store and the frame rectangle Help must then
    // have.
    const struct {
        const char* name;
        QRect stored; // left, top, width, height; empty: nothing stored
        QRect frame;  // where Help's frame is then
    } cases[] = {
        {"kept", QRect(40, 50, 600, 400), QRect(QPoint(40, 50), QSize(600, 400) + frame)},
        {"past the right and bottom", QRect(area.right() - 200, area.bottom() - 100, 600, 400),
         QRect(area.bottomRight() + QPoint(1, 1) - QPoint(600 + frame.width(), 400 + frame.height()),
               QSize(600, 400) + frame)},
        {"larger than the screen, above and left of it", QRect(-50, -40, area.width() + 400, area.height() + 300),
         area},
        {"nothing stored", QRect(),
         QRect(area.topLeft() + QPoint((area.width() - centred.width()) / 2, (area.height() - centred.height()) / 2),
               centred)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::clearStore();
        // An empty rectangle writes nothing, so the store stays as clearStore left it and the
        // centred case is tested.
        if (!c.stored.isEmpty()) {
            TRegistry reg;
            ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
            reg.WriteInteger("Help left", c.stored.left());
            reg.WriteInteger("Help top", c.stored.top());
            reg.WriteInteger("Help Width", c.stored.width());
            reg.WriteInteger("Help Height", c.stored.height());
            // Flushed before the form is built, because the form reads its placement while it is
            // being constructed or shown.
            reg.Flush();
        }
        THelpForm form(&owner);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // frameGeometry includes the window decoration, matching the frame size added to each
        // expected rectangle.
        EXPECT_EQ(form.frameGeometry(), c.frame);
        EXPECT_TRUE(area.contains(form.frameGeometry()));
    }
}

TEST(HelpWindow, ShowsTheProgramsHelpFileAndSaysWhenItIsMissing)
{
    const QString help = ProgramFolder() + "help";
    // With the help folder gone, the browser shows a message naming the missing relative path
    // instead of a page.
    QDir(help).removeRecursively();
    {
        THelpForm form;
        EXPECT_TRUE(form.Browser->toPlainText().contains("help/quorv_help.html is missing"));
    }
    ASSERT_TRUE(QDir().mkpath(help));
    // The page is copied from the source tree into the program folder. The browser's source must
    // then be that local file, and its text must come from the real page.
    ASSERT_TRUE(QFile::copy(testsupport::sourceDir() + "/help/quorv_help.html", help + "/quorv_help.html"));
    {
        THelpForm form;
        EXPECT_EQ(form.Browser->source(), QUrl::fromLocalFile(help + "/quorv_help.html"));
        EXPECT_TRUE(form.Browser->toPlainText().contains("Getting started"));
    }
    // The copied folder is removed so the program folder is left without help.
    QDir(help).removeRecursively();
}

// The picture types the help page says a theme folder holds are those a theme scan takes.
TEST(HelpPage, NamesThePictureTypesOfAThemeFolder)
{
    QFile file(testsupport::sourceDir() + "/help/quorv_help.html");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QTextDocument page;
    // The page is parsed as HTML and read as plain text, so tags do not split the words searched
    // for.
    page.setHtml(QString::fromUtf8(file.readAll()));
    const QString text = page.toPlainText();
    const QString lead = "folders of pictures (";
    const qsizetype from = text.indexOf(lead);
    ASSERT_GE(from, 0) << "the help page no longer says what a theme folder holds";
    // Takes the text between the lead and the next ')'. For "folders of pictures (BMP, PNG)" this
    // yields "BMP, PNG".
    const QString types = text.mid(from + lead.size(), text.indexOf(')', from) - from - lead.size());
    const QStringList masks(std::begin(ImageMasks), std::end(ImageMasks));
    const struct {
        const char* word;
        const char* mask;
    } kinds[] = {{"BMP", "*.bmp"}, {"JPEG", "*.jpg"}, {"GIF", "*.gif"}, {"icons", "*.ico"}, {"PNG", "*.png"}};
    // The check runs both ways for each of the five kinds: a kind named on the page must be in
    // ImageMasks, and a mask in ImageMasks must be named on the page.
    for (const auto& k : kinds)
        EXPECT_EQ(types.contains(k.word), masks.contains(k.mask)) << k.word << " in \"" << types.toStdString() << "\"";
}

// Started as the program starts: the title carries the version compiled in.
TEST(AboutBox, ShowsTheTitleAndItsLinksOpenWithPressColours)
{
    // Application setup and a main window come first so the about box is built in the same state
    // as when the program runs.
    SetUpApplication();
    TMainWindow main(false);
    const QString title = QString("Quorvantile %1.%2.%3.%4")
                              .arg(QUORV_VERSION_MAJOR)
                              .arg(QUORV_VERSION_MINOR)
                              .arg(QUORV_VERSION_PATCH)
                              .arg(QUORV_VERSION_TWEAK);
    TAboutForm form;
    EXPECT_EQ(form.windowTitle(), "About " + title);
    EXPECT_EQ(form.lblProductName->text(), title);
    EXPECT_EQ(form.PageControl1->currentIndex(), 0);
    EXPECT_EQ(form.PageControl1->count(), 3);
    form.show();
    QList<QUrl> opened;
    // URL opening is redirected into a list, so clicking a link records the URL instead of
    // starting a mail program.
    SetShellOpenHandler([&](const QUrl& u) { opened << u; });
    TLinkLabel* mail = nullptr;
    // Searches the first tab's link labels for one whose target is a mailto address; if several
    // match, the last one wins.
    for (TLinkLabel* l : form.PageControl1->widget(0)->findChildren<TLinkLabel*>())
        if (l->Target.scheme() == "mailto")
            mail = l;
    ASSERT_NE(mail, nullptr);
    // While the button is held down the link shows red. Releasing it restores blue and opens the
    // link once.
    QTest::mousePress(mail, Qt::LeftButton);
    EXPECT_EQ(mail->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QTest::mouseRelease(mail, Qt::LeftButton);
    EXPECT_EQ(mail->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    // The handler is cleared before the ASSERT below, because a failing ASSERT returns at once and
    // would leave the lambda capturing the local list installed.
    SetShellOpenHandler(nullptr);
    ASSERT_EQ(opened.size(), 1);
    // The opened URL is mailto: plus the label's own text, so the label shows the address it
    // opens.
    EXPECT_EQ(opened[0], QUrl(QString("mailto:") + mail->text()));
}

class FirstRun : public ::testing::Test {
protected:
    // Builds the first-run window with counting callbacks. The first callback counts registrations
    // and returns an empty note. The second counts openings of the settings. The last argument is
    // the notification-area flag, as the caption test below shows.
    std::unique_ptr<TFirstTimeForm> make()
    {
        return std::make_unique<TFirstTimeForm>(
            nullptr,
            [this] {
                ++registered;
                return QString();
            },
            [this] { ++settings; }, true);
    }
    int registered = 0;
    int settings = 0;
};

TEST_F(FirstRun, EveryWayOutOpensTheSettingsOnce)
{
    // Each way out is tried on its own fresh window: the settings button, the close box and
    // Escape.
    const std::function<void(TFirstTimeForm&)> ways[] = {
        [](TFirstTimeForm& f) { f.btnSettings->click(); },
        [](TFirstTimeForm& f) { f.close(); }, // the close box
        [](TFirstTimeForm& f) { QTest::keyClick(&f, Qt::Key_Escape); },
    };
    for (const auto& leave : ways) {
        registered = settings = 0;
        auto form = make();
        // Registration has already run once, during construction and before the window is shown.
        EXPECT_EQ(registered, 1);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        leave(*form);
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(settings, 1);
        // Closing an already hidden window must not open the settings a second time.
        form->close();
        EXPECT_EQ(settings, 1);
    }
}

// A new user is greeted whatever the registration says: without the extension library its
// error is shown through the error window first, then the first-run window and the settings.
TEST_F(FirstRun, WithoutTheExtensionLibraryTheErrorIsShownAndTheWelcomeAndSettingsFollow)
{
    testsupport::clearStore();
    TMainWindow main(false);
    QStringList shown; // in order: the errors, the first-run window, the settings
    // The settings dialog and the error window are replaced by recorders, so the order in which
    // they appear can be compared as one list.
    main.Services.ShowSettingsDialog = [&](bool) { shown << "settings"; };
    SetExceptionHandler([&](const Exception& e) { shown << QString(e.className()) + ": " + e.message(); });
    // With no extension library at its path, registration fails and raises the error checked
    // below.
    ASSERT_FALSE(QFile::exists(ShellExtensionPath()));
    // The driver acts on the modal first-run window once it is shown: it records the welcome and
    // leaves through the settings button, so the modal loop ends.
    ModalDriver<TFirstTimeForm> driver([&](TFirstTimeForm* form) {
        shown << "welcome";
        form->btnSettings->click();
    });
    // The registration error must reach the exception handler and must not escape from
    // ShowFirstTimeWindow.
    EXPECT_NO_THROW(ShowFirstTimeWindow());
    SetExceptionHandler(nullptr);
    EXPECT_EQ(shown, QStringList({"EQuorvException: Quorvantile extension dll could not be found.\n\rIt should be located at: " +
                                      ShellExtensionPath(),
                                  "welcome", "settings"}));
}

class ImageBrowser : public ::testing::Test {
protected:
    // Each test gets an empty store and three list rows: row 0 is a 640x480 bitmap, row 1 a 40x30
    // bitmap, and row 2 a .jpg whose bytes are not a readable picture.
    void SetUp() override
    {
        testsupport::clearStore();
        big = testsupport::writeSolidBmp(dir.filePath("big.bmp"), 640, 480, qRgb(200, 10, 10));
        small = testsupport::writeSolidBmp(dir.filePath("small.bmp"), 40, 30, qRgb(10, 200, 10));
        broken = dir.filePath("broken.jpg");
        QFile f(broken);
        f.open(QIODevice::WriteOnly);
        f.write("\xFF\xD8 not really");
        f.close();
        main = std::make_unique<TMainWindow>(false);
        main->Settings->ShowTips = false;
        main->Settings->ShowDesktopObjs = false;
        // Wallpaper changes are only recorded, and icon colours are ignored, so the desktop is
        // never changed.
        main->Services.SetDesktopWallpaper = [this](const QString& p) { wallpapers << p; };
        main->Services.SetDesktopIconColors = [](TColor, TColor, bool) {};
        for (const QString& p : {big, small, broken})
            browser.lstvwImages->addItem(p);
    }
    // Changing the current row drives both the preview and whether the wallpaper button is
    // enabled.
    void select(int row) { browser.lstvwImages->setCurrentRow(row); }

    QTemporaryDir dir;
    QString big, small, broken;
    std::unique_ptr<TMainWindow> main;
    QStringList wallpapers;
    // browser is declared last, so it is destroyed before main and before the temporary folder is
    // deleted. It is built with the fixture, before SetUp fills its list.
    TImageBrowserForm browser;
};

TEST_F(ImageBrowser, SetWallpaperWaitsForASelectionThenAppliesIt)
{
    EXPECT_EQ(browser.windowTitle(), "Quorvantile Image Browser");
    EXPECT_FALSE(browser.btnSetAsWallpaper->isEnabled());
    select(1);
    EXPECT_TRUE(browser.btnSetAsWallpaper->isEnabled());
    const QStringList historyBefore = main->History;
    browser.btnSetAsWallpaper->click();
    EXPECT_EQ(main->CurrentImage, small);
    ASSERT_EQ(wallpapers.size(), 1);
    // The desktop is given the program's own wallpaper file, not the picture's path. The history
    // is left as it was.
    EXPECT_EQ(wallpapers[0], TMainWindow::WallpaperFileName());
    EXPECT_EQ(main->History, historyBefore);
    EXPECT_FALSE(main->Busy);
}

// The tray's "Current Wallpaper" items act on the current image: a picture that cannot be
// made the wallpaper must not take its place while the desktop still shows the old one.
TEST_F(ImageBrowser, AFailedSetWallpaperKeepsTheCurrentImage)
{
    QStringList errors;
    SetExceptionHandler([&](const Exception& e) { errors << e.className(); });
    select(1);
    // A good picture is made current first, so the failed attempt has a current image to keep.
    browser.btnSetAsWallpaper->click();
    ASSERT_EQ(main->CurrentImage, small);
    select(2);
    browser.btnSetAsWallpaper->click();
    SetExceptionHandler(nullptr);
    // The unreadable .jpg raises EJPEG through the handler. The current image, the single
    // wallpaper call and the cleared Busy flag all stay as before.
    EXPECT_EQ(errors, QStringList{"EJPEG"});
    EXPECT_EQ(main->CurrentImage, small);
    EXPECT_EQ(wallpapers.size(), 1);
    EXPECT_FALSE(main->Busy);
}

TEST_F(ImageBrowser, PreviewSqueezesLargePicturesAndNamesUnreadableOnes)
{
    select(0);
    EXPECT_TRUE(browser.PreviewStretched());
    // The 640x480 picture is scaled to 250 wide keeping its shape: 480x250/640 is 187.5, which
    // gives 187.
    EXPECT_EQ(browser.imgPreview->pixmap().size(), QSize(250, 187));
    select(1);
    EXPECT_FALSE(browser.PreviewStretched());
    // A picture smaller than the preview is shown at its own size, unstretched.
    EXPECT_EQ(browser.imgPreview->pixmap().size(), QSize(40, 30));
    select(2);
    EXPECT_FALSE(browser.PreviewError().isEmpty());
    EXPECT_TRUE(browser.imgPreview->text().startsWith("This picture cannot be shown:"));
}

TEST_F(ImageBrowser, AnimatedGifPlaysUntilThePictureChangesOrTheWindowCloses)
{
    // A three-frame 40x30 GIF, red then green then blue, is written to the temporary folder and
    // added as row 3.
    registerGifFormat();
    const QString moving = dir.filePath("moving.gif");
    {
        TGIFImage g;
        for (QRgb c : {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)}) {
            QImage frame(40, 30, QImage::Format_RGB32);
            frame.fill(c);
            g.Add(frame);
        }
        g.SaveToFile(moving);
    }
    browser.lstvwImages->addItem(moving);
    // Reads the preview's centre pixel with alpha forced opaque, so it compares equal to qRgb
    // colours.
    auto centre = [&] { return browser.imgPreview->pixmap().toImage().pixel(20, 15) | 0xFF000000u; };
    select(3);
    ASSERT_TRUE(browser.PreviewAnimated());
    EXPECT_EQ(browser.imgPreview->pixmap().size(), QSize(40, 30));
    EXPECT_EQ(centre(), qRgb(255, 0, 0));
    // The frames must follow in order within the wait, which shows the animation advancing on its
    // own.
    EXPECT_TRUE(waitFor([&] { return centre() == qRgb(0, 255, 0); }));
    EXPECT_TRUE(waitFor([&] { return centre() == qRgb(0, 0, 255); }));
    // Another picture stops it, and so does closing the window.
    select(1);
    EXPECT_FALSE(browser.PreviewAnimated());
    // Leaving the GIF must end every painter thread, not just hide the animation.
    EXPECT_EQ(TGIFPainter::LiveThreads(), 0);
    browser.show();
    select(3);
    ASSERT_TRUE(browser.PreviewAnimated());
    browser.close();
    EXPECT_FALSE(browser.PreviewAnimated());
    EXPECT_EQ(TGIFPainter::LiveThreads(), 0);
}

TEST_F(ImageBrowser, DraggingByTheListOrThePreviewMovesTheWindow)
{
    browser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
    browser.move(100, 100);
    ASSERT_TRUE(waitFor([&] { return browser.pos() == QPoint(100, 100); }));
    // The same press, move and release sequence is sent to the list's viewport and then to the
    // preview. In the move event, NoButton is the button that changed and LeftButton is still
    // held.
    for (QWidget* handle : {static_cast<QWidget*>(browser.lstvwImages->viewport()), static_cast<QWidget*>(browser.imgPreview)}) {
        const QPoint start = browser.pos();
        const QPoint local(5, 5);
        const QPoint global = handle->mapToGlobal(local);
        QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &press);
        QMouseEvent move(QEvent::MouseMove, local + QPoint(30, 20), global + QPoint(30, 20), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, local + QPoint(30, 20), global + QPoint(30, 20), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &release);
        // The window must follow the 30,20 drag from wherever the previous handle left it.
        EXPECT_TRUE(waitFor([&] { return browser.pos() == start + QPoint(30, 20); })) << browser.pos().x();
    }
    // The window's shape is only the top and bottom panels joined together.
    EXPECT_EQ(browser.mask(), QRegion(browser.pnlTop->geometry()) | QRegion(browser.pnlBottom->geometry()));
}

// Nothing of the desktop shows through the window between its buttons and the list's title
// strip: from the buttons down to the strip every row of the window lies in its shape.
TEST_F(ImageBrowser, NoStripOfTheDesktopShowsBetweenItsPanels)
{
    browser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
    const QRegion shape = browser.mask();
    // from is the first window row below the close button, in window coordinates. to is one past
    // the bottom panel's top row, so that row is included.
    const int from = browser.btnClose->mapTo(&browser, QPoint(0, browser.btnClose->height())).y();
    const int to = browser.pnlBottom->geometry().top() + 1;
    ASSERT_LT(from, to);
    QStringList holes;
    // Checks the left edge, the middle and the right edge of each row, and collects every point
    // outside the shape as "x,y".
    for (int y = from; y < to; ++y)
        for (int x : {0, browser.width() / 2, browser.width() - 1})
            if (!shape.contains(QPoint(x, y)))
                holes << QString("%1,%2").arg(x).arg(y);
    EXPECT_TRUE(holes.isEmpty()) << qPrintable(holes.join(" "));
}

// At the platform's default font each small window's captions read whole.
TEST(SmallWindows, EveryCaptionReadsWhole)
{
    // An ASSERT inside the lambda ends only that one check, and the remaining windows are still
    // tested. Processing events lets layouts settle before captions are measured.
    auto check = [](QWidget& w, const char* name) {
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        QCoreApplication::processEvents();
        EXPECT_EQ(testsupport::cutCaptions(&w), QStringList()) << name;
    };
    TAboutForm about;
    // Every tab of the about box is shown in turn, since each has its own captions.
    for (int i = 0; i < about.PageControl1->count(); ++i) {
        about.PageControl1->setCurrentIndex(i);
        check(about, "about box");
    }
    // The longest the welcome can be: no notification area, and two file managers to start again.
    const QString restart = "Thunar is running and shows \"Set as wallpaper with Quorvantile\" only once it starts again: "
                            "quit it with \"thunar -q\" (it starts again with the next folder you open), or log out and in "
                            "again. PCManFM-Qt is running and shows \"Set as wallpaper with Quorvantile\" only once it "
                            "starts again: log out and in again.";
    // All four combinations are checked: with and without a notification area, and with no restart
    // note or the longest one.
    for (const bool area : {true, false})
        for (const QString& note : {QString(), restart}) {
            TFirstTimeForm first(nullptr, [note] { return note; }, [] {}, area);
            check(first, area ? "first-run window" : "first-run window without a notification area");
        }
    TImageBrowserForm browser;
    // A long file name tests that the list's caption is not cut by the entry.
    browser.lstvwImages->addItem("/pictures/a picture with a rather long name of its own.jpg");
    check(browser, "image browser");
    TExceptionForm error(nullptr, 5, "Error loading image /pictures/broken.jpg\r\nMessage:Not a JPEG file");
    check(error, "exception window");
    TMessageForm question(nullptr, TRegistry::RootKey, "ConfirmSettings", Msg::NoPicturesInThemes, "Quorvantile");
    check(question, "question");
}
