#pragma once
// Themes: named groups of image folders. The theme list chooses the next image (in
// sequence or at random without repetition), steps back, and keeps itself and the
// position reached in the store.
#include "app/DiscMon.h"
#include "platform/Exceptions.h"
#include "platform/FolderChanges.h"
#include <QString>
#include <QStringList>
#include <QList>
#include <QLocale>
#include <QStringView>
#include <string_view>
#include <functional>
#include <memory>
#include <vector>

class TRegistry;
class TStoreErrors;
class TThemeManager;

QUORV_DECLARE_EXCEPTION(EThemeException, Exception)

// The image masks, in the order they are searched (matched without regard to case).
inline constexpr const char* ImageMasks[] = {"*.bmp", "*.gif", "*.jpg", "*.jpeg"};

// Folder and FileName joined with exactly one "/".
QString AddPathName(const QString& folder, const QString& fileName);
// Appends the full paths of Folder's image files to List (names beginning with a dot left
// out), and with SubFolders those of every folder below it, in path order (folders behind
// symbolic links after the rest); a folder reached twice is scanned once.
void FindImageFiles(const QString& folder, bool subFolders, QStringList& list);
// Sorts image paths by the user's locale without regard to case (ties by character code,
// so the order is always the same).
void SortImageList(QStringList& list);

// The locale's comparison of names and paths without regard to case, ties broken by character
// code. Printable ASCII, where the locale orders it character by character, goes through a
// table made once; anything else through the locale's collator.
class TNameCollation {
public:
    explicit TNameCollation(const QLocale& locale);
    ~TNameCollation();
    TNameCollation(const TNameCollation&) = delete;
    TNameCollation& operator=(const TNameCollation&) = delete;

    int Compare(QStringView a, QStringView b) const;
    // File names as the system gives them (UTF-8 or the locale's encoding).
    int Compare(std::string_view a, std::string_view b) const;
    // Whether ASCII runs through the table (false for a locale with contractions in ASCII).
    bool HasTable() const { return fHasTable; }

    // The collation of the current default locale, made once for each locale in use.
    static std::shared_ptr<const TNameCollation> Current();

private:
    int Slow(QStringView a, QStringView b) const;
    template <class Ch>
    int Fast(const Ch* a, std::size_t na, const Ch* b, std::size_t nb, bool& decided) const;

    struct TCollator;
    std::unique_ptr<TCollator> fCollator;
    unsigned char fRank[128] = {};
    bool fHasTable = false;
};

// One folder of a theme, with its monitor when it is watched.
class TDirectoryInfo {
public:
    TDirectoryInfo(const QString& directory, TThemeManager* owner, bool watch, bool searchSubFolders);
    ~TDirectoryInfo();
    TDirectoryInfo(const TDirectoryInfo&) = delete;
    TDirectoryInfo& operator=(const TDirectoryInfo&) = delete;

    const QString& Directory() const { return fDirectory; }
    bool SearchSubFolders() const { return fSearchSubFolders; }
    TDiscMonitorThread* Monitor() const { return fMonitor.get(); }
    TThemeManager* Owner() const { return fOwner; }

    // Creates the monitor, suspended, when the folder exists.
    void StartMonitor();
    void ResumeMonitor();
    void StopMonitor();
    // The user's choice, kept (and saved) while the folder is absent: its monitor starts at
    // the first scan that finds the folder there.
    bool GetWatch() const { return fWatch; }
    void SetWatch(bool value);
    void SetSearchSubFolders(bool value);
    // Its path names another folder, or none, than at its theme's last scan: it is back, gone,
    // or a drive was mounted there or taken off.
    bool ChangedSinceScan() const;

private:
    friend class TThemeManager;
    TFolderIdentity fScanned; // what its path named at its theme's last scan
    QString fDirectory;
    bool fWatch;
    bool fSearchSubFolders;
    TThemeManager* fOwner;
    TDiscMonitorPtr fMonitor;
};

// One theme.
class TThemeManager {
public:
    TThemeManager();
    ~TThemeManager();
    TThemeManager(const TThemeManager&) = delete;
    TThemeManager& operator=(const TThemeManager&) = delete;

    QStringList ImagesToShow; // not yet shown in this cycle, sorted after every scan
    QStringList ImagesShown;  // shown in this cycle, in the order shown
    QString Name;
    bool Enabled = true;

    // Adds a folder (the path is cleaned) and returns its object; a path the theme
    // already holds returns the existing object unchanged.
    TDirectoryInfo* AddFolder(const QString& path, bool searchSubFolders, bool watch);
    // Frees Info and removes its entry; an Info not in the theme changes nothing.
    void DeleteFolder(TDirectoryInfo* info);
    // The folders, sorted without regard to case.
    int GetFolderCount() const { return int(fFolders.size()); }
    QString GetFolderName(int index) const;
    TDirectoryInfo* GetFolderInfo(int index) const;

    // Scans every folder into List (sorted) and starts the folders' monitors.
    void FillImageList(QStringList& list);
    // A new cycle from a fresh scan.
    void RefreshImages();
    // Where the cycle starts over: a fresh scan (true) when the last one is out of date, with
    // pictures found gone since or a folder changed (ChangedSinceScan), so that a folder that
    // is back is chosen from again.
    bool RescanIfChanged();
    // The monitors' change handler.
    void FolderChanged(TDiscMonitorThread* sender);
    void SwapImageLists();

    // Registry open on K\"Themes".
    void LoadFromRegistry(TRegistry& registry, const QString& name);
    void SaveToRegistry(TRegistry& registry);

private:
    friend class TThemeList;
    struct TFolderEntry {
        QString Path;
        std::unique_ptr<TDirectoryInfo> Info;
    };
    void load(TRegistry& registry, const QString& name, TStoreErrors& errors);
    void saveAs(TRegistry& registry, const QString& keyName);
    void checkFolderIndex(int index) const;
    // Tells every monitor of the theme to end, so that freeing them waits for them together.
    void stopMonitors();

    std::vector<TFolderEntry> fFolders;
    bool fDropped = false; // pictures found gone left the lists since the last scan
};

// A plain list of themes that owns nothing.
class TGenericThemeList {
public:
    TGenericThemeList() = default;
    virtual ~TGenericThemeList() = default;
    TGenericThemeList(const TGenericThemeList&) = delete;
    TGenericThemeList& operator=(const TGenericThemeList&) = delete;

    int Count() const { return int(fItems.size()); }
    // Raises EThemeException for an index out of range.
    TThemeManager* GetTheme(int index) const;
    void Add(TThemeManager* theme) { fItems.append(theme); }

protected:
    QList<TThemeManager*> fItems;
};

// The themes of the program, owned, with the choice of images.
class TThemeList : public TGenericThemeList {
public:
    TThemeList() = default;
    ~TThemeList() override;

    int CurrentThemeIndex = 0; // the theme sequential choice takes images from
    QString LastImageName;     // the path most recently chosen

    // A new empty theme at the end.
    TThemeManager* AddTheme();
    // A new theme with one folder, not yet scanned (RefreshAll scans it and starts its monitor).
    TThemeManager* AddTheme(const QString& name, const QString& folder, bool searchSubFolders, bool watch);
    void RemoveTheme(TThemeManager* theme);
    void Clear();
    // A copy of every theme (name, enabled, folders with their sub-folder and watch flags),
    // not yet scanned: call RefreshAll on it.
    std::unique_ptr<TThemeList> Clone() const;

    void RefreshAll();
    bool HasImages() const;

    // Each raises EThemeException when no image can be chosen. A picture that is no longer
    // there is never returned: found, it and every other one gone leave the lists.
    QString GetNextImage();
    QString GetPreviousImage();
    QString GetRandomImage();
    void NextTheme();
    void PreviousTheme();
    void CheckCurrentTheme();
    void ResetExhaustedThemes();
    // Removes every picture that is no longer on the disk from every theme's lists.
    void DropMissingImages();
    // With no picture left to choose: rescans the enabled themes whose folders may be back
    // (RescanIfChanged); true when that found some.
    bool RescanReturned();

    // Registry open on K. Loading scans every theme and starts its monitors; a damaged
    // value is skipped and reported by ERegistryException once everything else is loaded.
    void LoadFromRegistry(TRegistry& registry);
    // The same, with the skipped values added to Errors instead of raised.
    void LoadFromRegistry(TRegistry& registry, TStoreErrors& errors);
    // Replaces the themes in the store; the caller flushes, so the file is written once.
    void SaveToRegistry(TRegistry& registry);

private:
    bool validIndex(int index) const { return index >= 0 && index < Count(); }
    TThemeManager* current() const { return fItems[CurrentThemeIndex]; }
    void stepTheme(int step);
    QString nextImage();
    QString randomImage();
    // Choose's picture if it is there; else drops the missing ones and chooses again.
    QString chooseExisting(const std::function<QString()>& choose);
};
