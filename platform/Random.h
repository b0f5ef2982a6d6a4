#pragma once
// The process's pseudo-random generator (GUI thread): seeded once from the clock at
// start-up, or with a fixed seed where a repeatable sequence is wanted.
#include <QtGlobal>

void Randomize();
void RandSeed(quint32 seed);
// A number in 0 .. range - 1, uniformly; 0 when range < 1.
int Random(int range);
