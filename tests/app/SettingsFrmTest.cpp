// The settings dialog, driven as a user would, with the desktop and the choosers faked.
#include "ModalDriver.h"
#include "app/MainWin.h"
#include "vocabulary/SharedConstants.h"
#include "app/ThemeManager.h"
#include "app/VersionCheck.h"
#include "app/dialogs/ImageBrowserFrm.h"
#include "editor/DesktopFrm.h"
#include "app/dialogs/SettingsFrm.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "support/Captions.h"
#include "support/ScriptedServer.h"
#include "support/TestSupport.h"
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <optional>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QDir>
#include <QHeaderView>
#include <QHelpEvent>
#include <QToolTip>
#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {
// One SetDesktopIconColors call's arguments. The defaulted equality lets whole call sequences be
// compared.
struct IconCall {
    TColor text, back;
    bool transparent;
    bool operator==(const IconCall&) const = default;
};
} // namespace

// Each case starts from a cleared store, three small BMPs in a temporary folder, and two themes
// over that folder. Every desktop, chooser and message service is replaced by a recorder. The
// settings dialog's services are global, so SetUp saves them and TearDown restores them.
class SettingsFrmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::clearStore();
        // img0, img1 and img2 are 40x30 and have distinct colours.
        for (int i = 0; i < 3; ++i)
            testsupport::writeSolidBmp(fDir.filePath(QString("img%1.bmp").arg(i)), 40, 30, qRgb(20 * i, 100, 200));
        main = std::make_unique<TMainWindow>();
        main->ThemeList->AddTheme("First", fDir.path(), false, false);
        // The second theme is added with the true flag that the tests below read back as
        // SearchSubFolders.
        main->ThemeList->AddTheme("Second", fDir.path(), true, false);
        main->ThemeList->RefreshAll();
        // img1 is the image last shown, which the theme-list cases expect to survive.
        main->ThemeList->LastImageName = fDir.filePath("img1.bmp");
        main->Settings->ShowTips = false;
        main->Settings->ShowDesktopObjs = false;
        main->Services.SetDesktopWallpaper = [this](const QString& p) { wallpapers << p; };
        main->Services.SetDesktopIconColors = [this](TColor t, TColor b, bool tr) { iconCalls.push_back({t, b, tr}); };
        main->Services.RefreshDesktop = [this] { ++refreshes; };
        main->Services.ShowException = [this](const Exception& e, bool) { errors << e.message(); };
        // A copy of the global services, taken before they are replaced below.
        saved = SettingsDialogServices();
        // An empty nextColor plays a cancelled colour chooser. Otherwise the chooser hands that
        // colour back as accepted.
        SettingsDialogServices().ChooseColor = [this](QWidget*, TColor& c) {
            if (!nextColor)
                return false;
            c = *nextColor;
            return true;
        };
        SettingsDialogServices().ChooseFolder = [this](QWidget*, const QString&, const QString&) { return nextFolder; };
        SettingsDialogServices().ShowMessage = [this](QWidget*, const QString& t) { messages << t; };
        SettingsDialogServices().Quit = [this] { ++quits; };
    }
    void TearDown() override { SettingsDialogServices() = saved; }

    std::unique_ptr<TSettingsForm> open()
    {
        std::unique_ptr<TSettingsForm> f(TSettingsForm::CreateWithSettings(nullptr, main->Settings.get()));
        f->show();
        return f;
    }
    // Whether Okay wrote a value under the root key. The key is opened without being created, so
    // an empty store reads false.
    bool stored(const char* name)
    {
        TRegistry reg;
        return reg.OpenKey(TRegistry::RootKey, false) && reg.ValueExists(name);
    }

    QTemporaryDir fDir;
    std::unique_ptr<TMainWindow> main;
    QStringList wallpapers, errors, messages;
    std::vector<IconCall> iconCalls;
    int refreshes = 0, quits = 0;
    std::optional<TColor> nextColor;
    QString nextFolder;
    TSettingsDialogServices saved;
};

TEST_F(SettingsFrmTest, CreationTouchesTheDesktopOnlyAsTheStoredColoursSay)
{
    struct Case {
        bool defaults, transparent;
        int refreshes;
        std::vector<IconCall> calls;
    };
    // Worked cases: custom colours with transparent icons give one call with text 0x00FFFF,
    // background 0x112233 and transparent true. Default colours give one desktop refresh and no
    // icon calls, whatever the transparency.
    const Case cases[] = {
        {false, false, 0, {}},
        {false, true, 0, {{0x00FFFF, 0x112233, true}}},
        {true, false, 1, {}},
        {true, true, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.defaults << c.transparent);
        main->Settings->SetUseDefaultColors(c.defaults);
        main->Settings->SetTransparentIconOn(c.transparent);
        main->Settings->SetDesktopTextColor(0x00FFFF);
        main->Settings->SetDesktopBGColor(0x112233);
        iconCalls.clear();
        refreshes = 0;
        std::unique_ptr<TSettingsForm> f(TSettingsForm::CreateWithSettings(nullptr, main->Settings.get()));
        EXPECT_EQ(refreshes, c.refreshes);
        EXPECT_EQ(iconCalls, c.calls);
        // The colour controls are enabled only for custom colours, and the background button only
        // when icons are not transparent.
        EXPECT_EQ(f->btnTextFGColor->isEnabled(), !c.defaults);
        EXPECT_EQ(f->chkbxTransperentIcons->isEnabled(), !c.defaults);
        EXPECT_EQ(f->btnTextBGColor->isEnabled(), !c.defaults && !c.transparent);
        // Applying keeps the colours, so closing the form does not put them back.
        f->btnApply->click(); // keeps the colours: no restore on close
    }
}

TEST_F(SettingsFrmTest, AHistorySizeThatIsNoCountIsRefusedAndNothingIsStored)
{
    // Each entry is a text typed into the field and the exact error it must raise: a non-number,
    // zero and a negative all fail.
    const std::pair<const char*, const char*> cases[] = {
        {"abc", "'abc' is not a valid integer value for the History Size"},
        {"0", "'0' is less than 1 for the History Size"},
        {"-3", "'-3' is less than 1 for the History Size"},
    };
    for (const auto& [text, message] : cases) {
        errors.clear();
        auto f = open();
        f->chkbxChangeAuto->setChecked(false);
        f->edtHistorySize->setText(text);
        f->btnApply->click();
        // One error per click, and the dialog stays open with focus on the bad field.
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors[0], message);
        EXPECT_TRUE(f->isVisible());
        EXPECT_FALSE(f->Applied());
        EXPECT_EQ(f->focusWidget(), f->edtHistorySize);
        // Auto-change was unchecked in the form, yet it is neither applied nor stored: validation
        // runs before any setting is taken.
        EXPECT_TRUE(main->Settings->AutoChange);
        EXPECT_FALSE(stored("AutoChange"));
    }
}

TEST_F(SettingsFrmTest, OkayKeepsAnUnchangedThemeListAndReplacesAChangedOne)
{
    TThemeList* before = main->ThemeList.get();
    {
        auto f = open();
        f->btnApply->click();
        EXPECT_FALSE(f->isVisible());
        EXPECT_EQ(f->result(), QDialog::Accepted);
    }
    // Okay with no theme edits keeps the very same list object.
    EXPECT_EQ(main->ThemeList.get(), before);
    EXPECT_TRUE(stored("AutoChange"));
    {
        auto f = open();
        f->lstvwThemes->item(1)->setText("Renamed");
        EXPECT_TRUE(f->Modified());
        f->btnApply->click();
    }
    // A rename makes Okay put in a new list, and that list keeps the folder, its subfolder flag,
    // the last image and the images.
    ASSERT_NE(main->ThemeList.get(), before);
    ASSERT_EQ(main->ThemeList->Count(), 2);
    EXPECT_EQ(main->ThemeList->GetTheme(1)->Name, "Renamed");
    EXPECT_EQ(main->ThemeList->GetTheme(1)->GetFolderCount(), 1);
    EXPECT_TRUE(main->ThemeList->GetTheme(1)->GetFolderInfo(0)->SearchSubFolders());
    EXPECT_EQ(main->ThemeList->LastImageName, fDir.filePath("img1.bmp"));
    EXPECT_TRUE(main->ThemeList->HasImages());
    TRegistry reg;
    // Themes are stored as subkeys named after them.
    ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes", false));
    EXPECT_TRUE(reg.SubKeyExists("Renamed"));
}

// A "-file" run while the settings are up makes its picture the current one: an edited theme
// list put in place by Okay keeps it as the last picture, which the next start shows.
TEST_F(SettingsFrmTest, OkayKeepsAPictureShownWhileTheSettingsWereUpAsTheLastOne)
{
    const QString shown = fDir.filePath("img0.bmp");
    {
        auto f = open();
        f->lstvwThemes->item(1)->setText("Renamed");
        // A "-file" run reported to the main window while the dialog is up.
        main->FileShown(shown, false);
        f->btnApply->click();
    }
    EXPECT_EQ(main->ThemeList->GetTheme(1)->Name, "Renamed");
    // The new list takes the picture shown meanwhile as its last image, not the one it was copied
    // with.
    EXPECT_EQ(main->ThemeList->LastImageName, shown);
    EXPECT_EQ(main->CurrentImage, shown);
}

TEST_F(SettingsFrmTest, CancelDropsThemeEditsAndAListWithoutThemesIsRefused)
{
    TThemeList* before = main->ThemeList.get();
    {
        auto f = open();
        f->lstvwThemes->setCurrentRow(0);
        f->actnDeleteTheme->trigger();
        // Cancel throws away the deletion made in the working list.
        f->btnCancel->click();
    }
    EXPECT_EQ(main->ThemeList.get(), before);
    EXPECT_EQ(before->Count(), 2);
    auto f = open();
    for (int i = 0; i < 2; ++i) {
        f->lstvwThemes->setCurrentRow(0);
        f->actnDeleteTheme->trigger();
    }
    // Deleting both themes leaves nothing selectable, so delete is disabled.
    EXPECT_FALSE(f->actnDeleteTheme->isEnabled());
    f->btnApply->click();
    ASSERT_EQ(errors.size(), 1);
    // Okay refuses an empty list with this message and keeps the old list in place.
    EXPECT_EQ(errors[0], "Please create at least one theme with one directory!");
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(main->ThemeList.get(), before);
}

TEST_F(SettingsFrmTest, ThemeCheckBoxesReactToEveryChangeAndNamesStayUnique)
{
    auto f = open();
    QListWidgetItem* item = f->lstvwThemes->item(0);
    const qint64 onIcon = item->icon().cacheKey();
    f->lstvwThemes->setCurrentItem(item);
    f->lstvwThemes->setFocus();
    // The Space key toggles the check, so keyboard changes must reach the theme as well.
    QTest::keyClick(f->lstvwThemes, Qt::Key_Space); // the keyboard, not the mouse
    EXPECT_EQ(item->checkState(), Qt::Unchecked);
    EXPECT_TRUE(f->Modified());
    EXPECT_FALSE(f->Themes()->GetTheme(0)->Enabled);
    // The item's icon changes with its state; its cache key shows that.
    EXPECT_NE(item->icon().cacheKey(), onIcon);

    // An empty name, a blank one and a duplicate of the other theme's name are each rejected. The
    // text reverts to "First" and exactly one error is shown for each.
    for (const char* name : {"", "  ", "Second"}) {
        errors.clear();
        item->setText(name);
        EXPECT_EQ(item->text(), "First");
        EXPECT_EQ(f->Themes()->GetTheme(0)->Name, "First");
        EXPECT_EQ(errors.size(), 1u) << name;
    }
}

TEST_F(SettingsFrmTest, NewThemesAreNumberedAcrossOpeningsAndFoldersAreAdded)
{
    // The counter is static and outlives a dialog, so it is reset to make the numbering
    // predictable.
    TSettingsForm::NewThemeCounter = 0;
    {
        auto f = open();
        f->actnCreateNewTheme->trigger();
        EXPECT_EQ(f->Themes()->GetTheme(2)->Name, "New Theme 1");
        EXPECT_TRUE(f->Modified());
        nextFolder = fDir.path();
        f->actnNewFolder->trigger();
        // The folder chosen is remembered statically for the next chooser.
        EXPECT_EQ(TSettingsForm::LastFolder, fDir.path());
        ASSERT_EQ(f->lstvwFolders->topLevelItemCount(), 1);
        QTreeWidgetItem* folder = f->lstvwFolders->topLevelItem(0);
        // A new folder starts watched (column 1) and searching subfolders (column 2), and the
        // watch button mirrors column 1.
        EXPECT_EQ(folder->text(1), "Yes");
        EXPECT_EQ(folder->text(2), "Yes");
        EXPECT_TRUE(f->spdbtnWatch->isChecked());
        f->actnToggleWatch->trigger();
        EXPECT_EQ(f->lstvwFolders->topLevelItem(0)->text(1), "No");
        EXPECT_FALSE(f->spdbtnWatch->isChecked());
        f->actnToggleSubFolders->trigger();
        EXPECT_EQ(f->lstvwFolders->topLevelItem(0)->text(2), "No");
        f->actnDeleteFolder->trigger();
        EXPECT_EQ(f->lstvwFolders->topLevelItemCount(), 0);
        EXPECT_FALSE(f->actnDeleteFolder->isEnabled());
    }
    // A name already taken is skipped.
    main->ThemeList->AddTheme("New Theme 2", fDir.path(), false, false);
    auto f = open();
    f->actnCreateNewTheme->trigger();
    // The counter is at 1 after the first dialog. "New Theme 2" is already taken, so the next free
    // number, 3, is used.
    EXPECT_EQ(f->Themes()->GetTheme(3)->Name, "New Theme 3");
}

TEST_F(SettingsFrmTest, StoredStylesRoundTripThroughTheRadioButtons)
{
    struct Case {
        // The stored styles to load, and refreshStored, the refresh style expected back after
        // Okay.
        std::uint8_t autoChangeStyle, display, changeStyle;
        std::int8_t refreshStyle;
        std::uint8_t refreshStored;
    };
    // Worked: a stored refresh style of 1 or 2 checks the seconds button, and Okay stores it back
    // as 2. Display 2 enables the width field.
    for (const Case& c : {Case{0, 0, 0, 0, 0}, Case{1, 1, 1, 1, 2}, Case{1, 2, 1, 2, 2}}) {
        main->Settings->SetAutoChangeStyle(c.autoChangeStyle);
        main->Settings->SetDisplay(c.display);
        main->Settings->SetChangeStyle(c.changeStyle);
        main->Settings->SetAutoRefreshStyle(c.refreshStyle);
        auto f = open();
        EXPECT_EQ(f->rdbtnAutoRefreshSeconds->isChecked(), c.refreshStyle != 0);
        EXPECT_EQ(f->edtWidth->isEnabled(), c.display == 2);
        f->btnApply->click();
        EXPECT_EQ(main->Settings->AutoChangeStyle, c.autoChangeStyle);
        EXPECT_EQ(main->Settings->Display, c.display);
        EXPECT_EQ(main->Settings->ChangeStyle, c.changeStyle);
        EXPECT_EQ(main->Settings->AutoRefreshStyle, c.refreshStored);
    }
}

// With Cancel disabled, neither close() nor Escape hides the dialog. Quit runs the quit service
// but leaves the dialog up, and only Okay closes it, accepted.
TEST_F(SettingsFrmTest, WithCancelDisabledOnlyOkayOrQuitLeave)
{
    auto f = open();
    f->btnCancel->setEnabled(false);
    f->close();
    EXPECT_TRUE(f->isVisible());
    QTest::keyClick(f.get(), Qt::Key_Escape);
    EXPECT_TRUE(f->isVisible());
    f->btnQuit->click();
    EXPECT_EQ(quits, 1);
    f->btnApply->click();
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(f->result(), QDialog::Accepted);
}

TEST_F(SettingsFrmTest, CancelPutsTheStoredIconColoursBack)
{
    main->Settings->SetTransparentIconOn(true);
    main->Settings->SetDesktopTextColor(0x00FFFF);
    main->Settings->SetDesktopBGColor(0x112233);
    auto f = open();
    f->chkbxTransperentIcons->setChecked(false);
    nextColor = 0x445566;
    // Picking a text colour applies it to the desktop at once, dropping transparency because the
    // box was unchecked.
    f->btnTextFGColorClick();
    ASSERT_FALSE(iconCalls.empty());
    EXPECT_EQ(iconCalls.back(), (IconCall{0x445566, 0x112233, false}));
    f->btnCancel->click();
    // Cancel sends the settings' colours back to the desktop and stores nothing.
    EXPECT_EQ(iconCalls.back(), (IconCall{0x00FFFF, 0x112233, true}));
    EXPECT_EQ(main->Settings->DesktopTextColor, 0x00FFFFu);
    EXPECT_FALSE(stored("DesktopTextColor"));

    // With default colours stored, unchecking them and then cancelling refreshes the desktop once
    // to undo the change.
    main->Settings->SetUseDefaultColors(true);
    auto g = open();
    refreshes = 0;
    g->chkbxDefaultColors->setChecked(false);
    g->btnCancel->click();
    EXPECT_EQ(refreshes, 1);
}

TEST_F(SettingsFrmTest, OkayStoresTheNewColoursAndChangesTheWallpaperWhenAsked)
{
    main->Settings->RefreshOnSettingsClose = true;
    nextColor = 0x0000FF;
    // ModalDriver runs this body on the settings form once ShowSettingsDialog has it up modally.
    ModalDriver<TSettingsForm> driver([&](TSettingsForm* f) {
        f->btnFillColorClick();
        f->btnApply->click();
    });
    ShowSettingsDialog(true);
    EXPECT_TRUE(driver.Ran());
    EXPECT_EQ(main->Settings->FillColor, 0x0000FFu);
    EXPECT_TRUE(stored("FillColor"));
    // RefreshOnSettingsClose makes Okay set a wallpaper, exactly once, and record it as the
    // current image.
    EXPECT_EQ(wallpapers.size(), 1);
    EXPECT_FALSE(main->CurrentImage.isEmpty());
}

TEST_F(SettingsFrmTest, TheVersionCheckShowsTheLatestVersionAndWhetherItIsNew)
{
    const TVersionServer before = VersionServer();
    // One reply newer than this build and one equal to it. The first line of the body is the
    // version and the second is the release date.
    for (const QString& latest : {QString("9.9.9.9"), VersionString()}) {
        testsupport::ScriptedServer server({"HTTP/1.1 200 OK\r\n\r\n" + latest.toUtf8() + "\r\nMarch 1\r\n"});
        SetVersionServer({"127.0.0.1", server.port(), 5000});
        auto f = open();
        f->pgctrlSettings->setCurrentWidget(f->tbshtQuorvOpts);
        // Before any check, the version reads "?" and the new-version label is hidden.
        EXPECT_EQ(f->lblCurrentVersion->text(), "?");
        EXPECT_FALSE(f->lblNewVersion->isVisible());
        f->btnCheckForUpdates->click();
        EXPECT_EQ(f->lblCurrentVersion->text(), latest);
        EXPECT_EQ(f->lblReleased->text(), "Released on March 1");
        // The new-version label and the bold homepage link appear only for a version that differs
        // from this build.
        EXPECT_EQ(f->lblNewVersion->isVisible(), latest != VersionString());
        EXPECT_EQ(f->lblQuorvantileHomepage->font().bold(), latest != VersionString());
    }
    SetVersionServer(before);
}

TEST_F(SettingsFrmTest, ResetMessagesAsksBothQuestionsAgainAndTheEditorOpensOverThePreviewPicture)
{
    auto f = open();
    f->btnResetMessages->click();
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
    // Both confirmations read false after the reset, so each question is asked again.
    EXPECT_FALSE(reg.ReadBool("ConfirmSettings"));
    EXPECT_FALSE(reg.ReadBool("Confirm Delete Image"));
    f->pgctrlSettings->setCurrentWidget(f->tbshtObjects);
    EXPECT_EQ(f->PreviewPicture(), main->ThemeList->LastImageName.isEmpty() ? QString() : f->PreviewPicture());
    // Whatever picture the Objects page previews must exist as a file.
    EXPECT_TRUE(QFileInfo(f->PreviewPicture()).isFile());
    QString editedOver;
    ModalDriver<TDesktopForm> driver([&](TDesktopForm* editor) {
        editedOver = editor->WallpaperFile;
        editor->done(QDialog::Accepted);
    });
    f->btnCustomizeObjects->click();
    EXPECT_TRUE(driver.Ran());
    // The desktop editor opens over the same picture the preview shows, with no message raised.
    EXPECT_EQ(editedOver, f->PreviewPicture());
    EXPECT_TRUE(messages.isEmpty());
}

// Help and About, asked for in the settings, belong to them: the window manager keeps them above
// the settings, and a tiling compositor floats them there.
TEST_F(SettingsFrmTest, HelpAndAboutOpenOverTheSettings)
{
    auto f = open();
    for (QPushButton* button : {f->btnHelp, f->btnAbout}) {
        SCOPED_TRACE(button->text().toStdString());
        QWidget* owner = nullptr;
        ModalDriver<QDialog> window([&](QDialog* w) {
            owner = w->parentWidget();
            w->reject();
        });
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(window.Ran()) << "no window opened";
        // The opened window's parent is the settings form, whichever of the two buttons was
        // clicked.
        EXPECT_EQ(owner, f.get());
    }
}

TEST_F(SettingsFrmTest, TheImageBrowserListsTheSelectedThemesImages)
{
    auto f = open();
    f->lstvwThemes->setCurrentRow(0);
    f->actnImageBrowserExecute();
    ASSERT_NE(f->ImageBrowser(), nullptr);
    EXPECT_TRUE(f->ImageBrowser()->isVisible());
    // The browser lists all three images of the selected first theme by full path, img0 first.
    ASSERT_EQ(f->ImageBrowser()->lstvwImages->count(), 3);
    EXPECT_EQ(f->ImageBrowser()->lstvwImages->item(0)->text(), fDir.filePath("img0.bmp"));
}

// Folders under one long parent: each row shows the end of its path, where they differ, and the
// whole path is the row's tip, over any of its columns.
TEST_F(SettingsFrmTest, FoldersUnderOneParentReadApartAndTipTheirWholePath)
{
    const QString parent = fDir.filePath("a parent folder with a name long enough to fill the column twice over");
    // The first is selected, and so drawn otherwise: the two after it are compared.
    const QStringList folders{parent + "/Holidays 2018", parent + "/Holidays 2019", parent + "/Holidays 2020"};
    TThemeManager* theme = main->ThemeList->AddTheme();
    theme->Name = "Third";
    for (const QString& folder : folders) {
        ASSERT_TRUE(QDir().mkpath(folder));
        theme->AddFolder(folder, false, false);
    }
    auto f = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    f->lstvwThemes->setCurrentRow(2);
    QTreeWidget* list = f->lstvwFolders;
    ASSERT_EQ(list->topLevelItemCount(), 3);
    QCoreApplication::processEvents();
    const int left = list->header()->sectionViewportPosition(0), width = list->header()->sectionSize(0);
    // The first column is narrower than a whole path, so a cell can only tell folders apart if it
    // shows the path's end.
    ASSERT_LT(width, list->fontMetrics().horizontalAdvance(folders[0])) << "the column shows the whole path";
    const QImage shown = list->viewport()->grab().toImage();
    auto cell = [&](int row) {
        const QRect r = list->visualItemRect(list->topLevelItem(row));
        return shown.copy(QRect(left, r.top(), width, r.height()));
    };
    // Rows 1 and 2 are compared as drawn pixels; row 0 is selected and drawn differently.
    EXPECT_TRUE(cell(1) != cell(2)) << "both folders read the same";

    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) {
            SCOPED_TRACE(testing::Message() << "row " << row << ", column " << column);
            const QRect r = list->visualItemRect(list->topLevelItem(row));
            // A tooltip request 10 pixels into each column of each row must give that row's whole
            // path.
            const QPoint at(list->header()->sectionViewportPosition(column) + 10, r.center().y());
            QHelpEvent tip(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
            QCoreApplication::sendEvent(list->viewport(), &tip);
            EXPECT_EQ(QToolTip::text().toStdString(), folders[row].toStdString());
            QToolTip::hideText();
        }
}

namespace {
// Every option Okay stores, by its name in the store.
const char* const SettingNames[] = {
    "AutoChange", "AutoChangeTime", "AutoChangeStyle", "Display", "Stretch", "AutoWidth", "AutoHeight", "ChangeStyle",
    "TransparentIconOn", "DesktopTextColor", "DesktopBGColor", "UseDefaultColors", "ShowTips", "FBResetTimer",
    "History Size", "AutoRefreshIcons", "AutoRefreshInterval", "AutoRefreshStyle", "FillColor", "RefreshOnStartup",
    "RefreshOnSettingsClose", "ShowDesktopObjs"};

// The stored value of every option. -12345 marks an absent value, so absent and zero differ.
std::map<std::string, int> storedSettings()
{
    std::map<std::string, int> out;
    TRegistry reg;
    EXPECT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
    for (const char* name : SettingNames)
        out[name] = reg.ValueExists(name) ? reg.ReadInteger(name) : -12345;
    return out;
}
} // namespace

// One control changed at a time: Okay must store exactly that setting and leave every other
// one as it was, so two controls swapped in the mapping show here.
TEST_F(SettingsFrmTest, OkayStoresEachControlIntoItsOwnSetting)
{
    // Each row starts from these settings. The baseline is what one untouched Okay stores.
    const TSettings start = *main->Settings;
    open()->btnApply->click();
    const std::map<std::string, int> baseline = storedSettings();
    struct Row {
        const char* name;
        std::function<void(TSettingsForm&)> set;
        int stored;
    };
    // Each row changes one control and gives the value Okay must store for it. Display appears
    // twice, once for centre and once for tile.
    const Row rows[] = {
        {"AutoChange", [](TSettingsForm& f) { f.chkbxChangeAuto->setChecked(false); }, 0},
        {"AutoChangeTime", [](TSettingsForm& f) { f.edtTime->setValue(17); }, 17},
        {"AutoChangeStyle", [](TSettingsForm& f) { f.rdbtnTimeHours->setChecked(true); }, 1},
        {"Display", [](TSettingsForm& f) { f.rdbtnCenter->setChecked(true); }, 0},
        {"Display", [](TSettingsForm& f) { f.rdbtnTile->setChecked(true); }, 1},
        {"Stretch", [](TSettingsForm& f) { f.chkbxStretch->setChecked(false); }, 0},
        {"AutoWidth", [](TSettingsForm& f) { f.edtWidth->setValue(123); }, 123},
        {"AutoHeight", [](TSettingsForm& f) { f.edtHeight->setValue(97); }, 97},
        {"ChangeStyle", [](TSettingsForm& f) { f.rdbtnRandomly->setChecked(true); }, 0},
        {"TransparentIconOn", [](TSettingsForm& f) { f.chkbxTransperentIcons->setChecked(false); }, 0},
        {"DesktopTextColor", [this](TSettingsForm& f) { nextColor = 0x123456; f.btnTextFGColorClick(); }, 0x123456},
        {"DesktopBGColor", [this](TSettingsForm& f) { nextColor = 0x654321; f.btnTextBGColorClick(); }, 0x654321},
        {"UseDefaultColors", [](TSettingsForm& f) { f.chkbxDefaultColors->setChecked(true); }, 1},
        {"ShowTips", [](TSettingsForm& f) { f.chkbxShowTips->setChecked(true); }, 1},
        {"FBResetTimer", [](TSettingsForm& f) { f.chkbxResetTimer->setChecked(false); }, 0},
        {"History Size", [](TSettingsForm& f) { f.edtHistorySize->setText("7"); }, 7},
        {"AutoRefreshIcons", [](TSettingsForm& f) { f.chkbxAutoRefresh->setChecked(false); }, 0},
        {"AutoRefreshInterval", [](TSettingsForm& f) { f.spnedtAutoRefreshInterval->setValue(42); }, 42},
        {"AutoRefreshStyle", [](TSettingsForm& f) { f.rdbtnAutoRefreshMinutes->setChecked(true); }, 0},
        {"FillColor", [this](TSettingsForm& f) { nextColor = 0x00AA00; f.btnFillColorClick(); }, 0x00AA00},
        {"RefreshOnStartup", [](TSettingsForm& f) { f.chkbxRefreshOnStartup->setChecked(false); }, 0},
        {"RefreshOnSettingsClose", [](TSettingsForm& f) { f.chkbxRefreshOnSettings->setChecked(false); }, 0},
        {"ShowDesktopObjs", [](TSettingsForm& f) { f.chkbxEnableDesktopObjs->setChecked(true); }, 1},
    };
    std::set<std::string> covered;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A row whose value equals the baseline would not reveal a swapped mapping.
        ASSERT_NE(baseline.at(row.name), row.stored) << "the row would show nothing";
        *main->Settings = start;
        // A colour left pending by an earlier row would otherwise answer this row's chooser.
        nextColor.reset();
        auto f = open();
        row.set(*f);
        f->btnApply->click();
        ASSERT_TRUE(f->Applied());
        std::map<std::string, int> expected = baseline;
        expected[row.name] = row.stored;
        // Only this row's setting differs from the baseline; every other stored value stays as it
        // was.
        EXPECT_EQ(storedSettings(), expected);
        covered.insert(row.name);
    }
    // The duplicate Display row collapses in the set, so 23 rows cover all 22 names.
    EXPECT_EQ(covered.size(), std::size(SettingNames));
}

// The preview's picture: the current image; else the themes' next one, peeked without moving
// the list or the image it last gave; else the desktop's wallpaper; else the sample.
TEST_F(SettingsFrmTest, ThePreviewFallsBackInOrderAndItsPeekLeavesTheListAsItWas)
{
    QTemporaryDir elsewhere;
    const QString desktopFile = testsupport::writeSolidBmp(elsewhere.filePath("desktop.bmp"), 20, 10, qRgb(1, 2, 3));
    QString desktopWallpaper = desktopFile;
    // The desktop's current wallpaper is taken from this variable, which the case changes.
    SettingsDialogServices().CurrentWallpaper = [&] { return desktopWallpaper; };
    // Visits the Wallpaper Options page, then the Objects page, and reads the preview picture.
    auto preview = [&](TSettingsForm& f) {
        f.pgctrlSettings->setCurrentWidget(f.tbshtWallpaperOptions);
        f.pgctrlSettings->setCurrentWidget(f.tbshtObjects);
        return f.PreviewPicture();
    };

    // An existing current image is previewed as it is.
    main->CurrentImage = fDir.filePath("img2.bmp");
    EXPECT_EQ(preview(*open()), fDir.filePath("img2.bmp"));

    // A current image that no longer exists falls through to the themes' next image.
    main->CurrentImage = fDir.filePath("gone.bmp");
    {
        auto f = open();
        // The list's whole position: current theme index, last image, and every theme's to-show
        // and shown lists.
        auto position = [&] {
            QStringList p{QString::number(f->Themes()->CurrentThemeIndex), f->Themes()->LastImageName};
            for (int i = 0; i < f->Themes()->Count(); ++i)
                p << f->Themes()->GetTheme(i)->ImagesToShow.join('|') << f->Themes()->GetTheme(i)->ImagesShown.join('|');
            return p;
        };
        const QStringList before = position();
        EXPECT_EQ(preview(*f), fDir.filePath("img0.bmp"));
        // Peeking leaves the position unchanged, so a second peek gives img0 again.
        EXPECT_EQ(position(), before);
        EXPECT_EQ(preview(*f), fDir.filePath("img0.bmp"));
        // Okay with a theme edit installs the working list: still naming the image last shown.
        f->lstvwThemes->item(1)->setText("Renamed");
        f->btnApply->click();
    }
    // The installed working list still names img1, not the peeked img0.
    EXPECT_EQ(main->ThemeList->LastImageName, fDir.filePath("img1.bmp"));

    for (int i = 0; i < main->ThemeList->Count(); ++i)
        main->ThemeList->GetTheme(i)->Enabled = false;
    // With every theme off, the desktop's wallpaper file is previewed.
    EXPECT_EQ(preview(*open()), desktopFile);
    desktopWallpaper = elsewhere.filePath("deleted.bmp");
    // Once that file is gone too, the bundled sample is used, with no error raised.
    EXPECT_EQ(preview(*open()), ProgramFile("samples/hike.jpg"));
    EXPECT_TRUE(errors.isEmpty());
}

// The preview sees theme edits: the working list is scanned again when the Themes page is left
// after a change, and only then.
TEST_F(SettingsFrmTest, LeavingTheThemesPageAfterAnEditScansTheWorkingListAgain)
{
    auto f = open();
    ASSERT_EQ(f->pgctrlSettings->currentWidget(), f->TabSheet1);
    // img3 is written only after the dialog has scanned the folder.
    testsupport::writeSolidBmp(fDir.filePath("img3.bmp"), 40, 30, qRgb(9, 9, 9));
    auto count = [&] { return f->Themes()->GetTheme(0)->ImagesToShow.size(); };
    f->pgctrlSettings->setCurrentWidget(f->tbshtWallpaperOptions);
    // Leaving the Themes page without an edit keeps the old count of 3.
    EXPECT_EQ(count(), 3);
    f->pgctrlSettings->setCurrentWidget(f->TabSheet1);
    f->lstvwThemes->item(0)->setText("Renamed");
    f->pgctrlSettings->setCurrentWidget(f->tbshtWallpaperOptions);
    // After an edit, leaving the page rescans and finds 4.
    EXPECT_EQ(count(), 4);
}

TEST_F(SettingsFrmTest, RegisterAndUnregisterSayTheyWorkedOrReportWhyNot)
{
    // Two test libraries: one whose register and unregister entry points succeed, and one whose
    // entry points report failure.
    const QString ok = QString(QUORV_TEST_EXTENSION_DIR) + "/libtest_extension_ok.so";
    const QString fails = QString(QUORV_TEST_EXTENSION_DIR) + "/libtest_extension_fails.so";
    QString library = ok;
    main->Services.ShellExtensionPath = [&] { return library; };
    auto f = open();
    f->btnRegisterExt->click();
    // BitBtn1 unregisters, as the second message shows.
    f->BitBtn1->click();
    EXPECT_EQ(messages, QStringList({"Extension successfully registered", "Extension successfully unregistered"}));
    EXPECT_TRUE(errors.isEmpty());
    messages.clear();
    library = fails;
    f->btnRegisterExt->click();
    f->BitBtn1->click();
    EXPECT_TRUE(messages.isEmpty());
    // Failures go to the error service and name the entry point and the quoted library path.
    EXPECT_EQ(errors, QStringList({"Call to DllRegisterServer failed in \"" + fails + "\"",
                                   "Call to DllUnregisterServer failed in \"" + fails + "\""}));
}

TEST_F(SettingsFrmTest, TheAutoRefreshControlsAreEnabledExactlyWhenItIsOn)
{
    // Both stored states are tried, and each is toggled once in the form.
    for (bool stored : {true, false}) {
        main->Settings->AutoRefreshIcons = stored;
        auto f = open();
        auto enabled = [&] {
            return std::vector<bool>{f->spnedtAutoRefreshInterval->isEnabled(), f->rdbtnAutoRefreshSeconds->isEnabled(),
                                     f->rdbtnAutoRefreshMinutes->isEnabled()};
        };
        EXPECT_EQ(enabled(), std::vector<bool>(3, stored));
        f->chkbxAutoRefresh->setChecked(!stored);
        EXPECT_EQ(enabled(), std::vector<bool>(3, !stored));
    }
}

// What the server sends is text: markup in it is shown as it stands, not rendered.
TEST_F(SettingsFrmTest, TheVersionCheckShowsTheServersTextAsPlainText)
{
    const TVersionServer before = VersionServer();
    // The version line and the date line both carry markup.
    testsupport::ScriptedServer server({"HTTP/1.1 200 OK\r\n\r\n<h1>9.9</h1>\r\n<a href=\"http://x/\">March</a> 1\r\n"});
    SetVersionServer({"127.0.0.1", server.port(), 5000});
    auto f = open();
    f->btnCheckForUpdates->click();
    SetVersionServer(before);
    for (QLabel* label : {f->lblCurrentVersion, f->lblReleased}) {
        SCOPED_TRACE(label->objectName().toStdString());
        QLabel plain(label->text());
        plain.setFont(label->font());
        plain.setTextFormat(Qt::PlainText);
        // Each label is sized exactly like a plain-text label with the same text and font, so its
        // markup is not rendered.
        EXPECT_EQ(label->sizeHint(), plain.sizeHint());
    }
    EXPECT_EQ(f->lblCurrentVersion->text(), "<h1>9.9</h1>");
}

TEST_F(SettingsFrmTest, AFailedVersionCheckIsReportedAndChangesNothing)
{
    const TVersionServer before = VersionServer();
    // A 404 reply with a body that holds no version.
    testsupport::ScriptedServer server({"HTTP/1.1 404 Not Found\r\n\r\nnothing here"});
    SetVersionServer({"127.0.0.1", server.port(), 5000});
    auto f = open();
    f->pgctrlSettings->setCurrentWidget(f->tbshtQuorvOpts);
    f->btnCheckForUpdates->click();
    SetVersionServer(before);
    ASSERT_EQ(errors.size(), 1);
    // The one error names the status, and every version label keeps its state from before the
    // check.
    EXPECT_TRUE(errors[0].contains("404")) << errors[0].toStdString();
    EXPECT_EQ(f->lblCurrentVersion->text(), "?");
    EXPECT_TRUE(f->lblReleased->text().isEmpty());
    EXPECT_FALSE(f->lblNewVersion->isVisible());
    EXPECT_FALSE(f->lblQuorvantileHomepage->font().bold());
}

// At the platform's default font every caption of every page reads whole: nothing the
// layout squeezes below what its text needs, no list header or entry cut.
TEST_F(SettingsFrmTest, EveryCaptionOfEveryPageReadsWhole)
{
    auto f = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    // Each page is made current and laid out before its captions are checked.
    for (int i = 0; i < f->pgctrlSettings->count(); ++i) {
        f->pgctrlSettings->setCurrentIndex(i);
        QCoreApplication::processEvents();
        // The list of captions cut short must be empty; a failure names the page.
        EXPECT_EQ(testsupport::cutCaptions(f.get()), QStringList()) << f->pgctrlSettings->tabText(i).toStdString();
    }
}
