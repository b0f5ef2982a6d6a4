/*
 * Runs the program's settings dialog. The constructor builds five tabbed pages, and FormCreate
 * fills them from TSettings and from a clone of the main window's theme list. Theme and folder
 * edits change only that working copy, FThemes. On Okay, btnApplyClick checks the history size,
 * SaveThemes installs the copy as MainWindow->ThemeList if it was modified, and every other field
 * is written to TSettings before SettingsChanged. Icon colours reach the desktop as soon as they
 * are picked, and FormClose puts the stored ones back when the dialog closes without Okay. While
 * Cancel is disabled, every way of closing except Okay is refused.
 */
#include "SettingsFrm.h"
#include "AboutFrm.h"
#include "HelpFrm.h"
#include "ImageBrowserFrm.h"
#include "app/BitmapUtils.h"
#include "app/DesktopEditor.h"
#include "app/MainWin.h"
#include "vocabulary/SharedConstants.h"
#include "app/ThemeManager.h"
#include "app/VersionCheck.h"
#include "app/dialogs/MessageFrm.h"
#include "graphics/G32_Image.h"
#include "objects/CustomLayers.h"
#include "platform/Controls.h"
#include "platform/ExceptionGuard.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/ShellOpen.h"
#include <algorithm>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

// Shared by every settings dialog of a run, so new-theme names keep counting up instead of
// starting again at 1 each time the dialog opens.
int TSettingsForm::NewThemeCounter = 0;
// The folder chooser starts from the folder picked last in any settings dialog of this run.
QString TSettingsForm::LastFolder;

// One function-local instance, built on the first call and returned by reference, so every later
// caller uses the same five functions: choose a colour, choose a folder, show a message, quit, and
// read the current wallpaper.
TSettingsDialogServices& SettingsDialogServices()
{
    static TSettingsDialogServices s{
        [](QWidget* owner, TColor& color) {
            const QColor c = QColorDialog::getColor(ColorToQColor(color), owner);
            // An invalid colour means the user cancelled; the caller's colour is then left
            // untouched and false tells it nothing changed.
            if (!c.isValid())
                return false;
            color = QColorToColor(c);
            return true;
        },
        [](QWidget* owner, const QString& title, const QString& start) {
            // An empty string comes back on cancel, and actnNewFolderExecute reads that as "no
            // folder chosen".
            return QFileDialog::getExistingDirectory(owner, title, start);
        },
        [](QWidget* owner, const QString& text) { QMessageBox::information(owner, "Quorvantile", text); },
        [] { QCoreApplication::exit(0); },
        [] { return GetCurrentWallpaper(); },
    };
    return s;
}

namespace {
// The image-list pictures of the Part, by index.
enum { imgFolder = 3, imgThemeOn = 4, imgThemeOff = 5, imgWatched = 6, imgSubFolders = 7 };

// Maps the Part's image-list indices to the style's standard icons. Any other index, such as the 0
// that lstvwWebsiteLinksMouseMove passes, falls through to the right-arrow icon.
QIcon listIcon(int index)
{
    QStyle* st = QApplication::style();
    switch (index) {
    case imgFolder:
        return st->standardIcon(QStyle::SP_DirIcon);
    case imgThemeOn:
        return st->standardIcon(QStyle::SP_DirOpenIcon);
    case imgThemeOff:
        return st->standardIcon(QStyle::SP_DirClosedIcon);
    case imgWatched:
        return st->standardIcon(QStyle::SP_FileDialogContentsView);
    case imgSubFolders:
        return st->standardIcon(QStyle::SP_FileDialogDetailedView);
    default:
        return st->standardIcon(QStyle::SP_ArrowRight);
    }
}

// Names a widget and, only for a non-empty hint, gives it the same tool tip and status tip; the
// status tip reaches the dialog's status bar through event().
template <class W>
W* hinted(W* w, const char* name, const QString& hint)
{
    w->setObjectName(name);
    if (!hint.isEmpty()) {
        w->setToolTip(hint);
        w->setStatusTip(hint);
    }
    return w;
}

QLabel* header(const QString& text)
{
    auto* l = new QLabel(text);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

// Builds a button that stands in for an action. Text and tips are copied once here, while the
// enabled state keeps following the action through its changed signal. The direct setEnabled is
// needed because changed fires only on later changes.
QPushButton* actionButton(QAction* action, const char* name)
{
    auto* b = new QPushButton(action->text());
    b->setObjectName(name);
    b->setToolTip(action->toolTip());
    b->setStatusTip(action->statusTip());
    QObject::connect(b, &QPushButton::clicked, action, &QAction::trigger);
    QObject::connect(action, &QAction::changed, b, [b, action] { b->setEnabled(action->isEnabled()); });
    b->setEnabled(action->isEnabled());
    return b;
}

QLabel* wrapped(const QString& text)
{
    auto* l = new QLabel(text);
    l->setWordWrap(true);
    return l;
}

// One row of the links page: the name goes in the first column and the location in the second,
// which is the one OpenLink gets on double-click.
struct TWebsite {
    const char* name;
    const char* location;
};
// The links page: sites with pictures free to use as wallpapers.
constexpr TWebsite Websites[] = {
    {"NASA Image and Video Library", "https://images.nasa.gov/"},
    {"Astronomy Picture of the Day", "https://apod.nasa.gov/apod/"},
    {"ESA/Hubble Images", "https://esahubble.org/images/"},
    {"ESO Images", "https://www.eso.org/public/images/"},
    {"Wikimedia Commons Pictures of the Day", "https://commons.wikimedia.org/wiki/Commons:Picture_of_the_day"},
    {"Smithsonian Open Access", "https://www.si.edu/openaccess"},
    {"Unsplash Wallpapers", "https://unsplash.com/wallpapers"},
    {"Pexels", "https://www.pexels.com/"},
    {"Pixabay", "https://pixabay.com/"},
};

// Theme list entries point at their theme of the working copy.
TThemeManager* themeOf(const QListWidgetItem* item)
{
    // Each theme entry holds, in its UserRole data, a raw pointer into FThemes. The pointer stays
    // valid only while that list and the theme live, which is why actnDeleteThemeExecute deletes
    // the entry before removing the theme.
    return item ? static_cast<TThemeManager*>(item->data(Qt::UserRole).value<void*>()) : nullptr;
}
} // namespace

// The caller owns the new dialog (ShowSettingsDialog wraps it in a unique_ptr). The settings are
// not owned and must outlive the dialog.
TSettingsForm* TSettingsForm::CreateWithSettings(QWidget* owner, TSettings* settings)
{
    return new TSettingsForm(owner, settings);
}

TSettingsForm::TSettingsForm(QWidget* owner, TSettings* settings)
    : QDialog(owner)
    , FSettings(settings)
{
    setObjectName("SettingsForm");
    setWindowTitle("Quorvantile Settings");
    // Only a title, a system menu and a close box: no minimise or maximise buttons.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    // No bottom margin, so the status bar sits on the window's lower edge.
    layout->setContentsMargins(6, 6, 6, 0);
    pgctrlSettings = new QTabWidget(this);
    pgctrlSettings->setObjectName("pgctrlSettings");
    layout->addWidget(pgctrlSettings, 1);
    // Each Build call adds one tab, so this call order fixes the tab order and the index stored in
    // fThemesPage.
    BuildThemesPage();
    BuildObjectsPage();
    BuildWallpaperPage();
    BuildOptionsPage();
    BuildLinksPage();

    auto* pnlBottom = new QHBoxLayout;
    // The default button, so Enter in a field presses Okay.
    btnApply = hinted(new QPushButton("&Okay"), "btnApply", "Keep these settings and close");
    btnApply->setDefault(true);
    btnCancel = hinted(new QPushButton("&Cancel"), "btnCancel", "Close without keeping the changes");
    btnHelp = hinted(new QPushButton("&Help"), "btnHelp", "Show the help");
    btnAbout = hinted(new QPushButton("&About"), "btnAbout", "About Quorvantile");
    btnQuit = hinted(new QPushButton("&Quit"), "btnQuit", "End Quorvantile");
    for (QPushButton* b : {btnApply, btnCancel, btnHelp, btnAbout, btnQuit})
        pnlBottom->addWidget(b);
    // Inserted after the first two buttons, giving Okay and Cancel on the left and Help, About and
    // Quit on the right.
    pnlBottom->insertStretch(2);
    layout->addLayout(pnlBottom);
    stsbrHints = new QStatusBar(this);
    stsbrHints->setObjectName("stsbrHints");
    stsbrHints->setSizeGripEnabled(false);
    layout->addWidget(stsbrHints);
    // Handlers that can refuse by throwing (btnApplyClick raises EConvertError or EQuorvException)
    // run through guarded, as most handlers in this dialog do.
    connect(btnApply, &QPushButton::clicked, this, [this] { guarded([this] { btnApplyClick(); }); });
    // Cancel goes through done(), which also restores the stored icon colours in FormClose.
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { guarded([this] { ShowHelpWindow(this); }); });
    connect(btnAbout, &QPushButton::clicked, this, [this] { guarded([this] { ShowAboutBox(this); }); });
    // Ends the whole program through the services' Quit, which exits the application's event loop
    // with code 0 without going through Okay or Cancel.
    connect(btnQuit, &QPushButton::clicked, this, [] { SettingsDialogServices().Quit(); });

    // The design's size, or larger where the captions need more room at this font. Fixed, as the
    // design's dialog is: a tiling compositor floats it whole instead of tiling it narrower than
    // its buttons.
    setFixedSize(QSize(560, 432).expandedTo(sizeHint()));
    // Runs after every page exists, because it fills their widgets and sets which actions are
    // enabled.
    FormCreate();
    // Centred on the whole primary screen, not on an owner; a dialog without a screen keeps Qt's
    // own position.
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->geometry().center() - rect().center());
}

TSettingsForm::~TSettingsForm()
{
    // FormDestroy: the working list goes with the dialog, so edits without Okay are dropped.
    FThemes.reset();
}

// ---- building the pages ----

void TSettingsForm::BuildThemesPage()
{
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName("TabSheet1");
    auto* grid = new QGridLayout(TabSheet1);

    // Makes one action per command. Its trigger calls the given member through guarded, so a
    // single lambda serves all eight commands.
    auto action = [this](const QString& caption, const char* name, const QString& hint, void (TSettingsForm::*fn)()) {
        auto* a = new QAction(caption, this);
        a->setObjectName(name);
        a->setToolTip(hint);
        a->setStatusTip(hint);
        connect(a, &QAction::triggered, this, [this, fn] { guarded([this, fn] { (this->*fn)(); }); });
        return a;
    };
    actnCreateNewTheme = action("Create a new Theme", "actnCreateNewTheme", "Make a new, empty theme",
                                &TSettingsForm::actnCreateNewThemeExecute);
    actnDeleteTheme = action("Delete", "actnDeleteTheme", "Delete the selected theme", &TSettingsForm::actnDeleteThemeExecute);
    actnNewFolder = action("Add a New Folder", "actnNewFolder", "Add a folder of pictures to the selected theme",
                           &TSettingsForm::actnNewFolderExecute);
    actnDeleteFolder = action("Delete", "actnDeleteFolder", "Remove the selected folder from the theme",
                              &TSettingsForm::actnDeleteFolderExecute);
    actnToggleWatch = action("W", "actnToggleWatch", "Watch the selected folder for new and removed pictures",
                             &TSettingsForm::actnToggleWatchExecute);
    actnToggleSubFolders = action("S", "actnToggleSubFolders", "Include the sub-folders of the selected folder",
                                  &TSettingsForm::actnToggleSubFoldersExecute);
    actnImageBrowser = action("Image Browser...", "actnImageBrowser", "Browse the pictures of the selected theme",
                              &TSettingsForm::actnImageBrowserExecute);
    actnOpenFolder = action("&Open Folder", "actnOpenFolder", "Open the selected folder in the file manager",
                            &TSettingsForm::actnOpenFolderExecute);

    auto* themesHeader = header("Themes - check which ones you want enabled");
    themesHeader->setWordWrap(true);
    grid->addWidget(themesHeader, 0, 0);
    // Entries are renamed by double-click or the edit key; a finished rename comes back through
    // itemChanged, like a click on the check box.
    lstvwThemes = hinted(new QListWidget, "lstvwThemes", "Check a theme to take pictures from it; double-click to rename it");
    lstvwThemes->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    lstvwThemes->setContextMenuPolicy(Qt::CustomContextMenu);
    lstvwThemes->setFixedWidth(170);
    grid->addWidget(lstvwThemes, 1, 0);
    auto* themeButtons = new QVBoxLayout;
    btnCreateNewTheme = actionButton(actnCreateNewTheme, "btnCreateNewTheme");
    btnDeleteSelTheme = actionButton(actnDeleteTheme, "btnDeleteSelTheme");
    themeButtons->addWidget(btnCreateNewTheme);
    themeButtons->addWidget(btnDeleteSelTheme);
    grid->addLayout(themeButtons, 2, 0, Qt::AlignTop);

    grid->addWidget(header("Folders for selected theme"), 0, 1, Qt::AlignBottom);
    lstvwFolders = hinted(new QTreeWidget, "lstvwFolders", "The folders the selected theme takes its pictures from");
    lstvwFolders->setHeaderLabels({"Folder Name", "Watch Folder", "Include Sub-folders"});
    lstvwFolders->setRootIsDecorated(false);
    lstvwFolders->setContextMenuPolicy(Qt::CustomContextMenu);
    // Folders under one parent differ at their ends.
    lstvwFolders->setTextElideMode(Qt::ElideMiddle);
    // The folder name column takes all the spare width, while the two flag columns keep their set
    // widths.
    lstvwFolders->header()->setStretchLastSection(false);
    lstvwFolders->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lstvwFolders->header()->setMinimumSectionSize(60);
    // The design's widths, or wider where the header needs it at this font.
    lstvwFolders->setColumnWidth(1, std::max(80, lstvwFolders->header()->sectionSizeHint(1)));
    lstvwFolders->setColumnWidth(2, std::max(110, lstvwFolders->header()->sectionSizeHint(2)));
    grid->addWidget(lstvwFolders, 1, 1);
    auto* folderButtons = new QGridLayout;
    btnAddFolder = actionButton(actnNewFolder, "btnAddFolder");
    btnDeleteSelected = actionButton(actnDeleteFolder, "btnDeleteSelected");
    btnImageBrowser = actionButton(actnImageBrowser, "btnImageBrowser");
    btnOpenFolder = actionButton(actnOpenFolder, "btnOpenFolder");
    folderButtons->addWidget(btnAddFolder, 0, 0);
    folderButtons->addWidget(btnDeleteSelected, 0, 1);
    folderButtons->addWidget(btnOpenFolder, 0, 2);
    folderButtons->addWidget(btnImageBrowser, 1, 0);
    auto* toggles = new QHBoxLayout;
    toggles->addStretch();
    toggles->addWidget(new QLabel("For selected folder:"));
    // The tool buttons borrow the actions' hints. Their checked state is set from the selected
    // folder's flags in lstvwFoldersSelectItem, and after a click the action refills the list,
    // which sets the check again from the data.
    spdbtnWatch = hinted(new QToolButton, "spdbtnWatch", actnToggleWatch->statusTip());
    spdbtnWatch->setText("Watch");
    spdbtnSubFolders = hinted(new QToolButton, "spdbtnSubFolders", actnToggleSubFolders->statusTip());
    spdbtnSubFolders->setText("Sub");
    for (QToolButton* b : {spdbtnWatch, spdbtnSubFolders}) {
        b->setCheckable(true);
        toggles->addWidget(b);
    }
    folderButtons->addLayout(toggles, 1, 1, 1, 2);
    // A click fires the action. The buttons start enabled, as the actions do, and later enabling
    // from UpdateActions reaches them through changed.
    connect(spdbtnWatch, &QToolButton::clicked, actnToggleWatch, &QAction::trigger);
    connect(spdbtnSubFolders, &QToolButton::clicked, actnToggleSubFolders, &QAction::trigger);
    connect(actnToggleWatch, &QAction::changed, spdbtnWatch, [this] { spdbtnWatch->setEnabled(actnToggleWatch->isEnabled()); });
    connect(actnToggleSubFolders, &QAction::changed, spdbtnSubFolders,
            [this] { spdbtnSubFolders->setEnabled(actnToggleSubFolders->isEnabled()); });
    grid->addLayout(folderButtons, 2, 1);
    grid->setColumnStretch(1, 1);

    // Entries made with their own caption fire the action through trigger; entries added as the
    // action itself share its caption and enabled state.
    popThemes = new QMenu(this);
    popThemes->setObjectName("popThemes");
    popThemes->addAction("New Theme", actnCreateNewTheme, &QAction::trigger);
    popThemes->addAction("Delete Theme", actnDeleteTheme, &QAction::trigger);
    popFolders = new QMenu(this);
    popFolders->setObjectName("popFolders");
    popFolders->addAction("New", actnNewFolder, &QAction::trigger);
    popFolders->addAction(actnDeleteFolder);
    popFolders->addAction("Toggle Watch", actnToggleWatch, &QAction::trigger);
    popFolders->addAction("Toggle Sub Folders", actnToggleSubFolders, &QAction::trigger);
    popFolders->addAction(actnImageBrowser);
    popFolders->addAction(actnOpenFolder);
    // The position arrives in the viewport's coordinates, so it is mapped from there to the
    // screen.
    connect(lstvwThemes, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { popThemes->popup(lstvwThemes->viewport()->mapToGlobal(p)); });
    connect(lstvwFolders, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { popFolders->popup(lstvwFolders->viewport()->mapToGlobal(p)); });

    // Each change of theme selection refills the folders of the newly selected theme.
    connect(lstvwThemes, &QListWidget::itemSelectionChanged, this, [this] { guarded([this] { lstvwThemesSelectItem(); }); });
    // Check box toggles and renames both arrive here; guarded is needed because a refused name
    // throws.
    connect(lstvwThemes, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { guarded([this, item] { lstvwThemesItemChanged(item); }); });
    // Not guarded: the handler only reads flags and enables actions, and it raises nothing itself.
    connect(lstvwFolders, &QTreeWidget::itemSelectionChanged, this, [this] { lstvwFoldersSelectItem(); });
    connect(lstvwFolders, &QTreeWidget::itemDoubleClicked, this, [this] { guarded([this] { actnOpenFolderExecute(); }); });
    // Kept so the tab-change handler can tell when the Themes page is being left.
    fThemesPage = pgctrlSettings->addTab(TabSheet1, "&Themes");
}

void TSettingsForm::BuildObjectsPage()
{
    tbshtObjects = new QWidget;
    tbshtObjects->setObjectName("tbshtObjects");
    auto* grid = new QGridLayout(tbshtObjects);
    grid->addWidget(header("Desktop Objects - customize your desktop"), 0, 0, 1, 2);
    // The picture takes the screen's proportion inside the design's 360 x 270.
    fPreviewArea = new QWidget(tbshtObjects);
    fPreviewArea->setFixedSize(360, 270);
    imgDesktopPreview = new TImage32(fPreviewArea);
    imgDesktopPreview->setObjectName("imgDesktopPreview");
    PlacePreview();
    imgDesktopPreview->setToolTip("Double-click to customize the desktop objects");
    imgDesktopPreview->setStatusTip(imgDesktopPreview->toolTip());
    // Lets eventFilter catch a double-click on the preview and open the object editor.
    imgDesktopPreview->installEventFilter(this);
    grid->addWidget(fPreviewArea, 1, 0, 4, 1);
    btnCustomizeObjects = hinted(new QPushButton("&Customize Objects..."), "btnCustomizeObjects",
                                 "Open the desktop object editor");
    connect(btnCustomizeObjects, &QPushButton::clicked, this, [this] { guarded([this] { btnCustomizeObjectsClick(); }); });
    grid->addWidget(btnCustomizeObjects, 1, 1);
    chkbxEnableDesktopObjs = hinted(new QCheckBox("&Enable Desktop Objects"), "chkbxEnableDesktopObjs",
                                    "Draw the desktop objects over every wallpaper");
    grid->addWidget(chkbxEnableDesktopObjs, 2, 1);
    grid->addWidget(wrapped("Put a calendar, a text or an overlaid image on your desktop. Changes to the "
                            "objects are kept at once: Cancel does not undo them."),
                    3, 1);
    grid->addWidget(wrapped("The wallpaper must be changed at least once before the changes show on the desktop."), 4, 1);
    grid->setColumnStretch(1, 1);
    pgctrlSettings->addTab(tbshtObjects, "&Desktop Objects");
    // currentChanged gives only the new index, so fCurrentPage remembers the old one. Leaving the
    // Themes page refreshes the working list if anything changed, and entering the objects page
    // draws the preview again.
    connect(pgctrlSettings, &QTabWidget::currentChanged, this, [this](int index) {
        if (fCurrentPage == fThemesPage && index != fThemesPage)
            guarded([this] { TabSheet1Hide(); });
        fCurrentPage = index;
        if (pgctrlSettings->widget(index) == tbshtObjects)
            guarded([this] { UpdateDesktopPreview(); });
    });
}

void TSettingsForm::BuildWallpaperPage()
{
    tbshtWallpaperOptions = new QWidget;
    tbshtWallpaperOptions->setObjectName("tbshtWallpaperOptions");
    auto* grid = new QGridLayout(tbshtWallpaperOptions);

    auto* change = new QGroupBox("Changing");
    auto* cl = new QGridLayout(change);
    chkbxChangeAuto = hinted(new QCheckBox("Change A&utomatically"), "chkbxChangeAuto", "Change the wallpaper on a timer");
    cl->addWidget(chkbxChangeAuto, 0, 0, 1, 3);
    cl->addWidget(new QLabel("Every"), 1, 0);
    edtTime = hinted(new QSpinBox, "edtTime", "How often the wallpaper changes");
    edtTime->setRange(1, 60);
    cl->addWidget(edtTime, 1, 1);
    rdbtnTimeMinutes = hinted(new QRadioButton("Minutes"), "rdbtnTimeMinutes", "");
    rdbtnTimeHours = hinted(new QRadioButton("Hours"), "rdbtnTimeHours", "");
    cl->addWidget(rdbtnTimeMinutes, 1, 2);
    cl->addWidget(rdbtnTimeHours, 1, 3);
    // Groups the two unit radios apart from the other radios of the page, so exactly one unit is
    // checked.
    auto* timeGroup = new QButtonGroup(change);
    timeGroup->addButton(rdbtnTimeMinutes);
    timeGroup->addButton(rdbtnTimeHours);
    grid->addWidget(change, 0, 0);

    auto* display = new QGroupBox("Wallpaper Display");
    auto* dl = new QGridLayout(display);
    rdbtnCenter = hinted(new QRadioButton("Center"), "rdbtnCenter", "Never tile: centre every picture on the fill colour");
    rdbtnTile = hinted(new QRadioButton("Tile"), "rdbtnTile", "Always tile the picture");
    rdbtnAutoTile = hinted(new QRadioButton("AutoTile"), "rdbtnAutoTile", "Tile only small pictures");
    auto* displayGroup = new QButtonGroup(display);
    for (QRadioButton* r : {rdbtnCenter, rdbtnTile, rdbtnAutoTile})
        displayGroup->addButton(r);
    dl->addWidget(rdbtnCenter, 0, 0);
    dl->addWidget(rdbtnTile, 0, 1);
    dl->addWidget(rdbtnAutoTile, 0, 2);
    lblWhen = new QLabel("Automatically tile when the ...");
    lblWhen->setObjectName("lblWhen");
    dl->addWidget(lblWhen, 1, 0, 1, 3);
    lblWidth = new QLabel("Width is less than:");
    lblHeight = new QLabel("Height is less than:");
    edtWidth = hinted(new QSpinBox, "edtWidth", "Pictures narrower than this are tiled");
    // Auto-tile thresholds in pixels: 1 to 1600 wide and 1 to 1200 high.
    edtWidth->setRange(1, 1600);
    edtHeight = hinted(new QSpinBox, "edtHeight", "Pictures lower than this are tiled");
    edtHeight->setRange(1, 1200);
    dl->addWidget(lblWidth, 2, 0, 1, 2);
    dl->addWidget(edtWidth, 2, 2);
    dl->addWidget(lblHeight, 3, 0, 1, 2);
    dl->addWidget(edtHeight, 3, 2);
    chkbxStretch = hinted(new QCheckBox("Automatically Stretch the Wallpaper"), "chkbxStretch",
                          "Scale pictures to fill the screen");
    dl->addWidget(chkbxStretch, 4, 0, 1, 3);
    btnFillColor = hinted(new QPushButton("Select a fill color..."), "btnFillColor",
                          "The colour around a centred picture");
    dl->addWidget(btnFillColor, 5, 0, 1, 3);
    dl->addWidget(wrapped("A centred picture is surrounded by this colour."), 6, 0, 1, 3);
    grid->addWidget(display, 0, 1, 2, 1);
    // toggled fires for the radio turned off as well as the one turned on. Acting only on the one
    // turned on means AutoTile enables the threshold fields, and Center or Tile disables them.
    connect(rdbtnAutoTile, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            rdbtnAutoTileClick(true);
    });
    for (QRadioButton* r : {rdbtnCenter, rdbtnTile})
        connect(r, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                rdbtnAutoTileClick(false);
        });
    connect(btnFillColor, &QPushButton::clicked, this, [this] { guarded([this] { btnFillColorClick(); }); });

    auto* choose = new QGroupBox("Choosing the next Wallpaper");
    auto* chl = new QGridLayout(choose);
    rdbtnSequentially = hinted(new QRadioButton("Sequentially Chosen"), "rdbtnSequentially", "Take the pictures in order");
    rdbtnRandomly = hinted(new QRadioButton("Randomly Chosen"), "rdbtnRandomly", "Take the pictures at random");
    auto* chooseGroup = new QButtonGroup(choose);
    chooseGroup->addButton(rdbtnSequentially);
    chooseGroup->addButton(rdbtnRandomly);
    chl->addWidget(rdbtnSequentially, 0, 0, 1, 2);
    chl->addWidget(rdbtnRandomly, 1, 0, 1, 2);
    chl->addWidget(new QLabel("History Size (for Previous image\nwhen in Random mode):"), 2, 0);
    // Free text, checked only by btnApplyClick on Okay.
    edtHistorySize = hinted(new QLineEdit, "edtHistorySize", "How many random pictures \"Previous Wallpaper\" can step back");
    edtHistorySize->setMaximumWidth(70);
    chl->addWidget(edtHistorySize, 2, 1);
    grid->addWidget(choose, 1, 0);

    auto* other = new QVBoxLayout;
    chkbxResetTimer = hinted(new QCheckBox("Reset Timer After Manual Wallpaper Change"), "chkbxResetTimer",
                             "A click on the icon starts the interval again");
    chkbxShowTips = hinted(new QCheckBox("Show \"Changing Wallpaper\" Tip"), "chkbxShowTips",
                           "Show a small tip while the wallpaper changes");
    chkbxRefreshOnStartup = hinted(new QCheckBox("Refresh last image on startup of Quorvantile"), "chkbxRefreshOnStartup",
                                   "Compose the last wallpaper again when Quorvantile starts");
    chkbxRefreshOnSettings = hinted(new QCheckBox("Change wallpaper after closing this settings dialog"),
                                    "chkbxRefreshOnSettings", "Okay changes the wallpaper");
    for (QCheckBox* c : {chkbxResetTimer, chkbxShowTips, chkbxRefreshOnStartup, chkbxRefreshOnSettings})
        other->addWidget(c);
    grid->addLayout(other, 2, 0, 1, 2);
    grid->setRowStretch(3, 1);
    pgctrlSettings->addTab(tbshtWallpaperOptions, "Wallpaper O&ptions");
}

void TSettingsForm::BuildOptionsPage()
{
    tbshtQuorvOpts = new QWidget;
    tbshtQuorvOpts->setObjectName("tbshtQuorvOpts");
    auto* grid = new QGridLayout(tbshtQuorvOpts);

    auto* ext = new QGroupBox("Quorvantile Shell Extension");
    auto* el = new QVBoxLayout(ext);
    el->addWidget(wrapped("The extension puts \"Set as wallpaper with Quorvantile\" on your file manager's right-click "
                          "menu for pictures (BMP, GIF, JPEG and icons); in GNOME Files it is in the Scripts submenu, in Caja in "
                          "\"Caja-Actions actions\" (or Scripts, without that extension)."));
    auto* eb = new QHBoxLayout;
    btnRegisterExt = hinted(new QPushButton("Register Extension"), "btnRegisterExt", "Add \"Set as wallpaper\" to the file manager");
    BitBtn1 = hinted(new QPushButton("Unregister Extension"), "BitBtn1", "Remove \"Set as wallpaper\" from the file manager");
    eb->addWidget(btnRegisterExt);
    eb->addWidget(BitBtn1);
    el->addLayout(eb);
    grid->addWidget(ext, 0, 0);
    // The message goes on to say which running file managers show the change only once they
    // start again.
    auto registration = [this](std::uint8_t unregister, const char* done) {
        guarded([this, unregister, done] {
            const QString note = MainWindow->RegisterShellExtension(unregister);
            SettingsDialogServices().ShowMessage(this, note.isEmpty() ? QString(done) : done + QString("\n\n") + note);
        });
    };
    connect(btnRegisterExt, &QPushButton::clicked, this, [registration] { registration(0, Msg::ExtensionRegistered); });
    connect(BitBtn1, &QPushButton::clicked, this, [registration] { registration(1, Msg::ExtensionUnregistered); });

    btnResetMessages = hinted(new QPushButton("Reset All Messages/Warnings"), "btnResetMessages",
                              "Ask again every question you switched off");
    connect(btnResetMessages, &QPushButton::clicked, this, [this] { guarded([this] { btnResetMessagesClick(); }); });
    grid->addWidget(btnResetMessages, 1, 0);

    auto* icons = new QGroupBox("Desktop Icon Options");
    auto* il = new QGridLayout(icons);
    chkbxTransperentIcons = hinted(new QCheckBox("Transparent Icon Text Background Color"), "chkbxTransperentIcons",
                                   "No background behind the icon captions");
    il->addWidget(chkbxTransperentIcons, 0, 0, 1, 2);
    btnTextBGColor = hinted(new QPushButton, "btnTextBGColor", "The colour behind the icon captions");
    lblBack = new QLabel("Icon Text Background Color");
    btnTextFGColor = hinted(new QPushButton, "btnTextFGColor", "The colour of the icon captions");
    lblFontColor = new QLabel("Icon Text Font Color");
    il->addWidget(btnTextBGColor, 1, 0);
    il->addWidget(lblBack, 1, 1);
    il->addWidget(btnTextFGColor, 2, 0);
    il->addWidget(lblFontColor, 2, 1);
    chkbxDefaultColors = hinted(new QCheckBox("Use Windows Default Colors"), "chkbxDefaultColors",
                                "Leave the icon captions as the desktop draws them");
    il->addWidget(chkbxDefaultColors, 3, 0, 1, 2);
    chkbxAutoRefresh = hinted(new QCheckBox("AutoRefresh colors every:"), "chkbxAutoRefresh",
                              "Set the caption colours again on a timer");
    // No hint, so this spin box sets no tool tip or status tip.
    spnedtAutoRefreshInterval = hinted(new QSpinBox, "spnedtAutoRefreshInterval", "");
    spnedtAutoRefreshInterval->setRange(1, 60);
    rdbtnAutoRefreshMinutes = hinted(new QRadioButton("Minutes"), "rdbtnAutoRefreshMinutes", "");
    rdbtnAutoRefreshSeconds = hinted(new QRadioButton("Seconds"), "rdbtnAutoRefreshSeconds", "");
    auto* refreshGroup = new QButtonGroup(icons);
    refreshGroup->addButton(rdbtnAutoRefreshMinutes);
    refreshGroup->addButton(rdbtnAutoRefreshSeconds);
    auto* rl = new QHBoxLayout;
    rl->addWidget(chkbxAutoRefresh);
    rl->addWidget(spnedtAutoRefreshInterval);
    rl->addWidget(rdbtnAutoRefreshMinutes);
    rl->addWidget(rdbtnAutoRefreshSeconds);
    il->addLayout(rl, 4, 0, 1, 2);
    grid->addWidget(icons, 0, 1, 3, 1, Qt::AlignTop);
    connect(chkbxTransperentIcons, &QCheckBox::toggled, this, [this] { guarded([this] { chkbxTransperentIconsClick(); }); });
    connect(chkbxDefaultColors, &QCheckBox::toggled, this, [this] { guarded([this] { chkbxDefaultColorsClick(); }); });
    // Only changes which fields are enabled, so it runs without guarded.
    connect(chkbxAutoRefresh, &QCheckBox::toggled, this, [this] { chkbxAutoRefreshClick(); });
    connect(btnTextBGColor, &QPushButton::clicked, this, [this] { guarded([this] { btnTextBGColorClick(); }); });
    connect(btnTextFGColor, &QPushButton::clicked, this, [this] { guarded([this] { btnTextFGColorClick(); }); });

    auto* version = new QGroupBox("Check for Quorvantile Updates");
    auto* vl = new QGridLayout(version);
    vl->addWidget(new QLabel("Your version:"), 0, 0);
    lblYourVersion = new QLabel;
    lblYourVersion->setObjectName("lblYourVersion");
    vl->addWidget(lblYourVersion, 0, 1);
    vl->addWidget(new QLabel("Current version:"), 1, 0);
    // These two show what the version server sent: never read as markup.
    lblCurrentVersion = new QLabel;
    lblCurrentVersion->setObjectName("lblCurrentVersion");
    lblCurrentVersion->setTextFormat(Qt::PlainText);
    vl->addWidget(lblCurrentVersion, 1, 1);
    lblReleased = new QLabel;
    lblReleased->setObjectName("lblReleased");
    lblReleased->setTextFormat(Qt::PlainText);
    vl->addWidget(lblReleased, 2, 0, 1, 2);
    lblNewVersion = new QLabel("A new version is available. Visit the");
    lblNewVersion->setObjectName("lblNewVersion");
    vl->addWidget(lblNewVersion, 3, 0, 1, 2);
    // Set plain here by FormCreate and made bold by btnCheckForUpdatesClick when the server
    // reports a different version.
    auto* home = new TLinkLabel("Quorvantile Homepage", QUrl(DownloadPageUrl));
    home->setObjectName("lblQuorvantileHomepage");
    lblQuorvantileHomepage = home;
    vl->addWidget(lblQuorvantileHomepage, 4, 0, 1, 2);
    btnCheckForUpdates = hinted(new QPushButton("Check for Updates"), "btnCheckForUpdates",
                                "Ask the Quorvantile web site for the newest version");
    vl->addWidget(btnCheckForUpdates, 5, 0, 1, 2);
    connect(btnCheckForUpdates, &QPushButton::clicked, this, [this] { guarded([this] { btnCheckForUpdatesClick(); }); });
    grid->addWidget(version, 2, 0);
    grid->setRowStretch(3, 1);
    pgctrlSettings->addTab(tbshtQuorvOpts, "&Quorvantile Options");
}

void TSettingsForm::BuildLinksPage()
{
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName("TabSheet2");
    auto* l = new QVBoxLayout(TabSheet2);
    auto* linksHeader = header("Here are some links to great websites that have wallpaper images for you to download");
    linksHeader->setWordWrap(true);
    l->addWidget(linksHeader);
    lstvwWebsiteLinks = hinted(new QTreeWidget, "lstvwWebsiteLinks", "Double-click a site to open it");
    lstvwWebsiteLinks->setHeaderLabels({"Website", "Location"});
    lstvwWebsiteLinks->setRootIsDecorated(false);
    lstvwWebsiteLinks->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Needed for itemEntered to fire while the mouse moves with no button held, which drives the
    // hover icon.
    lstvwWebsiteLinks->setMouseTracking(true);
    for (const TWebsite& site : Websites)
        new QTreeWidgetItem(lstvwWebsiteLinks, {site.name, site.location});
    // Sized to the longest name, but never narrower than 200 pixels.
    lstvwWebsiteLinks->resizeColumnToContents(0);
    lstvwWebsiteLinks->setColumnWidth(0, std::max(200, lstvwWebsiteLinks->columnWidth(0)));
    l->addWidget(lstvwWebsiteLinks, 1);
    l->addWidget(new QLabel("Double click a site to go to that homepage."));
    Label7 = new TLinkLabel("Email the author to have him add your site to this list", QUrl(QString("mailto:") + AuthorMail));
    Label7->setObjectName("Label7");
    l->addWidget(Label7);
    // Opens the location column of the double-clicked row.
    connect(lstvwWebsiteLinks, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (item)
            OpenLink(item->text(1));
    });
    connect(lstvwWebsiteLinks, &QTreeWidget::itemEntered, this,
            [this](QTreeWidgetItem* item) { lstvwWebsiteLinksMouseMove(item); });
    pgctrlSettings->addTab(TabSheet2, "Get &more images!");
}

// ---- creation ----

void TSettingsForm::FormCreate()
{
    // Read only by chkbxDefaultColorsClick, to keep it from pushing colours to the desktop while
    // fields are being filled.
    fLoading = true;
    FImageBrowser = nullptr;
    FHotLink = nullptr;
    FApplied = false;
    // Fills the theme list and its folders, then sets up the enabled actions, before the option
    // fields are read.
    LoadThemes();
    TSettings& s = *FSettings;
    chkbxChangeAuto->setChecked(s.AutoChange);
    edtTime->setValue(s.AutoChangeTime);
    (s.AutoChangeStyle == 0 ? rdbtnTimeMinutes : rdbtnTimeHours)->setChecked(true);
    // Disabled first. Checking the display radio below fires toggled, and only AutoTile turns
    // these fields back on.
    for (QWidget* w : std::initializer_list<QWidget*>{edtWidth, edtHeight, lblWhen, lblWidth, lblHeight})
        w->setEnabled(false);
    (s.Display == 0 ? rdbtnCenter : s.Display == 1 ? rdbtnTile : rdbtnAutoTile)->setChecked(true);
    chkbxStretch->setChecked(s.Stretch);
    edtWidth->setValue(s.AutoWidth);
    edtHeight->setValue(s.AutoHeight);
    (s.ChangeStyle != 0 ? rdbtnSequentially : rdbtnRandomly)->setChecked(true);
    // Working copies that the colour buttons change. They go back to TSettings only in
    // btnApplyClick, and FormClose resets the text and background colours from the stored values.
    FTextColor = s.DesktopTextColor;
    FBGColor = s.DesktopBGColor;
    FFillColor = s.FillColor;
    fLoading = false;
    // From here the check boxes' handlers run as a click would: default colours refresh the
    // desktop, transparent icons apply the stored colours once more.
    chkbxDefaultColors->setChecked(s.UseDefaultColors);
    DrawColorGlyph(FBGColor, btnTextBGColor, 18);
    DrawColorGlyph(FTextColor, btnTextFGColor, 18);
    DrawColorGlyph(FFillColor, btnFillColor, 18);
    // Checking the box fires chkbxTransperentIconsClick, which also sends the colours to the
    // desktop unless defaults are on; the background controls are then disabled whatever it
    // decided.
    if (s.TransparentIconOn) {
        chkbxTransperentIcons->setChecked(true);
        btnTextBGColor->setEnabled(false);
        lblBack->setEnabled(false);
    }
    chkbxShowTips->setChecked(s.ShowTips);
    chkbxResetTimer->setChecked(s.FBResetTimer);
    edtHistorySize->setText(QString::number(s.HistorySize));
    pgctrlSettings->setCurrentIndex(fThemesPage);

    chkbxAutoRefresh->setChecked(s.AutoRefreshIcons);
    spnedtAutoRefreshInterval->setValue(s.AutoRefreshInterval);
    (s.AutoRefreshStyle == 0 ? rdbtnAutoRefreshMinutes : rdbtnAutoRefreshSeconds)->setChecked(true);
    // Called directly because setChecked signals only on a change, and a box stored unchecked
    // stays unchecked with no signal, which would leave its fields in the wrong state.
    chkbxAutoRefreshClick();

    lblYourVersion->setText(VersionString());
    // "?" until a check for updates replaces it with the server's answer.
    lblCurrentVersion->setText("?");
    lblReleased->clear();
    QFont plain = lblQuorvantileHomepage->font();
    plain.setBold(false);
    lblQuorvantileHomepage->setFont(plain);
    lblNewVersion->setVisible(false);

    chkbxRefreshOnStartup->setChecked(s.RefreshOnStartup);
    chkbxRefreshOnSettings->setChecked(s.RefreshOnSettingsClose);
    chkbxEnableDesktopObjs->setChecked(s.ShowDesktopObjs);
    UpdateActions();
}

// ---- themes ----

void TSettingsForm::LoadThemes()
{
    // Every edit on the Themes page goes to this copy, and the main list is untouched until
    // SaveThemes. The copy is given the main list's LastImageName, so preview peeks start from the
    // image last shown.
    FThemes = MainWindow->ThemeList->Clone();
    FThemes->LastImageName = MainWindow->ThemeList->LastImageName;
    FModified = false;
    // Blocked for the whole function: clearing the list and choosing row 0 fire no handlers. That
    // is why lstvwThemesSelectItem is called directly at the end.
    const QSignalBlocker block(lstvwThemes);
    lstvwThemes->clear();
    for (int i = 0; i < FThemes->Count(); ++i) {
        TThemeManager* theme = FThemes->GetTheme(i);
        auto* item = new QListWidgetItem(theme->Name);
        item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsUserCheckable);
        item->setCheckState(theme->Enabled ? Qt::Checked : Qt::Unchecked);
        item->setIcon(listIcon(theme->Enabled ? imgThemeOn : imgThemeOff));
        // The raw theme pointer that themeOf reads back.
        item->setData(Qt::UserRole, QVariant::fromValue<void*>(theme));
        lstvwThemes->addItem(item);
    }
    FThemes->RefreshAll();
    if (lstvwThemes->count() > 0)
        lstvwThemes->setCurrentRow(0);
    lstvwThemesSelectItem();
}

TThemeManager* TSettingsForm::SelectedTheme() const
{
    const QList<QListWidgetItem*> sel = lstvwThemes->selectedItems();
    // Null when no theme is selected; otherwise the theme of the first selected entry.
    return sel.isEmpty() ? nullptr : themeOf(sel.first());
}

int TSettingsForm::SelectedFolder() const
{
    const QList<QTreeWidgetItem*> sel = lstvwFolders->selectedItems();
    // -1 when no folder is selected. The top-level index matches the theme's folder index because
    // FillFolders adds the folders in the theme's order.
    return sel.isEmpty() ? -1 : lstvwFolders->indexOfTopLevelItem(sel.first());
}

void TSettingsForm::UpdateActions()
{
    const bool theme = SelectedTheme() != nullptr;
    const bool folder = theme && SelectedFolder() >= 0;
    // Creating a theme is always possible. Deleting a theme and adding a folder need a selected
    // theme, and the five folder commands need a selected folder too.
    actnCreateNewTheme->setEnabled(true);
    actnDeleteTheme->setEnabled(theme);
    actnNewFolder->setEnabled(theme);
    for (QAction* a : {actnDeleteFolder, actnToggleWatch, actnToggleSubFolders, actnImageBrowser, actnOpenFolder})
        a->setEnabled(folder);
}

// Rebuilds the folder rows of the selected theme and selects the folder named select. For example,
// with folders A, B, C and select "B", A is picked first, then B replaces it and C does not match,
// so B ends up selected. When no name matches, the first folder is selected; with no folders,
// nothing is.
void TSettingsForm::FillFolders(const QString& select)
{
    // Blocks the selection signals of clear() and setCurrentItem; lstvwFoldersSelectItem is called
    // explicitly at the end instead.
    const QSignalBlocker block(lstvwFolders);
    lstvwFolders->clear();
    TThemeManager* theme = SelectedTheme();
    QTreeWidgetItem* chosen = nullptr;
    if (theme) {
        for (int i = 0; i < theme->GetFolderCount(); ++i) {
            TDirectoryInfo* info = theme->GetFolderInfo(i);
            auto* item = new QTreeWidgetItem(lstvwFolders, {theme->GetFolderName(i), NoYesNames[info->GetWatch()],
                                                            NoYesNames[info->SearchSubFolders()]});
            item->setIcon(0, listIcon(imgFolder));
            // The full path goes on every column, because the name column elides the middle of
            // long paths.
            for (int column = 0; column < lstvwFolders->columnCount(); ++column)
                item->setToolTip(column, theme->GetFolderName(i));
            // NoYesNames is indexed by the flag, and a set flag also adds an icon in its column.
            if (info->GetWatch())
                item->setIcon(1, listIcon(imgWatched));
            if (info->SearchSubFolders())
                item->setIcon(2, listIcon(imgSubFolders));
            if (!chosen || theme->GetFolderName(i) == select)
                chosen = item;
        }
    }
    if (chosen)
        lstvwFolders->setCurrentItem(chosen);
    lstvwFoldersSelectItem();
}

void TSettingsForm::lstvwThemesSelectItem()
{
    FillFolders();
    UpdateActions();
}

void TSettingsForm::lstvwFoldersSelectItem()
{
    const int index = SelectedFolder();
    TThemeManager* theme = SelectedTheme();
    // With no theme or no folder, both toggles show unchecked; UpdateActions then disables them.
    if (theme && index >= 0) {
        TDirectoryInfo* info = theme->GetFolderInfo(index);
        spdbtnWatch->setChecked(info->GetWatch());
        spdbtnSubFolders->setChecked(info->SearchSubFolders());
    } else {
        spdbtnWatch->setChecked(false);
        spdbtnSubFolders->setChecked(false);
    }
    UpdateActions();
}

// Every change of an entry: its check box (mouse or keyboard) or its name.
void TSettingsForm::lstvwThemesItemChanged(QListWidgetItem* item)
{
    TThemeManager* theme = themeOf(item);
    if (!theme)
        return;
    const bool checked = item->checkState() == Qt::Checked;
    // Records only a real change of the check box, so a rename with an unchanged check does not
    // mark the list modified on this account.
    if (checked != theme->Enabled) {
        FModified = true;
        theme->Enabled = checked;
        // setIcon itself fires itemChanged, which would come back here.
        const QSignalBlocker block(lstvwThemes);
        item->setIcon(listIcon(checked ? imgThemeOn : imgThemeOff));
    }
    const QString name = item->text();
    if (name == theme->Name)
        return;
    // A theme is stored under its name: an empty or taken name would lose a theme.
    QString refusal;
    // Only whitespace counts as empty; a name that passes is stored as typed, surrounding spaces
    // and all.
    if (name.trimmed().isEmpty())
        refusal = "A theme needs a name.";
    // Stops at the first refusal; the entry's own theme is skipped, so the theme never clashes
    // with itself.
    for (int i = 0; refusal.isEmpty() && i < FThemes->Count(); ++i)
        if (FThemes->GetTheme(i) != theme && FThemes->GetTheme(i)->Name == name)
            refusal = Format("There is already a theme called \"%s\".", qUtf8Printable(name));
    if (!refusal.isEmpty()) {
        // The old name goes back without firing itemChanged again; the throw then reports the
        // refusal through guarded.
        const QSignalBlocker block(lstvwThemes);
        item->setText(theme->Name);
        throw EQuorvException(refusal);
    }
    FModified = true;
    theme->Name = name;
}

void TSettingsForm::actnCreateNewThemeExecute()
{
    // The new theme comes from the working list's AddTheme.
    FModified = true;
    TThemeManager* theme = FThemes->AddTheme();
    auto taken = [this, theme](const QString& name) {
        for (int i = 0; i < FThemes->Count(); ++i)
            if (FThemes->GetTheme(i) != theme && FThemes->GetTheme(i)->Name == name)
                return true;
        return false;
    };
    // Counts past names already in use. For example, with the counter at 0 and a theme already
    // named with suffix 1, the first pass is taken and the theme gets suffix 2.
    do {
        ++NewThemeCounter;
        theme->Name = Msg::NewTheme + QString::number(NewThemeCounter);
    } while (taken(theme->Name));
    auto* item = new QListWidgetItem;
    {
        // Blocked while the entry is built, so filling in its text, check and icon fires no
        // itemChanged.
        const QSignalBlocker block(lstvwThemes);
        item->setText(theme->Name);
        item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsUserCheckable);
        item->setCheckState(theme->Enabled ? Qt::Checked : Qt::Unchecked);
        item->setIcon(listIcon(imgThemeOn));
        item->setData(Qt::UserRole, QVariant::fromValue<void*>(theme));
        lstvwThemes->addItem(item);
    }
    // Not blocked, so the selection change refills the folder list for the new, empty theme.
    lstvwThemes->setCurrentItem(item);
    // Starts the rename editor only when the list is visible on screen.
    if (lstvwThemes->isVisible())
        lstvwThemes->editItem(item);
}

void TSettingsForm::actnDeleteThemeExecute()
{
    const QList<QListWidgetItem*> sel = lstvwThemes->selectedItems();
    if (sel.isEmpty())
        return;
    TThemeManager* theme = themeOf(sel.first());
    {
        // The entry goes first, with signals blocked, so no handler reads its theme pointer while
        // the theme is being removed.
        const QSignalBlocker block(lstvwThemes);
        delete sel.first();
    }
    FThemes->RemoveTheme(theme);
    FModified = true;
    // Selects the first remaining theme, or nothing once the list is empty; the explicit call
    // refreshes folders and actions either way.
    lstvwThemes->setCurrentRow(lstvwThemes->count() > 0 ? 0 : -1);
    lstvwThemesSelectItem();
}

void TSettingsForm::actnNewFolderExecute()
{
    const QString folder = SettingsDialogServices().ChooseFolder(this, Msg::BrowseForFolder, LastFolder);
    if (folder.isEmpty())
        return;
    FModified = true;
    // The next chooser starts here, in this dialog or a later one in the same run.
    LastFolder = folder;
    TThemeManager* theme = SelectedTheme();
    if (!theme)
        return;
    TDirectoryInfo* info = theme->AddFolder(folder, true, true);
    // Finds the new folder's position by its info pointer, so the refill selects it by name.
    for (int i = 0; i < theme->GetFolderCount(); ++i)
        if (theme->GetFolderInfo(i) == info)
            FillFolders(theme->GetFolderName(i));
}

void TSettingsForm::ChangeSelectedFolder(const std::function<void(TThemeManager*, TDirectoryInfo*)>& change)
{
    TThemeManager* theme = SelectedTheme();
    const int index = SelectedFolder();
    if (!theme || index < 0)
        return;
    FModified = true;
    // Read before the change, because a deletion removes the folder the index points to.
    const QString path = theme->GetFolderName(index);
    change(theme, theme->GetFolderInfo(index));
    FillFolders(path); // the first folder when this one is gone
}

void TSettingsForm::actnDeleteFolderExecute()
{
    ChangeSelectedFolder([](TThemeManager* theme, TDirectoryInfo* info) { theme->DeleteFolder(info); });
}

void TSettingsForm::actnToggleWatchExecute()
{
    ChangeSelectedFolder([](TThemeManager*, TDirectoryInfo* info) { info->SetWatch(!info->GetWatch()); });
}

void TSettingsForm::actnToggleSubFoldersExecute()
{
    ChangeSelectedFolder([](TThemeManager*, TDirectoryInfo* info) { info->SetSearchSubFolders(!info->SearchSubFolders()); });
}

void TSettingsForm::actnImageBrowserExecute()
{
    // Made once and owned by this dialog through Qt's parent, then reused by later calls.
    if (!FImageBrowser)
        FImageBrowser = new TImageBrowserForm(this);
    TThemeManager* theme = SelectedTheme();
    if (theme) {
        // The busy cursor lasts for this block, until the list is filled.
        const TScreenCursorScope hourglass(crHourGlass);
        QStringList images;
        // With no theme selected, the browser keeps the list it had and is only shown.
        theme->FillImageList(images);
        FImageBrowser->lstvwImages->clear();
        for (int i = 0; i < images.size(); ++i) {
            FImageBrowser->lstvwImages->addItem(images[i]);
            // Lets the window repaint after every fifth name (after items 5, 10 and so on) while a
            // long list fills.
            if (i % 5 == 4)
                QCoreApplication::processEvents();
        }
    }
    FImageBrowser->show();
    FImageBrowser->raise();
}

void TSettingsForm::actnOpenFolderExecute()
{
    TThemeManager* theme = SelectedTheme();
    const int index = SelectedFolder();
    if (theme && index >= 0)
        MainWindow->OpenDocument(theme->GetFolderName(index), false);
}

void TSettingsForm::TabSheet1Hide()
{
    // Leaving the Themes page with changes rescans the working list, so the object preview sees
    // the new themes.
    if (FModified)
        FThemes->RefreshAll();
}

void TSettingsForm::SaveThemes()
{
    // Refuses Okay, before any setting is written, when the list is missing or holds no theme.
    if (!FThemes)
        throw EQuorvException("Nil theme list: fatal error");
    if (FThemes->Count() == 0)
        throw EQuorvException(Msg::CreateOneTheme);
    // An unmodified copy is not installed; the destructor drops it.
    if (FModified) {
        FThemes->RefreshAll();
        // A picture shown while the settings were up (a "-file" run's) is the last one now.
        FThemes->LastImageName = MainWindow->ThemeList->LastImageName;
        // The main window takes ownership and FThemes is left empty; the destructor's reset then
        // has nothing to free.
        MainWindow->ThemeList = std::move(FThemes);
    }
}

// ---- desktop objects ----

void TSettingsForm::PlacePreview()
{
    // The preview's bounds come from PictureRect, given the fixed frame and the screen's pixel
    // size.
    const QRect r = PictureRect(fPreviewArea->rect(), ScreenPixels());
    imgDesktopPreview->SetBounds(r.x(), r.y(), r.width(), r.height());
}

void TSettingsForm::UpdateDesktopPreview()
{
    // Does nothing without a working list, for example after SaveThemes has handed it over.
    if (!FThemes)
        return;
    // Lets pending painting run, such as drawing the new tab, before the wallpaper is composed.
    QCoreApplication::processEvents();
    QString picture = MainWindow->CurrentImage;
    // The fallback order is the main window's current image, then the working list's next image,
    // then the desktop's current wallpaper, then the sample picture. A choice is used only if it
    // names an existing file.
    if (picture.isEmpty() || !QFileInfo(picture).isFile()) {
        // A peek: the list stays where it was, and so does the image it last gave, which
        // Okay installs as the one shown.
        const QString lastImage = FThemes->LastImageName;
        try {
            picture = FThemes->GetNextImage();
            FThemes->GetPreviousImage();
        } catch (const Exception&) {
            picture.clear();
        }
        FThemes->LastImageName = lastImage;
        if (picture.isEmpty() || !QFileInfo(picture).isFile())
            picture = SettingsDialogServices().CurrentWallpaper();
        if (picture.isEmpty() || !QFileInfo(picture).isFile())
            picture = ProgramFile("samples/hike.jpg");
    }
    // Remembered so the object editor opens on the same picture as the preview.
    fPreviewPicture = picture;
    // The desktop as it will be, objects and all, scaled: a spot of the picture here is the
    // same spot on the screen.
    PlacePreview();
    LoadWallpaperIntoImage(picture, *imgDesktopPreview, *FSettings, ScreenPixels());
}

void TSettingsForm::btnCustomizeObjectsClick()
{
    ShowDesktopEditor(this, fPreviewPicture, *FSettings);
    // Object changes are kept at once, so the preview is drawn again straight after the editor
    // closes.
    UpdateDesktopPreview();
}

// ---- icon colours ----

void TSettingsForm::ApplyIconColors()
{
    // Sent to the desktop at once, before Okay; FormClose undoes it when the dialog closes without
    // Okay.
    MainWindow->Services.SetDesktopIconColors(FTextColor, FBGColor, chkbxTransperentIcons->isChecked());
}

void TSettingsForm::chkbxTransperentIconsClick()
{
    const bool transparent = chkbxTransperentIcons->isChecked();
    // The background colour can be picked only when the text is neither transparent nor using the
    // default colours.
    btnTextBGColor->setEnabled(!transparent && !chkbxDefaultColors->isChecked());
    lblBack->setEnabled(btnTextBGColor->isEnabled());
    if (!chkbxDefaultColors->isChecked())
        ApplyIconColors();
}

void TSettingsForm::btnTextBGColorClick()
{
    if (SettingsDialogServices().ChooseColor(this, FBGColor))
        DrawColorGlyph(FBGColor, btnTextBGColor, 18);
    // Sent again even when the dialog was cancelled, with the unchanged colour.
    ApplyIconColors();
}

void TSettingsForm::btnTextFGColorClick()
{
    if (SettingsDialogServices().ChooseColor(this, FTextColor))
        DrawColorGlyph(FTextColor, btnTextFGColor, 18);
    ApplyIconColors();
}

void TSettingsForm::chkbxDefaultColorsClick()
{
    const bool defaults = chkbxDefaultColors->isChecked();
    const bool transparent = chkbxTransperentIcons->isChecked();
    // Default colours mean the desktop is refreshed to draw its own captions instead of ours.
    if (defaults)
        MainWindow->Services.RefreshDesktop();
    for (QWidget* w : std::initializer_list<QWidget*>{chkbxTransperentIcons, lblFontColor, btnTextFGColor})
        w->setEnabled(!defaults);
    // A transparent background keeps its button disabled, so the default box does not turn it back
    // on.
    if (!transparent) {
        btnTextBGColor->setEnabled(!defaults);
        lblBack->setEnabled(!defaults);
    }
    // Skipped while FormCreate fills the fields.
    if (!defaults && !fLoading)
        ApplyIconColors();
}

void TSettingsForm::btnFillColorClick()
{
    // Only kept until Okay; nothing is sent to the desktop for the fill colour.
    if (SettingsDialogServices().ChooseColor(this, FFillColor))
        DrawColorGlyph(FFillColor, btnFillColor, 18);
}

void TSettingsForm::chkbxAutoRefreshClick()
{
    const bool on = chkbxAutoRefresh->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{spnedtAutoRefreshInterval, rdbtnAutoRefreshSeconds, rdbtnAutoRefreshMinutes})
        w->setEnabled(on);
}

void TSettingsForm::rdbtnAutoTileClick(bool autoTile)
{
    for (QWidget* w : std::initializer_list<QWidget*>{edtWidth, edtHeight, lblWhen, lblWidth, lblHeight})
        w->setEnabled(autoTile);
}

// ---- other buttons ----

void TSettingsForm::btnResetMessagesClick()
{
    TRegistry reg;
    // The program's root key is created if it is missing; if it cannot be opened, nothing is
    // reset.
    if (!reg.OpenKey(TRegistry::RootKey, true))
        return;
    // False for both questions, so the message dialog's SwitchedOff check lets them be asked
    // again.
    reg.WriteBool(ConfirmSettingsValue, false);
    reg.WriteBool(ConfirmDeleteImageValue, false);
    reg.Flush();
}

void TSettingsForm::btnCheckForUpdatesClick()
{
    QString version, date;
    {
        // The busy cursor covers only the server request, not the label updates.
        const TScreenCursorScope hourglass(crHourGlass);
        GetLatestVersionInfo(version, date);
    }
    lblCurrentVersion->setText(version);
    lblReleased->setText(Format(Msg::ReleasedOn, qUtf8Printable(date)));
    // Compared as text against our version label, so any answer that differs in any way shows the
    // new-version notice.
    if (version != lblYourVersion->text()) {
        QFont bold = lblQuorvantileHomepage->font();
        bold.setBold(true);
        lblQuorvantileHomepage->setFont(bold);
        lblNewVersion->setVisible(true);
    }
}

void TSettingsForm::OpenLink(const QString& link)
{
    ShellOpen(QUrl(link));
}

// FHotLink is the row that carries the hover icon. Moving to another row moves the icon, and
// leaving a row for empty space clears it.
void TSettingsForm::lstvwWebsiteLinksMouseMove(QTreeWidgetItem* item)
{
    if (item == FHotLink)
        return;
    if (FHotLink)
        FHotLink->setIcon(1, QIcon());
    if (item)
        item->setIcon(1, listIcon(0));
    FHotLink = item;
}

// ---- Okay, Cancel and closing ----

void TSettingsForm::btnApplyClick()
{
    // Checked before anything is saved, so bad input leaves every setting as it was. For example,
    // " 12 " is trimmed and accepted if at least MinHistorySize, "abc" fails as not an integer,
    // and the message quotes the text as typed.
    bool ok = false;
    const QString text = edtHistorySize->text();
    const int history = text.trimmed().toInt(&ok);
    if (!ok || history < TSettings::MinHistorySize) {
        edtHistorySize->setFocus();
        const QString why = ok ? QString("'%1' is less than %2").arg(text).arg(TSettings::MinHistorySize)
                               : QString("'%1' is not a valid integer value").arg(text);
        throw EConvertError(Format(Msg::ForHistorySize, qUtf8Printable(why)));
    }
    // Can still refuse, for example when there is no theme; FApplied is set only after it
    // succeeds, so closing stays under the usual rules.
    SaveThemes();
    FApplied = true;
    TSettings& s = *FSettings;
    s.SetAutoChange(chkbxChangeAuto->isChecked());
    s.SetAutoChangeTime(edtTime->value());
    // Written back in the same codes FormCreate reads: units 0 for minutes and 1 for hours,
    // display 0, 1 or 2 for Center, Tile and AutoTile, and choosing 1 for sequential and 0 for
    // random.
    s.SetAutoChangeStyle(rdbtnTimeMinutes->isChecked() ? 0 : 1);
    s.SetDisplay(rdbtnCenter->isChecked() ? 0 : rdbtnTile->isChecked() ? 1 : 2);
    s.SetStretch(chkbxStretch->isChecked());
    s.SetAutoWidth(edtWidth->value());
    s.SetAutoHeight(edtHeight->value());
    s.SetChangeStyle(rdbtnSequentially->isChecked() ? 1 : 0);
    s.SetTransparentIconOn(chkbxTransperentIcons->isChecked());
    s.SetDesktopTextColor(FTextColor);
    s.SetDesktopBGColor(FBGColor);
    s.SetUseDefaultColors(chkbxDefaultColors->isChecked());
    s.ShowTips = chkbxShowTips->isChecked();
    s.FBResetTimer = chkbxResetTimer->isChecked();
    s.HistorySize = history;
    s.AutoRefreshIcons = chkbxAutoRefresh->isChecked();
    s.SetAutoRefreshInterval(spnedtAutoRefreshInterval->value());
    // Minutes are written as 0 and seconds as 2; FormCreate treats any non-zero value as seconds.
    s.SetAutoRefreshStyle(rdbtnAutoRefreshMinutes->isChecked() ? 0 : 2);
    s.FillColor = FFillColor;
    s.RefreshOnStartup = chkbxRefreshOnStartup->isChecked();
    s.RefreshOnSettingsClose = chkbxRefreshOnSettings->isChecked();
    s.ShowDesktopObjs = chkbxEnableDesktopObjs->isChecked();
    // Tells the main window after every field is written, and before the dialog closes.
    MainWindow->SettingsChanged();
    done(QDialog::Accepted);
}

void TSettingsForm::reject()
{
    // Esc and the close box: refused while Cancel is disabled (the first-run dialog).
    if (!FApplied && !btnCancel->isEnabled())
        return;
    QDialog::reject();
}

void TSettingsForm::closeEvent(QCloseEvent* event)
{
    // Refuses a close from the window manager in the same first-run case.
    if (!FApplied && !btnCancel->isEnabled()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TSettingsForm::done(int result)
{
    // The same rule as reject: while Cancel is disabled, only Accepted gets through before Okay.
    if (result != QDialog::Accepted && !FApplied && !btnCancel->isEnabled())
        return;
    // Runs before the dialog closes, so the desktop colours are restored even when the dialog ends
    // with done.
    FormClose();
    QDialog::done(result);
}

// Without Okay, the desktop gets back the icon colours exactly as stored.
void TSettingsForm::FormClose()
{
    // After Okay the new colours are the stored ones, so there is nothing to undo.
    if (FApplied)
        return;
    FTextColor = FSettings->DesktopTextColor;
    FBGColor = FSettings->DesktopBGColor;
    if (FSettings->UseDefaultColors)
        MainWindow->Services.RefreshDesktop();
    else
        MainWindow->Services.SetDesktopIconColors(FTextColor, FBGColor, FSettings->TransparentIconOn);
}

bool TSettingsForm::eventFilter(QObject* watched, QEvent* e)
{
    // A double-click on the preview opens the object editor, and the event is consumed so the
    // picture widget does not see it.
    if (watched == imgDesktopPreview && e->type() == QEvent::MouseButtonDblClick) {
        guarded([this] { btnCustomizeObjectsClick(); });
        return true;
    }
    return QDialog::eventFilter(watched, e);
}

bool TSettingsForm::event(QEvent* e)
{
    // Status tips from hovered widgets arrive here and are shown in the dialog's own status bar.
    if (e->type() == QEvent::StatusTip) {
        stsbrHints->showMessage(static_cast<QStatusTipEvent*>(e)->tip());
        return true;
    }
    return QDialog::event(e);
}

void ShowSettingsDialog(bool AllowCancel)
{
    // No owner, and the dialog is freed when this function returns.
    std::unique_ptr<TSettingsForm> form(TSettingsForm::CreateWithSettings(nullptr, MainWindow->Settings.get()));
    // False gives the first-run dialog, which only Okay or Quit can leave.
    form->btnCancel->setEnabled(AllowCancel);
    const int result = form->exec();
    // Reads the setting Okay has just written, so the box's new state decides whether the
    // wallpaper changes now.
    if (result == QDialog::Accepted && MainWindow->Settings->RefreshOnSettingsClose)
        MainWindow->ChangeWallpaper();
}
