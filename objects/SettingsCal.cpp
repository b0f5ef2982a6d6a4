/*
 * Describes each settings class's published properties as accessor tables, names and places new
 * objects, gives access to properties by name, and writes and reads those objects as
 * component-stream records. Field turns a member pointer into a TPropInfo whose getter and setter
 * pair matches the field's type, and each class's Properties() builds its list once, starting from
 * BaseProperties. WriteObjectSettings walks that list in order and switches on each kind.
 * ReadObjectSettings makes an object by class name through the TStreamCreate constructor, finds
 * each streamed property by name without regard to case, and stores it through SetFromStream,
 * which checks the value's stream type first. The default constructors share ObjectCounter,
 * NextTop and NextLeft.
 */
#include "SettingsCal.h"
#include "graphics/G32.h"
#include "objects/stream/ComponentStream.h"
#include <cmath>
#include <type_traits>

// The base constructor raises the counter, and the text and picture constructors raise it again,
// so from 0 a new text object ends at 2 and its name ends in "2". The calendar constructor does
// not raise it and reuses the base's number.
int ObjectCounter = 0;
// Each default-constructed object takes these as its Top and Left, and they then step by 0.05. Top
// starts over at 0.1 once NextTop plus the new object's HeightRatio would pass 1.0, which happens
// near 0.55 with the 0.45 default. Left starts over at 0.05, not 0.1.
double NextTop = 0.1;
double NextLeft = 0.1;

namespace {

// The index of a name is the ordinal it stands for, or the bit number for sets. The order must
// match the enums in the header, and reordering changes what stored files mean.
const std::vector<std::string> kBooleanNames{"False", "True"};
const std::vector<std::string> kFontStyleNames{"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
const std::vector<std::string> kPixelOperationNames{"poOpaque", "poAdd", "poSubtract", "poModulate",
                                                    "poMin", "poMax", "poPattern"};
const std::vector<std::string> kDaysFormatNames{"dfLetter", "dfShort", "dfLong"};
const std::vector<std::string> kHorzNames{"thpLeft", "thpCenter", "thpRight"};
const std::vector<std::string> kVertNames{"tvpTop", "tvpCenter", "tvpBottom"};
const std::vector<std::string> kDayNames{"Sun", "Mon", "Tues", "Wed", "Thurs", "Fri", "Sat"};

// Maps an enum to its underlying integer type and leaves any other type as it is, so the ordinal
// setter can take make_unsigned of both enum and plain integer fields.
template <class T, bool = std::is_enum_v<T>>
struct UnderlyingOf {
    using type = T;
};
template <class T>
struct UnderlyingOf<T, true> {
    using type = std::underlying_type_t<T>;
};
template <class T>
using Underlying = typename UnderlyingOf<T>::type;

// A property stored in a field of class C.
template <class C, class T>
TPropInfo Field(const char* name, TTypeKind kind, const char* typeName, T C::*field,
                const std::vector<std::string>* names = nullptr)
{
    // Only the accessor pair for T's kind is filled: double gets the float pair, QString the
    // string pair, and any other type the ordinal pair. The other pairs stay empty, which is how
    // Accessor detects a request for the wrong kind.
    TPropInfo p{name, kind, typeName, names, {}, {}, {}, {}, {}, {}};
    if constexpr (std::is_same_v<T, double>) {
        p.GetFloat = [field](const TBaseObjectSettings& o) { return static_cast<const C&>(o).*field; };
        p.SetFloat = [field](TBaseObjectSettings& o, double v) { static_cast<C&>(o).*field = v; };
    } else if constexpr (std::is_same_v<T, QString>) {
        p.GetStr = [field](const TBaseObjectSettings& o) { return static_cast<const C&>(o).*field; };
        p.SetStr = [field](TBaseObjectSettings& o, const QString& v) { static_cast<C&>(o).*field = v; };
    } else {
        p.GetOrd = [field](const TBaseObjectSettings& o) { return std::int64_t(static_cast<const C&>(o).*field); };
        // Stored as given, cut to the field's width like any ordinal store.
        p.SetOrd = [field](TBaseObjectSettings& o, std::int64_t v) {
            // bool keeps only the low byte, so 0x100 stores false. Other types pass through the
            // unsigned form of their underlying type. For example, 256 into a TGeneralTrans stores
            // 0, and -1 into an int32 FontSize stays -1.
            if constexpr (std::is_same_v<T, bool>)
                static_cast<C&>(o).*field = (v & 0xFF) != 0;
            else
                static_cast<C&>(o).*field = static_cast<T>(static_cast<std::make_unsigned_t<Underlying<T>>>(v));
        };
    }
    return p;
}

// These wrappers fix the kind and type name. Colours and transparencies are plain integers,
// booleans take their False/True names, and font styles are sets with one bit per name.
template <class C>
TPropInfo ColourProp(const char* name, TColor32 C::*f)
{
    return Field(name, tkInteger, "TColor32", f);
}
template <class C>
TPropInfo TransProp(const char* name, TGeneralTrans C::*f)
{
    return Field(name, tkInteger, "TGeneralTrans", f);
}
template <class C>
TPropInfo BoolProp(const char* name, bool C::*f)
{
    return Field(name, tkBoolean, "Boolean", f, &kBooleanNames);
}
template <class C>
TPropInfo StylesProp(const char* name, TFontStyles C::*f)
{
    return Field(name, tkSet, "TFontStyles", f, &kFontStyleNames);
}

// Latin-1 where every character fits in 8 bits, else the stream's UTF-8 string.
cstream::TStreamValue StringValue(const QString& s)
{
    // A single character above 0xFF moves the whole string to UTF-8. "Café" stays 8-bit, but any
    // text containing a euro sign is written as UTF-8.
    for (const QChar c : s)
        if (c.unicode() > 0xFF)
            return cstream::TStreamValue::StringUtf8(s.toStdString());
    const QByteArray latin = s.toLatin1();
    return cstream::TStreamValue::String8(std::string(latin.constData(), std::size_t(latin.size())));
}

QString FromStream(const cstream::TStreamValue& v)
{
    // Only vaUTF8String is decoded as UTF-8; every other string type is read as Latin-1.
    if (v.Type == cstream::vaUTF8String)
        return QString::fromUtf8(v.Text.data(), qsizetype(v.Text.size()));
    return QString::fromLatin1(v.Text.data(), qsizetype(v.Text.size()));
}

// Decodes the stream name as Latin-1 and compares it without case, so "tcalendarsettings" matches
// "TCalendarSettings".
bool SameName(const std::string& a, const char* b)
{
    return QString::fromLatin1(a.data(), qsizetype(a.size())).compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

int IndexOfName(const std::vector<std::string>& names, const std::string& name)
{
    // Linear search that returns the first match, or -1 when no name matches.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (SameName(name, names[i].c_str()))
            return int(i);
    return -1;
}

[[noreturn]] void InvalidValue()
{
    throw EReadError(cstream::SInvalidPropertyValue);
}

// Used by the by-name accessors. An unknown name raises EFilerError, while ReadObjectSettings
// raises EReadError for the same case.
const TPropInfo& PropOrRaise(const TBaseObjectSettings& o, const QString& name)
{
    const TPropInfo* p = GetPropInfo(o, name);
    if (!p)
        throw EFilerError(Format(ObjMsg::UnknownProperty, qUtf8Printable(name)));
    return *p;
}

void SetFromStream(TBaseObjectSettings& o, const TPropInfo& p, const cstream::TStreamValue& v)
{
    // Each kind accepts only certain stream value types, and anything else raises EReadError with
    // the invalid property value message. Integers are not range-checked here; the setter
    // truncates them.
    switch (p.Kind) {
    case tkInteger:
        if (!v.IsInteger())
            InvalidValue();
        p.SetOrd(o, v.Int);
        break;
    case tkFloat: {
        double f;
        if (v.Type == cstream::vaExtended || v.Type == cstream::vaDouble || v.Type == cstream::vaSingle)
            f = v.Float;
        else if (v.IsInteger())
            f = double(v.Int);
        else
            InvalidValue();
        // Every float is a place or size in images; what no screen could show is damage, and
        // painting it would take the stretch through a mapping table of millions of pixels.
        if (!std::isfinite(f) || std::fabs(f) > kMaxStoredFraction)
            InvalidValue();
        p.SetFloat(o, f);
        break;
    }
    case tkString:
        if (!v.IsString())
            InvalidValue();
        p.SetStr(o, FromStream(v));
        break;
    // Only the two boolean markers are accepted, so an integer 1 is rejected.
    case tkBoolean:
        if (v.Type != cstream::vaFalse && v.Type != cstream::vaTrue)
            InvalidValue();
        p.SetOrd(o, v.Type == cstream::vaTrue);
        break;
    // The identifier is looked up without case and its index becomes the ordinal, so "DFLONG"
    // stores dfLong, which is 2.
    case tkEnumeration: {
        if (v.Type != cstream::vaIdent)
            InvalidValue();
        const int i = IndexOfName(*p.Names, v.Text);
        if (i < 0)
            InvalidValue();
        p.SetOrd(o, i);
        break;
    }
    // Each member sets bit index. [Sun, Sat] gives 1|64 = 65, a repeated member just sets its bit
    // again, and an empty set stores 0.
    case tkSet: {
        if (v.Type != cstream::vaSet)
            InvalidValue();
        std::int64_t bits = 0;
        for (const std::string& m : v.Members) {
            const int i = IndexOfName(*p.Names, m);
            if (i < 0)
                InvalidValue();
            bits |= std::int64_t(1) << i;
        }
        p.SetOrd(o, bits);
        break;
    }
    }
}

} // namespace

// ---------------------------------------------------------------- objects

TBaseObjectSettings::TBaseObjectSettings()
{
    // The derived constructors run after this one and overwrite fHumanName and TypeString; the
    // size and cascade placement set here remain.
    ++ObjectCounter;
    fHumanName = QString::fromLatin1(Msg::Object) + QString::number(ObjectCounter);
    WidthRatio = 0.45;
    HeightRatio = 0.45;
    Top = NextTop;
    NextTop += 0.05;
    if (NextTop + HeightRatio > 1.0)
        NextTop = 0.1;
    Left = NextLeft;
    NextLeft += 0.05;
    if (NextLeft + WidthRatio > 1.0)
        NextLeft = 0.05;
    TypeString = "TBaseObjectSettings";
}

void TBaseObjectSettings::Refresh()
{
    if (OnRefresh)
        OnRefresh(this);
}

// Only the empty string is refused; a name made only of spaces is kept.
void TBaseObjectSettings::SetHumanName(const QString& Value)
{
    if (Value.isEmpty())
        throw EQuorvException(Msg::BlankObjectName);
    fHumanName = Value;
}

// HumanName goes through SetHumanName, so both a stream and SetStrProp apply the blank-name check.
// Reading finds properties by name, so this order only fixes the order in which they are written.
TPropList TBaseObjectSettings::BaseProperties()
{
    using B = TBaseObjectSettings;
    TPropInfo human{"HumanName", tkString, "String", nullptr, {}, {}, {}, {}, {}, {}};
    human.GetStr = [](const B& o) { return o.HumanName(); };
    human.SetStr = [](B& o, const QString& v) { o.SetHumanName(v); };
    return {
        Field("Tag", tkInteger, "Integer", &B::Tag),
        Field("HeightRatio", tkFloat, "Double", &B::HeightRatio),
        Field("WidthRatio", tkFloat, "Double", &B::WidthRatio),
        Field("TypeString", tkString, "String", &B::TypeString),
        Field("Top", tkFloat, "Double", &B::Top),
        Field("Left", tkFloat, "Double", &B::Left),
        human,
    };
}

TTextObjSettings::TTextObjSettings()
{
    Text = Msg::Untitled;
    FontColor = 0xFFFFFFFF;
    FontSize = 17;
    FontStyle = 0;
    FontName = "Tahoma";
    Trans = 255;
    ++ObjectCounter;
    fHumanName = QString::fromLatin1(Msg::Text) + QString::number(ObjectCounter);
    TypeString = Msg::Text;
}

const TPropList& TTextObjSettings::Properties() const
{
    using C = TTextObjSettings;
    // Built once on first use and shared by every instance. The accessors take the instance as a
    // parameter, so one list serves all objects.
    static const TPropList list = [] {
        TPropList l = BaseProperties();
        l.insert(l.end(), {
            Field("Text", tkString, "String", &C::Text),
            ColourProp("FontColor", &C::FontColor),
            Field("FontSize", tkInteger, "Integer", &C::FontSize),
            StylesProp("FontStyle", &C::FontStyle),
            Field("FontName", tkString, "String", &C::FontName),
            TransProp("Trans", &C::Trans),
        });
        return l;
    }();
    return list;
}

TBitmapObjSettings::TBitmapObjSettings()
{
    TransLevel = 255;
    ShouldResize = false;
    PixelOperation = poOpaque;
    ++ObjectCounter;
    fHumanName = QString::fromLatin1(Msg::Image) + QString::number(ObjectCounter);
    TypeString = Msg::Image;
}

const TPropList& TBitmapObjSettings::Properties() const
{
    using C = TBitmapObjSettings;
    static const TPropList list = [] {
        TPropList l = BaseProperties();
        // The getter still reads the field directly; only the setter is rerouted through
        // SetFileName.
        TPropInfo file = Field("FileName", tkString, "String", &C::FileName);
        file.SetStr = [](TBaseObjectSettings& o, const QString& v) { static_cast<C&>(o).SetFileName(v); };
        l.insert(l.end(), {
            file,
            TransProp("TransLevel", &C::TransLevel),
            BoolProp("ShouldResize", &C::ShouldResize),
            Field("PixelOperation", tkEnumeration, "TPixelOperation", &C::PixelOperation, &kPixelOperationNames),
        });
        return l;
    }();
    return list;
}

TCalendarSettings::TCalendarSettings()
{
    // The counter is not raised here, so the name reuses the number the base constructor just
    // assigned.
    fHumanName = QString::fromLatin1(Msg::Calendar) + QString::number(ObjectCounter);
    TypeString = Msg::Calendar;
    FrameColor = 0xFF000000;
    InsideGridColor = 0xFF7F7F7F;
    FrameTrans = 175;
    InsideGridTrans = 175;
    DrawOuterFrame = false;
    DrawInsideGrid = false;
    DrawDays = true;
    DayFontColor = 0xFFFFFFFF;
    DayFontSize = 17;
    DayFontStyle = fsBold;
    DayFontName = "Tahoma";
    DayFontTrans = 175;
    DayFormat = dfShort;
    DayDrawCell = true;
    NumberFontColor = 0xFFFFFF80;
    NumberFontDayColor = 0xFF0080FF;
    NumberFontSize = 17;
    NumberFontStyle = fsBold;
    NumberFontName = "Tahoma";
    NumberFontTrans = 175;
    NumberHorzPos = thpLeft;
    NumberVertPos = tvpTop;
    DrawInnerSquares = true;
    DrawEmptyCells = false;
    InnerSquareColor = 0xFF826A6A;
    InnerSquareDayColor = 0xFFE75656;
    InnerSquareWeekColor = 0xFFCEA8A8;
    InnerSquareTrans = 175;
    InnerSquareSpacing = 1;
    InnerSquareHolidayColor = 0xFF9E4E4E;
    CaptionFontColor = 0xFFFFFFFF;
    CaptionFontSize = 17;
    CaptionFontStyle = fsBold;
    CaptionFontName = "Tahoma";
    CaptionFontTrans = 200;
    CaptionFormat = "mmmm dd, yyyy";
    DrawCaption = true;
    OverallTrans = 0;
    DrawBack = false;
    BackColor = 0xFF7F0000;
    BackTrans = 175;
    BackShadow = true;
    BackShadowSize = 2;
    BackIncludeCaption = true;
    ThreeDFonts = true;
    DayHorzPosition = thpLeft;
    // Sunday is bit 0 and Saturday bit 6, so the default is 65.
    Holidays = (1u << Sun) | (1u << Sat);
}

const TPropList& TCalendarSettings::Properties() const
{
    using C = TCalendarSettings;
    static const TPropList list = [] {
        TPropList l = BaseProperties();
        l.insert(l.end(), {
            ColourProp("FrameColor", &C::FrameColor),
            ColourProp("InsideGridColor", &C::InsideGridColor),
            TransProp("FrameTrans", &C::FrameTrans),
            TransProp("InsideGridTrans", &C::InsideGridTrans),
            BoolProp("DrawOuterFrame", &C::DrawOuterFrame),
            BoolProp("DrawInsideGrid", &C::DrawInsideGrid),
            BoolProp("DrawDays", &C::DrawDays),
            ColourProp("DayFontColor", &C::DayFontColor),
            Field("DayFontSize", tkInteger, "Integer", &C::DayFontSize),
            StylesProp("DayFontStyle", &C::DayFontStyle),
            Field("DayFontName", tkString, "String", &C::DayFontName),
            TransProp("DayFontTrans", &C::DayFontTrans),
            Field("DayFormat", tkEnumeration, "TDaysFormat", &C::DayFormat, &kDaysFormatNames),
            BoolProp("DayDrawCell", &C::DayDrawCell),
            ColourProp("NumberFontColor", &C::NumberFontColor),
            ColourProp("NumberFontDayColor", &C::NumberFontDayColor),
            Field("NumberFontSize", tkInteger, "Integer", &C::NumberFontSize),
            StylesProp("NumberFontStyle", &C::NumberFontStyle),
            Field("NumberFontName", tkString, "String", &C::NumberFontName),
            TransProp("NumberFontTrans", &C::NumberFontTrans),
            Field("NumberHorzPos", tkEnumeration, "TTextHorzPosition", &C::NumberHorzPos, &kHorzNames),
            Field("NumberVertPos", tkEnumeration, "TTextVertPosition", &C::NumberVertPos, &kVertNames),
            BoolProp("DrawInnerSquares", &C::DrawInnerSquares),
            BoolProp("DrawEmptyCells", &C::DrawEmptyCells),
            ColourProp("InnerSquareColor", &C::InnerSquareColor),
            ColourProp("InnerSquareDayColor", &C::InnerSquareDayColor),
            ColourProp("InnerSquareWeekColor", &C::InnerSquareWeekColor),
            TransProp("InnerSquareTrans", &C::InnerSquareTrans),
            Field("InnerSquareSpacing", tkInteger, "Cardinal", &C::InnerSquareSpacing),
            ColourProp("InnerSquareHolidayColor", &C::InnerSquareHolidayColor),
            ColourProp("CaptionFontColor", &C::CaptionFontColor),
            Field("CaptionFontSize", tkInteger, "Integer", &C::CaptionFontSize),
            StylesProp("CaptionFontStyle", &C::CaptionFontStyle),
            Field("CaptionFontName", tkString, "String", &C::CaptionFontName),
            TransProp("CaptionFontTrans", &C::CaptionFontTrans),
            Field("CaptionFormat", tkString, "String", &C::CaptionFormat),
            BoolProp("DrawCaption", &C::DrawCaption),
            TransProp("OverallTrans", &C::OverallTrans),
            BoolProp("DrawBack", &C::DrawBack),
            ColourProp("BackColor", &C::BackColor),
            TransProp("BackTrans", &C::BackTrans),
            BoolProp("BackShadow", &C::BackShadow),
            Field("BackShadowSize", tkInteger, "Byte", &C::BackShadowSize),
            BoolProp("BackIncludeCaption", &C::BackIncludeCaption),
            BoolProp("ThreeDFonts", &C::ThreeDFonts),
            Field("DayHorzPosition", tkEnumeration, "TTextHorzPosition", &C::DayHorzPosition, &kHorzNames),
            Field("Holidays", tkSet, "TSelectedDays", &C::Holidays, &kDayNames),
        });
        return l;
    }();
    return list;
}

// ---------------------------------------------------------------- access by name

const TPropInfo* GetPropInfo(const TBaseObjectSettings& Instance, const QString& PropName)
{
    // Returns a pointer into the class's static list, which stays valid for the whole run. The
    // search is linear and the first case-insensitive match wins.
    for (const TPropInfo& p : Instance.Properties())
        if (PropName.compare(QLatin1String(p.Name), Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

namespace {

// The accessor of one kind of a property, raising for a name or a kind it does not have.
template <class F>
const F& Accessor(const TBaseObjectSettings& Instance, const QString& PropName, F TPropInfo::*member)
{
    // An unknown name raises "does not exist". A known name whose accessor for this kind is empty
    // raises the invalid value error, as GetFloatProp does for "FontSize".
    const F& f = PropOrRaise(Instance, PropName).*member;
    if (!f)
        throw EFilerError(cstream::SInvalidPropertyValue);
    return f;
}

} // namespace

std::int64_t GetOrdProp(const TBaseObjectSettings& Instance, const QString& PropName)
{
    // Boolean, enumeration and set properties use the ordinal pair too, so this reads all of them
    // as numbers.
    return Accessor(Instance, PropName, &TPropInfo::GetOrd)(Instance);
}

void SetOrdProp(TBaseObjectSettings& Instance, const QString& PropName, std::int64_t Value)
{
    // Unlike stream reading, there is no check of the value's range or its enum name; the value
    // goes straight to the field's setter.
    Accessor(Instance, PropName, &TPropInfo::SetOrd)(Instance, Value);
}

double GetFloatProp(const TBaseObjectSettings& Instance, const QString& PropName)
{
    return Accessor(Instance, PropName, &TPropInfo::GetFloat)(Instance);
}

void SetFloatProp(TBaseObjectSettings& Instance, const QString& PropName, double Value)
{
    // No finiteness or kMaxStoredFraction check is made here; that limit applies only to values
    // read from a stream.
    Accessor(Instance, PropName, &TPropInfo::SetFloat)(Instance, Value);
}

QString GetStrProp(const TBaseObjectSettings& Instance, const QString& PropName)
{
    return Accessor(Instance, PropName, &TPropInfo::GetStr)(Instance);
}

void SetStrProp(TBaseObjectSettings& Instance, const QString& PropName, const QString& Value)
{
    // For HumanName this reaches SetHumanName and raises for an empty value.
    Accessor(Instance, PropName, &TPropInfo::SetStr)(Instance, Value);
}

// ---------------------------------------------------------------- registry and streams

std::unique_ptr<TBaseObjectSettings> CreateSettingsByClassName(const std::string& ClassName)
{
    // Registered in this order at start-up; the base class is not streamable.
    if (SameName(ClassName, "TCalendarSettings"))
        return std::make_unique<TCalendarSettings>(TStreamCreate{});
    // Names compare without case. Objects built through TStreamCreate keep their fields at zero or
    // empty and leave the counter and cascade untouched, so any property a record leaves out stays
    // zero or empty rather than taking the usual default.
    if (SameName(ClassName, "TBitmapObjSettings"))
        return std::make_unique<TBitmapObjSettings>(TStreamCreate{});
    if (SameName(ClassName, "TTextObjSettings"))
        return std::make_unique<TTextObjSettings>(TStreamCreate{});
    // The base class name and any unknown name end here.
    return nullptr;
}

void WriteObjectSettings(cstream::TComponentWriter& Writer, const TBaseObjectSettings& Settings)
{
    using cstream::TStreamValue;
    Writer.WriteHeader(Settings.ClassName());
    for (const TPropInfo& p : Settings.Properties()) {
        switch (p.Kind) {
        case tkInteger: {
            // Colours round-trip through the signed 32-bit form. 0xFF000000 is written as a
            // negative number, and SetOrd's cast through uint32 restores it on reading.
            const std::int64_t v = p.GetOrd(Settings);
            // The component's Tag only when set; every other integer always.
            if (std::string_view(p.Name) == "Tag" && v == 0)
                break;
            // Read as a signed 32-bit number: $FFFFFFFF is -1, one byte.
            Writer.WriteProperty(p.Name, TStreamValue::Integer(std::int32_t(std::uint32_t(v))));
            break;
        }
        case tkFloat: {
            // Zero is left out, including -0.0, and a stream-created object already holds 0, so
            // reading the record back gives the same value.
            const double v = p.GetFloat(Settings);
            if (v != 0)
                Writer.WriteProperty(p.Name, TStreamValue::Extended(v));
            break;
        }
        case tkString: {
            // Empty strings are left out, so an empty HumanName is never written. A record that
            // does carry an empty HumanName raises the blank-name exception when read.
            const QString v = p.GetStr(Settings);
            if (!v.isEmpty())
                Writer.WriteProperty(p.Name, StringValue(v));
            break;
        }
        case tkBoolean:
            // Booleans are always written, false included.
            Writer.WriteProperty(p.Name, TStreamValue::Boolean(p.GetOrd(Settings) != 0));
            break;
        case tkEnumeration: {
            // An ordinal inside the name table is written as its identifier; any other value goes
            // out as a plain integer.
            const std::int64_t v = p.GetOrd(Settings);
            if (v >= 0 && v < std::int64_t(p.Names->size()))
                Writer.WriteProperty(p.Name, TStreamValue::Ident((*p.Names)[std::size_t(v)]));
            else
                Writer.WriteProperty(p.Name, TStreamValue::Integer(v));
            break;
        }
        case tkSet: {
            // Bits with no name, at index 7 and above for Holidays, are dropped, and an empty set
            // is still written. Holidays 65 becomes [Sun, Sat].
            const std::int64_t v = p.GetOrd(Settings);
            std::vector<std::string> members;
            for (std::size_t i = 0; i < p.Names->size(); ++i)
                if (v & (std::int64_t(1) << i))
                    members.push_back((*p.Names)[i]);
            Writer.WriteProperty(p.Name, TStreamValue::Set(std::move(members)));
            break;
        }
        }
    }
    Writer.WriteEnd();
}

// Builds one record in a new buffer using the same writer path as WriteObjectSettings.
std::vector<std::uint8_t> ObjectSettingsToBytes(const TBaseObjectSettings& Settings)
{
    std::vector<std::uint8_t> out;
    cstream::TComponentWriter writer(out);
    WriteObjectSettings(writer, Settings);
    return out;
}

std::unique_ptr<TBaseObjectSettings> ReadObjectSettings(cstream::TComponentReader& Reader)
{
    // A later duplicate of a property overwrites the earlier one. On any throw, the partly filled
    // object is freed by its unique_ptr. cstream::EStreamError is rethrown as EReadError carrying
    // the same message text.
    try {
        const std::string className = Reader.ReadHeader();
        std::unique_ptr<TBaseObjectSettings> o = CreateSettingsByClassName(className);
        if (!o)
            throw EClassNotFound(Format(ObjMsg::ClassNotFound,
                                        qUtf8Printable(QString::fromLatin1(className.data(), qsizetype(className.size())))));
        cstream::TStreamProperty prop;
        while (Reader.ReadProperty(prop)) {
            const TPropInfo* p = GetPropInfo(*o, QString::fromLatin1(prop.Name.data(), qsizetype(prop.Name.size())));
            if (!p)
                throw EReadError(Format(ObjMsg::UnknownProperty,
                                        qUtf8Printable(QString::fromLatin1(prop.Name.data(), qsizetype(prop.Name.size())))));
            SetFromStream(*o, *p, prop.Value);
        }
        Reader.ReadEnd();
        return o;
    } catch (const cstream::EStreamError& e) {
        throw EReadError(QString::fromLatin1(e.what()));
    }
}
