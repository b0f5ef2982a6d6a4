/*
 * Holds one shared generator, seeded with 1 until Randomize or RandSeed reseeds it; Random draws
 * every number from it.
 */
#include "Random.h"
#include <QDateTime>
#include <QRandomGenerator>

namespace {
QRandomGenerator& generator()
{
    static QRandomGenerator g(1);
    return g;
}
} // namespace

void Randomize()
{
    generator().seed(quint32(QDateTime::currentMSecsSinceEpoch()));
}

void RandSeed(quint32 seed)
{
    generator().seed(seed);
}

int Random(int range)
{
    // A range below 1 returns 0 without drawing, so the sequence does not advance.
    return range < 1 ? 0 : int(generator().bounded(quint32(range)));
}
