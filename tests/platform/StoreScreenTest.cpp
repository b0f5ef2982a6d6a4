// The screen against Qt's own reader: on generated values, what it marks is exactly what Qt
// decodes as data, and after it Qt reads every value as text, the rest unchanged.
#include "platform/StoreScreen.h"
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>

namespace {

struct TQtRead {
    QStringList listed; // every key Qt lists
    QStringList keys;   // those it can look up
    QList<QVariantList> values; // the elements of each value, as Qt reads them
};

// Qt's reading of Text; each call a file of its own, since Qt keeps files it read by name.
TQtRead qtRead(const QTemporaryDir& dir, const QByteArray& text)
{
    static int serial = 0;
    const QString path = dir.filePath(QString("%1.ini").arg(++serial));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    const QSettings s(path, QSettings::IniFormat);
    TQtRead out;
    out.listed = s.allKeys();
    for (const QString& k : out.listed) {
        // A name that is empty or only separators is listed but cannot be looked up.
        if (k.isEmpty() || !s.contains(k))
            continue;
        out.keys << k;
        const QVariant v = s.value(k);
        if (v.typeId() == QMetaType::QStringList) {
            QVariantList l;
            for (const QString& e : v.toStringList())
                l << e;
            out.values << l;
        } else if (v.typeId() == QMetaType::QVariantList) {
            out.values << v.toList();
        } else {
            out.values << QVariantList{v};
        }
    }
    return out;
}

bool allText(const QVariantList& elements)
{
    for (const QVariant& e : elements)
        if (e.typeId() != QMetaType::QString)
            return false;
    return true;
}

// Pieces of values: the decoded forms spelled plainly, by escapes and with "@@"; quotes,
// separators, comments, continued lines, escapes that end early, bytes that are not UTF-8.
// None can spell a zero byte after "(", so a payload Qt decodes names no known type and
// claims nothing; the one deliberate payload is a small integer.
const char* const Pieces[] = {
    "@Variant(", "@DateTime(", "\\x40Variant(", "\\100Variant(", "\\x0040Variant(", "\\x10040Variant(",
    "@", "@@", "\\x40", "\\@", "\\0\\0\\0\\x2\\0\\0\\0\\x5", ")", "\\x29", "(", "a", "V", " ", "\t", ",",
    "\"", "\\\"", "\\\\", "\\", "\\\n", "\\\r\n", "\n", ";", "=", "\\x", "\\z", "\\t", "\xc3", "\xa9",
    "\xef\xbb\xbf", "\xc3\xa9", "@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)", "@DateTime()"};
const char* const Sections[] = {"", "[General]\n", "[Software]\n", "[%5CSoftware%5CVesk]\n", "[a%2Fb]\n",
                                "[%general]\n", "[ Themes ]\n"};
const char* const Keys[] = {"k", "Folder1", "Vesk\\Quorvantile\\Themes\\Folder0", "%U0041b", " spaced "};

} // namespace

TEST(StoreScreen, MarksExactlyWhatQtDecodesAndLeavesTheRest)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Qt warns of every payload it cannot decode, and the table makes hundreds.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    std::mt19937 random(20261212);
    auto pick = [&](auto& table) { return table[random() % std::size(table)]; };
    int marked = 0;
    for (int n = 0; n < 4000; ++n) {
        QByteArray value;
        const int pieces = 1 + random() % 7;
        for (int i = 0; i < pieces; ++i)
            value += pick(Pieces);
        const QByteArray text = QByteArray(pick(Sections)) + pick(Keys) + "=" + value + "\nafter=1\n";
        SCOPED_TRACE(text.toStdString());
        const TStoreScreen screen = ScreenStoreText(text);
        const TQtRead before = qtRead(dir, text);
        if (screen.keys.isEmpty()) {
            EXPECT_EQ(screen.text, text);
            for (const QVariantList& v : before.values)
                EXPECT_TRUE(allText(v)); // nothing that Qt decodes is missed
            continue;
        }
        ++marked;
        const TQtRead after = qtRead(dir, screen.text);
        ASSERT_EQ(after.keys, before.keys);
        for (const QString& key : screen.keys)
            EXPECT_TRUE(after.listed.contains(key)) << "reported key " << key.toStdString();
        for (qsizetype k = 0; k < after.keys.size(); ++k) {
            EXPECT_TRUE(allText(after.values[k]));
            if (!screen.keys.contains(after.keys[k])) {
                EXPECT_EQ(after.values[k], before.values[k]);
                continue;
            }
            // A marked value: Qt decoded at least one of its elements, and reads the others as before.
            ASSERT_EQ(after.values[k].size(), before.values[k].size());
            bool decoded = false;
            for (qsizetype e = 0; e < before.values[k].size(); ++e) {
                if (before.values[k][e].typeId() == QMetaType::QString) {
                    EXPECT_EQ(after.values[k][e], before.values[k][e]);
                } else {
                    decoded = true;
                    const QString t = after.values[k][e].toString();
                    EXPECT_TRUE(t.startsWith("@Variant(") || t.startsWith("@DateTime(")) << t.toStdString();
                }
            }
            EXPECT_TRUE(decoded);
        }
        EXPECT_TRUE(ScreenStoreText(screen.text).keys.isEmpty());
    }
    EXPECT_GT(marked, 100); // the table reaches the decoded forms often
    qInstallMessageHandler(previous);
}

// Files as the program writes them (numbers, strings, strings that begin with "@") come
// through byte for byte.
TEST(StoreScreen, LeavesWhatQtWritesAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("written.ini");
    {
        QSettings s(path, QSettings::IniFormat);
        const QStringList texts = {"@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)", QString("@Variant(") + QChar(0) + ")",
                                   "@DateTime()", "@@", "@", " @Variant(x) ", "a, @Variant(x)", "\"@Variant(x)\"",
                                   "\\x40Variant(x)", "é ✓ @Variant(\t)"};
        for (int i = 0; i < texts.size(); ++i) {
            s.setValue(QString("Software/Vesk/Quorvantile/Themes/T%1/Text").arg(i), texts[i]);
            s.setValue(QString("Software/Vesk/Quorvantile/Themes/T%1/Number").arg(i), -i * 1000);
        }
        s.setValue("AtRoot", "@Variant(x)");
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    ASSERT_TRUE(text.contains("@@Variant(")); // what Qt makes of a string that begins with "@"
    const TStoreScreen screen = ScreenStoreText(text);
    EXPECT_TRUE(screen.keys.isEmpty());
    EXPECT_EQ(screen.text, text);
}
