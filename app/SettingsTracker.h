#pragma once
// Every option of the wallpaper changer, with its default, copied to and from one open store key.
#include "platform/Colors.h"
#include <cstdint>

class TRegistry;
class TStoreErrors;

class TSettings {
public:
    TSettings() = default;

    // Reads every value present in the open key. A value that is absent keeps its default; one
    // that is invalid is skipped too, and every such value is reported after all the rest
    // were read, so a later save never overwrites the user's good values with defaults.
    void LoadFromRegistry(TRegistry& reg);
    // The same, with the skipped values added to Errors instead of raised.
    void LoadFromRegistry(TRegistry& reg, TStoreErrors& errors);
    void SaveToRegistry(TRegistry& reg) const;
    bool operator==(const TSettings&) const = default;

    void SetAutoChange(bool v);
    void SetAutoChangeStyle(std::uint8_t v);
    void SetAutoChangeTime(std::int32_t v);   // above 60 is stored as 60
    void SetAutoHeight(std::int32_t v);
    void SetAutoRefreshInterval(std::int32_t v); // negative raises
    void SetAutoRefreshStyle(std::int8_t v);  // outside 0..2 raises
    void SetAutoWidth(std::int32_t v);
    void SetChangeStyle(std::uint8_t v);
    void SetDesktopBGColor(TColor v);
    void SetDesktopTextColor(TColor v);
    void SetDisplay(std::uint8_t v);
    void SetStretch(bool v);
    void SetTransparentIconOn(bool v);
    void SetUseDefaultColors(bool v);

    static constexpr std::int32_t MaxAutoChangeTime = 60;
    // The smallest history the settings dialog takes; a smaller stored one is reported on load.
    static constexpr std::int32_t MinHistorySize = 1;

    bool AutoChange = true;
    std::int32_t AutoChangeTime = 5;
    std::uint8_t AutoChangeStyle = 0;   // 0 minutes, otherwise hours
    std::uint8_t Display = 2;           // 0 never tile, 1 always tile, 2 tile small images
    std::uint8_t ChangeStyle = 1;       // 0 random, otherwise sequential
    bool Stretch = true;
    std::int32_t AutoWidth = 300;
    std::int32_t AutoHeight = 300;
    bool TransparentIconOn = true;
    TColor DesktopTextColor = 0xFFFFFF;
    TColor DesktopBGColor = 0xFF0000;
    bool UseDefaultColors = false;
    bool ShowTips = true;
    std::int32_t HistorySize = 50;
    bool FBResetTimer = true;
    bool AutoRefreshIcons = true;
    std::int32_t AutoRefreshInterval = 5;
    std::uint8_t AutoRefreshStyle = 2;  // 0 minutes, 1 hours, 2 seconds
    TColor FillColor = 0;
    bool RefreshOnStartup = true;
    bool RefreshOnSettingsClose = true;
    bool ShowDesktopObjs = true;
};
