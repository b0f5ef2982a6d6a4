#pragma once
// The store of the current user's options: the file ~/.config/Vesk/Quorvantile.conf,
// whose root is the key "\Software\Vesk\Quorvantile". A subkey is a group; every
// key and value name is escaped so that any name (with "/", "\" or blanks) round-trips.
#include "Exceptions.h"
#include <QSettings>
#include <QString>
#include <QStringList>
#include <memory>

// Every key object open on the store at one time shares one in-memory copy of the file:
// writes go there, and the file is written once, by Flush or when the last key object goes,
// so a save of many keys is one whole write (temporary file, then rename).
class TRegistry {
public:
    static constexpr const char* RootKey = "\\Software\\Vesk\\Quorvantile";

    TRegistry();
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    // Key paths use "\" between names; a leading "\" makes the path absolute (it
    // must lie under RootKey), otherwise it is relative to the open key.
    bool OpenKey(const QString& key, bool canCreate);
    bool OpenKeyReadOnly(const QString& key) { return OpenKey(key, false); }
    // Opens one child of the open key whose name is taken literally (a theme name may hold "\").
    bool OpenSubKey(const QString& name, bool canCreate);
    // Opens the key that Other has open: a second object on the same key.
    bool OpenKeyOf(const TRegistry& other);
    void CloseKey();
    bool KeyExists(const QString& key) const;
    bool SubKeyExists(const QString& name) const;
    bool HasCurrentKey() const { return fOpen; }

    bool ValueExists(const QString& name) const;
    // Typed reads raise ERegistryException "Invalid data type for '<name>'" for a value
    // that is absent or of another type.
    bool ReadBool(const QString& name) const;
    int ReadInteger(const QString& name) const;
    QString ReadString(const QString& name) const;
    void WriteBool(const QString& name, bool value);
    void WriteInteger(const QString& name, int value);
    void WriteString(const QString& name, const QString& value);
    bool DeleteValue(const QString& name);

    QStringList GetKeyNames() const;
    QStringList GetValueNames() const;
    bool DeleteKey(const QString& key);
    bool DeleteSubKey(const QString& name);
    // Deletes every child of the open key, whatever its stored name; the values stay.
    void DeleteSubKeys();

    // Writes pending changes to disk; raises ERegistryException when that fails, and always for a
    // store that could not be read whole in this run, which is never written over.
    void Flush();
    // Raises ERegistryException naming the file and the system's reason when the store could not
    // be read whole: it then reads as empty.
    void CheckReadWhole() const;
    // Why the store could not be read whole in this run, so that no save may write over it;
    // empty when it could.
    static QString WritesRefused();

    static QString FileName();
    // The key paths of the values that the store, when it read its file, found encoded as data
    // ("@Variant(...)") and kept as the text they spell; each is listed once.
    static QStringList TakeScreenedValues();
    // Exact inverses: Unescape decodes only what Escape makes ("%25", "%2F", "%5C", and "%"
    // for the empty name); any other "%" in a hand-edited file stands as written.
    static QString EscapeName(const QString& name);
    static QString UnescapeName(const QString& name);

private:
    struct TStoreFile;
    bool resolve(const QString& key, QStringList& segments) const;
    bool groupExists(const QStringList& segments) const;
    QString storedChild(const QString& name, bool group) const;
    QString valueKey(const QString& name) const;
    QSettings& settings() const;
    void changed();

    std::shared_ptr<TStoreFile> fStore;
    QStringList fCurrent; // stored segments of the open key below the root
    bool fOpen = false;
};

// Collects the values a load skipped, so that one report names them all and the file once.
class TStoreErrors {
public:
    // Runs Fn; an error it raises is kept and the load goes on.
    template <class F>
    void Run(F&& fn)
    {
        try {
            fn();
        } catch (const Exception& e) {
            fMessages << e.message();
        }
    }
    bool IsEmpty() const { return fMessages.isEmpty(); }
    const QStringList& Messages() const { return fMessages; }
    // Raises ERegistryException naming the store file and every value skipped, when any was,
    // and every value the store kept as text (TRegistry::TakeScreenedValues).
    void Raise() const;

private:
    QStringList fMessages;
};
