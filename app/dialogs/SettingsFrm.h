#pragma once
// The settings dialog: edits the main window's settings in place and a deep copy of its
// theme list, which replaces the program's list on Okay only when it changed. Icon colours
// are previewed live on the desktop and taken back on Cancel.
#include "platform/Colors.h"
#include <QDialog>
#include <functional>
#include <memory>

class QAction;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStatusBar;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TDirectoryInfo;
class TImage32;
class TImageBrowserForm;
class TSettings;
class TThemeList;
class TThemeManager;

// The choosers and messages the dialog opens; tests replace them.
struct TSettingsDialogServices {
    // The colour dialog: true with Color set when the user confirmed.
    std::function<bool(QWidget* owner, TColor& color)> ChooseColor;
    // The folder browser: the chosen folder, empty when cancelled.
    std::function<QString(QWidget* owner, const QString& title, const QString& start)> ChooseFolder;
    std::function<void(QWidget* owner, const QString& text)> ShowMessage;
    // Ends the program ("&Quit").
    std::function<void()> Quit;
    // The desktop's wallpaper file, the preview's picture when the themes give none.
    std::function<QString()> CurrentWallpaper;
};
TSettingsDialogServices& SettingsDialogServices();

class TSettingsForm : public QDialog {
    Q_OBJECT
public:
    static TSettingsForm* CreateWithSettings(QWidget* owner, TSettings* settings);
    ~TSettingsForm() override;

    // Process-wide: numbers new themes, and the folder browser's last folder.
    static int NewThemeCounter;
    static QString LastFolder;

    // The working copy of the themes (owned until Okay installs it) and whether it changed.
    TThemeList* Themes() const { return FThemes.get(); }
    bool Modified() const { return FModified; }
    bool Applied() const { return FApplied; }
    TColor TextColor() const { return FTextColor; }
    TColor BGColor() const { return FBGColor; }
    TColor FillColor() const { return FFillColor; }
    TImageBrowserForm* ImageBrowser() const { return FImageBrowser; }

    QTabWidget* pgctrlSettings;
    QWidget* TabSheet1;
    QWidget* tbshtObjects;
    QWidget* tbshtWallpaperOptions;
    QWidget* tbshtQuorvOpts;
    QWidget* TabSheet2;
    QPushButton* btnApply;
    QPushButton* btnCancel;
    QPushButton* btnHelp;
    QPushButton* btnAbout;
    QPushButton* btnQuit;
    QStatusBar* stsbrHints;

    // Themes page.
    QListWidget* lstvwThemes;
    QTreeWidget* lstvwFolders;
    QToolButton* spdbtnWatch;
    QToolButton* spdbtnSubFolders;
    QPushButton* btnCreateNewTheme;
    QPushButton* btnDeleteSelTheme;
    QPushButton* btnAddFolder;
    QPushButton* btnDeleteSelected;
    QPushButton* btnImageBrowser;
    QPushButton* btnOpenFolder;
    QAction* actnCreateNewTheme;
    QAction* actnDeleteTheme;
    QAction* actnNewFolder;
    QAction* actnDeleteFolder;
    QAction* actnToggleWatch;
    QAction* actnToggleSubFolders;
    QAction* actnImageBrowser;
    QAction* actnOpenFolder;
    QMenu* popThemes;
    QMenu* popFolders;

    // Desktop objects page.
    TImage32* imgDesktopPreview;
    QPushButton* btnCustomizeObjects;
    QCheckBox* chkbxEnableDesktopObjs;

    // Wallpaper options page.
    QCheckBox* chkbxChangeAuto;
    QSpinBox* edtTime;
    QRadioButton* rdbtnTimeMinutes;
    QRadioButton* rdbtnTimeHours;
    QRadioButton* rdbtnCenter;
    QRadioButton* rdbtnTile;
    QRadioButton* rdbtnAutoTile;
    QSpinBox* edtWidth;
    QSpinBox* edtHeight;
    QLabel* lblWidth;
    QLabel* lblHeight;
    QLabel* lblWhen;
    QCheckBox* chkbxStretch;
    QPushButton* btnFillColor;
    QLineEdit* edtHistorySize;
    QRadioButton* rdbtnSequentially;
    QRadioButton* rdbtnRandomly;
    QCheckBox* chkbxResetTimer;
    QCheckBox* chkbxShowTips;
    QCheckBox* chkbxRefreshOnStartup;
    QCheckBox* chkbxRefreshOnSettings;

    // Quorvantile options page.
    QPushButton* btnRegisterExt;
    QPushButton* BitBtn1;
    QPushButton* btnResetMessages;
    QCheckBox* chkbxTransperentIcons;
    QPushButton* btnTextBGColor;
    QLabel* lblBack;
    QPushButton* btnTextFGColor;
    QLabel* lblFontColor;
    QCheckBox* chkbxDefaultColors;
    QCheckBox* chkbxAutoRefresh;
    QSpinBox* spnedtAutoRefreshInterval;
    QRadioButton* rdbtnAutoRefreshMinutes;
    QRadioButton* rdbtnAutoRefreshSeconds;
    QLabel* lblYourVersion;
    QLabel* lblCurrentVersion;
    QLabel* lblReleased;
    QLabel* lblNewVersion;
    QLabel* lblQuorvantileHomepage;
    QPushButton* btnCheckForUpdates;

    // Links page.
    QTreeWidget* lstvwWebsiteLinks;
    QLabel* Label7;

    // The handlers the Part names, reachable for tests.
    void btnApplyClick();
    void actnCreateNewThemeExecute();
    void actnDeleteThemeExecute();
    void actnNewFolderExecute();
    void actnDeleteFolderExecute();
    void actnToggleWatchExecute();
    void actnToggleSubFoldersExecute();
    void actnImageBrowserExecute();
    void actnOpenFolderExecute();
    void UpdateDesktopPreview();
    void btnCheckForUpdatesClick();
    void btnTextBGColorClick();
    void btnTextFGColorClick();
    void btnFillColorClick();
    void btnResetMessagesClick();
    // The picture the preview shows (empty before the first update).
    const QString& PreviewPicture() const { return fPreviewPicture; }

    void done(int result) override;
    void reject() override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    TSettingsForm(QWidget* owner, TSettings* settings);
    void BuildThemesPage();
    void BuildObjectsPage();
    void BuildWallpaperPage();
    void BuildOptionsPage();
    void BuildLinksPage();
    void FormCreate();
    void LoadThemes();
    void SaveThemes();
    void UpdateActions();
    void ApplyIconColors();
    void FormClose();

    TThemeManager* SelectedTheme() const;
    int SelectedFolder() const;
    // Runs Change on the selected folder, marks the themes modified and lists the folders again.
    void ChangeSelectedFolder(const std::function<void(TThemeManager*, TDirectoryInfo*)>& change);
    void lstvwThemesSelectItem();
    void lstvwThemesItemChanged(QListWidgetItem* item);
    void lstvwFoldersSelectItem();
    void FillFolders(const QString& select = QString());
    void TabSheet1Hide();
    void chkbxTransperentIconsClick();
    void chkbxDefaultColorsClick();
    void chkbxAutoRefreshClick();
    void rdbtnAutoTileClick(bool autoTile);
    void btnCustomizeObjectsClick();
    // The preview's picture in the screen's proportion, centred in its area.
    void PlacePreview();
    void OpenLink(const QString& link);
    void lstvwWebsiteLinksMouseMove(QTreeWidgetItem* item);

    TSettings* FSettings;
    std::unique_ptr<TThemeList> FThemes;
    bool FModified = false;
    bool FApplied = false;
    TImageBrowserForm* FImageBrowser = nullptr;
    QTreeWidgetItem* FHotLink = nullptr;
    TColor FTextColor = 0;
    TColor FBGColor = 0;
    TColor FFillColor = 0;
    QString fPreviewPicture;
    QWidget* fPreviewArea = nullptr;
    int fThemesPage = 0;
    int fCurrentPage = 0;
    bool fLoading = false;
};

// Entry point of the settings dialog: created on MainWindow's settings, shown modally, freed.
// On Okay with "RefreshOnSettingsClose" the wallpaper changes.
void ShowSettingsDialog(bool AllowCancel);
