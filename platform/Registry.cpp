#include "Registry.h"
#include "Paths.h"
#include "StoreScreen.h"
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QCoreApplication>
#include <QScopeGuard>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <mutex>

namespace {
std::mutex reportLock;
QStringList screenReports; // values screened since the last report, by their key paths

// Stores that could not be read whole in this run, with the reason: never written over.
std::mutex refusalLock;
std::map<QString, QString> refusals;

QString refusal(const QString& path)
{
    const std::lock_guard<std::mutex> guard(refusalLock);
    const auto it = refusals.find(path);
    return it == refusals.end() ? QString() : it->second;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The store's bytes. Failure says why they could not be read whole; an absent store is empty.
// Read, when given, is what the file read was (all zero for an absent one).
QByteArray readStore(const QString& path, QString& failure, struct stat* read = nullptr)
{
    failure.clear();
    if (read)
        *read = {};
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            failure = errnoText(errno);
        return QByteArray();
    }
    QByteArray out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        out.reserve(qsizetype(st.st_size));
    if (read)
        *read = st;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failure = errnoText(errno);
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    ::close(fd);
    return failure.isEmpty() ? out : QByteArray();
}

QByteArray readWhole(const QString& path)
{
    QString failure;
    return readStore(path, failure);
}

// Whether two looks at a file found the same file, untouched between them.
bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Writes Text as the whole of the file Fd refers to; false when any write failed.
bool rewrite(int fd, const QByteArray& text, QString& failure)
{
    if (::ftruncate(fd, 0) != 0) {
        failure = errnoText(errno);
        return false;
    }
    for (qsizetype done = 0; done < text.size();) {
        const ssize_t n = ::pwrite(fd, text.constData() + done, size_t(text.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = errnoText(n < 0 ? errno : ENOSPC);
            return false;
        }
        done += n;
    }
    return true;
}

// Qt's reader decodes some values as serialized data and trusts the lengths inside, so the
// file is screened before every read of it: such a value is made to read as the text it
// spells, by one whole rewrite of the file. False when that rewrite failed; Screened holds
// the corrected text either way.
bool screenStoreFile(const QString& path, const QByteArray& raw, QByteArray& screened)
{
    const TStoreScreen screen = ScreenStoreText(raw);
    screened = screen.text;
    if (screen.keys.isEmpty())
        return true;
    QString failure;
    try {
        SaveFileAtomically(path, screen.text);
    } catch (const Exception& e) {
        failure = e.message();
    }
    const std::lock_guard<std::mutex> guard(reportLock);
    // Named as the program names them, below its root key.
    for (const QString& key : screen.keys) {
        QStringList names;
        for (const QString& segment : key.split('/', Qt::SkipEmptyParts))
            names << TRegistry::UnescapeName(segment);
        screenReports << names.join('\\');
    }
    if (!failure.isEmpty())
        screenReports << "(the file could not be corrected, so the program reads a corrected copy: " + failure + ")";
    return failure.isEmpty();
}

// Writes only when told: the update it posts itself would write behind the store's back.
class TQuietSettings : public QSettings {
public:
    using QSettings::QSettings;

protected:
    bool event(QEvent* e) override { return e->type() == QEvent::UpdateRequest || QSettings::event(e); }
};

// A value as the text it is stored as: a number written reads back as its digits.
QString storedText(const QVariant& v)
{
    return v.typeId() == QMetaType::QStringList ? "L" + v.toStringList().join(QChar(0x1F)) : "S" + v.toString();
}

// The lines of an INI text that can hold a key: Qt's writer puts every key on a line of its own
// and nothing else on a line but a section's name, so for its text this is the number of keys;
// for text written by hand it is never fewer than the keys Qt reads from it. Longest is the
// length of the longest line.
qsizetype keyLines(const QByteArray& text, qsizetype& longest)
{
    qsizetype lines = 0;
    longest = 0;
    const char* p = text.constData();
    const char* const end = p + text.size();
    while (p < end) {
        const char* eol = p;
        while (eol < end && *eol != '\n' && *eol != '\r')
            ++eol;
        if (eol > p && *p != '[')
            ++lines;
        longest = std::max<qsizetype>(longest, eol - p);
        p = eol + 1;
    }
    return lines;
}

// Qt's reader reads a file again only when its size or time changed: every copy written gets a
// time of its own, whatever the clock's steps.
void stampAnew(const QString& path)
{
    static std::atomic<time_t> stamps{0};
    const time_t t = ++stamps;
    const timespec stamp[2] = {{t, 0}, {t, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), stamp, 0);
}

// Qt keeps what a settings object read when it goes, for every file but an empty one, so each
// store opened would stay in memory: the file is emptied and read again first. Only for settings
// with nothing pending, which would be written on the way.
void forget(QSettings& settings, const QString& path)
{
    if (::truncate(QFile::encodeName(path).constData(), 0) != 0)
        return;
    stampAnew(path);
    settings.sync();
}

// "<store>.<n>.<pid>.tmp": the folder of one open store's working copy, beside the store, so that
// the file system that takes the store decides whether saving can work, and a start after a
// killed run removes it (RemoveStaleTemporaryFiles).
QString copyFolderOf(const QString& path)
{
    static std::atomic<unsigned> opened{0};
    return path + QString(".%1.%2.tmp").arg(++opened).arg(QCoreApplication::applicationPid());
}
} // namespace

// QSettings reads and writes a private copy of the store: it writes through a buffer whose
// failure it does not report, and a full disk then cut the file it renamed over the old one.
// The store itself is only replaced whole, by SaveFileAtomically, once the copy read back holds
// every value. The copy lives in a folder of its own beside the store; where none can be made
// there (a full disk, a folder the user may not write), the store is read through a copy in
// memory, which nothing can write back, and a save makes the copy beside the store first.
struct TRegistry::TStoreFile {
    explicit TStoreFile(const QString& path)
        : path(path)
        , copyDir(copyFolderOf(path))
        , copyPath(copyDir + "/store.conf")
        , settings(std::make_unique<TQuietSettings>(mirror(), QSettings::IniFormat))
    {
    }
    ~TStoreFile()
    {
        // Writing back what is pending reads the file again when another process changed it.
        if (dirty) {
            try {
                flush();
            } catch (const Exception&) {
            }
        }
        if (clean)
            forget(*settings, copyPath);
        settings.reset();
        if (memory >= 0)
            ::close(memory);
        if (madeDir)
            QDir(copyDir).removeRecursively();
    }
    // Brings the store's text into the copy when the store changed since it was last seen, so the
    // next sync reads it (and lays what is pending over it); returns the copy's path.
    const QString& mirror()
    {
        // Unchanged since it was read: nothing to read again.
        struct stat now {};
        if (::stat(QFile::encodeName(path).constData(), &now) != 0)
            now = {};
        if (mirrored && unread.isEmpty() && sameFile(now, seenFile))
            return copyPath;
        QString failure;
        struct stat read {};
        const QByteArray raw = readStore(path, failure, &read);
        if (!failure.isEmpty()) {
            fail(failure);
            if (!mirrored)
                toMemory(QByteArray());
            mirrored = true;
            return copyPath;
        }
        seenFile = read;
        if (mirrored && raw == seen)
            return copyPath;
        QByteArray screened;
        // A store corrected here is another file than the one read, and is read again next time.
        seen = screenStoreFile(path, raw, screened) ? screened : raw;
        copyFailure.clear();
        if (memory < 0) {
            try {
                makeCopyDir();
                SaveFileAtomically(copyPath, screened, false);
            } catch (const Exception& e) {
                copyFailure = e.message();
            }
            // Before the settings exist, a copy in memory can stand in for the one that could not be made.
            if (!copyFailure.isEmpty() && !mirrored) {
                copyFailure.clear();
                toMemory(screened);
            }
        } else {
            QString why;
            if (!rewrite(memory, screened, why))
                copyFailure = Format("Cannot write a copy of the options in memory: %s", qUtf8Printable(why));
        }
        if (copyFailure.isEmpty())
            stampAnew(copyPath);
        // Read again over what is pending, the settings may hold any number of keys.
        if (dirty) {
            expected = -1;
        } else {
            qsizetype longest;
            expected = keyLines(screened, longest);
        }
        mirrored = true;
        based = screened;
        return copyPath;
    }
    // The copy in memory, read through its path under /proc: Qt's writer cannot write there
    // (it takes a lock file beside it first), so whatever is pending stays in memory.
    void toMemory(const QByteArray& text)
    {
        memory = ::memfd_create("Quorvantile.conf", MFD_CLOEXEC);
        QString why = memory < 0 ? errnoText(errno) : QString();
        if (memory >= 0 && rewrite(memory, text, why))
            copyPath = QString("/proc/self/fd/%1").arg(memory);
        else if (unread.isEmpty())
            fail(Format("no copy of it could be made beside it or in memory: %s", qUtf8Printable(why)));
    }
    // The store could not be read whole: it reads as empty, and nothing is written over it in this run.
    void fail(const QString& why)
    {
        unread = why;
        const std::lock_guard<std::mutex> guard(refusalLock);
        refusals.emplace(path, why);
    }
    void makeCopyDir()
    {
        if (madeDir)
            return;
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (::mkdir(QFile::encodeName(copyDir).constData(), 0700) != 0)
            throw EInOutError(Format("Cannot create the folder \"%s\" for a copy of the options: %s",
                                     qUtf8Printable(copyDir), qUtf8Printable(errnoText(errno))));
        madeDir = true;
    }
    void flush()
    {
        const QString refused = refusal(path);
        if (!refused.isEmpty())
            throw ERegistryException(Format("Failed to write the options to %s: it could not be read whole (%s), so "
                                            "nothing is written over it until the program starts again",
                                            qUtf8Printable(path), qUtf8Printable(refused)));
        // The store's writer in another process must not save between our read and our write.
        QLockFile lock(path + ".lock");
        static_cast<void>(lock.tryLock(10000));
        mirror();
        QString failure = copyFailure;
        // What was written while no copy could be made beside the store waits for its folder.
        if (failure.isEmpty() && dirty && !madeDir) {
            try {
                makeCopyDir();
            } catch (const Exception& e) {
                failure = e.message();
            }
        }
        if (!failure.isEmpty())
            throw ERegistryException(
                Format("Failed to write the options to %s: %s", qUtf8Printable(path), qUtf8Printable(failure)));
        settings->sync();
        // Qt's reader keeps the first fault it found in a text edited by hand, and a failed write
        // then goes unreported: the values are written again from a fresh copy.
        if (settings->status() == QSettings::FormatError) {
            startOver();
            settings->sync();
        }
        dirty = false;
        if (settings->status() != QSettings::NoError) {
            failure = "the copy it is written from could not be written" + whyNoCopy();
            startOver();
        }
        const QByteArray text = readWhole(copyPath);
        if (failure.isEmpty() && text == based) {
            clean = true;
            return;
        }
        const bool counted = failure.isEmpty() && wholeAsCounted(text);
        if (failure.isEmpty() && !counted && !holdsEveryValue(text)) {
            failure = "the copy it is written from could not be written whole" + whyNoCopy();
            startOver();
        }
        if (failure.isEmpty()) {
            try {
                SaveFileAtomically(path, text);
            } catch (const Exception& e) {
                failure = e.message();
            }
        }
        if (!failure.isEmpty())
            throw ERegistryException(
                Format("Failed to write the options to %s: %s", qUtf8Printable(path), qUtf8Printable(failure)));
        based = seen = text;
        if (!counted) {
            qsizetype longest;
            expected = keyLines(text, longest);
        }
        clean = true;
    }
    // Qt's writer does not say why it failed: a copy of the store as read, written the same way
    // beside it, meets what it met (a full disk, a folder that takes no file), and says why.
    QString whyNoCopy()
    {
        try {
            SaveFileAtomically(copyDir + QString("/probe-%1.conf").arg(++generation), seen, false);
        } catch (const Exception& e) {
            return " (" + e.message() + ")";
        }
        QFile::remove(copyDir + QString("/probe-%1.conf").arg(generation));
        return QString();
    }
    // Nothing is ever written into the copy in memory: Qt's writer cannot write its file, and what
    // it held pending would stay in its cache of files for the next copy there. The first write
    // moves every value to the copy beside the store, or where that folder cannot be made yet, to
    // settings whose file does not exist until a save makes the folder.
    void toWrite()
    {
        if (memory < 0)
            return;
        try {
            makeCopyDir();
        } catch (const Exception&) {
        }
        startOver();
        ::close(memory);
        memory = -1;
    }
    // Qt's writer gathers lines in a buffer and writes it whenever it is full, reporting any failure
    // then; only the last write, as the file is closed, can fail unseen, and that cuts the file's
    // end. (A line longer than that buffer goes out at once, and a cut there is not reported
    // either.) So a text of such lines that ends a line and holds a line for every key the settings
    // hold is whole, and the check of every value is left to the other texts.
    bool wholeAsCounted(const QByteArray& text) const
    {
        if (expected < 0 || (!text.isEmpty() && !text.endsWith('\n')))
            return false;
        qsizetype longest;
        return keyLines(text, longest) == expected && longest < 16 * 1024;
    }
    // Keeps the count of keys as one is written...
    void adding(const QString& key)
    {
        toWrite();
        if (expected >= 0 && !settings->contains(key))
            ++expected;
    }
    // ... and as a key goes with every key below it.
    void removing(const QString& key)
    {
        toWrite();
        if (expected < 0)
            return;
        expected -= settings->contains(key) ? 1 : 0;
        settings->beginGroup(key);
        expected -= settings->allKeys().size();
        settings->endGroup();
    }
    // After a failed write of the copy, a new reader on a new copy with every value pending: the
    // old one keeps its first error for good and would not write again what it took as written.
    void startOver()
    {
        std::vector<std::pair<QString, QVariant>> values;
        for (const QString& key : settings->allKeys())
            values.emplace_back(key, settings->value(key));
        copyPath = copyDir + QString("/store-%1.conf").arg(++generation);
        clean = false;
        settings = std::make_unique<TQuietSettings>(copyPath, QSettings::IniFormat);
        for (const auto& [key, value] : values)
            settings->setValue(key, value);
        expected = qsizetype(values.size());
        based.clear();
    }
    // Whether Text reads back as every key and value the settings hold.
    bool holdsEveryValue(const QByteArray& text)
    {
        // A name of its own: readers of one name share what they read.
        const QString check = copyDir + QString("/check-%1.conf").arg(++generation);
        const auto gone = qScopeGuard([&check] { QFile::remove(check); });
        try {
            SaveFileAtomically(check, text, false);
        } catch (const Exception&) {
            return false;
        }
        QSettings back(check, QSettings::IniFormat);
        const QStringList keys = settings->allKeys();
        bool same = back.status() == QSettings::NoError && back.allKeys() == keys;
        for (qsizetype i = 0; same && i < keys.size(); ++i)
            same = storedText(back.value(keys[i])) == storedText(settings->value(keys[i]));
        forget(back, check);
        return same;
    }
    QString path;
    QString copyDir;      // the working copy's folder beside the store, once made (madeDir)
    bool madeDir = false;
    QString copyPath;     // the file the settings read and write
    int memory = -1;      // the copy in memory, when none could be made beside the store
    QByteArray seen;      // the store's bytes when last read
    struct stat seenFile {}; // the store's file when last read
    QByteArray based;     // the text the copy holds from the store, or last wrote to it
    bool mirrored = false;
    QString copyFailure;  // why the copy does not hold the store, if it does not
    QString unread;       // why the store could not be read whole, if it could not
    unsigned generation = 0; // names of the copies and checks this one made
    bool dirty = false; // written to since the last flush
    bool clean = true;  // nothing pending in the settings
    bool fresh = true;  // read from the file just now
    qsizetype expected = -1; // the keys the settings hold, counted as they change; -1 when not known
    // Last, made from the copy once everything above is set.
    std::unique_ptr<TQuietSettings> settings; // writes back what is pending when the last key object lets go
};

namespace {
QStringList splitKey(const QString& key)
{
    QStringList out;
    for (const QString& s : key.split('\\', Qt::SkipEmptyParts))
        out << TRegistry::EscapeName(s);
    return out;
}

const QStringList& rootSegments()
{
    static const QStringList r = splitKey(TRegistry::RootKey);
    return r;
}

// The child groups or child values of Group ("" for the root).
QStringList childrenOf(QSettings& s, const QString& group, bool groups)
{
    // An empty group would put a stray "/" in front of every key.
    if (!group.isEmpty())
        s.beginGroup(group);
    QStringList out = groups ? s.childGroups() : s.childKeys();
    if (!group.isEmpty())
        s.endGroup();
    return out;
}

QString joinKey(const QString& group, const QString& name)
{
    return group.isEmpty() ? name : group + '/' + name;
}

// Only a name holding one of these can be stored under a spelling other than its escaped one.
bool mayBeSpelledOtherwise(const QString& name)
{
    return name.contains('%') || name.contains('/') || name.contains('\\');
}
} // namespace

TRegistry::TRegistry()
{
    static std::mutex lock;
    static std::map<QString, std::weak_ptr<TStoreFile>> open;
    const QString path = FileName();
    const std::lock_guard<std::mutex> guard(lock);
    std::weak_ptr<TStoreFile>& slot = open[path];
    fStore = slot.lock();
    if (!fStore) {
        fStore = std::make_shared<TStoreFile>(path);
        slot = fStore;
    }
}

TRegistry::~TRegistry() = default;

QSettings& TRegistry::settings() const
{
    return *fStore->settings;
}

void TRegistry::changed()
{
    fStore->dirty = true;
    fStore->clean = false;
}

QString TRegistry::FileName()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Vesk/Quorvantile.conf";
}

QString TRegistry::EscapeName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        if (c == '%')
            out += "%25";
        else if (c == '/')
            out += "%2F";
        else if (c == '\\')
            out += "%5C";
        else
            out += c;
    }
    if (out.isEmpty())
        out = "%";
    return out;
}

QString TRegistry::UnescapeName(const QString& name)
{
    if (name == "%")
        return QString();
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] == '%') {
            const QStringView seq = QStringView(name).mid(i, 3);
            const QChar decoded = seq == u"%25" ? QChar('%') : seq == u"%2F" ? QChar('/') : seq == u"%5C" ? QChar('\\') : QChar();
            if (!decoded.isNull()) {
                out += decoded;
                i += 2;
                continue;
            }
        }
        out += name[i];
    }
    return out;
}

bool TRegistry::resolve(const QString& key, QStringList& segments) const
{
    if (key.startsWith('\\')) {
        const QStringList all = splitKey(key);
        const QStringList& root = rootSegments();
        if (all.size() < root.size())
            return false;
        for (int i = 0; i < root.size(); ++i)
            if (all[i].compare(root[i], Qt::CaseInsensitive) != 0)
                return false;
        segments = all.mid(root.size());
    } else {
        if (!fOpen)
            return false;
        segments = fCurrent + splitKey(key);
    }
    return true;
}

bool TRegistry::groupExists(const QStringList& segments) const
{
    QSettings& s = settings();
    if (segments.isEmpty())
        return QFile::exists(FileName()) || !s.allKeys().isEmpty();
    // Only the keys under the group are looked at, so opening a theme costs the same with a thousand others.
    const QString group = segments.join('/');
    return !childrenOf(s, group, false).isEmpty() || !childrenOf(s, group, true).isEmpty();
}

// The stored name of a child value or group of the open key: its escaped name, or in a
// hand-edited file another spelling that reads back as the same name.
QString TRegistry::storedChild(const QString& name, bool group) const
{
    const QString escaped = EscapeName(name);
    if (!fOpen || !mayBeSpelledOtherwise(name))
        return escaped;
    const QStringList children = childrenOf(settings(), fCurrent.join('/'), group);
    if (children.contains(escaped))
        return escaped;
    for (const QString& c : children)
        if (UnescapeName(c) == name)
            return c;
    return escaped;
}

bool TRegistry::OpenKey(const QString& key, bool canCreate)
{
    QStringList segs;
    if (!resolve(key, segs))
        return false;
    // Read what another process wrote meanwhile, unless writes of ours are pending.
    if (key.startsWith('\\') && !fStore->dirty && !fStore->fresh) {
        fStore->mirror();
        settings().sync();
    }
    fStore->fresh = false;
    if (canCreate) {
        if (!QFile::exists(FileName())) {
            QDir().mkpath(QFileInfo(FileName()).absolutePath());
            QFile f(FileName());
            if (!f.open(QIODevice::WriteOnly))
                return false;
        }
    } else if (!groupExists(segs)) {
        return false;
    }
    fCurrent = segs;
    fOpen = true;
    return true;
}

bool TRegistry::OpenSubKey(const QString& name, bool canCreate)
{
    if (!fOpen)
        return false;
    if (canCreate) {
        fCurrent << EscapeName(name);
        return true;
    }
    const QStringList segs = fCurrent + QStringList{storedChild(name, true)};
    if (!groupExists(segs))
        return false;
    fCurrent = segs;
    return true;
}

bool TRegistry::OpenKeyOf(const TRegistry& other)
{
    if (!other.fOpen)
        return false;
    fStore = other.fStore;
    fCurrent = other.fCurrent;
    fOpen = true;
    return true;
}

void TRegistry::CloseKey()
{
    fCurrent.clear();
    fOpen = false;
}

bool TRegistry::KeyExists(const QString& key) const
{
    QStringList segs;
    return resolve(key, segs) && groupExists(segs);
}

bool TRegistry::SubKeyExists(const QString& name) const
{
    return fOpen && groupExists(fCurrent + QStringList{storedChild(name, true)});
}

QString TRegistry::valueKey(const QString& name) const
{
    return joinKey(fCurrent.join('/'), storedChild(name, false));
}

bool TRegistry::ValueExists(const QString& name) const
{
    return fOpen && settings().contains(valueKey(name));
}

int TRegistry::ReadInteger(const QString& name) const
{
    const QVariant v = fOpen ? settings().value(valueKey(name)) : QVariant();
    bool ok = false;
    qlonglong n = 0;
    if (v.typeId() == QMetaType::QString)
        n = v.toString().trimmed().toLongLong(&ok, 10);
    else if (v.isValid())
        n = v.toLongLong(&ok);
    // A DWORD is 32 bits: values up to 2^32 - 1 read back as their signed image.
    if (!ok || n < -2147483648LL || n > 4294967295LL)
        throw ERegistryException(Format("Invalid data type for '%s'", qUtf8Printable(name)));
    return static_cast<int>(static_cast<quint32>(n));
}

bool TRegistry::ReadBool(const QString& name) const
{
    return ReadInteger(name) != 0;
}

QString TRegistry::ReadString(const QString& name) const
{
    const QVariant v = fOpen ? settings().value(valueKey(name)) : QVariant();
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(", ");
    if (!v.isValid() || !v.canConvert<QString>())
        throw ERegistryException(Format("Invalid data type for '%s'", qUtf8Printable(name)));
    return v.toString();
}

void TRegistry::WriteInteger(const QString& name, int value)
{
    if (!fOpen)
        throw ERegistryException(Format("Failed to set data for '%s'", qUtf8Printable(name)));
    const QString key = joinKey(fCurrent.join('/'), EscapeName(name));
    fStore->adding(key);
    settings().setValue(key, value);
    changed();
}

void TRegistry::WriteBool(const QString& name, bool value)
{
    WriteInteger(name, value ? 1 : 0);
}

void TRegistry::WriteString(const QString& name, const QString& value)
{
    if (!fOpen)
        throw ERegistryException(Format("Failed to set data for '%s'", qUtf8Printable(name)));
    const QString key = joinKey(fCurrent.join('/'), EscapeName(name));
    fStore->adding(key);
    settings().setValue(key, value);
    changed();
}

bool TRegistry::DeleteValue(const QString& name)
{
    if (!ValueExists(name))
        return false;
    const QString key = valueKey(name);
    fStore->removing(key);
    settings().remove(key);
    changed();
    return true;
}

QStringList TRegistry::GetKeyNames() const
{
    QStringList out;
    if (!fOpen)
        return out;
    for (const QString& g : childrenOf(settings(), fCurrent.join('/'), true))
        out << UnescapeName(g);
    return out;
}

QStringList TRegistry::GetValueNames() const
{
    QStringList out;
    if (!fOpen)
        return out;
    for (const QString& k : childrenOf(settings(), fCurrent.join('/'), false))
        out << UnescapeName(k);
    return out;
}

bool TRegistry::DeleteKey(const QString& key)
{
    QStringList segs;
    if (!resolve(key, segs) || segs.isEmpty() || !groupExists(segs))
        return false;
    fStore->removing(segs.join('/'));
    settings().remove(segs.join('/'));
    changed();
    return true;
}

bool TRegistry::DeleteSubKey(const QString& name)
{
    if (!fOpen)
        return false;
    const QStringList segs = fCurrent + QStringList{storedChild(name, true)};
    if (!groupExists(segs))
        return false;
    fStore->removing(segs.join('/'));
    settings().remove(segs.join('/'));
    changed();
    return true;
}

void TRegistry::DeleteSubKeys()
{
    if (!fOpen)
        return;
    const QString group = fCurrent.join('/');
    for (const QString& child : childrenOf(settings(), group, true)) {
        fStore->removing(joinKey(group, child));
        settings().remove(joinKey(group, child));
        changed();
    }
}

void TRegistry::Flush()
{
    fStore->flush();
}

void TRegistry::CheckReadWhole() const
{
    if (!fStore->unread.isEmpty())
        throw ERegistryException(Format("Cannot read the options from %s: %s. The file is left as it is: nothing is "
                                        "saved over it until the program starts again.",
                                        qUtf8Printable(fStore->path), qUtf8Printable(fStore->unread)));
}

QString TRegistry::WritesRefused()
{
    return refusal(FileName());
}

QStringList TRegistry::TakeScreenedValues()
{
    const std::lock_guard<std::mutex> guard(reportLock);
    QStringList out;
    out.swap(screenReports);
    return out;
}

void TStoreErrors::Raise() const
{
    const QStringList screened = TRegistry::TakeScreenedValues();
    const QByteArray file = TRegistry::FileName().toUtf8();
    QStringList parts;
    if (!fMessages.isEmpty())
        parts << Format("Some values in %s could not be read and were skipped:\n%s", file.constData(),
                        qUtf8Printable(fMessages.join('\n')));
    if (!screened.isEmpty())
        parts << Format("Some values in %s held encoded data, which the program never writes (the file was damaged "
                        "or edited by hand); each is kept as the text it spells:\n%s",
                        file.constData(), qUtf8Printable(screened.join('\n')));
    if (!parts.isEmpty())
        throw ERegistryException(parts.join("\n\n"));
}
