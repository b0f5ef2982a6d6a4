#pragma once
// Temporary image trees for the theme and monitor tests.
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <ostream>

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace themetest {

// Makes an empty file (the scan looks at names only), and its folders.
inline bool touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

// A folder with the given image names made in it.
inline QString makeFolder(const QTemporaryDir& tmp, const QString& name, const QStringList& files)
{
    const QString dir = tmp.path() + "/" + name;
    QDir().mkpath(dir);
    for (const QString& f : files)
        touch(dir + "/" + f);
    return dir;
}

// Paths made relative to Base, for readable comparisons.
inline QStringList relative(const QString& base, const QStringList& paths)
{
    QStringList out;
    for (const QString& p : paths)
        out << (p.startsWith(base + "/") ? p.mid(base.size() + 1) : p);
    return out;
}

} // namespace themetest
