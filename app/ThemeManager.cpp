/*
 * Builds sorted lists of image files from theme folders and deals them out one at a time across a
 * list of themes. Folders are walked with POSIX directory calls, and entries are ordered by
 * TNameCollation, which uses a precomputed rank table for printable ASCII when the locale permits
 * and a locked QCollator otherwise. Each TThemeManager keeps its folders sorted by path, each with
 * a TDirectoryInfo that may own a disc monitor whose change callback rescans the whole theme.
 * TThemeList moves pictures from ImagesToShow to ImagesShown as they are chosen, swaps the two
 * lists when a theme runs out, steps CurrentThemeIndex between enabled themes and drops files that
 * have vanished. Themes, folders and the current position are loaded from and saved to a store
 * key.
 */
#include "ThemeManager.h"
#include "vocabulary/SharedConstants.h"
#include "platform/Random.h"
#include "platform/Registry.h"
#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <array>
#include <mutex>
#include <type_traits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <utility>

// ---------------------------------------------------------------- scanning

QString AddPathName(const QString& folder, const QString& fileName)
{
    // Avoids a doubled separator: "pics/" and "a.jpg" give "pics/a.jpg", as do "pics" and "a.jpg".
    if (folder.endsWith('/'))
        return folder + fileName;
    return folder + '/' + fileName;
}

namespace {

// Which mask a name matches (index into ImageMasks), or -1.
int maskIndex(const char* name, size_t len)
{
    const char* dot = static_cast<const char*>(memrchr(name, '.', len));
    // A name with no dot, or whose only dot is its first character, has no extension to match.
    if (!dot || dot == name)
        return -1;
    const size_t extLen = len - size_t(dot + 1 - name);
    // Only 3- or 4-character extensions can match, which is what lets the 5-byte buffer below hold
    // any candidate plus its terminator.
    if (extLen < 3 || extLen > 4)
        return -1;
    char ext[5] = {};
    for (size_t i = 0; i < extLen; ++i) {
        const char c = dot[1 + i];
        // Lower-cases ASCII only, so "PHOTO.JPG" matches the same mask as "photo.jpg".
        ext[i] = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    }
    // Each of the first four masks is compared from its third character onward.
    for (int m = 0; m < 4; ++m)
        if (std::strcmp(ext, ImageMasks[m] + 2) == 0)
            return m;
    return -1;
}

using TFolderId = std::pair<dev_t, ino_t>;

// Prefix + name as one string, with one allocation for an ASCII name.
QString joinName(const QString& prefix, const char* name, size_t len)
{
    // Any byte of 0x80 or above sends the name through the filesystem decoding; otherwise each
    // byte is widened directly into a string allocated once at full size.
    for (size_t i = 0; i < len; ++i)
        if (static_cast<unsigned char>(name[i]) >= 0x80)
            return prefix + QFile::decodeName(QByteArray(name, qsizetype(len)));
    QString out(prefix.size() + qsizetype(len), Qt::Uninitialized);
    QChar* d = out.data();
    std::copy(prefix.constData(), prefix.constData() + prefix.size(), d);
    d += prefix.size();
    for (size_t i = 0; i < len; ++i)
        d[i] = QLatin1Char(name[i]);
    return out;
}

// State shared by one whole scan and its recursion: the collation, the output list, the (device,
// inode) pairs already opened, and the deferred linked folders.
struct TScan {
    const TNameCollation& collation;
    QStringList& list;
    std::set<TFolderId> visited;
    QStringList linkedFolders; // walked after the tree, so a folder reached both ways keeps its own path
};

// One folder's images, and with SubFolders its tree, in sorted order: the entries of a folder
// are taken by collated name, a sub-folder's name counting as "name/", which is the order of
// the full paths.
void scanFolder(const QString& folder, bool subFolders, TScan& scan)
{
    DIR* d = opendir(QFile::encodeName(folder).constData());
    if (!d)
        return;
    struct stat self;
    // The identity comes from the open handle itself, so a folder reached again by any route is
    // skipped, and link cycles end here.
    if (fstat(dirfd(d), &self) != 0 || !scan.visited.insert({self.st_dev, self.st_ino}).second) {
        closedir(d); // reached again through a symbolic link
        return;
    }
    const QString prefix = folder.endsWith('/') ? folder : folder + '/';
    // Offsets into the two shared buffers below, instead of one string per entry.
    struct TEntry {
        size_t name, nameLen, key, keyLen;
        bool isDir;
    };
    std::string names, keys;
    std::vector<TEntry> entries;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') // hidden, and "." and ".."
            continue;
        bool isFile = e->d_type == DT_REG;
        bool isDir = e->d_type == DT_DIR;
        const size_t len = std::strlen(e->d_name);
        // The mask is computed before following a link, so that a link whose name is no image can
        // be skipped without a stat when sub-folders are not wanted.
        const int mask = isDir ? -1 : maskIndex(e->d_name, len);
        // For links and for entries whose type the directory listing does not give, fstatat with
        // flags 0 follows the link to learn the real type.
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            if (mask < 0 && !subFolders)
                continue;
            struct stat st;
            if (fstatat(dirfd(d), e->d_name, &st, 0) != 0)
                continue; // a dangling link
            isFile = S_ISREG(st.st_mode);
            isDir = S_ISDIR(st.st_mode);
            // A linked folder is deferred rather than walked now; regular folders recurse in
            // place.
            if (isDir && subFolders && e->d_type == DT_LNK) {
                scan.linkedFolders.append(joinName(prefix, e->d_name, len));
                continue;
            }
        }
        // Keeps image files by mask and, only with subFolders, folders.
        if (!(isFile && mask >= 0) && !(isDir && subFolders))
            continue;
        TEntry entry{names.size(), len, keys.size(), 0, isDir && !isFile};
        names.append(e->d_name, len);
        keys.append(e->d_name, len);
        // The trailing '/' makes a folder sort where its full paths would: folder "img" against
        // file "img-1.jpg" compares '/' with '-', just as "img/x.jpg" and "img-1.jpg" would.
        if (entry.isDir)
            keys += '/';
        entry.keyLen = keys.size() - entry.key;
        entries.push_back(entry);
    }
    closedir(d);
    // Orders by collated key; when two keys compare equal, the raw bytes of the names decide, so
    // the order does not depend on readdir.
    std::sort(entries.begin(), entries.end(), [&](const TEntry& a, const TEntry& b) {
        const int c = scan.collation.Compare(std::string_view(keys).substr(a.key, a.keyLen),
                                             std::string_view(keys).substr(b.key, b.keyLen));
        if (c != 0)
            return c < 0;
        return std::string_view(names).substr(a.name, a.nameLen) < std::string_view(names).substr(b.name, b.nameLen);
    });
    for (const TEntry& e : entries) {
        const QString path = joinName(prefix, names.data() + e.name, e.nameLen);
        if (e.isDir)
            scanFolder(path, true, scan);
        else
            scan.list.append(path);
    }
}

} // namespace

void FindImageFiles(const QString& folder, bool subFolders, QStringList& list)
{
    // The shared pointer keeps this collation alive for the whole scan even if the locale changes
    // meanwhile.
    const std::shared_ptr<const TNameCollation> collation = TNameCollation::Current();
    TScan scan{*collation, list, {}, {}};
    // Appends to the list without clearing it; FillImageList clears it first.
    scanFolder(folder, subFolders, scan);
    // Folders behind symbolic links last, each a sorted run of its own.
    for (qsizetype i = 0; i < scan.linkedFolders.size(); ++i)
        scanFolder(scan.linkedFolders[i], true, scan);
}

// Sorts by collation. Each descent marks the start of a new run: for [a, c, b, d], runs start at 0
// and 2, and one merge finishes the job.
void SortImageList(QStringList& list)
{
    const std::shared_ptr<const TNameCollation> collation = TNameCollation::Current();
    const auto imageLess = [&c = *collation](const QString& a, const QString& b) { return c.Compare(a, b) < 0; };
    // A scan gives a few sorted runs (one per folder): merge them rather than sort from scratch.
    std::vector<qsizetype> runs{0};
    for (qsizetype i = 1; i < list.size(); ++i)
        if (imageLess(list[i], list[i - 1]))
            runs.push_back(i);
    // A single run means the list is already sorted.
    if (runs.size() == 1)
        return;
    // With more than 64 runs, a full sort is used instead of merging.
    if (runs.size() > 64) {
        std::sort(list.begin(), list.end(), imageLess);
        return;
    }
    runs.push_back(list.size());
    // Merges neighbouring runs pairwise, round after round. Boundaries {0,3,5,9,12} hold four
    // runs: the first round gives {0,5,12}, the next {0,12}, and then the list is sorted.
    while (runs.size() > 2) {
        std::vector<qsizetype> merged{0};
        for (size_t r = 0; r + 2 < runs.size(); r += 2) {
            std::inplace_merge(list.begin() + runs[r], list.begin() + runs[r + 1], list.begin() + runs[r + 2], imageLess);
            merged.push_back(runs[r + 2]);
        }
        if (runs.size() % 2 == 0) // an odd number of runs: the last one waits for the next round
            merged.push_back(runs.back());
        runs = std::move(merged);
    }
}

// ---------------------------------------------------------------- collation

struct TNameCollation::TCollator {
    // Case-insensitive, so that names differing only in case compare equal here and are ordered
    // later by the case-sensitive tie-break.
    explicit TCollator(const QLocale& locale) : collator(locale)
    {
        collator.setCaseSensitivity(Qt::CaseInsensitive);
    }
    QCollator collator;
    std::mutex lock; // one collator serves every thread that scans
};

namespace {
// The printable ASCII range, space through tilde; 95 characters get a rank.
constexpr char16_t FirstPrintable = 0x20, LastPrintable = 0x7E;
} // namespace

// Ranks start at 1, so 0 can mean "not in the table" in Fast. Stable sorting keeps code order
// among characters the locale treats as equal.
TNameCollation::TNameCollation(const QLocale& locale) : fCollator(std::make_unique<TCollator>(locale))
{
    // Rank every printable ASCII character by the locale; characters it does not tell apart
    // (a letter and its capital) share a rank.
    std::vector<char16_t> chars;
    for (char16_t c = FirstPrintable; c <= LastPrintable; ++c)
        chars.push_back(c);
    const QCollator& col = fCollator->collator;
    // Compares two single characters with the locale's collator.
    auto one = [&](char16_t a, char16_t b) { return col.compare(QStringView(&a, 1), QStringView(&b, 1)); };
    std::stable_sort(chars.begin(), chars.end(), [&](char16_t a, char16_t b) { return one(a, b) < 0; });
    unsigned char rank = 1;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (i > 0 && one(chars[i - 1], chars[i]) != 0)
            ++rank;
        fRank[chars[i]] = rank;
    }
    // The table holds only where the locale orders two-character names as their characters
    // (no contractions such as "ch" or "aa" among them): check every pair once.
    std::vector<std::array<char16_t, 2>> pairs;
    for (char16_t a : chars)
        for (char16_t b : chars)
            pairs.push_back({a, b});
    auto tableCompare = [&](const std::array<char16_t, 2>& x, const std::array<char16_t, 2>& y) {
        for (int k = 0; k < 2; ++k)
            if (fRank[x[k]] != fRank[y[k]])
                return fRank[x[k]] < fRank[y[k]] ? -1 : 1;
        return 0;
    };
    std::stable_sort(pairs.begin(), pairs.end(), [&](const auto& x, const auto& y) { return tableCompare(x, y) < 0; });
    fHasTable = true;
    for (std::size_t i = 1; i < pairs.size() && fHasTable; ++i) {
        const int byTable = tableCompare(pairs[i - 1], pairs[i]);
        const int byLocale = col.compare(QStringView(pairs[i - 1].data(), 2), QStringView(pairs[i].data(), 2));
        fHasTable = (byTable == 0) == (byLocale == 0) && byLocale <= 0;
    }
}

TNameCollation::~TNameCollation() = default;

// One instance is shared per default locale and rebuilt when QLocale() differs from the locale it
// was made for. Callers that hold the old shared pointer keep using the old instance safely until
// they release it. The mutex guards the three statics.
std::shared_ptr<const TNameCollation> TNameCollation::Current()
{
    static std::mutex lock;
    static std::shared_ptr<const TNameCollation> current;
    static QLocale made;
    const QLocale locale;
    std::lock_guard<std::mutex> guard(lock);
    if (!current || locale != made) {
        current = std::make_shared<const TNameCollation>(locale);
        made = locale;
    }
    return current;
}

// Holds the collator's lock because one QCollator is shared by every caller. Names the collator
// finds equal (such as "A.jpg" and "a.jpg") are then ordered case-sensitively, so 0 comes back
// only for identical strings. The result is always -1, 0 or 1.
int TNameCollation::Slow(QStringView a, QStringView b) const
{
    int c;
    {
        std::lock_guard<std::mutex> guard(fCollator->lock);
        c = fCollator->collator.compare(a, b);
    }
    if (c != 0)
        return c < 0 ? -1 : 1;
    c = a.compare(b, Qt::CaseSensitive);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The table's answer, or decided = false where only the collator can tell: a character outside
// printable ASCII where the two names differ, or just before.
template <class Ch>
int TNameCollation::Fast(const Ch* a, std::size_t na, const Ch* b, std::size_t nb, bool& decided) const
{
    decided = false;
    if (!fHasTable)
        return 0;
    // Rank 0 for any code unit of 128 or above, and for any unit the table left unranked; such a
    // unit sends the comparison to the collator.
    auto rank = [this](Ch c) -> unsigned {
        const auto u = static_cast<std::make_unsigned_t<Ch>>(c);
        return u < 128 ? fRank[u] : 0;
    };
    const std::size_t n = std::min(na, nb);
    std::size_t i = 0;
    // Paths share long prefixes: skip them eight bytes at a time.
    constexpr std::size_t step = 8 / sizeof(Ch);
    // Compares eight bytes at a time: eight chars or four UTF-16 units per step.
    while (i + step <= n && std::memcmp(a + i, b + i, 8) == 0)
        i += step;
    while (i < n && a[i] == b[i])
        ++i;
    // The names are identical, which is decided as equal.
    if (i == na && i == nb) {
        decided = true;
        return 0;
    }
    // The table cannot tell how the collator groups a character outside it with the one after it.
    if (i > 0 && rank(a[i - 1]) == 0)
        return 0;
    // Records the first code-unit difference between characters of equal rank: for "Photo" against
    // "photo", 'P' (0x50) is below 'p' (0x70), so the tie is -1, the same order Slow's
    // case-sensitive fallback gives.
    int tie = 0;
    for (; i < n; ++i) {
        const unsigned x = rank(a[i]), y = rank(b[i]);
        if (x == 0 || y == 0)
            return 0;
        if (x != y) {
            decided = true;
            return x < y ? -1 : 1;
        }
        if (tie == 0 && a[i] != b[i])
            tie = static_cast<std::make_unsigned_t<Ch>>(a[i]) < static_cast<std::make_unsigned_t<Ch>>(b[i]) ? -1 : 1;
    }
    // Alike as far as the shorter goes: the longer is greater when its rest counts.
    const Ch* rest = na > nb ? a : b;
    // The longer name's extra characters must all be ranked before its length can decide; "ab"
    // then sorts before "abc".
    for (std::size_t k = n; k < std::max(na, nb); ++k)
        if (rank(rest[k]) == 0)
            return 0;
    decided = true;
    if (na != nb)
        return na < nb ? -1 : 1;
    return tie;
}

int TNameCollation::Compare(QStringView a, QStringView b) const
{
    bool decided;
    // Reads the view as UTF-16 units, so Fast works on char16_t.
    const int c = Fast(a.utf16(), std::size_t(a.size()), b.utf16(), std::size_t(b.size()), decided);
    return decided ? c : Slow(a, b);
}

int TNameCollation::Compare(std::string_view a, std::string_view b) const
{
    bool decided;
    // Works on raw bytes; a byte of 128 or above has rank 0, so multibyte names reach the decoding
    // below and are compared by the collator.
    const int c = Fast(a.data(), a.size(), b.data(), b.size(), decided);
    if (decided)
        return c;
    const QString x = QFile::decodeName(QByteArray(a.data(), qsizetype(a.size())));
    const QString y = QFile::decodeName(QByteArray(b.data(), qsizetype(b.size())));
    return Slow(x, y);
}

// ---------------------------------------------------------------- TDirectoryInfo

TDirectoryInfo::TDirectoryInfo(const QString& directory, TThemeManager* owner, bool watch, bool searchSubFolders)
    : fDirectory(directory)
    , fWatch(watch)
    , fSearchSubFolders(searchSubFolders)
    , fOwner(owner)
{
    // The monitor is created only for a watched folder.
    if (watch)
        StartMonitor();
}

TDirectoryInfo::~TDirectoryInfo()
{
    StopMonitor();
}

void TDirectoryInfo::StartMonitor()
{
    // Does nothing when a monitor already exists or when the path is not a folder now;
    // FillImageList calls this again for watched folders, so a folder that appears later gets its
    // monitor then.
    if (fMonitor || !QFileInfo(fDirectory).isDir())
        return;
    TDiscMonitorPtr monitor(new TDiscMonitorThread);
    monitor->SetDirectory(fDirectory);
    TThemeManager* owner = fOwner;
    // Captures the owning theme, not this object, and any change rescans the whole theme through
    // FolderChanged.
    monitor->OnChange = [owner](TDiscMonitorThread* sender) {
        if (owner)
            owner->FolderChanged(sender);
    };
    monitor->OnInvalid = [](TDiscMonitorThread*) {};
    // Reports file and folder name changes; the subtree setting follows fSearchSubFolders.
    monitor->SetFilters(FileNotifyChange::FileName | FileNotifyChange::DirName);
    monitor->SetSubTree(fSearchSubFolders);
    fMonitor = std::move(monitor);
}

void TDirectoryInfo::ResumeMonitor()
{
    if (fMonitor && fMonitor->Suspended())
        fMonitor->Resume();
}

void TDirectoryInfo::StopMonitor()
{
    if (!fMonitor)
        return;
    // The field is cleared before the wait, which may run other folders' change calls.
    TDiscMonitorPtr monitor = std::move(fMonitor);
    // Destroying the monitor object is the wait mentioned above.
    monitor.reset();
}

void TDirectoryInfo::SetWatch(bool value)
{
    fWatch = value;
    // Stores the flag even when no monitor can start yet, so that FillImageList can start one
    // later.
    if (value && !fMonitor)
        StartMonitor();
    else if (!value && fMonitor)
        StopMonitor();
}

bool TDirectoryInfo::ChangedSinceScan() const
{
    // Compares the folder's identity now with the one that RefreshImages stored at the last scan.
    return FolderIdentity(fDirectory) != fScanned;
}

void TDirectoryInfo::SetSearchSubFolders(bool value)
{
    if (value == fSearchSubFolders)
        return;
    fSearchSubFolders = value;
    // Restarts a running monitor so its subtree setting matches; an unwatched folder only records
    // the flag.
    if (fMonitor) {
        StopMonitor();
        StartMonitor();
    }
}

// ---------------------------------------------------------------- TThemeManager

TThemeManager::TThemeManager() = default;

// All monitors are stopped before any is destroyed, so their threads wind down together.
TThemeManager::~TThemeManager()
{
    ImagesToShow.clear();
    ImagesShown.clear();
    stopMonitors();
    // Out of the list first: stopping a monitor may run this theme's other change calls.
    std::vector<TFolderEntry> folders = std::move(fFolders);
    fFolders.clear();
    for (TFolderEntry& f : folders)
        f.Info.reset();
}

TDirectoryInfo* TThemeManager::AddFolder(const QString& path, bool searchSubFolders, bool watch)
{
    // An empty path stays empty; other paths are normalized so that "a/./b/" and "a/b" count as
    // one folder.
    const QString clean = path.isEmpty() ? path : QDir::cleanPath(path);
    // An existing folder is returned as it is, and the new flags are ignored.
    for (const TFolderEntry& f : fFolders)
        if (f.Path == clean)
            return f.Info.get();
    const std::shared_ptr<const TNameCollation> collation = TNameCollation::Current();
    // Inserts in collation order, after any equal path: "/b" goes between "/a" and "/c".
    const auto pos = std::upper_bound(fFolders.begin(), fFolders.end(), clean, [&](const QString& p, const TFolderEntry& e) {
        return collation->Compare(p, e.Path) < 0;
    });
    auto info = std::make_unique<TDirectoryInfo>(clean, this, watch, searchSubFolders);
    TDirectoryInfo* result = info.get();
    fFolders.insert(pos, TFolderEntry{clean, std::move(info)});
    return result;
}

// An unknown pointer is ignored. The entry leaves the list before it is destroyed, as in the
// destructor.
void TThemeManager::DeleteFolder(TDirectoryInfo* info)
{
    for (auto it = fFolders.begin(); it != fFolders.end(); ++it) {
        if (it->Info.get() == info) {
            std::unique_ptr<TDirectoryInfo> doomed = std::move(it->Info);
            fFolders.erase(it);
            doomed.reset();
            return;
        }
    }
}

// Only signals each monitor to stop; the objects stay until their folders are destroyed, so that
// TThemeList::Clear can signal every theme first.
void TThemeManager::stopMonitors()
{
    for (const TFolderEntry& f : fFolders)
        if (f.Info->fMonitor)
            f.Info->fMonitor->Stop();
}

void TThemeManager::checkFolderIndex(int index) const
{
    if (index < 0 || index >= GetFolderCount())
        throw EThemeException(Format("Folder index out of range (%d)", index));
}

QString TThemeManager::GetFolderName(int index) const
{
    checkFolderIndex(index);
    return fFolders[size_t(index)].Path;
}

TDirectoryInfo* TThemeManager::GetFolderInfo(int index) const
{
    checkFolderIndex(index);
    return fFolders[size_t(index)].Info.get();
}

void TThemeManager::FillImageList(QStringList& list)
{
    // Each folder's scan leaves one or more sorted runs; the final SortImageList merges them
    // across folders.
    list.clear();
    for (size_t i = 0; i < fFolders.size(); ++i) {
        TDirectoryInfo* info = fFolders[i].Info.get();
        // Watch first, then scan: a picture added in between is then reported, not missed.
        // A watched folder that was absent until now gets its monitor here.
        if (info->GetWatch())
            info->StartMonitor();
        info->ResumeMonitor();
        FindImageFiles(info->Directory(), info->SearchSubFolders(), list);
    }
    SortImageList(list);
}

// Restarts the theme's cycle: shown pictures are forgotten, and ImagesToShow is refilled in sorted
// order.
void TThemeManager::RefreshImages()
{
    ImagesShown.clear();
    // Folder identities are stored before scanning, so a change during the scan shows up in
    // ChangedSinceScan.
    for (TFolderEntry& f : fFolders)
        f.Info->fScanned = FolderIdentity(f.Path);
    fDropped = false;
    FillImageList(ImagesToShow);
}

bool TThemeManager::RescanIfChanged()
{
    // A theme that lost pictures through DropMissingImages rescans even when its folders'
    // identities are unchanged.
    const bool changed = fDropped || std::any_of(fFolders.begin(), fFolders.end(), [](const TFolderEntry& f) {
        return f.Info->ChangedSinceScan();
    });
    if (changed)
        RefreshImages();
    return changed;
}

// Whichever monitor fires, every folder of the theme is rescanned.
void TThemeManager::FolderChanged(TDiscMonitorThread*)
{
    RefreshImages();
}

void TThemeManager::SwapImageLists()
{
    // When ImagesToShow is empty, this recycles the pictures already shown, in the order they were
    // shown.
    ImagesToShow.swap(ImagesShown);
}

void TThemeManager::LoadFromRegistry(TRegistry& registry, const QString& name)
{
    TStoreErrors errors;
    load(registry, name, errors);
    errors.Raise();
}

namespace {
// "Folder10" pairs with "Folder10" and "Watch10" in "Search Sub Folders", whatever order
// the store lists the names in; another name falls back to its position.
int folderNumber(const QString& valueName, int position)
{
    static const QString prefix = "Folder";
    if (valueName.startsWith(prefix, Qt::CaseInsensitive)) {
        const QString digits = valueName.mid(prefix.size());
        bool ok = false;
        const int n = digits.toInt(&ok, 10);
        if (ok && n >= 0 && !digits.startsWith('+') && QString::number(n) == digits)
            return n;
    }
    return position;
}
} // namespace

void TThemeManager::load(TRegistry& registry, const QString& name, TStoreErrors& errors)
{
    // Name is set even if the theme's key is missing. RefreshImages runs at the end in every case,
    // so an absent theme loads empty.
    Name = name;
    TRegistry key;
    if (key.OpenKeyOf(registry) && key.OpenSubKey(name, false)) {
        if (key.ValueExists("Enabled"))
            errors.Run([&] { Enabled = key.ReadBool("Enabled"); });
        TRegistry names;
        TRegistry flags;
        if (names.OpenKeyOf(key) && names.OpenSubKey("Folder Names", false) && flags.OpenKeyOf(key)
            && flags.OpenSubKey("Search Sub Folders", true)) {
            const QStringList values = names.GetValueNames();
            for (int i = 0; i < values.size(); ++i) {
                QString path;
                bool pathRead = false;
                // A path that fails to read skips only its own folder.
                errors.Run([&] {
                    path = names.ReadString(values[i]);
                    pathRead = true;
                });
                if (!pathRead)
                    continue;
                const QString n = QString::number(folderNumber(values[i], i));
                // Absent flags default to searching sub-folders and watching.
                bool subFolders = true;
                bool watch = true;
                if (flags.ValueExists("Folder" + n))
                    errors.Run([&] { subFolders = flags.ReadBool("Folder" + n); });
                if (flags.ValueExists("Watch" + n))
                    errors.Run([&] { watch = flags.ReadBool("Watch" + n); });
                // A duplicate path in the store keeps only the first entry's flags, because
                // AddFolder returns the existing entry.
                AddFolder(path, subFolders, watch);
            }
        }
    }
    RefreshImages();
}

void TThemeManager::SaveToRegistry(TRegistry& registry)
{
    saveAs(registry, Name);
}

// Folders are numbered 0..n-1 in their sorted order, and each number ties a path to its two flags
// for the next load.
void TThemeManager::saveAs(TRegistry& registry, const QString& keyName)
{
    TRegistry key;
    if (!key.OpenKeyOf(registry) || !key.OpenSubKey(keyName, true))
        throw ERegistryException(Format("Failed to create the key of the theme '%s'", qUtf8Printable(keyName)));
    key.WriteBool("Enabled", Enabled);
    TRegistry names;
    TRegistry flags;
    names.OpenKeyOf(key);
    names.OpenSubKey("Folder Names", true);
    flags.OpenKeyOf(key);
    flags.OpenSubKey("Search Sub Folders", true);
    for (size_t i = 0; i < fFolders.size(); ++i) {
        const QString n = QString::number(i);
        names.WriteString("Folder" + n, fFolders[i].Path);
        flags.WriteBool("Folder" + n, fFolders[i].Info->SearchSubFolders());
        flags.WriteBool("Watch" + n, fFolders[i].Info->GetWatch());
    }
}

// ---------------------------------------------------------------- theme lists

TThemeManager* TGenericThemeList::GetTheme(int index) const
{
    // Throws for an index outside 0..Count()-1.
    if (index < 0 || index >= Count())
        throw EThemeException(Format("Theme index out of range (%d)", index));
    return fItems[index];
}

TThemeList::~TThemeList()
{
    Clear();
}

TThemeManager* TThemeList::AddTheme()
{
    // The list owns the raw pointer; RemoveTheme and Clear delete it.
    auto* theme = new TThemeManager;
    fItems.append(theme);
    return theme;
}

TThemeManager* TThemeList::AddTheme(const QString& name, const QString& folder, bool searchSubFolders, bool watch)
{
    TThemeManager* theme = AddTheme();
    theme->Name = name;
    theme->AddFolder(folder, searchSubFolders, watch);
    return theme;
}

void TThemeList::RemoveTheme(TThemeManager* theme)
{
    // Deletes only a theme that was in this list.
    if (fItems.removeOne(theme))
        delete theme;
}

void TThemeList::Clear()
{
    // A folder thread stuck on a share that stopped answering holds up the end for a bounded
    // time: all of them together, not one after the other.
    for (TThemeManager* theme : fItems)
        theme->stopMonitors();
    while (!fItems.isEmpty())
        delete fItems.takeLast();
}

std::unique_ptr<TThemeList> TThemeList::Clone() const
{
    // Copies names, Enabled and folders with their flags; image lists and position are not copied,
    // so the copy's themes stay empty until refreshed.
    auto copy = std::make_unique<TThemeList>();
    for (const TThemeManager* theme : fItems) {
        TThemeManager* t = copy->AddTheme();
        t->Name = theme->Name;
        t->Enabled = theme->Enabled;
        for (const TThemeManager::TFolderEntry& f : theme->fFolders)
            t->AddFolder(f.Path, f.Info->SearchSubFolders(), f.Info->GetWatch());
    }
    return copy;
}

void TThemeList::RefreshAll()
{
    for (qsizetype i = 0; i < fItems.size(); ++i)
        fItems[i]->RefreshImages();
}

// A shown list counts as well, since it can be swapped back to become the list to show.
bool TThemeList::HasImages() const
{
    for (const TThemeManager* t : fItems)
        if (t->Enabled && (!t->ImagesToShow.isEmpty() || !t->ImagesShown.isEmpty()))
            return true;
    return false;
}

void TThemeList::stepTheme(int step)
{
    // With no themes there is nothing to step.
    const int count = Count();
    if (count == 0)
        return;
    const int start = CurrentThemeIndex;
    // Visiting every theme once also ends a walk that starts past the end (after a random choice).
    for (int visited = 1;; ++visited) {
        // Wraps around: with 3 themes and CurrentThemeIndex 3 after a random choice, a forward
        // step goes to 4 and then wraps to 0.
        CurrentThemeIndex += step;
        if (CurrentThemeIndex >= count || CurrentThemeIndex < 0)
            CurrentThemeIndex = step > 0 ? 0 : count - 1;
        TThemeManager* t = current();
        // Going forward the theme's cycle starts over here; stepping back it only turns round.
        if (t->Enabled && t->ImagesToShow.isEmpty() && !(step > 0 && t->RescanIfChanged()) && !t->ImagesShown.isEmpty())
            t->SwapImageLists();
        // The walk stops at the first enabled theme with pictures, back at the start, or after
        // visiting each theme once.
        if (CurrentThemeIndex == start || visited >= count)
            break;
        if (t->Enabled && !t->ImagesToShow.isEmpty())
            break;
    }
    // Throws only when no theme at all is enabled.
    if (!current()->Enabled) {
        for (const TThemeManager* t : fItems)
            if (t->Enabled)
                return; // some theme is enabled but has no images: the caller reports that
        throw EThemeException(Msg::AllThemesDisabled);
    }
}

void TThemeList::NextTheme()
{
    stepTheme(1);
}

void TThemeList::PreviousTheme()
{
    stepTheme(-1);
}

void TThemeList::CheckCurrentTheme()
{
    if (!validIndex(CurrentThemeIndex))
        return;
    // An exhausted current theme is refilled and then left, so that each theme shows one full
    // cycle before the next theme takes over.
    if (current()->ImagesToShow.isEmpty()) {
        if (!current()->RescanIfChanged())
            current()->SwapImageLists();
        NextTheme();
    }
}

QString TThemeList::GetNextImage()
{
    return chooseExisting([this] { return nextImage(); });
}

QString TThemeList::nextImage()
{
    if (Count() == 0)
        throw EThemeException(Msg::NoThemesToChoose);
    // An enabled theme with nothing left to show moves on too, so other themes' images are found.
    if (!validIndex(CurrentThemeIndex) || !current()->Enabled || current()->ImagesToShow.isEmpty())
        NextTheme();
    TThemeManager* t = current();
    if (!t->Enabled || t->ImagesToShow.isEmpty())
        throw EThemeException(Msg::NoImagesInThemes);
    // Takes pictures in sorted order and records each one as shown.
    const QString path = t->ImagesToShow.takeFirst();
    t->ImagesShown.append(path);
    CheckCurrentTheme();
    return path;
}

QString TThemeList::GetPreviousImage()
{
    if (Count() == 0)
        throw EThemeException(Msg::NoThemesToChoose);
    // After a random choice there is no current theme; a disabled one stays current.
    if (!validIndex(CurrentThemeIndex))
        NextTheme();
    // Because the picture on screen is the last one shown, it is moved back to the front of
    // ImagesToShow, and the picture before it becomes the new last shown.
    if (current()->ImagesShown.isEmpty()) {
        PreviousTheme();
        current()->SwapImageLists();
    }
    if (current()->ImagesShown.isEmpty())
        throw EThemeException(Msg::NoImagesInThemes);
    // The picture on screen goes back in front, so the next forward step shows it again.
    current()->ImagesToShow.prepend(current()->ImagesShown.takeLast());
    QString path;
    // The picture before is the last one shown that is still there.
    for (;;) {
        if (current()->ImagesShown.isEmpty()) {
            PreviousTheme();
            current()->SwapImageLists();
        }
        if (current()->ImagesShown.isEmpty())
            throw EThemeException(Msg::NoImagesInThemes);
        // The candidate stays in ImagesShown, since it becomes the picture on screen.
        path = current()->ImagesShown.last();
        if (QFileInfo::exists(path))
            break;
        // A missing candidate causes every vanished picture to be dropped at once before the next
        // try; the loop ends because the missing path leaves the list each time.
        DropMissingImages();
        if (!HasImages())
            throw EThemeException(Msg::NoImagesInThemes);
    }
    // Once a theme has shown nothing yet, it is recycled and the walk moves on.
    if (current()->ImagesToShow.isEmpty()) {
        current()->SwapImageLists();
        NextTheme();
    }
    LastImageName = path;
    return path;
}

QString TThemeList::GetRandomImage()
{
    return chooseExisting([this] { return randomImage(); });
}

QString TThemeList::randomImage()
{
    // An index equal to Count() marks no current theme, so the next sequential step starts from a
    // NextTheme walk.
    CurrentThemeIndex = Count();
    if (Count() == 0)
        throw EThemeException(Msg::NoThemesToChoose);
    // When no enabled theme has pictures, fully empty themes whose folders changed are rescanned
    // before giving up.
    if (!HasImages() && !RescanReturned())
        throw EThemeException(Msg::NoImagesInThemes);
    // A non-owning list of the enabled themes that still have pictures to show.
    TGenericThemeList candidates;
    for (TThemeManager* t : fItems)
        if (t->Enabled && !t->ImagesToShow.isEmpty())
            candidates.Add(t);
    if (candidates.Count() == 0) {
        ResetExhaustedThemes();
        return randomImage(); // HasImages held, so some enabled theme has images again
    }
    // Random picks a theme, then a picture within it, which moves to ImagesShown.
    TThemeManager* t = candidates.GetTheme(Random(candidates.Count()));
    const QString path = t->ImagesToShow.takeAt(Random(int(t->ImagesToShow.size())));
    t->ImagesShown.append(path);
    return path;
}

QString TThemeList::chooseExisting(const std::function<QString()>& choose)
{
    for (;;) {
        const QString path = choose();
        // LastImageName is updated only for a picture that exists.
        if (QFileInfo::exists(path)) {
            LastImageName = path;
            return path;
        }
        // Deleted, moved or renamed since its folder was scanned, most often with others (a
        // folder gone): every picture that is gone leaves the lists at once.
        DropMissingImages();
        if (!HasImages())
            throw EThemeException(Msg::NoImagesInThemes);
    }
}

void TThemeList::DropMissingImages()
{
    const auto missing = [](const QString& path) { return !QFileInfo::exists(path); };
    // fDropped makes the next RescanIfChanged rescan this theme.
    for (TThemeManager* t : fItems)
        if (t->ImagesToShow.removeIf(missing) + t->ImagesShown.removeIf(missing) > 0)
            t->fDropped = true;
}

bool TThemeList::RescanReturned()
{
    // Only enabled themes with both lists empty are rescanned.
    for (TThemeManager* t : fItems)
        if (t->Enabled && t->ImagesToShow.isEmpty() && t->ImagesShown.isEmpty())
            t->RescanIfChanged();
    return HasImages();
}

void TThemeList::ResetExhaustedThemes()
{
    // Every exhausted theme, enabled or not, is rescanned or recycled.
    for (TThemeManager* t : fItems)
        if (t->ImagesToShow.isEmpty() && !t->RescanIfChanged())
            t->SwapImageLists();
}

void TThemeList::LoadFromRegistry(TRegistry& registry)
{
    TStoreErrors errors;
    LoadFromRegistry(registry, errors);
    errors.Raise();
}

void TThemeList::LoadFromRegistry(TRegistry& registry, TStoreErrors& errors)
{
    TRegistry themes;
    // With no Themes key nothing loads and no error is recorded.
    if (!themes.OpenKeyOf(registry) || !themes.OpenSubKey("Themes", false))
        return;
    if (themes.ValueExists("LastImageName"))
        errors.Run([&] { LastImageName = themes.ReadString("LastImageName"); });
    // Listed as the desktop's own store lists subkeys: by name, without regard to case.
    QStringList names = themes.GetKeyNames();
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    for (const QString& name : names)
        AddTheme()->load(themes, name, errors);

    // Restores the position saved by SaveToRegistry: a LastImageIndex of 3 moves the first three
    // sorted pictures to ImagesShown, so the next picture is the fourth.
    if (registry.ValueExists("LastThemeIndex") && registry.ValueExists("LastImageIndex")) {
        int index = 0;
        int shown = 0;
        bool read = false;
        errors.Run([&] {
            index = registry.ReadInteger("LastThemeIndex");
            shown = registry.ReadInteger("LastImageIndex");
            read = true;
        });
        if (read) {
            CurrentThemeIndex = index;
            if (validIndex(index) && current()->Enabled) {
                TThemeManager* t = current();
                // If the folders changed and the count is out of range, the pictures are not
                // moved, but the index is kept.
                if (shown >= 0 && shown < t->ImagesToShow.size()) {
                    for (int i = 0; i < shown; ++i)
                        t->ImagesShown.append(t->ImagesToShow.takeFirst());
                    if (LastImageName.isEmpty() && shown > 0)
                        LastImageName = t->ImagesShown.last();
                    CheckCurrentTheme();
                }
            } else {
                // A saved index that is out of range, or that points to a disabled theme, starts
                // over at the first theme.
                CurrentThemeIndex = 0;
            }
        }
    }
}

void TThemeList::SaveToRegistry(TRegistry& registry)
{
    TRegistry themes;
    if (!themes.OpenKeyOf(registry))
        throw ERegistryException("The store key is not open");
    if (themes.OpenSubKey("Themes", false)) {
        themes.WriteString("LastImageName", LastImageName);
        // Old theme keys are removed so that renamed or deleted themes do not come back on the
        // next load.
        themes.DeleteSubKeys(); // by their stored names, so a hand-edited spelling goes too
    }
    // Two themes of one name would merge their folders: the later one gets a name of its own.
    QSet<QString> allNames;
    for (const TThemeManager* t : fItems)
        allNames.insert(t->Name);
    QSet<QString> used;
    for (TThemeManager* t : fItems) {
        QString keyName = t->Name;
        // Themes "A", "A" and "A (2)": the second "A" skips "A (2)", because another theme owns
        // that name, and is saved as "A (3)".
        for (int n = 2; used.contains(keyName); ++n) {
            keyName = QString("%1 (%2)").arg(t->Name).arg(n);
            if (allNames.contains(keyName))
                keyName = t->Name; // taken by another theme: try the next number
        }
        used.insert(keyName);
        TRegistry key;
        key.OpenKeyOf(registry);
        key.OpenSubKey("Themes", true);
        t->saveAs(key, keyName);
    }
    registry.WriteInteger("LastThemeIndex", CurrentThemeIndex);
    // The shown count matches the restore in LoadFromRegistry; -1 there restores nothing.
    registry.WriteInteger("LastImageIndex", validIndex(CurrentThemeIndex) ? int(current()->ImagesShown.size()) : -1);
}
