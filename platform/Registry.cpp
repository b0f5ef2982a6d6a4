#include "Registry.h"
#include "Exceptions.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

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
} // namespace

TRegistry::TRegistry()
    : fSettings(std::make_unique<QSettings>(FileName(), QSettings::IniFormat))
{
}

TRegistry::~TRegistry()
{
    fSettings->sync();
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
    for (int i = 0; i < name.size(); ++i) {
        if (name[i] == '%' && i + 2 < name.size()) {
            const QString hex = name.mid(i + 1, 2);
            bool ok = false;
            const int v = hex.toInt(&ok, 16);
            if (ok) {
                out += QChar(v);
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

QString TRegistry::groupOf(const QStringList& segments) const
{
    return segments.join('/');
}

bool TRegistry::segmentsExist(const QStringList& segments) const
{
    if (!QFile::exists(FileName()))
        return false;
    QSettings& s = *fSettings;
    QStringList path;
    for (const QString& seg : segments) {
        s.beginGroup(groupOf(path));
        const bool found = s.childGroups().contains(seg);
        s.endGroup();
        if (!found)
            return false;
        path << seg;
    }
    return true;
}

bool TRegistry::OpenKey(const QString& key, bool canCreate)
{
    QStringList segs;
    if (!resolve(key, segs))
        return false;
    if (!segmentsExist(segs)) {
        if (!canCreate)
            return false;
        if (!QFile::exists(FileName())) {
            QDir().mkpath(QFileInfo(FileName()).absolutePath());
            QFile f(FileName());
            if (!f.open(QIODevice::WriteOnly))
                return false;
        }
    }
    fCurrent = segs;
    fOpen = true;
    return true;
}

bool TRegistry::OpenSubKey(const QString& name, bool canCreate)
{
    if (!fOpen)
        return false;
    const QStringList segs = fCurrent + QStringList{EscapeName(name)};
    if (!segmentsExist(segs) && !canCreate)
        return false;
    fCurrent = segs;
    return true;
}

bool TRegistry::OpenKeyOf(const TRegistry& other)
{
    if (!other.fOpen)
        return false;
    fCurrent = other.fCurrent;
    fOpen = true;
    return true;
}

void TRegistry::CloseKey()
{
    fSettings->sync();
    fCurrent.clear();
    fOpen = false;
}

bool TRegistry::KeyExists(const QString& key) const
{
    QStringList segs;
    return resolve(key, segs) && segmentsExist(segs);
}

bool TRegistry::SubKeyExists(const QString& name) const
{
    return fOpen && segmentsExist(fCurrent + QStringList{EscapeName(name)});
}

QString TRegistry::valueKey(const QString& name) const
{
    const QString v = EscapeName(name);
    return fCurrent.isEmpty() ? v : groupOf(fCurrent) + '/' + v;
}

bool TRegistry::ValueExists(const QString& name) const
{
    return fOpen && fSettings->contains(valueKey(name));
}

int TRegistry::ReadInteger(const QString& name) const
{
    const QVariant v = fOpen ? fSettings->value(valueKey(name)) : QVariant();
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
    const QVariant v = fOpen ? fSettings->value(valueKey(name)) : QVariant();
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
    fSettings->setValue(valueKey(name), value);
}

void TRegistry::WriteBool(const QString& name, bool value)
{
    WriteInteger(name, value ? 1 : 0);
}

void TRegistry::WriteString(const QString& name, const QString& value)
{
    if (!fOpen)
        throw ERegistryException(Format("Failed to set data for '%s'", qUtf8Printable(name)));
    fSettings->setValue(valueKey(name), value);
}

bool TRegistry::DeleteValue(const QString& name)
{
    if (!ValueExists(name))
        return false;
    fSettings->remove(valueKey(name));
    return true;
}

QStringList TRegistry::GetKeyNames() const
{
    QStringList out;
    if (!fOpen)
        return out;
    fSettings->beginGroup(groupOf(fCurrent));
    for (const QString& g : fSettings->childGroups())
        out << UnescapeName(g);
    fSettings->endGroup();
    return out;
}

QStringList TRegistry::GetValueNames() const
{
    QStringList out;
    if (!fOpen)
        return out;
    fSettings->beginGroup(groupOf(fCurrent));
    for (const QString& k : fSettings->childKeys())
        out << UnescapeName(k);
    fSettings->endGroup();
    return out;
}

bool TRegistry::DeleteKey(const QString& key)
{
    QStringList segs;
    if (!resolve(key, segs) || segs.isEmpty() || !segmentsExist(segs))
        return false;
    fSettings->remove(groupOf(segs));
    return true;
}

bool TRegistry::DeleteSubKey(const QString& name)
{
    if (!SubKeyExists(name))
        return false;
    fSettings->remove(groupOf(fCurrent + QStringList{EscapeName(name)}));
    return true;
}

void TRegistry::Flush()
{
    fSettings->sync();
    if (fSettings->status() != QSettings::NoError)
        throw ERegistryException(Format("Failed to write the options to %s", qUtf8Printable(FileName())));
}
