#include "ExtensionNote.h"
#include "platform/RunningPrograms.h"
#include "platform/extension/MenuEntries.h"
#include <QDateTime>
#include <QFileInfo>

TExtensionNote::TExtensionNote()
{
    for (const menuentries::LateReader& r : menuentries::LateReaders())
        fThere.push_back(QFileInfo::exists(QString::fromStdString(r.path)));
}

QString TExtensionNote::Text(bool registered) const
{
    QStringList sentences;
    const std::vector<menuentries::LateReader> readers = menuentries::LateReaders();
    for (std::size_t i = 0; i < readers.size() && i < fThere.size(); ++i) {
        const menuentries::LateReader& r = readers[i];
        const double started = EarliestStart(r.process);
        if (started < 0)
            continue;
        // When what it reads last changed: a file's last write, or now where the call removed it;
        // a folder's making, which only matters to an entry that comes, or now where the call
        // made it and the file system keeps no birth time.
        const QFileInfo info(QString::fromStdString(r.path));
        QDateTime changed;
        if (r.folder) {
            if (!registered || !info.isDir())
                continue;
            changed = info.birthTime().isValid() ? info.birthTime() : !fThere[i] ? QDateTime::currentDateTime() : QDateTime();
        } else {
            changed = info.exists() ? info.lastModified() : fThere[i] ? QDateTime::currentDateTime() : QDateTime();
        }
        if (!changed.isValid() || double(changed.toMSecsSinceEpoch()) / 1000 < started)
            continue;
        sentences << QString(registered ? "%1 is running and shows \"%2\" only once it starts again: %3."
                                        : "%1 is running and offers \"%2\" until it starts again: %3.")
                         .arg(r.name, menuentries::Label, r.again);
    }
    return sentences.join(' ');
}
