/*
 * Copies the wallpaper options between a TSettings object and an open store key, one value per
 * field under fixed names. Loading goes through small lambdas that touch a field only when its
 * value exists, and each read runs inside the error collector, so one bad value is recorded while
 * the rest still load. Saving writes every field without conditions. The setters clamp or reject
 * out-of-range values, and the load calls three of them so that stored values pass the same checks
 * as values set in code.
 */
#include "SettingsTracker.h"
#include "vocabulary/SharedConstants.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include <functional>

namespace {
// Stands in for a stored width or height below 2; it equals the 300 default the header gives both
// fields.
constexpr std::int32_t DefaultAutoSize = 300;
}

void TSettings::LoadFromRegistry(TRegistry& reg)
{
    // Failures from every value are collected first and raised together at the end, so one bad
    // value does not stop the later ones from loading.
    TStoreErrors errors;
    LoadFromRegistry(reg, errors);
    errors.Raise();
}

void TSettings::LoadFromRegistry(TRegistry& reg, TStoreErrors& errors)
{
    // An absent value is never read, so its field keeps whatever it held before the load.
    auto read = [&](const char* name, const std::function<void()>& apply) {
        if (reg.ValueExists(name))
            errors.Run(apply);
    };
    auto readBool = [&](const char* name, bool& field) { read(name, [&] { field = reg.ReadBool(name); }); };
    auto readByte = [&](const char* name, std::uint8_t& field) {
        // The cast keeps only the low eight bits of the stored integer: a stored 258 loads as 2.
        read(name, [&] { field = static_cast<std::uint8_t>(reg.ReadInteger(name)); });
    };
    auto readColor = [&](const char* name, TColor& field) {
        read(name, [&] { field = static_cast<TColor>(reg.ReadInteger(name)); });
    };
    auto readAutoSize = [&](const char* name, std::int32_t& field) {
        read(name, [&] {
            const std::int32_t v = reg.ReadInteger(name);
            // A stored 0, 1 or negative number loads as 300; a stored 2 or more is kept as it is.
            field = v < 2 ? DefaultAutoSize : v;
        });
    };

    readBool("AutoChange", AutoChange);
    // Goes through the setter, so a stored 90 loads as 60 (MaxAutoChangeTime).
    read("AutoChangeTime", [&] { SetAutoChangeTime(reg.ReadInteger("AutoChangeTime")); });
    readByte("AutoChangeStyle", AutoChangeStyle);
    readByte("Display", Display);
    readByte("ChangeStyle", ChangeStyle);
    readBool("Stretch", Stretch);
    readAutoSize("AutoWidth", AutoWidth);
    readAutoSize("AutoHeight", AutoHeight);
    readBool("TransparentIconOn", TransparentIconOn);
    readColor("DesktopTextColor", DesktopTextColor);
    readColor("DesktopBGColor", DesktopBGColor);
    readBool("UseDefaultColors", UseDefaultColors);
    readBool("ShowTips", ShowTips);
    readBool("FBResetTimer", FBResetTimer);
    readBool("AutoRefreshIcons", AutoRefreshIcons);
    // Below MinHistorySize the lambda throws before it assigns, so HistorySize keeps its prior
    // value and the collector records the message.
    read("History Size", [&] {
        const std::int32_t v = reg.ReadInteger("History Size");
        if (v < MinHistorySize)
            throw EQuorvException(Format(Msg::ForHistorySize, qUtf8Printable(Format("'%d' is less than %d", v, MinHistorySize))));
        HistorySize = v;
    });
    // The setter throws on a negative interval, which leaves the field unchanged.
    read("AutoRefreshInterval", [&] { SetAutoRefreshInterval(reg.ReadInteger("AutoRefreshInterval")); });
    // The stored integer is first narrowed to a signed byte, and then the setter throws for
    // anything outside 0..2.
    read("AutoRefreshStyle", [&] { SetAutoRefreshStyle(static_cast<std::int8_t>(reg.ReadInteger("AutoRefreshStyle"))); });
    readColor("FillColor", FillColor);
    readBool("RefreshOnStartup", RefreshOnStartup);
    readBool("RefreshOnSettingsClose", RefreshOnSettingsClose);
    readBool("ShowDesktopObjs", ShowDesktopObjs);
}

void TSettings::SaveToRegistry(TRegistry& reg) const
{
    // Written on every save next to the options; LoadFromRegistry never reads it back.
    reg.WriteString("Quorvantile Location", ExecutablePath());
    reg.WriteBool("AutoChange", AutoChange);
    reg.WriteInteger("AutoChangeTime", AutoChangeTime);
    reg.WriteInteger("AutoChangeStyle", AutoChangeStyle);
    reg.WriteInteger("Display", Display);
    reg.WriteInteger("ChangeStyle", ChangeStyle);
    reg.WriteBool("Stretch", Stretch);
    reg.WriteInteger("AutoWidth", AutoWidth);
    reg.WriteInteger("AutoHeight", AutoHeight);
    reg.WriteBool("TransparentIconOn", TransparentIconOn);
    // Colors are stored as plain integers and cast back to TColor on load.
    reg.WriteInteger("DesktopTextColor", static_cast<int>(DesktopTextColor));
    reg.WriteInteger("DesktopBGColor", static_cast<int>(DesktopBGColor));
    reg.WriteBool("UseDefaultColors", UseDefaultColors);
    reg.WriteBool("ShowTips", ShowTips);
    reg.WriteBool("FBResetTimer", FBResetTimer);
    reg.WriteInteger("History Size", HistorySize);
    reg.WriteBool("AutoRefreshIcons", AutoRefreshIcons);
    reg.WriteInteger("AutoRefreshInterval", AutoRefreshInterval);
    reg.WriteInteger("AutoRefreshStyle", AutoRefreshStyle);
    reg.WriteInteger("FillColor", static_cast<int>(FillColor));
    reg.WriteBool("RefreshOnStartup", RefreshOnStartup);
    reg.WriteBool("RefreshOnSettingsClose", RefreshOnSettingsClose);
    reg.WriteBool("ShowDesktopObjs", ShowDesktopObjs);
}

void TSettings::SetAutoChange(bool v) { if (AutoChange != v) AutoChange = v; }
void TSettings::SetAutoChangeStyle(std::uint8_t v) { if (AutoChangeStyle != v) AutoChangeStyle = v; }

void TSettings::SetAutoChangeTime(std::int32_t v)
{
    // The value is clamped only from above: 90 becomes 60, while 0 or a negative passes through
    // unchanged.
    if (v > MaxAutoChangeTime)
        v = MaxAutoChangeTime;
    if (AutoChangeTime != v)
        AutoChangeTime = v;
}

void TSettings::SetAutoHeight(std::int32_t v) { if (AutoHeight != v) AutoHeight = v; }

void TSettings::SetAutoRefreshInterval(std::int32_t v)
{
    if (v < 0)
        throw EQuorvException(Msg::InvalidRefreshInterval);
    if (AutoRefreshInterval != v)
        AutoRefreshInterval = v;
}

void TSettings::SetAutoRefreshStyle(std::int8_t v)
{
    // The check runs on the signed value, so a negative input is caught before the cast to the
    // unsigned field.
    if (v < 0 || v > 2)
        throw EQuorvException(Msg::InvalidRefreshStyle);
    if (AutoRefreshStyle != static_cast<std::uint8_t>(v))
        AutoRefreshStyle = static_cast<std::uint8_t>(v);
}

void TSettings::SetAutoWidth(std::int32_t v) { if (AutoWidth != v) AutoWidth = v; }
void TSettings::SetChangeStyle(std::uint8_t v) { if (ChangeStyle != v) ChangeStyle = v; }
void TSettings::SetDesktopBGColor(TColor v) { if (DesktopBGColor != v) DesktopBGColor = v; }
void TSettings::SetDesktopTextColor(TColor v) { if (DesktopTextColor != v) DesktopTextColor = v; }
void TSettings::SetDisplay(std::uint8_t v) { if (Display != v) Display = v; }
void TSettings::SetStretch(bool v) { if (Stretch != v) Stretch = v; }
void TSettings::SetTransparentIconOn(bool v) { if (TransparentIconOn != v) TransparentIconOn = v; }
void TSettings::SetUseDefaultColors(bool v) { if (UseDefaultColors != v) UseDefaultColors = v; }
