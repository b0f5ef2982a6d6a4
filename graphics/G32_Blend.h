#pragma once
// Pixel arithmetic: the blend procedures (chosen once per process), the per-channel colour operators.
#include <cstdint>

using TColor32 = std::uint32_t; // $AARRGGBB, never premultiplied
using PColor32 = TColor32*;

using TCombineReg = TColor32 (*)(TColor32 X, TColor32 Y, TColor32 W);
using TCombineMem = void (*)(TColor32 F, TColor32& B, TColor32 W);
using TBlendReg = TColor32 (*)(TColor32 F, TColor32 B);
using TBlendMem = void (*)(TColor32 F, TColor32& B);
using TBlendRegEx = TColor32 (*)(TColor32 F, TColor32 B, TColor32 M);
using TBlendMemEx = void (*)(TColor32 F, TColor32& B, TColor32 M);
using TBlendLine = void (*)(const TColor32* Src, TColor32* Dst, int Count);
using TBlendLineEx = void (*)(const TColor32* Src, TColor32* Dst, int Count, TColor32 M);

// One implementation of all eight procedures.
struct TBlendSet {
    TCombineReg CombineReg;
    TCombineMem CombineMem;
    TBlendReg BlendReg;
    TBlendMem BlendMem;
    TBlendRegEx BlendRegEx;
    TBlendMemEx BlendMemEx;
    TBlendLine BlendLine;
    TBlendLineEx BlendLineEx;
};

// Two channels per 32-bit word; rounds each product separately.
extern const TBlendSet PortableBlendSet;
// All four channels at once (SSE2 on x86-64); (X*W + Y*(256-W) + 128) >> 8 per channel.
extern const TBlendSet PackedBlendSet;

// The procedures every drawing routine calls; set once at start-up.
extern TCombineReg CombineReg;
extern TCombineMem CombineMem;
extern TBlendReg BlendReg;
extern TBlendMem BlendMem;
extern TBlendRegEx BlendRegEx;
extern TBlendMemEx BlendMemEx;
extern TBlendLine BlendLine;
extern TBlendLineEx BlendLineEx;

// Puts a set in use. The start-up picks the packed set where the processor has it; tests also
// run the portable set on such a processor, so that both paths are checked against each other.
void UseBlendSet(const TBlendSet& set);

// The packed set is in use.
extern bool MMXActive;
// 256 entries of four 16-bit words each equal to the index, 8-byte aligned; only while MMXActive.
extern std::uint16_t (*AlphaTable)[4];
extern std::uint16_t* BiasPtr;

// Leaves the packed state; a no-op with SSE2 registers, kept so callers mark the end of a run.
void EMMS();

TColor32 ColorAdd(TColor32 F, TColor32 B);
TColor32 ColorSub(TColor32 F, TColor32 B);
TColor32 ColorModulate(TColor32 F, TColor32 B);
TColor32 ColorMax(TColor32 F, TColor32 B);
TColor32 ColorMin(TColor32 F, TColor32 B);
