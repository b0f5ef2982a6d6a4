#pragma once
// The settings of one desktop object (calendar, text label, picture): published properties
// reached by name, the naming counter and placement cascade, and their component streams.
#include "vocabulary/SharedConstants.h"
#include "graphics/G32_Blend.h"
#include "platform/Classes.h"
#include "platform/Exceptions.h"
#include "platform/Font.h"
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cstream {
class TComponentReader;
class TComponentWriter;
} // namespace cstream

using TGeneralTrans = std::uint8_t; // 0 invisible .. 255 opaque

enum TPixelOperation : std::uint8_t { poOpaque, poAdd, poSubtract, poModulate, poMin, poMax, poPattern };
enum TDaysFormat : std::uint8_t { dfLetter, dfShort, dfLong };
enum TTextHorzPosition : std::uint8_t { thpLeft, thpCenter, thpRight };
enum TTextVertPosition : std::uint8_t { tvpTop, tvpCenter, tvpBottom };
enum TDaysOfWeek : std::uint8_t { Sun, Mon, Tues, Wed, Thurs, Fri, Sat };
using TSelectedDays = std::uint8_t; // bit i for day i

// The class library's stream errors.
QUORV_DECLARE_EXCEPTION(EFilerError, Exception)
QUORV_DECLARE_EXCEPTION(EClassNotFound, EFilerError)

// Messages of the desktop objects.
namespace ObjMsg {
inline constexpr const char* ClassNotFound = "Class %s not found";
inline constexpr const char* UnknownProperty = "Property %s does not exist";
inline constexpr const char* UnknownSettingsType = "Unknown settings type!";
} // namespace ObjMsg

class TBaseObjectSettings;

enum TTypeKind : std::uint8_t { tkInteger, tkFloat, tkString, tkBoolean, tkEnumeration, tkSet };

// One published property: its name, kind, type name and accessors. Enumerations and sets
// name their values (by ordinal, or by bit for sets) in Names.
struct TPropInfo {
    const char* Name;
    TTypeKind Kind;
    const char* TypeName;
    const std::vector<std::string>* Names = nullptr;
    std::function<std::int64_t(const TBaseObjectSettings&)> GetOrd;
    std::function<void(TBaseObjectSettings&, std::int64_t)> SetOrd;
    std::function<double(const TBaseObjectSettings&)> GetFloat;
    std::function<void(TBaseObjectSettings&, double)> SetFloat;
    std::function<QString(const TBaseObjectSettings&)> GetStr;
    std::function<void(TBaseObjectSettings&, const QString&)> SetStr;
};
using TPropList = std::vector<TPropInfo>;

// Selects the constructor that streams use: every field zero or empty, no name, no cascade.
struct TStreamCreate {};

class TBaseObjectSettings : public TPersistent {
public:
    TBaseObjectSettings(const TBaseObjectSettings&) = delete;
    TBaseObjectSettings& operator=(const TBaseObjectSettings&) = delete;

    virtual const char* ClassName() const = 0;
    // Declared order, the base class's first: the order a stream writes them.
    virtual const TPropList& Properties() const = 0;

    // Calls OnRefresh when assigned, so that the owning layer repaints.
    void Refresh();

    const QString& HumanName() const { return fHumanName; }
    // Raises EQuorvException "Object name cannot be blank!" for an empty name.
    void SetHumanName(const QString& Value);

    TNotifyEvent OnRefresh;
    int Tag = 0;
    double HeightRatio = 0;
    double WidthRatio = 0;
    QString TypeString;
    double Top = 0;
    double Left = 0;

protected:
    TBaseObjectSettings();
    explicit TBaseObjectSettings(TStreamCreate) {}
    static TPropList BaseProperties();

    QString fHumanName;
};

class TTextObjSettings : public TBaseObjectSettings {
public:
    TTextObjSettings();
    explicit TTextObjSettings(TStreamCreate s) : TBaseObjectSettings(s) {}
    const char* ClassName() const override { return "TTextObjSettings"; }
    const TPropList& Properties() const override;

    QString Text;
    TColor32 FontColor = 0;
    std::int32_t FontSize = 0;
    TFontStyles FontStyle = 0;
    QString FontName;
    TGeneralTrans Trans = 0;
};

class TBitmapObjSettings : public TBaseObjectSettings {
public:
    TBitmapObjSettings();
    explicit TBitmapObjSettings(TStreamCreate s) : TBaseObjectSettings(s) {}
    const char* ClassName() const override { return "TBitmapObjSettings"; }
    const TPropList& Properties() const override;

    // A plain store: the layer loads the file at its next paint.
    void SetFileName(const QString& Value) { FileName = Value; }

    QString FileName;
    TGeneralTrans TransLevel = 0;
    bool ShouldResize = false;
    TPixelOperation PixelOperation = poOpaque;
};

class TCalendarSettings : public TBaseObjectSettings {
public:
    TCalendarSettings();
    explicit TCalendarSettings(TStreamCreate s) : TBaseObjectSettings(s) {}
    const char* ClassName() const override { return "TCalendarSettings"; }
    const TPropList& Properties() const override;

    TColor32 FrameColor = 0;
    TColor32 InsideGridColor = 0;
    TGeneralTrans FrameTrans = 0;
    TGeneralTrans InsideGridTrans = 0;
    bool DrawOuterFrame = false;
    bool DrawInsideGrid = false;
    bool DrawDays = false;
    TColor32 DayFontColor = 0;
    std::int32_t DayFontSize = 0;
    TFontStyles DayFontStyle = 0;
    QString DayFontName;
    TGeneralTrans DayFontTrans = 0;
    TDaysFormat DayFormat = dfLetter;
    bool DayDrawCell = false;
    TColor32 NumberFontColor = 0;
    TColor32 NumberFontDayColor = 0;
    std::int32_t NumberFontSize = 0;
    TFontStyles NumberFontStyle = 0;
    QString NumberFontName;
    TGeneralTrans NumberFontTrans = 0;
    TTextHorzPosition NumberHorzPos = thpLeft;
    TTextVertPosition NumberVertPos = tvpTop;
    bool DrawInnerSquares = false;
    bool DrawEmptyCells = false;
    TColor32 InnerSquareColor = 0;
    TColor32 InnerSquareDayColor = 0;
    TColor32 InnerSquareWeekColor = 0;
    TGeneralTrans InnerSquareTrans = 0;
    std::uint32_t InnerSquareSpacing = 0;
    TColor32 InnerSquareHolidayColor = 0;
    TColor32 CaptionFontColor = 0;
    std::int32_t CaptionFontSize = 0;
    TFontStyles CaptionFontStyle = 0;
    QString CaptionFontName;
    TGeneralTrans CaptionFontTrans = 0;
    QString CaptionFormat;
    bool DrawCaption = false;
    TGeneralTrans OverallTrans = 0;
    bool DrawBack = false;
    TColor32 BackColor = 0;
    TGeneralTrans BackTrans = 0;
    bool BackShadow = false;
    std::uint8_t BackShadowSize = 0;
    bool BackIncludeCaption = false;
    bool ThreeDFonts = false;
    TTextHorzPosition DayHorzPosition = thpLeft;
    TSelectedDays Holidays = 0;
};

// The largest place or size (a fraction of the image) a stream may hold: a thousand screens.
inline constexpr double kMaxStoredFraction = 1000.0;

// Process-wide naming counter and placement cascade; they only move forward in a run.
extern int ObjectCounter;
extern double NextTop;
extern double NextLeft;

// ---- published-property access by name (names compare without regard to case) ----
const TPropInfo* GetPropInfo(const TBaseObjectSettings& Instance, const QString& PropName);
// Each raises EFilerError "Property %s does not exist" for an unknown name.
std::int64_t GetOrdProp(const TBaseObjectSettings& Instance, const QString& PropName);
void SetOrdProp(TBaseObjectSettings& Instance, const QString& PropName, std::int64_t Value);
double GetFloatProp(const TBaseObjectSettings& Instance, const QString& PropName);
void SetFloatProp(TBaseObjectSettings& Instance, const QString& PropName, double Value);
QString GetStrProp(const TBaseObjectSettings& Instance, const QString& PropName);
void SetStrProp(TBaseObjectSettings& Instance, const QString& PropName, const QString& Value);

// ---- the registry of streamable classes: TCalendarSettings, TBitmapObjSettings, TTextObjSettings ----
// An object of the registered class with that name, made as a stream makes it; none when unknown.
std::unique_ptr<TBaseObjectSettings> CreateSettingsByClassName(const std::string& ClassName);

// ---- component streams ----
// Appends one record: "TPF0", the class name, an empty name, the properties, two end bytes.
void WriteObjectSettings(cstream::TComponentWriter& Writer, const TBaseObjectSettings& Settings);
std::vector<std::uint8_t> ObjectSettingsToBytes(const TBaseObjectSettings& Settings);
// Reads one record into an object made by its class name. Raises EClassNotFound "Class %s not
// found", EReadError "Stream read error" / "Invalid stream format" / "Invalid property value",
// EFilerError for an unknown property, EQuorvException for a blank name.
std::unique_ptr<TBaseObjectSettings> ReadObjectSettings(cstream::TComponentReader& Reader);
