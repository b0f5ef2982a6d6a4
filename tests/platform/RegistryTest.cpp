/*
 * Tests TRegistry, the program's store of keys and values, which it keeps in an INI file at
 * testsupport::storeFilePath(). Each case builds the store either through TRegistry or as raw text
 * with writeStore. It then reads the store back through fresh key objects, through QSettings, or
 * as bytes with readStore. Key objects opened under one root share a single in-memory copy that
 * only Flush writes to disk. Values the program never writes, such as Qt's "@Variant(" encodings,
 * are read as the text they spell and reported through TStoreErrors and TakeScreenedValues. The
 * last cases check that memory stays low, that a folder that cannot be written is handled, and
 * that another writer's changes are kept.
 */
#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <unistd.h>

class RegistryTest : public ::testing::Test {
protected:
    // Every test starts from the store as clearStore leaves it, so nothing written by an earlier
    // test can be read here.
    void SetUp() override { testsupport::clearStore(); }
};

TEST_F(RegistryTest, RootKeyIsAbsentUntilCreated)
{
    TRegistry reg;
    // On an empty store the root only opens with create set to true, and the WriteInteger that
    // follows lands under it.
    EXPECT_FALSE(reg.OpenKey(TRegistry::RootKey, false));
    EXPECT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
    reg.WriteInteger("AutoChangeTime", 7);
    reg.CloseKey();
    TRegistry again;
    // A second key object reaches the value through a spelling with a leading backslash and
    // different case.
    ASSERT_TRUE(again.OpenKey("\\software\\VESK\\Quorvantile", false)); // names compare without case
    EXPECT_EQ(again.ReadInteger("AutoChangeTime"), 7);
    EXPECT_TRUE(QFile::exists(testsupport::storeFilePath()));
}

TEST_F(RegistryTest, KeysOutsideTheProgramsRootDoNotOpen)
{
    TRegistry reg;
    // Create being true does not help: an absolute path outside the root and a relative path with
    // no key open both fail.
    EXPECT_FALSE(reg.OpenKey("\\Control Panel\\desktop", true));
    EXPECT_FALSE(reg.OpenKey("Relative\\Without\\Open\\Key", true));
}

// This is not derived from RegistryTest, so it clears the store itself.
class RegistryNames : public ::testing::TestWithParam<QString> {
protected:
    void SetUp() override { testsupport::clearStore(); }
};

TEST_P(RegistryNames, SubkeyAndValueNamesRoundTrip)
{
    const QString name = GetParam();
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes", true));
        // The subkey and the value share the same odd name, so both kinds of name pass through
        // escaping.
        ASSERT_TRUE(reg.OpenSubKey(name, true));
        reg.WriteBool("Enabled", true);
        reg.WriteString(name, "value of " + name);
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes", false));
    // Exactly one key is listed, under its name as given, so a name like "a/b" is not split into
    // groups when stored.
    EXPECT_EQ(reg.GetKeyNames(), QStringList{name});
    ASSERT_TRUE(reg.OpenSubKey(name, false));
    EXPECT_TRUE(reg.ReadBool("Enabled"));
    EXPECT_TRUE(reg.GetValueNames().contains(name));
    EXPECT_EQ(reg.ReadString(name), "value of " + name);
}

// These names carry characters that mean something in QSettings' INI form: "/" and "\\" as group
// separators, "%" as the start of an escape, and "General" as the name of the top-level section.
INSTANTIATE_TEST_SUITE_P(Odd, RegistryNames,
                         ::testing::Values("Plain", "With blanks", "a/b", "back\\slash", "100%", "%2F", "General",
                                           "Ünïcode ✓", "semi;colon=eq", "[brackets]"));

TEST_F(RegistryTest, TypedReadsRejectTheWrongType)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
    reg.WriteString("Text", "twelve");
    reg.WriteString("Number", "12");
    EXPECT_EQ(reg.ReadInteger("Number"), 12);
    // The type is judged from the text: "12" reads as 12, while "twelve" raises with this exact
    // message and class.
    try {
        reg.ReadInteger("Text");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), "Invalid data type for 'Text'");
        EXPECT_STREQ(e.className(), "ERegistryException");
    }
    // A missing value raises too; it is not read as false.
    EXPECT_THROW(reg.ReadBool("Missing"), ERegistryException);
}

TEST_F(RegistryTest, DwordsReadBackAsTheirSignedImage)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
    // Values are read as 32 bits. "4294967295" is 0xFFFFFFFF, which reads back as -1. "4294967296"
    // needs 33 bits, so it raises.
    reg.WriteString("Big", "4294967295");
    reg.WriteString("TooBig", "4294967296");
    reg.WriteInteger("Negative", -5);
    EXPECT_EQ(reg.ReadInteger("Big"), -1);
    EXPECT_EQ(reg.ReadInteger("Negative"), -5);
    EXPECT_THROW(reg.ReadInteger("TooBig"), ERegistryException);
}

TEST_F(RegistryTest, DeleteKeyRemovesItsValuesAndChildren)
{
    TRegistry reg;
    // Opening with create set to true makes every missing key along the path.
    ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes\\One\\Folder Names", true));
    reg.WriteString("Folder0", "/tmp");
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
    EXPECT_TRUE(reg.KeyExists("Themes\\One\\Folder Names"));
    // Deleting "Themes\\One" takes its subkey "Folder Names" with it. A second delete finds
    // nothing and returns false.
    EXPECT_TRUE(reg.DeleteKey("Themes\\One"));
    EXPECT_FALSE(reg.KeyExists("Themes\\One"));
    EXPECT_FALSE(reg.DeleteKey("Themes\\One"));
}

TEST(RegistryEscaping, UnescapingUndoesExactlyWhatEscapingDid)
{
    struct Case {
        QString stored, name;
    };
    // Stored spellings as a hand edit may leave them: only "%25", "%2F", "%5C" and a lone "%" decode.
    const Case cases[] = {
        {"Foo%2541", "Foo%41"}, {"Folder%30", "Folder%30"}, {"100%", "100%"},     {"%2f%5c", "%2f%5c"},
        {"a%2Fb%5Cc", "a/b\\c"}, {"%", ""},                  {"%%", "%%"},         {"%252F", "%2F"},
        {"end%2", "end%2"},      {"%zz", "%zz"},             {"plain", "plain"},
    };
    // In the first table, "%2541" gives "%41" because only "%25" decodes, while "%30" and "%zz"
    // stay as written.
    for (const Case& c : cases)
        EXPECT_EQ(TRegistry::UnescapeName(c.stored).toStdString(), c.name.toStdString()) << c.stored.toStdString();
    // Escaping and then unescaping gives back each name, the empty name and names made only of "%"
    // included.
    for (const QString name : {"Foo%41", "100%", "%", "%2F", "a/b\\c", "", "%%25%", "Ünï/%5C"})
        EXPECT_EQ(TRegistry::UnescapeName(TRegistry::EscapeName(name)).toStdString(), name.toStdString());
}

TEST_F(RegistryTest, KeysOpenedUnderOneRootShareOneCopyUntilFlushed)
{
    TRegistry root;
    ASSERT_TRUE(root.OpenKey(TRegistry::RootKey, true));
    // The size is taken once the root exists, so it can show that the child's write did not reach
    // the file.
    const qint64 sizeBefore = QFileInfo(testsupport::storeFilePath()).size();
    TRegistry child;
    // OpenKeyOf opens the child under the same root as root, so both use the same in-memory copy.
    ASSERT_TRUE(child.OpenKeyOf(root));
    ASSERT_TRUE(child.OpenSubKey("Themes", true));
    child.WriteString("LastImageName", "x");
    child.CloseKey();
    // Not on disk yet, but every key object sees it.
    EXPECT_EQ(QFileInfo(testsupport::storeFilePath()).size(), sizeBefore);
    TRegistry reader;
    ASSERT_TRUE(reader.OpenKey(QString(TRegistry::RootKey) + "\\Themes", false));
    EXPECT_EQ(reader.ReadString("LastImageName"), "x");
    // Flushing through the root writes what the child wrote. QSettings finds it under the group
    // "Themes", written with "/".
    root.Flush();
    QSettings file(testsupport::storeFilePath(), QSettings::IniFormat);
    EXPECT_EQ(file.value("Themes/LastImageName").toString(), "x");
}

namespace {
// Writes raw bytes without going through TRegistry, making the folder first. The ASSERT only ends
// this helper, not the test.
void writeStore(const QByteArray& text)
{
    QDir().mkpath(QFileInfo(testsupport::storeFilePath()).absolutePath());
    QFile f(testsupport::storeFilePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

QByteArray readStore()
{
    QFile f(testsupport::storeFilePath());
    // A file that cannot be opened reads as empty bytes.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The peak resident size of this process so far, in KiB.
long peakResidentKiB()
{
    rusage usage{};
    // The peak never falls, so the difference between two readings is the growth during the code
    // between them.
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The text "@Variant(" etc. with the bytes its escapes spell.
QString spelled(const char* head, std::initializer_list<int> bytes, const char* tail = ")")
{
    // Each int becomes one QChar with that code, so 0 gives a NUL character. The result is the
    // text that the escaped INI value spells.
    QString s = QString::fromLatin1(head);
    for (int b : bytes)
        s += QChar(b);
    return s + QString::fromLatin1(tail);
}
} // namespace

// A value that Qt's reader would decode as data (trusting the lengths inside) is read as the
// text it spells, kept in the file as that text, and reported with its key and the file.
TEST_F(RegistryTest, ValuesEncodedAsDataAreKeptAsTextAndReported)
{
    const QString five = spelled("@Variant(", {0, 0, 0, 2, 0, 0, 0, 5});
    struct Case {
        const char* what;
        QByteArray text;
        QString key, name, expected, reported;
    };
    // The same "@" encoding is given plain, as the escape \x40, as the escape \100, quoted after
    // blanks, as the second element of a list, as "@DateTime(", and with a length field. In the
    // last case "\\t" is the escape for tab, code 9, so the expected text spells 0, 0, 0, 9.
    const Case cases[] = {
        {"plain, at the root", "[General]\nAutoChange=1\nDisplay=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n", "", "Display",
         five, "Display"},
        {"hex escape, in a group", "[Themes]\nNature\\Folder1=\\x40Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n", "Themes\\Nature",
         "Folder1", five, "Themes\\Nature\\Folder1"},
        {"octal escape", "[Themes]\nNature\\Folder1=\\100Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n", "Themes\\Nature", "Folder1",
         five, "Themes\\Nature\\Folder1"},
        {"quoted", "[Themes]\nNature\\Folder1=  \"@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\"\n", "Themes\\Nature", "Folder1", five,
         "Themes\\Nature\\Folder1"},
        {"list element", "[Themes]\nNature\\Folder1=/tmp, @Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n", "Themes\\Nature",
         "Folder1", "/tmp, " + five, "Themes\\Nature\\Folder1"},
        {"date, in a section of its own",
         "[Themes\\Nature]\nLast=@DateTime(\\0\\0\\0\\x10\\0\\0\\0\\0\\0\\x25\\x8b\\xd3\\0\\0\\0\\0\\x1)\n", "Themes\\Nature",
         "Last", spelled("@DateTime(", {0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0x25, 0x8b, 0xd3, 0, 0, 0, 0, 1}),
         "Themes\\Nature\\Last"},
        {"claiming a billion elements", "[General]\nList=@Variant(\\0\\0\\0\\t=@Rect(1 2 3 4)\n", "", "List",
         spelled("@Variant(", {0, 0, 0, 9}, "=@Rect(1 2 3 4)"), "List"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::clearStore();
        writeStore(c.text);
        const long peakBefore = peakResidentKiB();
        {
            TRegistry reg;
            // With c.key empty, the path ends in a backslash and still opens the root.
            ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + '\\' + c.key, false));
            EXPECT_EQ(reg.ReadString(c.name).toStdString(), c.expected.toStdString());
            // The screened value is text, so an integer read raises.
            EXPECT_THROW(reg.ReadInteger(c.name), ERegistryException);
        }
        // The growth must stay below 64 MiB.
        EXPECT_LT(peakResidentKiB() - peakBefore, 64 * 1024); // under ASan, Qt's decoder asks for gigabytes
        try {
            // Raise throws the gathered report, which names the store file and the full key path
            // of each screened value.
            TStoreErrors().Raise();
            ADD_FAILURE() << "not reported";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message().toStdString(),
                      ("Some values in " + TRegistry::FileName()
                       + " held encoded data, which the program never writes (the file was damaged or edited by "
                         "hand); each is kept as the text it spells:\n"
                       + c.reported)
                          .toStdString());
        }
        // The file now holds the text, so the next start reads it alike and says nothing.
        TRegistry again;
        ASSERT_TRUE(again.OpenKey(QString(TRegistry::RootKey) + '\\' + c.key, false));
        EXPECT_EQ(again.ReadString(c.name).toStdString(), c.expected.toStdString());
        // Nothing is screened on the second load, since the file now holds the plain text.
        EXPECT_TRUE(TRegistry::TakeScreenedValues().isEmpty());
    }
}

// The kept fuzz finding: 800 bytes that made Qt's reader reserve and touch gigabytes.
TEST_F(RegistryTest, TheFileClaimingGigabytesLoadsInLittleMemory)
{
    QFile fixture(testsupport::sourceDir() + "/fuzz/regressions/store/variant-claiming-gigabytes.ini");
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    writeStore(fixture.readAll());
    const long peakBefore = peakResidentKiB();
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
    // Visits every subkey of the root and lists its values, so that each group is read.
    for (const QString& name : reg.GetKeyNames()) {
        TRegistry child;
        ASSERT_TRUE(child.OpenKeyOf(reg));
        if (child.OpenSubKey(name, false))
            child.GetValueNames();
    }
    EXPECT_LT(peakResidentKiB() - peakBefore, 64 * 1024);
    // A list that is not empty shows the encoded values were screened and not decoded.
    EXPECT_FALSE(TRegistry::TakeScreenedValues().isEmpty());
}

// What the program writes, strings that begin with "@" too, reads back as written, and
// saving it again writes the same bytes.
TEST_F(RegistryTest, ProgramWrittenValuesRoundTripByteForByte)
{
    // These strings look like Qt's encodings, escapes, quoting or lists, but the program writes
    // them as plain strings.
    const QStringList texts = {"@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)",
                               spelled("@Variant(", {0, 0, 0, 2, 0, 0, 0, 5}),
                               "@DateTime()",
                               "@@",
                               "@",
                               " @Variant(x) ",
                               "a, @Variant(x)",
                               "\"@Variant(x)\"",
                               "\\x40Variant(x)",
                               "é ✓ @ByteArray(x)"};
    auto write = [&](TRegistry& reg) {
        for (int i = 0; i < texts.size(); ++i) {
            reg.WriteString(QString("Text%1").arg(i), texts[i]);
            reg.WriteInteger(QString("Number%1").arg(i), -1000 * i);
        }
    };
    {
        TRegistry reg;
        // The key name itself begins with "@Variant(", as does one value name below.
        ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes\\@Variant(x)", true));
        write(reg);
        reg.WriteString("@Variant(x)", "@Variant(x)");
        reg.Flush();
    }
    // These are the bytes after the first save. Saving the same values again must reproduce them
    // exactly.
    const QByteArray written = readStore();
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes\\@Variant(x)", false));
        for (int i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(reg.ReadString(QString("Text%1").arg(i)), texts[i]);
            EXPECT_EQ(reg.ReadInteger(QString("Number%1").arg(i)), -1000 * i);
        }
        EXPECT_EQ(reg.ReadString("@Variant(x)"), "@Variant(x)");
        write(reg);
        reg.Flush();
    }
    // Equal bytes mean no value changed its spelling between the first save and the second.
    EXPECT_EQ(readStore(), written);
    // None of the program's own values is taken for encoded data.
    EXPECT_TRUE(TRegistry::TakeScreenedValues().isEmpty());
}

namespace {
// The folder of the store made read-only for this process until Restore.
class TReadOnlyFolder {
public:
    explicit TReadOnlyFolder(const QString& folder)
        : fFolder(folder)
        , fWritable(QFile::permissions(folder))
    {
        // Every write bit is cleared before the AsAnotherUser object is made.
        QFile::setPermissions(folder, fWritable & ~(QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther));
        fOther = std::make_unique<testsupport::AsAnotherUser>(folder);
    }
    // Restore runs here as well, so the folder becomes writable again even when an assertion ends
    // the test early. A second call finds fOther already empty and sets the same permissions.
    ~TReadOnlyFolder() { Restore(); }
    void Restore()
    {
        // Releases the other user before the permissions are put back, in the reverse order of the
        // constructor.
        fOther.reset();
        QFile::setPermissions(fFolder, fWritable);
    }

private:
    QString fFolder;
    // The permissions as found, put back exactly by Restore.
    QFileDevice::Permissions fWritable;
    std::unique_ptr<testsupport::AsAnotherUser> fOther;
};
} // namespace

// Where the store cannot be rewritten (a folder the user may not write), such a value is still
// read as text, from a corrected copy; a save says that it failed, and once the folder can be
// written, a save writes the store whole through that copy.
TEST_F(RegistryTest, AStoreThatCannotBeCorrectedIsReadFromACorrectedCopy)
{
    const QByteArray damaged = "[General]\nAutoChange=1\nDisplay=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n";
    writeStore(damaged);
    TReadOnlyFolder readOnly(QFileInfo(testsupport::storeFilePath()).absolutePath());
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
    EXPECT_EQ(reg.ReadString("Display").toStdString(), spelled("@Variant(", {0, 0, 0, 2, 0, 0, 0, 5}).toStdString());
    EXPECT_EQ(reg.ReadInteger("AutoChange"), 1);
    // The report holds the key, then a line saying the file could not be corrected.
    const QStringList reported = TRegistry::TakeScreenedValues();
    ASSERT_EQ(reported.size(), 2);
    EXPECT_EQ(reported[0], "Display");
    EXPECT_TRUE(reported[1].startsWith("(the file could not be corrected")) << reported[1].toStdString();
    reg.WriteInteger("AutoChange", 0);
    EXPECT_THROW(reg.Flush(), ERegistryException);
    readOnly.Restore();
    EXPECT_EQ(readStore(), damaged);
    // Once writable, the save writes the whole store: the new AutoChange, and Display as the text
    // it spells.
    reg.Flush();
    const QSettings saved(testsupport::storeFilePath(), QSettings::IniFormat);
    EXPECT_EQ(saved.value("AutoChange").toString(), "0");
    EXPECT_EQ(saved.value("Display").toString().toStdString(), spelled("@Variant(", {0, 0, 0, 2, 0, 0, 0, 5}).toStdString());
}

// Another writer (a second instance, a text editor) replaces the store while a key object is
// open: the next open of a key reads its text, however alike in size, and a save keeps its values.
TEST_F(RegistryTest, WhatAnotherWriterSavedIsReadAtTheNextOpenAndKeptBySaves)
{
    writeStore("[General]\nAutoChangeTime=1\nDisplay=1\n");
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
    EXPECT_EQ(reg.ReadInteger("AutoChangeTime"), 1);
    // The replacement has the same size as the old text, differing in one digit, so the reload
    // cannot depend on size.
    SaveFileAtomically(testsupport::storeFilePath(), "[General]\nAutoChangeTime=2\nDisplay=1\n");
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
    EXPECT_EQ(reg.ReadInteger("AutoChangeTime"), 2);
    reg.WriteInteger("Display", 3);
    // Another writer replaces the file between this object's write and its Flush.
    SaveFileAtomically(testsupport::storeFilePath(), "[General]\nAutoChangeTime=4\nDisplay=1\n");
    // The save keeps AutoChangeTime=4 from the other writer and writes only the Display this
    // object changed.
    reg.Flush();
    const QSettings saved(testsupport::storeFilePath(), QSettings::IniFormat);
    EXPECT_EQ(saved.value("AutoChangeTime").toString(), "4");
    EXPECT_EQ(saved.value("Display").toString(), "3");
}
