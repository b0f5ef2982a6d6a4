#pragma once
// Line clipping for the anti-aliased lines.
#include <cstdint>

// Clips the segment to the closed rectangle MinX..MaxX, MinY..MaxY; True when something remains.
bool ClipLine(int& X1, int& Y1, int& X2, int& Y2, int MinX, int MinY, int MaxX, int MaxY);
// The same in 64 bits, for 16.16 coordinates of wide bitmaps.
bool ClipLine(std::int64_t& X1, std::int64_t& Y1, std::int64_t& X2, std::int64_t& Y2, std::int64_t MinX,
              std::int64_t MinY, std::int64_t MaxX, std::int64_t MaxY);
