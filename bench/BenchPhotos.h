#pragma once
// Photo-like JPEG files for the benchmarks, made once and kept in the temporary folder.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <random>

// A 6000 x 4000 JPEG of gradients under noise (about as costly to decode as a photograph),
// named Name in the temporary folder; Seed varies the picture.
inline QString BenchPhoto24MP(const QString& name, unsigned seed)
{
    const QString file = QDir::temp().filePath(name);
    if (QFile::exists(file))
        return file;
    QImage img(6000, 4000, QImage::Format_RGB32);
    std::mt19937 rng(seed);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            line[x] = qRgb((x / 24 + int(seed) * 40) & 0xFF, (y / 16) & 0xFF, int(rng() & 0x3F) + ((x ^ y) & 0x80));
    }
    img.save(file, "JPEG", 90);
    return file;
}
