#pragma once
// Hand-made GIF bytes for the codec's tests: a code packer that follows the decoder's width
// rules, and builders for the fixed parts of a file.
#include <cstdint>
#include <string>
#include <vector>

namespace giffix {

using Bytes = std::vector<std::uint8_t>;

// Minimum code size byte, the codes packed lowest bit first at the widths a decoder expects,
// cut into sub-blocks of BlockSize bytes, and the terminator (unless Terminate is false).
Bytes PackCodes(int MinCodeSize, const std::vector<int>& Codes, int BlockSize = 255, bool Terminate = true);

// "GIF89a", the logical screen and a global map of Colors entries (none when 0; a power of 2).
Bytes Header(int Width, int Height, int Colors, const char* Version = "89a");
// ',' and the image descriptor; LocalColors entries of grey follow when above 0.
Bytes Descriptor(int Left, int Top, int Width, int Height, bool Interlaced = false, int LocalColors = 0);
// '!' 0xF9 with the given fields.
Bytes GraphicControl(int Disposal, int Delay, int TransparentIndex /* -1: none */);
// A whole still file: header with a Colors-entry map, one frame of these indices, trailer.
Bytes StillGif(int Width, int Height, int Colors, const std::vector<std::uint8_t>& Indices, bool Interlaced = false);
// Indices as LZW data: a clear code, one code per pixel, the end code (no compression).
Bytes PlainCodes(int MinCodeSize, const std::vector<std::uint8_t>& Indices, int BlockSize = 255);

Bytes Cat(std::initializer_list<Bytes> Parts);

} // namespace giffix
