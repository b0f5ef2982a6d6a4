#pragma once
// Integer helpers shared by the bitmap engine: word fills, index clipping, rounding multiply-divide.
#include <cstdint>

// Stores Value in Count consecutive 32-bit words; nothing when Count <= 0.
void FillLongword(void* X, int Count, std::uint32_t Value);
// The same for counts beyond 32 bits (a whole large bitmap).
void FillLongword64(void* X, std::int64_t Count, std::uint32_t Value);
// Exchanges A and B when A > B.
void TestSwap(int& A, int& B);
// Orders A <= B and clips both to 0..Size-1; True when something is left.
bool TestClip(int& A, int& B, int Size);
int Constrain(int Value, int Lo, int Hi);
inline int SAR_8(int Value) { return Value >> 8; } // arithmetic on every supported compiler
inline int SAR_9(int Value) { return Value >> 9; }
// A * B / C rounded half up in magnitude; -1 when the result overflows or C is 0.
int MulDivRound(int A, int B, int C);
