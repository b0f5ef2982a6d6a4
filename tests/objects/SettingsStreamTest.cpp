// Settings objects and their component streams: byte-exact default records, the naming and
// cascade sequences, read-back, and every truncation of a valid stream failing cleanly.
#include "objects/SettingsCal.h"
#include "graphics/G32.h"
#include "objects/stream/ComponentStream.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds expected records by hand, independent of the writer.
struct Rec {
    // Each helper appends to this one buffer and returns the same Rec, so a whole record is built
    // as one chain of calls in the order the writer is expected to emit properties.
    Bytes b;
    // Each value is truncated to its low byte, so a caller passes tags, lengths and single data
    // bytes here, never wider integers.
    Rec& raw(std::initializer_list<int> v)
    {
        for (int x : v)
            b.push_back(std::uint8_t(x));
        return *this;
    }
    // The length prefix is a single byte, so this builds only short strings; the name of every
    // property goes through here as well.
    Rec& str(const std::string& s)
    {
        b.push_back(std::uint8_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // A record opens with the four signature bytes, then the class name, then one zero byte; the
    // "bad signature" and "short signature" cases below damage exactly this opening.
    Rec& header(const std::string& cls) { return raw({'T', 'P', 'F', '0'}).str(cls).raw({0}); }
    Rec& prop(const std::string& name) { return str(name); }
    Rec& sval(const std::string& name, const std::string& v) { return str(name).raw({6}).str(v); }
    Rec& ident(const std::string& name, const std::string& v) { return str(name).raw({7}).str(v); }
    // Booleans carry no payload: the tag alone is the value, 9 for true and 8 for false.
    Rec& boolean(const std::string& name, bool v) { return str(name).raw({v ? 9 : 8}); }
    // Negative values keep their two's-complement low byte, so i8("FontColor", -1) appends tag 2
    // then 0xFF.
    Rec& i8(const std::string& name, int v) { return str(name).raw({2, v & 0xFF}); }
    // The value is written little-endian, so i16("Trans", 255) gives 3, 0xFF, 0x00, and
    // i16("Left", -1001) gives the two low bytes of its two's complement.
    Rec& i16(const std::string& name, int v) { return str(name).raw({3, v & 0xFF, (v >> 8) & 0xFF}); }
    // The argument is unsigned, so colours such as 0xFF000000 fit without sign trouble; bytes go
    // out least significant first after tag 4.
    Rec& i32(const std::string& name, std::uint32_t v)
    {
        return str(name).raw({4, int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)});
    }
    // A set is tag 11, then each member name as a short string, then a zero byte; an empty set is
    // just 11 followed by 0.
    Rec& set(const std::string& name, std::initializer_list<std::string> members)
    {
        str(name).raw({11});
        for (const auto& m : members)
            str(m);
        return raw({0});
    }
    // The 80-bit images of the two doubles the defaults use, worked out by hand.
    Rec& ext045(const std::string& name) { return str(name).raw({5, 0x00, 0x68, 0x66, 0x66, 0x66, 0x66, 0x66, 0xE6, 0xFD, 0x3F}); }
    Rec& ext01(const std::string& name) { return str(name).raw({5, 0x00, 0xD0, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFB, 0x3F}); }
    // These six properties open the property list of every default record, in this order, before
    // the class's own properties.
    Rec& base(const std::string& type, const std::string& human)
    {
        return ext045("HeightRatio").ext045("WidthRatio").sval("TypeString", type).ext01("Top").ext01("Left").sval("HumanName", human);
    }
    // The first zero ends the property list and the second ends the list of child objects; "a
    // child where none may be" puts a nonzero byte in the second place.
    Rec& end() { return raw({0, 0}); }
};

// Names the first differing offset with the text around it, which a byte dump hides.
::testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected)
{
    // This scans to the first index where the two buffers differ or either one ends; if one buffer
    // is a prefix of the other, i stops at the shorter length.
    std::size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i])
        ++i;
    // Success only when both buffers were used up together, so a missing or extra tail counts as a
    // difference.
    if (i == actual.size() && i == expected.size())
        return ::testing::AssertionSuccess();
    auto around = [i](const Bytes& b) {
        std::string s;
        // The window runs from up to 16 bytes before i to up to 16 bytes after, clipped to each
        // buffer's size; a difference at offset 5 in a 40-byte buffer shows bytes 0 to 20.
        for (std::size_t k = i > 16 ? i - 16 : 0; k < std::min(b.size(), i + 16); ++k)
            s += b[k] >= 32 && b[k] < 127 ? char(b[k]) : '.';
        return s;
    };
    return ::testing::AssertionFailure() << "first difference at " << i << ": actual \"" << around(actual)
                                         << "\", expected \"" << around(expected) << "\"";
}

class SettingsTest : public ::testing::Test {
protected:
    // The name counter and the cascade position are globals that every settings constructor
    // advances, so each test resets them for its names and positions to start from the same point.
    void SetUp() override
    {
        ObjectCounter = 0;
        NextTop = 0.1;
        NextLeft = 0.1;
    }
};

TEST_F(SettingsTest, DefaultTextRecordIsByteExact)
{
    TTextObjSettings t;
    Rec r;
    r.header("TTextObjSettings").base("Text", "Text2").sval("Text", "Untitled").i8("FontColor", -1)
        .i8("FontSize", 17).set("FontStyle", {}).sval("FontName", "Tahoma").i16("Trans", 255).end();
    // Every test starts with the counter at zero, so this object is named Text2 and its Top and
    // Left are both 0.1; both facts are inside the expected bytes.
    EXPECT_TRUE(SameBytes(ObjectSettingsToBytes(t), r.b));
}

TEST_F(SettingsTest, DefaultPictureRecordIsByteExact)
{
    TBitmapObjSettings p;
    Rec r;
    // The empty FileName is not written.
    r.header("TBitmapObjSettings").base("Image", "Image2").i16("TransLevel", 255).boolean("ShouldResize", false)
        .ident("PixelOperation", "poOpaque").end();
    EXPECT_TRUE(SameBytes(ObjectSettingsToBytes(p), r.b));
}

TEST_F(SettingsTest, DefaultCalendarRecordIsByteExact)
{
    TCalendarSettings c;
    Rec r;
    r.header("TCalendarSettings").base("Calendar", "Calendar1")
        .i32("FrameColor", 0xFF000000).i32("InsideGridColor", 0xFF7F7F7F).i16("FrameTrans", 175)
        .i16("InsideGridTrans", 175).boolean("DrawOuterFrame", false).boolean("DrawInsideGrid", false)
        .boolean("DrawDays", true).i8("DayFontColor", -1).i8("DayFontSize", 17).set("DayFontStyle", {"fsBold"})
        .sval("DayFontName", "Tahoma").i16("DayFontTrans", 175).ident("DayFormat", "dfShort")
        .boolean("DayDrawCell", true).i8("NumberFontColor", -128).i32("NumberFontDayColor", 0xFF0080FF)
        .i8("NumberFontSize", 17).set("NumberFontStyle", {"fsBold"}).sval("NumberFontName", "Tahoma")
        .i16("NumberFontTrans", 175).ident("NumberHorzPos", "thpLeft").ident("NumberVertPos", "tvpTop")
        .boolean("DrawInnerSquares", true).boolean("DrawEmptyCells", false).i32("InnerSquareColor", 0xFF826A6A)
        .i32("InnerSquareDayColor", 0xFFE75656).i32("InnerSquareWeekColor", 0xFFCEA8A8)
        .i16("InnerSquareTrans", 175).i8("InnerSquareSpacing", 1).i32("InnerSquareHolidayColor", 0xFF9E4E4E)
        .i8("CaptionFontColor", -1).i8("CaptionFontSize", 17).set("CaptionFontStyle", {"fsBold"})
        .sval("CaptionFontName", "Tahoma").i16("CaptionFontTrans", 200).sval("CaptionFormat", "mmmm dd, yyyy")
        .boolean("DrawCaption", true).i8("OverallTrans", 0).boolean("DrawBack", false)
        .i32("BackColor", 0xFF7F0000).i16("BackTrans", 175).boolean("BackShadow", true).i8("BackShadowSize", 2)
        .boolean("BackIncludeCaption", true).boolean("ThreeDFonts", true).ident("DayHorzPosition", "thpLeft")
        .set("Holidays", {"Sun", "Sat"}).end();
    EXPECT_TRUE(SameBytes(ObjectSettingsToBytes(c), r.b));
}

TEST_F(SettingsTest, NamesFollowTheCounter)
{
    // The counter moves once for a calendar, twice for a picture or text.
    TBitmapObjSettings first;
    // A picture moves the counter twice, from 0 to 2, so its name ends in 2.
    EXPECT_EQ(first.HumanName(), "Image2");
    TCalendarSettings cal;
    // The calendar moves the counter once, from 2 to 3.
    EXPECT_EQ(cal.HumanName(), "Calendar3");
    TTextObjSettings text;
    // The text moves it twice more, from 3 to 5.
    EXPECT_EQ(text.HumanName(), "Text5");
    EXPECT_EQ(ObjectCounter, 5);
}

TEST_F(SettingsTest, CascadeWrapsTopAndLeftDifferently)
{
    std::vector<double> tops, lefts;
    for (int i = 0; i < 22; ++i) {
        TCalendarSettings c;
        // Each new calendar takes the current cascade position and then advances it, so this
        // records the sequence of starting places.
        tops.push_back(c.Top);
        lefts.push_back(c.Left);
    }
    // Top: 0.1 .. 0.55 (ten values), then again from 0.1.
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(tops[std::size_t(i)], 0.1 + 0.05 * i, 1e-9) << i;
    EXPECT_NEAR(tops[10], 0.1, 1e-9);
    // Left: 0.1 .. 0.55, then 0.05 .. 0.55 (eleven values).
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(lefts[std::size_t(i)], 0.1 + 0.05 * i, 1e-9) << i;
    for (int i = 0; i < 11; ++i)
        EXPECT_NEAR(lefts[std::size_t(10 + i)], 0.05 + 0.05 * i, 1e-9) << i;
    // Index 21 is the second wrap of Left, back to 0.05 after the eleven values at indexes 10 to
    // 20.
    EXPECT_NEAR(lefts[21], 0.05, 1e-9);
}

TEST_F(SettingsTest, BlankNameIsRefusedAndKept)
{
    TTextObjSettings t;
    // A blank name raises the exception and leaves the name unchanged; the next line checks that
    // it is still the generated one.
    EXPECT_THROW(t.SetHumanName(""), EQuorvException);
    EXPECT_EQ(t.HumanName(), "Text2");
    // The property is named in lower case here, and the next check shows that the lookup still
    // finds HumanName.
    SetStrProp(t, "humanname", "Greeting");
    EXPECT_EQ(t.HumanName(), "Greeting");
}

TEST_F(SettingsTest, RefreshCallsTheHandlerOnlyWhenSet)
{
    TCalendarSettings c;
    c.Refresh(); // nothing assigned: nothing happens
    TObject* sender = nullptr;
    // The handler gets the settings object itself as the sender, which the check below compares by
    // address.
    c.OnRefresh = [&](TObject* s) { sender = s; };
    c.Refresh();
    EXPECT_EQ(sender, &c);
}

TEST_F(SettingsTest, ThreeObjectsReadBackInOrderWithStoredValues)
{
    TCalendarSettings cal;
    cal.Holidays = 1u << Wed;
    cal.DayFormat = dfLong;
    TTextObjSettings text;
    text.Text = QString::fromUtf8("Grüße, Ωμέγα and 東京");
    text.FontStyle = fsItalic | fsStrikeOut;
    text.Top = -0.25;
    TBitmapObjSettings pic;
    pic.FileName = QString::fromUtf8("/home/u/Картинки/cat.jpg");
    pic.PixelOperation = poPattern;
    // Left is a double, so it would otherwise be written with tag 5; at zero the writer leaves it
    // out and the reader's zero stands instead.
    pic.Left = 0; // a zero double is not written and reads back as zero
    Bytes all;
    // The three records go back to back into one buffer with no separator, so the reader must find
    // each record's end from its own two closing zeros.
    for (const TBaseObjectSettings* s : std::initializer_list<const TBaseObjectSettings*>{&cal, &text, &pic}) {
        const Bytes one = ObjectSettingsToBytes(*s);
        all.insert(all.end(), one.begin(), one.end());
    }
    // The counter is taken after building the three objects, so any change during reading shows up
    // in the check below.
    const int counter = ObjectCounter;
    cstream::TComponentReader reader(all.data(), all.size());
    std::vector<std::unique_ptr<TBaseObjectSettings>> read;
    // The reader is called until the buffer is used up, and it yields one object per record, in
    // the order written.
    while (!reader.AtEnd())
        read.push_back(ReadObjectSettings(reader));
    EXPECT_EQ(ObjectCounter, counter); // streams leave the counter alone
    ASSERT_EQ(read.size(), 3u);
    auto* c2 = dynamic_cast<TCalendarSettings*>(read[0].get());
    auto* t2 = dynamic_cast<TTextObjSettings*>(read[1].get());
    auto* p2 = dynamic_cast<TBitmapObjSettings*>(read[2].get());
    ASSERT_TRUE(c2 && t2 && p2);
    EXPECT_EQ(c2->Holidays, 1u << Wed);
    EXPECT_EQ(c2->DayFormat, dfLong);
    EXPECT_EQ(c2->HumanName(), cal.HumanName());
    EXPECT_EQ(t2->Text, text.Text);
    EXPECT_EQ(t2->FontStyle, fsItalic | fsStrikeOut);
    EXPECT_EQ(t2->Top, -0.25);
    EXPECT_EQ(p2->FileName, pic.FileName);
    EXPECT_EQ(p2->PixelOperation, poPattern);
    EXPECT_EQ(p2->Left, 0.0);
    // WidthRatio was never set, so this checks that the hand-worked 0.45 image reads back as
    // exactly 0.45.
    EXPECT_EQ(p2->WidthRatio, 0.45);
    // And every record writes back to the same bytes.
    Bytes again;
    for (const auto& s : read) {
        const Bytes one = ObjectSettingsToBytes(*s);
        again.insert(again.end(), one.begin(), one.end());
    }
    // Writing the read objects again must give identical bytes, which also checks that property
    // order and omitted defaults survive the round trip.
    EXPECT_EQ(again, all);
}

TEST_F(SettingsTest, MissingPropertiesStayZeroNotDefault)
{
    Rec r;
    // The record holds only HumanName, so every other field keeps whatever the reader's
    // constructor left.
    r.header("TTextObjSettings").sval("HumanName", "Lonely").end();
    cstream::TComponentReader reader(r.b.data(), r.b.size());
    auto o = ReadObjectSettings(reader);
    auto* t = dynamic_cast<TTextObjSettings*>(o.get());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->HumanName(), "Lonely");
    // The assertions expect zero and empty, not the 0.1, 17 and 255 a default-built text object
    // carries.
    EXPECT_EQ(t->Top, 0.0);
    EXPECT_EQ(t->FontSize, 0);
    EXPECT_TRUE(t->Text.isEmpty());
    EXPECT_EQ(t->Trans, 0);
}

TEST_F(SettingsTest, LatinBytesReadAsLatin1AndWideStringsAsUtf16)
{
    Rec r;
    // Tag 6 with length 3: the byte 0xE9 is read as one Latin-1 character, giving é, not as part
    // of a UTF-8 sequence.
    r.header("TBitmapObjSettings").str("FileName").raw({6, 3, 'c', 0xE9, 'x'});
    // Tag 18 is followed by a 32-bit count of UTF-16 units (2), then the units little-endian; the
    // second unit is the lone surrogate, expected back as U+FFFD.
    r.str("TypeString").raw({18, 2, 0, 0, 0, 0x1A, 0x04, 0x3D, 0xD8}); // "Кx" with a lone surrogate
    r.end();
    cstream::TComponentReader reader(r.b.data(), r.b.size());
    auto o = ReadObjectSettings(reader);
    auto* p = dynamic_cast<TBitmapObjSettings*>(o.get());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->FileName, QString::fromUtf8("céx"));
    EXPECT_EQ(p->TypeString, QString::fromUtf8("К\xEF\xBF\xBD"));
}

// className and message are compared with what the thrown exception reports, so a case fails if
// either the exception type or its text differs.
struct ErrorCase {
    const char* name;
    Bytes bytes;
    const char* className;
    QString message;
};

TEST_F(SettingsTest, DamagedRecordsRaiseStreamErrors)
{
    // The lambda fills a fresh Rec and returns its bytes, so each case is built on its own.
    auto rec = [](auto build) {
        Rec r;
        build(r);
        return r.b;
    };
    const std::vector<ErrorCase> cases{
        {"bad signature", rec([](Rec& r) { r.raw({'T', 'P', 'F', '1'}).str("TTextObjSettings").raw({0, 0, 0}); }),
         "EReadError", "Invalid stream format"},
        {"short signature", rec([](Rec& r) { r.raw({'T', 'P'}); }), "EReadError", "Stream read error"},
        {"unknown class", rec([](Rec& r) { r.header("TFoo").end(); }), "EClassNotFound", "Class TFoo not found"},
        {"base class is not streamable", rec([](Rec& r) { r.header("TBaseObjectSettings").end(); }),
         "EClassNotFound", "Class TBaseObjectSettings not found"},
        {"unknown property", rec([](Rec& r) { r.header("TTextObjSettings").i8("Colour", 1).end(); }),
         "EReadError", "Property Colour does not exist"},
        {"string for an integer", rec([](Rec& r) { r.header("TTextObjSettings").sval("FontSize", "big").end(); }),
         "EReadError", "Invalid property value"},
        {"unknown enumeration value",
         rec([](Rec& r) { r.header("TBitmapObjSettings").ident("PixelOperation", "poXor").end(); }),
         "EReadError", "Invalid property value"},
        {"unknown set member", rec([](Rec& r) { r.header("TCalendarSettings").set("Holidays", {"Sun", "Funday"}).end(); }),
         "EReadError", "Invalid property value"},
        {"unknown value tag", rec([](Rec& r) { r.header("TTextObjSettings").str("FontSize").raw({99}).end(); }),
         "EReadError", "Invalid stream format"},
        {"a child where none may be", rec([](Rec& r) { r.header("TTextObjSettings").raw({0, 5}); }),
         "EReadError", "Invalid stream format"},
        {"long string longer than the data",
         rec([](Rec& r) { r.header("TTextObjSettings").str("Text").raw({12, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}); }),
         "EReadError", "Stream read error"},
        {"wide string longer than the data",
         rec([](Rec& r) { r.header("TTextObjSettings").str("Text").raw({18, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}); }),
         "EReadError", "Stream read error"},
        {"blank name", rec([](Rec& r) { r.header("TTextObjSettings").sval("HumanName", "").end(); }),
         "EQuorvException", "Object name cannot be blank!"},
        // Places and sizes no screen could show.
        {"a width beyond what a double holds",
         rec([](Rec& r) {
             r.header("TBitmapObjSettings").str("WidthRatio").raw({5, 0, 0x98, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0xFD, 0x46}).end();
         }),
         "EReadError", "Invalid property value"},
        {"an infinite top",
         rec([](Rec& r) { r.header("TTextObjSettings").str("Top").raw({5, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}).end(); }),
         "EReadError", "Invalid property value"},
        {"a left that is no number",
         rec([](Rec& r) { r.header("TTextObjSettings").str("Left").raw({5, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF}).end(); }),
         "EReadError", "Invalid property value"},
        {"a height of a million images", rec([](Rec& r) { r.header("TCalendarSettings").i32("HeightRatio", 1000000).end(); }),
         "EReadError", "Invalid property value"},
        {"a left of minus 1001 images", rec([](Rec& r) { r.header("TCalendarSettings").i16("Left", -1001).end(); }),
         "EReadError", "Invalid property value"},
    };
    // Each case gets its own reader over its own bytes; a read that returns without throwing is a
    // failure.
    for (const ErrorCase& c : cases) {
        cstream::TComponentReader reader(c.bytes.data(), c.bytes.size());
        try {
            ReadObjectSettings(reader);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.className(), c.className) << c.name;
            EXPECT_EQ(e.message(), c.message) << c.name;
        }
    }
}

// A thousand images either way is still a place: objects may hang far off the picture.
TEST_F(SettingsTest, PlacesUpToAThousandImagesAwayAreKept)
{
    Rec r;
    // Left and WidthRatio are doubles but arrive here as 16-bit integers, and ±1000 is the last
    // value kept; the error table shows -1001 refused.
    r.header("TTextObjSettings").i16("Left", -1000).i16("WidthRatio", 1000).str("Top").raw({5, 0, 0, 0, 0, 0, 0, 0, 0x80,
                                                                                             0xFE, 0xBF}); // -0.5
    r.end();
    cstream::TComponentReader reader(r.b.data(), r.b.size());
    const auto o = ReadObjectSettings(reader);
    EXPECT_EQ(o->Left, -1000.0);
    EXPECT_EQ(o->WidthRatio, 1000.0);
    EXPECT_EQ(o->Top, -0.5);
}

TEST_F(SettingsTest, EveryTruncationRaisesAStreamError)
{
    TCalendarSettings c;
    TTextObjSettings t;
    // A 300-character string is longer than any one-byte length prefix can count.
    t.Text = QString(300, QChar('x')); // a long string
    TBitmapObjSettings p;
    p.FileName = QString::fromUtf8("/tmp/Ω.png");
    Bytes all;
    std::vector<std::size_t> ends;
    for (const TBaseObjectSettings* s : std::initializer_list<const TBaseObjectSettings*>{&c, &t, &p}) {
        const Bytes one = ObjectSettingsToBytes(*s);
        all.insert(all.end(), one.begin(), one.end());
        // ends holds the offset just past each record, so a cut can be told apart from a clean
        // boundary.
        ends.push_back(all.size());
    }
    // Every length from 1 to one byte short of the whole buffer is tried, so a cut falls inside
    // every field of all three records.
    for (std::size_t cut = 1; cut < all.size(); ++cut) {
        // A cut between records is a shorter valid file.
        if (cut == ends[0] || cut == ends[1])
            continue;
        // The reader sees only the first cut bytes, just like a file that ends there.
        cstream::TComponentReader reader(all.data(), cut);
        int objects = 0;
        try {
            while (!reader.AtEnd()) {
                ReadObjectSettings(reader);
                ++objects;
            }
            ADD_FAILURE() << "cut at " << cut << " read without an error";
        } catch (const EReadError& e) {
            // Only EReadError is caught; any other exception leaves the loop, and gtest fails the
            // test as unexpected.
            EXPECT_TRUE(e.message() == "Stream read error" || e.message() == "Invalid stream format") << cut;
        }
        // A cut inside the third record can still read the first two, but never all three.
        EXPECT_LT(objects, 3) << cut;
    }
}

TEST(Extended, DoublesConvertExactlyBothWays)
{
    const std::vector<double> values{0.45, 0.1, -0.25, 1.0, 1e300, -1e-300, 5e-324, 2.2250738585072014e-308,
                                     std::numeric_limits<double>::max(), 123456789.0,
                                     std::numeric_limits<double>::infinity()};
    // Every value must come back bit-exact, including the smallest subnormal, the smallest normal,
    // the largest double and infinity.
    for (double v : values) {
        std::uint8_t x[10];
        cstream::DoubleToExtended(v, x);
        EXPECT_EQ(cstream::ExtendedToDouble(x), v) << v;
    }
    std::uint8_t one[10];
    cstream::DoubleToExtended(1.0, one);
    // For 1.0 the mantissa 0x8000000000000000 with its explicit leading bit is stored least
    // significant byte first, then the exponent word 0x3FFF, which is the bias 16383 with exponent
    // zero.
    const std::uint8_t expected[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
    EXPECT_TRUE(std::equal(one, one + 10, expected));
    std::uint8_t nan[10];
    cstream::DoubleToExtended(std::numeric_limits<double>::quiet_NaN(), nan);
    // NaN never compares equal to itself, so only its NaN-ness is checked, not its payload.
    EXPECT_TRUE(std::isnan(cstream::ExtendedToDouble(nan)));
}

TEST(Extended, OutOfRangeExtendedValuesSaturate)
{
    // Exponent far above a double's: infinity; far below: zero; 1 + 2^-63 rounds to 1.
    const std::uint8_t huge[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFE, 0x7F};
    EXPECT_TRUE(std::isinf(cstream::ExtendedToDouble(huge)));
    const std::uint8_t tiny[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 0x00};
    EXPECT_EQ(cstream::ExtendedToDouble(tiny), 0.0);
    // The lowest mantissa bit lies below the 52 fraction bits a double keeps, so it is rounded
    // away.
    const std::uint8_t nearOne[10] = {1, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
    EXPECT_EQ(cstream::ExtendedToDouble(nearOne), 1.0);
}

} // namespace
