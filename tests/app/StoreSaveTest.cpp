// The store as a whole: one save is one write of the file, a kill never leaves a torn file,
// hand-edited names keep their folders, and damaged values are reported together.
#include "ThemeTestSupport.h"
#include "app/SettingsTracker.h"
#include "app/ThemeManager.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "support/TestProcesses.h"
#include "support/TestSupport.h"
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/inotify.h>
#include <unistd.h>

using namespace themetest;

namespace {

class StoreSave : public ::testing::Test {
protected:
    void SetUp() override { testsupport::clearStore(); }
    void TearDown() override { testsupport::clearStore(); }

    // What the program does when it saves: themes and options under one open root, then a flush.
    static void saveAll(TThemeList& list, const TSettings& settings)
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        list.SaveToRegistry(reg);
        settings.SaveToRegistry(reg);
        reg.Flush();
    }
    static void fill(TThemeList& list, int themes, const QString& folderPrefix)
    {
        for (int i = 0; i < themes; ++i)
            list.AddTheme(QString("Theme %1").arg(i), QString("%1/folder%2").arg(folderPrefix).arg(i), false, false);
    }

    QTemporaryDir tmp;
};

// How many times the store file was replaced (a whole file renamed over it) while Fn ran;
// it must never be written in place.
int storeWrites(const std::function<void()>& fn)
{
    const QFileInfo file(TRegistry::FileName());
    QDir().mkpath(file.absolutePath());
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_GE(inotify_add_watch(fd, QFile::encodeName(file.absolutePath()).constData(), IN_MODIFY | IN_MOVED_TO), 0);
    fn();
    int count = 0;
    alignas(inotify_event) char buf[64 * 1024];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
        for (char* p = buf; p < buf + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            if (e->len && file.fileName() == e->name) {
                EXPECT_FALSE(e->mask & IN_MODIFY) << "written in place";
                count += (e->mask & IN_MOVED_TO) != 0;
            }
            p += sizeof(inotify_event) + e->len;
        }
    }
    close(fd);
    return count;
}

// The generation of a whole store written by the save child, or -1 when the file is torn.
int storedGeneration(int themes)
{
    QSettings s(TRegistry::FileName(), QSettings::IniFormat);
    bool ok = false;
    const int g = s.value("History Size").toInt(&ok);
    if (!ok)
        return -1;
    s.beginGroup("Themes");
    if (s.childGroups().size() != themes)
        return -1;
    for (int i = 0; i < themes; ++i)
        if (s.value(QString("Theme %1/Folder Names/Folder0").arg(i)).toString() != QString("/gen%1/folder%2").arg(g).arg(i))
            return -1;
    return g;
}

} // namespace

TEST_F(StoreSave, OneSaveOfManyThemesWritesTheFileOnceAndALoadNotAtAll)
{
    TThemeList before;
    fill(before, 250, "/old");
    saveAll(before, TSettings());
    TThemeList after;
    fill(after, 250, "/new");
    TSettings settings;
    settings.HistorySize = 7;
    EXPECT_EQ(storeWrites([&] { saveAll(after, settings); }), 1);

    TThemeList loaded;
    TSettings loadedSettings;
    EXPECT_EQ(storeWrites([&] {
                  TRegistry reg;
                  ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
                  loaded.LoadFromRegistry(reg);
                  loadedSettings.LoadFromRegistry(reg);
              }),
              0);
    ASSERT_EQ(loaded.Count(), 250);
    for (int i = 0; i < loaded.Count(); ++i)
        EXPECT_EQ(loaded.GetTheme(i)->GetFolderName(0), "/new/folder" + loaded.GetTheme(i)->Name.mid(6));
    EXPECT_EQ(loadedSettings.HistorySize, 7);
}

TEST_F(StoreSave, AKillAnywhereInASaveLeavesTheOldOrTheNewStoreWhole)
{
    constexpr int Themes = 250;
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    int generation = -1; // no store yet
    // The child's temporary folder: nothing of the store may be left outside the store's folder.
    QTemporaryDir temporary;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", temporary.path());
    for (int run = 0; run < 12; ++run) {
        QProcess child;
        child.setProcessEnvironment(environment);
        testsupport::bindToTest(child);
        child.start(QUORV_STORE_SAVE_CHILD, {QString::number(Themes), QString::number(generation + 1)});
        ASSERT_TRUE(child.waitForStarted());
        // Two whole saves show how long one takes; the kill falls anywhere in the next one or two.
        QElapsedTimer clock;
        qint64 lineTimes[2] = {};
        for (qint64& t : lineTimes) {
            while (!child.canReadLine())
                ASSERT_TRUE(child.waitForReadyRead(120000)) << "the child saved nothing";
            child.readLine();
            if (&t == lineTimes)
                clock.start();
            t = clock.nsecsElapsed();
        }
        const qint64 period = std::max<qint64>(lineTimes[1] - lineTimes[0], 1000);
        // Not a wait for a condition: a random point inside the next save is where the kill lands.
        QThread::usleep(static_cast<unsigned long>(random.bounded(period * 3 / 2) / 1000));
        ::kill(pid_t(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished());
        // A kill can leave the lock file of the store's writer half written, which the next
        // writer would wait out for half a minute; the data is what this test is about.
        QFile::remove(TRegistry::FileName() + ".lock");
        int printed = generation + 2;
        for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                printed = line.toInt();

        const int stored = storedGeneration(Themes);
        ASSERT_TRUE(stored == printed || stored == printed + 1)
            << "run " << run << ": saved up to " << printed << ", the file holds " << stored;
        generation = stored;
        EXPECT_EQ(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(' ').toStdString(), "")
            << "run " << run;
        // What the killed save left beside the store goes at the next start.
        RemoveStaleTemporaryFiles(QFileInfo(TRegistry::FileName()).absolutePath());
        EXPECT_EQ(QDir(QFileInfo(TRegistry::FileName()).absolutePath())
                      .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                      .join(' ')
                      .toStdString(),
                  QFileInfo(TRegistry::FileName()).fileName().toStdString())
            << "run " << run;
    }
}

// A save the disk refuses raises naming the store and leaves it byte for byte, for a store
// smaller and one larger than any buffer on the way; once the disk has room the same changes
// are written whole.
TEST_F(StoreSave, ASaveTheDiskRefusesRaisesAndKeepsTheStore)
{
    for (const int themes : {3, 400}) {
        SCOPED_TRACE(std::to_string(themes) + " themes");
        testsupport::clearStore();
        TThemeList before;
        fill(before, themes, "/old");
        saveAll(before, TSettings());
        const QByteArray old = testsupport::fileBytes(TRegistry::FileName());
        ASSERT_GT(old.size(), 300);

        TThemeList after;
        fill(after, themes, "/new");
        TSettings settings;
        settings.HistorySize = 7;
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        after.SaveToRegistry(reg);
        settings.SaveToRegistry(reg);
        QString failure;
        {
            testsupport::FileSizeLimit full(old.size() / 2);
            try {
                reg.Flush();
            } catch (const Exception& e) {
                failure = QString(e.className()) + ": " + e.message();
            }
        }
        EXPECT_TRUE(failure.startsWith("ERegistryException: Failed to write the options to " + TRegistry::FileName()))
            << qPrintable(failure);
        // With the system's reason.
        EXPECT_TRUE(failure.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << qPrintable(failure);
        EXPECT_EQ(testsupport::fileBytes(TRegistry::FileName()), old);

        reg.Flush();
        TThemeList loaded;
        TSettings loadedSettings;
        TRegistry back;
        ASSERT_TRUE(back.OpenKey(TRegistry::RootKey, false));
        loaded.LoadFromRegistry(back);
        loadedSettings.LoadFromRegistry(back);
        ASSERT_EQ(loaded.Count(), themes);
        for (int i = 0; i < loaded.Count(); ++i)
            EXPECT_EQ(loaded.GetTheme(i)->GetFolderName(0), "/new/folder" + loaded.GetTheme(i)->Name.mid(6));
        EXPECT_EQ(loadedSettings.HistorySize, 7);
    }
}

TEST_F(StoreSave, HandEditedNamesKeepTheirFoldersAndDoNotMultiply)
{
    const QString a = makeFolder(tmp, "a", {"a.jpg"});
    const QString b = makeFolder(tmp, "b", {"b.jpg"});
    const QString c = makeFolder(tmp, "c", {"c.jpg"});
    {
        // As a text editor leaves them: spellings the program never writes.
        QSettings s(TRegistry::FileName(), QSettings::IniFormat);
        s.setValue("Themes/Foo%2541/Folder Names/Folder0", a);
        s.setValue("Themes/100%/Folder Names/Folder%30", b);
        s.setValue("Themes/Bar%41%2f/Folder Names/Folder0", c);
    }
    const QMap<QString, QString> expected{{"Foo%41", "a"}, {"100%", "b"}, {"Bar%41%2f", "c"}};
    for (int round = 0; round < 3; ++round) {
        TThemeList list;
        {
            TRegistry reg;
            ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
            list.LoadFromRegistry(reg);
        }
        QMap<QString, QString> got;
        for (int i = 0; i < list.Count(); ++i) {
            TThemeManager* t = list.GetTheme(i);
            got.insert(t->Name, t->GetFolderCount() == 1 ? QFileInfo(t->GetFolderName(0)).fileName() : "?");
        }
        EXPECT_EQ(got, expected) << "round " << round;
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        list.SaveToRegistry(reg);
        reg.Flush();
    }
}

TEST_F(StoreSave, DamagedThemeAndOptionValuesAreReportedTogetherWithTheFileOnce)
{
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        reg.WriteString("AutoChange", "yes");
        reg.WriteString("AutoWidth", "wide");
        ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes\\T", true));
        reg.WriteString("Enabled", "maybe");
        reg.Flush();
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
    TStoreErrors errors;
    TThemeList list;
    list.LoadFromRegistry(reg, errors);
    TSettings settings;
    settings.LoadFromRegistry(reg, errors);
    EXPECT_EQ(list.Count(), 1);
    try {
        errors.Raise();
        FAIL() << "nothing reported";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message().toStdString(), ("Some values in " + TRegistry::FileName() + " could not be read and were skipped:\n"
                                              "Invalid data type for 'Enabled'\n"
                                              "Invalid data type for 'AutoChange'\n"
                                              "Invalid data type for 'AutoWidth'").toStdString());
    }
}

namespace {

// What keeps the store from being read at start, lifted before the program saves at its end.
enum class Hindrance { TemporaryFolderTakesNoFile, NoFileMayGrowToTheStoresSize, StoreMayNotBeRead };

struct StartCase {
    const char* name;
    Hindrance hindrance;
    bool readWhole; // the themes are read; else the start says why and the store is kept
};

class StoreAtStart : public ::testing::TestWithParam<StartCase> {
protected:
    // A store of its own: one that could not be read is kept from saves for the rest of the run.
    void SetUp() override
    {
        fConfig = qgetenv("XDG_CONFIG_HOME");
        fTemp = qgetenv("TMPDIR");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(fHome.filePath("config")));
    }
    void TearDown() override
    {
        qputenv("XDG_CONFIG_HOME", fConfig);
        if (fTemp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", fTemp);
    }
    QTemporaryDir fHome;
    QByteArray fConfig;
    QByteArray fTemp;
};

} // namespace

// A store that could not be read whole is never written over: the start reads every theme, or
// says why naming the file, and the save at the end (the hindrance gone) keeps the store as it is.
TEST_P(StoreAtStart, ReadsEveryThemeOrSaysWhyAndNeverWritesOverTheStore)
{
    const StartCase c = GetParam();
    QStringList folders;
    {
        TThemeList list;
        TThemeManager* theme = list.AddTheme("Holidays", fHome.filePath("pictures/0"), false, false);
        for (int i = 1; i < 5; ++i)
            theme->AddFolder(fHome.filePath(QString("pictures/%1").arg(i)), false, false);
        for (int i = 0; i < 5; ++i)
            folders << theme->GetFolderName(i);
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        list.SaveToRegistry(reg);
        TSettings().SaveToRegistry(reg);
        reg.Flush();
    }
    const QString store = TRegistry::FileName();
    const QByteArray before = testsupport::fileBytes(store);
    ASSERT_GT(before.size(), 200);

    // The start, as the program loads its themes.
    TThemeList loaded;
    QString failure;
    {
        QTemporaryDir temporary;
        std::unique_ptr<testsupport::FileSizeLimit> limit;
        std::unique_ptr<testsupport::AsAnotherUser> asOther;
        switch (c.hindrance) {
        case Hindrance::TemporaryFolderTakesNoFile:
            // As a full one takes none; the store stays readable.
            QFile::setPermissions(store, QFile::permissions(store) | QFile::ReadOther);
            ASSERT_TRUE(QFile::setPermissions(temporary.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
            asOther = std::make_unique<testsupport::AsAnotherUser>(store);
            qputenv("TMPDIR", QFile::encodeName(temporary.path()));
            break;
        case Hindrance::NoFileMayGrowToTheStoresSize:
            limit = std::make_unique<testsupport::FileSizeLimit>(before.size() / 2);
            break;
        case Hindrance::StoreMayNotBeRead:
            ASSERT_TRUE(QFile::setPermissions(store, QFile::WriteOwner));
            asOther = std::make_unique<testsupport::AsAnotherUser>(store);
            break;
        }
        try {
            TRegistry reg;
            reg.CheckReadWhole();
            if (reg.OpenKey(TRegistry::RootKey, false))
                loaded.LoadFromRegistry(reg);
        } catch (const Exception& e) {
            failure = e.message();
        }
        asOther.reset();
        limit.reset();
        QFile::setPermissions(store, QFile::ReadOwner | QFile::WriteOwner);
    }

    // The end: what the program holds is saved, the default theme where it read none.
    if (loaded.Count() == 0)
        loaded.AddTheme("General Theme", fHome.filePath("samples"), false, true);
    QString saveFailure;
    try {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        loaded.SaveToRegistry(reg);
        TSettings().SaveToRegistry(reg);
        reg.Flush();
    } catch (const Exception& e) {
        saveFailure = e.message();
    }

    TThemeList stored;
    {
        TRegistry back;
        ASSERT_TRUE(back.OpenKey(TRegistry::RootKey, false));
        stored.LoadFromRegistry(back);
    }
    // Nothing of the store is left outside its folder, nor a working copy beside it.
    EXPECT_EQ(QDir(QFileInfo(store).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(' ').toStdString(),
              QFileInfo(store).fileName().toStdString());
    ASSERT_EQ(stored.Count(), 1) << qPrintable(failure);
    EXPECT_EQ(stored.GetTheme(0)->Name, "Holidays");
    QStringList storedFolders;
    for (int i = 0; i < stored.GetTheme(0)->GetFolderCount(); ++i)
        storedFolders << stored.GetTheme(0)->GetFolderName(i);
    EXPECT_EQ(storedFolders.join('|').toStdString(), folders.join('|').toStdString());
    if (c.readWhole) {
        EXPECT_TRUE(failure.isEmpty()) << qPrintable(failure);
        EXPECT_TRUE(saveFailure.isEmpty()) << qPrintable(saveFailure);
        EXPECT_EQ(loaded.Count(), 1);
    } else {
        EXPECT_TRUE(failure.startsWith("Cannot read the options from " + store + ": ")) << qPrintable(failure);
        EXPECT_TRUE(saveFailure.startsWith("Failed to write the options to " + store)) << qPrintable(saveFailure);
        EXPECT_EQ(testsupport::fileBytes(store), before);
    }
}

INSTANTIATE_TEST_SUITE_P(All, StoreAtStart,
                         ::testing::Values(StartCase{"TemporaryFolderTakesNoFile", Hindrance::TemporaryFolderTakesNoFile, true},
                                           StartCase{"NoFileMayGrowToTheStoresSize", Hindrance::NoFileMayGrowToTheStoresSize, false},
                                           StartCase{"StoreMayNotBeRead", Hindrance::StoreMayNotBeRead, false}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {
// Why a flush failed while no file may grow past Limit bytes; empty when it did not.
QString flushFailure(TRegistry& reg, qint64 limit)
{
    testsupport::FileSizeLimit full(limit);
    try {
        reg.Flush();
    } catch (const Exception& e) {
        return e.message();
    }
    return QString();
}
} // namespace

// Qt's writer reports nothing when the disk refuses the last bytes of the copy, as it closes it:
// wherever the cut falls (in the last value, at the last line's start, a buffer before the end), the save
// raises and the store stays as it was; once the disk has room the same changes are written.
TEST_F(StoreSave, ASaveTheDiskCutsAtItsLastWriteRaisesAndKeepsTheStore)
{
    TThemeList before;
    fill(before, 400, "/old");
    saveAll(before, TSettings());
    const QByteArray old = testsupport::fileBytes(TRegistry::FileName());
    TThemeList after;
    fill(after, 400, "/new");
    TSettings settings;
    settings.HistorySize = 7;
    saveAll(after, settings);
    const QByteArray saved = testsupport::fileBytes(TRegistry::FileName());
    const qsizetype lastLine = saved.size() - saved.lastIndexOf('\n', saved.size() - 2) - 1;
    ASSERT_GT(saved.size(), 20000);

    for (const qsizetype cut : {qsizetype(2), lastLine / 2, lastLine, lastLine + 1, qsizetype(10000)}) {
        SCOPED_TRACE("cut " + std::to_string(cut));
        SaveFileAtomically(TRegistry::FileName(), old);
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        after.SaveToRegistry(reg);
        settings.SaveToRegistry(reg);
        const QString failure = flushFailure(reg, saved.size() - cut);
        EXPECT_TRUE(failure.startsWith("Failed to write the options to " + TRegistry::FileName())) << qPrintable(failure);
        EXPECT_EQ(testsupport::fileBytes(TRegistry::FileName()), old);
        reg.Flush();
        EXPECT_EQ(testsupport::fileBytes(TRegistry::FileName()), saved);
    }
}

// Stores edited by hand, in forms Qt's reader takes but never writes (a key twice, old Mac line
// ends, a quoted value over two lines, a continued line, comments, an indented section, a line
// without "="): wherever the disk cuts the save's last lines, the save raises and keeps the
// store, or the store reads back every value.
TEST_F(StoreSave, AHandEditedStoreIsNeverSavedCut)
{
    const QByteArray forms[] = {
        "[General]\nAutoChangeTime=1\nAutoChangeTime=2\n[Themes]\nT\\Enabled=1\n[Themes]\nU\\Enabled=1\n",
        "[General]\rAutoChangeTime=1\rDisplay=2\r[Themes]\rT\\Enabled=1\r",
        "[General]\nAutoChangeTime=\"1\n2\"\nDisplay=1\n[Themes]\nT\\Enabled=1\n",
        "[General]\nAutoChangeTime=1\\\n2\nDisplay=1\n[Themes]\nT\\Enabled=1\n",
        "; by hand\n[General]\nDisplay=1 ; two\n  [Themes]\nT\\Enabled=1\nnothing\n\n[Other]\nx=1\n",
    };
    QDir().mkpath(QFileInfo(TRegistry::FileName()).absolutePath());
    for (const QByteArray& form : forms) {
        SCOPED_TRACE(form.toStdString());
        // Longer than the lock file Qt's writer makes first, so that the cut falls in the save.
        QByteArray text = form;
        for (int i = 0; i < 12; ++i)
            text += QString("[Pad%1]\nx=a line of some length\n").arg(i).toUtf8();
        SaveFileAtomically(TRegistry::FileName(), text);
        QByteArray whole;
        {
            TRegistry reg;
            ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
            reg.WriteInteger("Round", 1);
            reg.Flush();
            whole = testsupport::fileBytes(TRegistry::FileName());
        }
        // Every line end of the save's last lines, and a byte either side.
        QList<qsizetype> cuts;
        for (qsizetype at = whole.size() - 1; at > whole.size() - 160; --at)
            if (whole[at] == '\n')
                cuts << whole.size() - at << whole.size() - at - 1 << whole.size() - at + 1;
        for (const qsizetype cut : cuts) {
            SCOPED_TRACE("cut " + std::to_string(cut));
            SaveFileAtomically(TRegistry::FileName(), text);
            TRegistry reg;
            ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
            reg.WriteInteger("Round", 1);
            const QString failure = flushFailure(reg, whole.size() - cut);
            if (!failure.isEmpty()) {
                EXPECT_EQ(testsupport::fileBytes(TRegistry::FileName()), text);
                continue;
            }
            QSettings saved(TRegistry::FileName(), QSettings::IniFormat);
            TRegistry held;
            ASSERT_TRUE(held.OpenKeyOf(reg));
            for (const QString& name : held.GetValueNames())
                EXPECT_EQ(saved.value(TRegistry::EscapeName(name)).toString(), held.ReadString(name)) << qPrintable(name);
            EXPECT_EQ(saved.value("Round").toString(), "1");
            EXPECT_EQ(saved.value("Themes/T/Enabled").toString(), "1");
            EXPECT_EQ(saved.value("Pad11/x").toString(), "a line of some length");
        }
    }
}
