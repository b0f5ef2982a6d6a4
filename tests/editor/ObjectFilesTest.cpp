// Single-object files and the palette that reads and writes them.
#include "editor/ObjectPal.h"
#include "graphics/G32.h"
#include "objects/stream/ComponentStream.h"
#include <QAction>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stands in for the file choosers. OpenFile and SaveFile record the owner, directory and extension
// they were given and return the preset open or save path. OpenPicture always returns an empty
// string.
struct FakeDialogs : IFileDialogs {
    QString open, save, openDir, saveDir, saveExt;
    QWidget *openOwner = nullptr, *saveOwner = nullptr;
    QString OpenPicture(QWidget*, const QString&, const QString&, const QString&, const QString&) override { return {}; }
    QString OpenFile(QWidget* owner, const QString&, const QString&, const QString& dir) override
    {
        openOwner = owner;
        openDir = dir;
        return open;
    }
    QString SaveFile(QWidget* owner, const QString&, const QString&, const QString& dir, const QString& ext) override
    {
        saveOwner = owner;
        saveDir = dir;
        saveExt = ext;
        return save;
    }
};

// Because ASSERT_TRUE sits inside a void helper, a failed open only leaves this helper. The test
// carries on, and its own checks then fail on the missing or empty file.
void WriteFile(const QString& path, const Bytes& b)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(b.data()), qint64(b.size()));
}

// If the open fails, the EXPECT only records that failure, and readAll gives empty bytes. The
// caller's size assertion then stops the test.
Bytes ReadFile(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray d = f.readAll();
    return Bytes(d.begin(), d.end());
}

// Saving is enabled only once there is a current object. The file is a 27-byte resource header
// followed by exactly the bytes ObjectSettingsToBytes gives for the object.
TEST(ObjectFiles, SavedCalendarHasTheResourceHeaderAndTheRecord)
{
    QTemporaryDir dir;
    TCalendarSettings cal;
    cal.SetHumanName("Calendar7");
    FakeDialogs d;
    d.save = dir.filePath("cal.qvo");
    QWidget editor;
    TObjectPalForm pal(&editor, d);
    EXPECT_FALSE(pal.actnSaveObject->isEnabled());
    EXPECT_FALSE(pal.actnDeleteCurrent->isEnabled());
    pal.SetCurrentObject(&cal);
    EXPECT_TRUE(pal.actnSaveObject->isEnabled());
    EXPECT_TRUE(pal.actnDeleteCurrent->isEnabled());
    pal.actnSaveObject->trigger();
    EXPECT_EQ(d.saveOwner, &editor) << "the chooser belongs to the editor";
    EXPECT_TRUE(d.saveDir.endsWith("/objects"));
    EXPECT_EQ(d.saveExt, "qvo");
    const Bytes file = ReadFile(d.save);
    ASSERT_GT(file.size(), 27u);
    // The header is 3 marker bytes, the class name in upper case and its 0, then 0x30 0x10 and a
    // four-byte size. For TCALENDARSETTINGS that is 3 + 17 + 1 + 2 + 4 = 27.
    Bytes header{0xFF, 0x0A, 0x00};
    for (char c : std::string("TCALENDARSETTINGS"))
        header.push_back(std::uint8_t(c));
    header.insert(header.end(), {0x00, 0x30, 0x10});
    // The size counts only the record after the header and is stored low byte first. A 300-byte
    // record, for example, gives 0x2C 0x01 0x00 0x00.
    const std::uint32_t size = std::uint32_t(file.size() - 27);
    for (int i = 0; i < 4; ++i)
        header.push_back(std::uint8_t(size >> (8 * i)));
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 27), header);
    EXPECT_EQ(Bytes(file.begin() + 27, file.end()), ObjectSettingsToBytes(cal));
}

// With the stored size corrupted, each of the three kinds still loads. Two loads give two separate
// objects, each with the sample's class, name and record bytes, and ObjectCounter is left
// unchanged.
TEST(ObjectFiles, AWrongStoredLengthStillLoadsTwiceAsTwoObjectsOfOneName)
{
    QTemporaryDir dir;
    std::vector<std::unique_ptr<TBaseObjectSettings>> samples;
    samples.push_back(std::make_unique<TCalendarSettings>());
    samples.push_back(std::make_unique<TTextObjSettings>());
    samples.push_back(std::make_unique<TBitmapObjSettings>());
    static_cast<TTextObjSettings&>(*samples[1]).Text = "kept";
    for (const auto& s : samples) {
        Bytes b = ObjectFileBytes(*s);
        // This is the offset of the size field: 3 marker bytes, the name, its 0, and 0x30 0x10.
        // For TTextObjSettings that is 3 + 16 + 1 + 2 = 22.
        const std::size_t sizeAt = 3 + std::strlen(s->ClassName()) + 1 + 2;
        // Only the two lowest of the four size bytes are overwritten.
        b[sizeAt] = 0x07; // a stored size that is wrong
        b[sizeAt + 1] = 0xFF;
        FakeDialogs d;
        d.open = dir.filePath(QString(s->ClassName()) + ".qvo");
        WriteFile(d.open, b);
        TObjectPalForm pal(nullptr, d);
        std::vector<std::unique_ptr<TBaseObjectSettings>> added;
        pal.OnAddObject = [&](QObject*, std::unique_ptr<TBaseObjectSettings> o) { added.push_back(std::move(o)); };
        const int counter = ObjectCounter;
        pal.actnLoadObject->trigger();
        pal.actnLoadObject->trigger();
        // With no editor, the palette itself must own the open chooser.
        EXPECT_EQ(d.openOwner, &pal) << "without an editor, the palette's own window";
        EXPECT_EQ(ObjectCounter, counter);
        ASSERT_EQ(added.size(), 2u) << s->ClassName();
        for (const auto& o : added) {
            EXPECT_STREQ(o->ClassName(), s->ClassName());
            EXPECT_EQ(o->HumanName(), s->HumanName());
            EXPECT_EQ(ObjectSettingsToBytes(*o), ObjectSettingsToBytes(*s));
        }
        EXPECT_NE(added[0].get(), added[1].get());
    }
}

// Each case pairs a label for failure output with the file's bytes and the exact message the load
// must raise.
struct BadFile {
    const char* name;
    Bytes bytes;
    QString message;
};

TEST(ObjectFiles, DamagedFilesRaiseAndAddNothing)
{
    QTemporaryDir dir;
    // The header names TFOO and stores a size of zero, and the record after it names TFoo, so
    // loading reaches the class lookup and fails there.
    Bytes foo{0xFF, 0x0A, 0x00, 'T', 'F', 'O', 'O', 0, 0x30, 0x10, 0, 0, 0, 0, 'T', 'P', 'F', '0', 4, 'T', 'F', 'o', 'o', 0, 0, 0};
    // The first two cases change one byte of the marker. The rest end before a complete header,
    // down to an empty file.
    const std::vector<BadFile> cases{
        {"not a resource", {0xFE, 0x0A, 0x00, 'X', 0, 0x30, 0x10, 0, 0, 0, 0}, "Invalid stream format"},
        {"another resource type", {0xFF, 0x06, 0x00, 'X', 0, 0x30, 0x10, 0, 0, 0, 0}, "Invalid stream format"},
        {"unknown class", foo, "Class TFoo not found"},
        {"cut after the name", {0xFF, 0x0A, 0x00, 'T', 'F', 0}, "Stream read error"},
        {"a name without its 0", {0xFF, 0x0A, 0x00, 'T', 'F', 'O', 'O'}, "Stream read error"},
        {"empty", {}, "Stream read error"},
    };
    for (const BadFile& c : cases) {
        FakeDialogs d;
        d.open = dir.filePath("bad.qvo");
        WriteFile(d.open, c.bytes);
        TObjectPalForm pal(nullptr, d);
        int added = 0;
        pal.OnAddObject = [&](QObject*, std::unique_ptr<TBaseObjectSettings>) { ++added; };
        try {
            // The load is called directly so that its exception can be caught in this test.
            pal.actnLoadObjectExecute();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), c.message) << c.name;
        }
        EXPECT_EQ(added, 0) << c.name;
    }
}

// Each add button hands exactly one new object of its class to OnAddObject, in trigger order.
// Delete passes the current object's raw pointer to OnDeleteObject, so the stack object t stays
// owned by the test.
TEST(ObjectFiles, AddButtonsMakeNewObjectsAndDeleteHandsOverTheCurrentOne)
{
    FakeDialogs d;
    TObjectPalForm pal(nullptr, d);
    std::vector<std::string> added;
    pal.OnAddObject = [&](QObject*, std::unique_ptr<TBaseObjectSettings> o) { added.push_back(o->ClassName()); };
    TBaseObjectSettings* deleted = nullptr;
    pal.OnDeleteObject = [&](QObject*, TBaseObjectSettings* o) { deleted = o; };
    pal.actnAddCalendar->trigger();
    pal.actnAddBitmapObj->trigger();
    pal.actnAddText->trigger();
    EXPECT_EQ(added, (std::vector<std::string>{"TCalendarSettings", "TBitmapObjSettings", "TTextObjSettings"}));
    pal.actnDeleteCurrentExecute(); // nothing current: nothing happens
    EXPECT_EQ(deleted, nullptr);
    TTextObjSettings t;
    pal.SetCurrentObject(&t);
    pal.actnDeleteCurrent->trigger();
    EXPECT_EQ(deleted, &t);
}

} // namespace
