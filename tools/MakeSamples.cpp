// Renders the sample pictures that ship beside the program: a few landscapes and
// gradients for the General Theme (samples/) and starfields for the Astrophotography
// theme (space/, with a sub-folder). Everything is drawn here from noise and formulas.
//
// Usage: MakeSamples <source folder>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace {

// Channels are nominally 0 to 1. Add and glows can push them above 1, and Render clamps each one
// to 0..255 only when it writes the pixel.
struct Rgb {
    double r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb Add(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb Scale(Rgb a, double s) { return {a.r * s, a.g * s, a.b * s}; }

// Mixes the cell coordinates and the seed into 32 bits. The unsigned arithmetic wraps, so negative
// coordinates and large seeds are well defined and give the same result on every run.
std::uint32_t Hash(std::int32_t x, std::int32_t y, std::uint32_t seed)
{
    std::uint32_t h = std::uint32_t(x) * 374761393u + std::uint32_t(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Takes the low 24 bits of the hash over 2^24, which gives a value in [0, 1). For example,
// 0x800000 gives 0.5.
double Rand01(std::int32_t x, std::int32_t y, std::uint32_t seed) { return (Hash(x, y, seed) & 0xFFFFFF) / double(0x1000000); }

// Smoothstep: maps 0, 0.5 and 1 to themselves with zero slope at both ends, so noise cells join
// without creases.
double Smooth(double t) { return t * t * (3 - 2 * t); }

// Value noise in [0, 1].
double Noise(double x, double y, std::uint32_t seed)
{
    // floor rather than truncation keeps negative coordinates in the cell below. For example, x =
    // -0.3 lies in cell -1 with fraction 0.7.
    const double fx = std::floor(x), fy = std::floor(y);
    const auto ix = std::int32_t(fx), iy = std::int32_t(fy);
    const double tx = Smooth(x - fx), ty = Smooth(y - fy);
    const double a = Rand01(ix, iy, seed), b = Rand01(ix + 1, iy, seed);
    const double c = Rand01(ix, iy + 1, seed), d = Rand01(ix + 1, iy + 1, seed);
    // Bilinear interpolation of the four corner values, written out as one polynomial in tx and
    // ty.
    return a + (b - a) * tx + (c - a) * ty + (a - b - c + d) * tx * ty;
}

// Sums octaves, each at about twice the previous frequency and half the amplitude, with its own
// seed (offset by 101 per octave). Dividing by the total weight keeps the result in [0, 1]; with 5
// octaves that total is 0.96875.
double Fbm(double x, double y, std::uint32_t seed, int octaves = 5)
{
    double sum = 0, amp = 0.5, total = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += Noise(x, y, seed + std::uint32_t(i) * 101) * amp;
        total += amp;
        x *= 2.03;
        y *= 2.03;
        amp *= 0.5;
    }
    return sum / total;
}

using Shader = std::function<Rgb(double x, double y)>; // x, y in pixels

QImage Render(int w, int h, const Shader& shade)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const Rgb c = shade(x + 0.5, y + 0.5);
            // A little dither keeps smooth gradients free of bands.
            const double d = Rand01(x, y, 7) - 0.5;
            auto q = [d](double v) { return std::clamp(int(std::lround(v * 255 + d)), 0, 255); };
            line[x] = qRgb(q(c.r), q(c.g), q(c.b));
        }
    }
    return img;
}

// Splits 0xRRGGBB into channels from 0 to 1. For example, 0xff0000 gives {1, 0, 0}.
Rgb Hex(std::uint32_t v) { return {((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0}; }

// ---------------------------------------------------------------------------
// General Theme

// Mountains in layers fading into the haze, a meadow and a path winding away.
QImage Hike(int w, int h)
{
    const Rgb skyTop = Hex(0x3a6fb0), skyLow = Hex(0xcfe3f0), haze = Hex(0xb8cfe0);
    return Render(w, h, [=](double x, double y) {
        const double u = x / w, v = y / h;
        // The sky gradient reaches its lower colour at 60 % of the height; below that, Mix clamps
        // t to 1.
        Rgb c = Mix(skyTop, skyLow, std::pow(v / 0.6, 0.8));
        // Clouds.
        const double cloud = Fbm(u * 6, v * 14, 11);
        // Only noise above 0.55 turns white, capped at 80 %, and clouds fade towards the lower
        // part of the sky.
        c = Mix(c, Hex(0xffffff), std::clamp((cloud - 0.55) * 3, 0.0, 0.8) * (1 - v * 1.2));
        // Ridges, far to near.
        const Rgb ridge[] = {Hex(0x8fa6c0), Hex(0x6c86a3), Hex(0x4d6a5c), Hex(0x3f6b3a)};
        const double base[] = {0.45, 0.52, 0.60, 0.70};
        const double rough[] = {0.16, 0.13, 0.10, 0.06};
        for (int i = 0; i < 4; ++i) {
            // The ridge top depends only on u, because the second noise coordinate is fixed per
            // ridge. Each ridge is therefore a height profile, and a later, nearer ridge paints
            // over the earlier ones.
            const double top = base[i] - rough[i] * (Fbm(u * (3 + i), i * 7.1, 40 + std::uint32_t(i), 6) * 1.6 - 0.3);
            if (v > top) {
                const double shade = Fbm(u * 30, v * 30, 90 + std::uint32_t(i), 3);
                Rgb r = Scale(ridge[i], 0.85 + shade * 0.3);
                // Snow on the far peaks.
                if (i < 2 && v < top + 0.02 + 0.03 * Noise(u * 40, 3, 5))
                    r = Mix(r, Hex(0xf4f7fb), 0.7);
                // The haze weight is 0.54 for the farthest ridge and 0 for the nearest, and it
                // thins further below each ridge's top. Mix clamps it once it turns negative.
                c = Mix(r, haze, (3 - i) * 0.18 * (1 - (v - top) * 2));
            }
        }
        // Meadow with a path.
        if (v > 0.78) {
            const double grass = Fbm(u * 80, v * 40, 300, 4);
            c = Scale(Mix(Hex(0x4f8a2e), Hex(0x8cb84a), grass), 0.8 + (v - 0.78));
            // The path's centre swings more towards the bottom. Its half-width grows from 0.006 at
            // v = 0.78 to about 0.083 at v = 1.
            const double centre = 0.5 + 0.25 * std::sin((1 - v) * 18) * (1 - v) * 3;
            const double half = 0.006 + (v - 0.78) * 0.35;
            if (std::abs(u - centre) < half)
                c = Mix(Hex(0xb59a6e), Hex(0xd2bd90), Fbm(u * 90, v * 90, 301, 3));
        }
        return c;
    });
}

// The sun going down over the sea, its light broken on the waves.
QImage Sunset(int w, int h)
{
    return Render(w, h, [=](double x, double y) {
        // Everything above v = 0.62 is sky; the rest is sea.
        const double u = x / w, v = y / h, horizon = 0.62;
        const double sunX = 0.62, sunY = 0.55, aspect = double(w) / h;
        if (v < horizon) {
            const double t = v / horizon;
            Rgb c = Mix(Mix(Hex(0x1c2b5a), Hex(0xc8557a), t), Hex(0xffb347), std::pow(t, 3));
            // Multiplying the horizontal distance by the aspect ratio measures both axes in
            // picture heights, so the sun comes out round.
            const double d = std::hypot((u - sunX) * aspect, v - sunY);
            // The glow adds about 1.33 times the glow colour at the sun's centre and 0.2 times at
            // d = 0.34, before Render clamps the channels.
            c = Add(c, Scale(Hex(0xffd27a), 0.08 / (d + 0.06)));
            if (d < 0.06)
                c = Hex(0xfff1c0);
            const double band = Fbm(u * 3, v * 40, 5);
            c = Mix(c, Hex(0x6b2f4f), std::clamp((band - 0.6) * 2.5, 0.0, 0.6) * t);
            return c;
        }
        const double t = (v - horizon) / (1 - horizon);
        Rgb c = Mix(Hex(0x5a3a5e), Hex(0x101a33), t);
        // Dividing u by t + 0.1 makes the ripples finer near the horizon, where t is small.
        const double wave = Noise(u * 60 / (t + 0.1), v * 300, 9);
        // The glitter is a Gaussian column under the sun that widens towards the viewer. Noise
        // above 0.6 marks bright wave crests, which are five times stronger than the rest.
        const double glitter = std::exp(-std::pow((u - sunX) * 6 / (0.3 + t), 2)) * (wave > 0.6 ? 1.0 : 0.2);
        return Add(c, Scale(Hex(0xffc36b), glitter * (1 - t * 0.7)));
    });
}

// Green curtains of light over a snowy plain at night.
QImage Aurora(int w, int h)
{
    return Render(w, h, [=](double x, double y) {
        const double u = x / w, v = y / h;
        Rgb c = Mix(Hex(0x020611), Hex(0x0b2a3a), v);
        // Only about 0.15 % of the pixels pass this test and become stars.
        if (Rand01(int(x), int(y), 77) > 0.9985)
            c = Add(c, Scale(Hex(0xffffff), 0.7));
        for (int i = 0; i < 3; ++i) {
            const double centre = 0.25 + 0.12 * i + 0.08 * std::sin(u * 7 + i * 2) + 0.05 * (Fbm(u * 4, i, 60) - 0.5);
            const double d = v - centre;
            // Each curtain is a sharp Gaussian line plus a fainter glow that fades upward (d < 0)
            // and stops at the line's lower side.
            const double curtain = std::exp(-d * d * 900) + (d > 0 ? 0 : std::exp(d * 12) * 0.35);
            const double rays = 0.6 + 0.4 * Noise(u * 120, i * 3.0, 61);
            c = Add(c, Scale(i == 1 ? Hex(0x6cff9e) : Hex(0x3ad6a0), curtain * rays * 0.45));
        }
        // The snow line wavers a little below 80 % of the height.
        const double ground = 0.8 - 0.04 * Fbm(u * 5, 1, 62);
        if (v > ground)
            c = Mix(Hex(0x8fa8c8), Hex(0x3d4f6e), (v - ground) * 4 + 0.3 * Fbm(u * 40, v * 40, 63));
        return c;
    });
}

// Sand dunes in the afternoon light.
QImage Dunes(int w, int h)
{
    return Render(w, h, [=](double x, double y) {
        const double u = x / w, v = y / h;
        Rgb c = Mix(Hex(0x6aa8e0), Hex(0xf0e0c8), v / 0.45);
        for (int i = 0; i < 4; ++i) {
            // Each dune's crest lies lower than the previous one, so later dunes paint over the
            // earlier ones.
            const double crest = 0.42 + i * 0.14 + 0.06 * std::sin(u * (4 + i) + i) + 0.03 * Fbm(u * 6, i, 70);
            if (v > crest) {
                const double slope = std::sin(u * (4 + i) + i);
                const Rgb lit = Hex(0xe8b070), dark = Hex(0xa0603a);
                // The same sine that shapes the crest sets the light: rising slopes lean towards
                // one colour and falling slopes towards the other, and the contrast fades below
                // the crest.
                c = Mix(lit, dark, 0.5 + 0.5 * slope * (1 - (v - crest) * 3));
                c = Scale(c, 0.9 + 0.1 * Noise(u * 300, v * 60, 71 + std::uint32_t(i)));
            }
        }
        return c;
    });
}

// Soft waves of colour.
QImage Waves(int w, int h)
{
    return Render(w, h, [=](double x, double y) {
        const double u = x / w, v = y / h;
        const double a = std::sin(u * 9 + std::sin(v * 5) * 1.5), b = std::cos(v * 7 - u * 4);
        return Mix(Mix(Hex(0x2b5876), Hex(0x4e4376), 0.5 + 0.5 * a), Hex(0xf8b195), 0.25 + 0.25 * b);
    });
}

// A plain diagonal gradient.
QImage Dawn(int w, int h)
{
    return Render(w, h, [=](double x, double y) {
        const double t = (x / w + y / h) / 2;
        // t runs from 0 at the top-left to 1 at the bottom-right. The first half blends the first
        // two colours; the second half blends in the third, because Mix clamps t * 2 - 1 to 0
        // until t passes 0.5.
        return Mix(Mix(Hex(0xffe29f), Hex(0xffa99f), t * 2), Hex(0xff719a), t * 2 - 1);
    });
}

// ---------------------------------------------------------------------------
// Astrophotography

Rgb StarColour(double t)
{
    // Three colour classes chosen by one random draw: below 0.3, below 0.7, and the rest.
    if (t < 0.3)
        return Hex(0xaabfff);
    if (t < 0.7)
        return Hex(0xfff4ea);
    return Hex(0xffc58a);
}

// Stars in cells: each cell may hold one, with a soft glow for the bright ones.
Rgb Stars(double x, double y, double density, std::uint32_t seed)
{
    Rgb c{0, 0, 0};
    // Stars sit in 6-pixel cells. Each pixel looks at a 5×5 block of cells around its own, so
    // glows from stars up to two cells away still reach it.
    const double cell = 6;
    const auto cx = std::int32_t(x / cell), cy = std::int32_t(y / cell);
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const std::int32_t gx = cx + dx, gy = cy + dy;
            // A cell holds a star when its first draw is at most density, so density is roughly
            // the share of filled cells.
            if (Rand01(gx, gy, seed) > density)
                continue;
            // The draws with seed + 1 and + 2 place the star anywhere inside its cell.
            const double sx = (gx + Rand01(gx, gy, seed + 1)) * cell, sy = (gy + Rand01(gx, gy, seed + 2)) * cell;
            // Raising the draw to the 8th power keeps most stars faint: a draw of 0.5 gives 0.004,
            // while 0.9 gives 0.43.
            const double mag = std::pow(Rand01(gx, gy, seed + 3), 8);
            const double d2 = (x - sx) * (x - sx) + (y - sy) * (y - sy);
            // Brighter stars get a wider core and a glow; faint ones are a small Gaussian dot.
            const double core = std::exp(-d2 / (0.35 + mag * 2.5));
            const double glow = mag * 0.25 * std::exp(-d2 / (20 * mag + 1));
            c = Add(c, Scale(StarColour(Rand01(gx, gy, seed + 4)), (0.25 + mag * 1.5) * core + glow));
        }
    return c;
}

QImage Starfield(int w, int h)
{
    return Render(w, h, [=](double x, double y) {
        const double u = x / w, v = y / h;
        // A faint band of the galaxy across the frame.
        const double band = std::exp(-std::pow((v - 0.3 - u * 0.4) * 4, 2));
        Rgb c = Mix(Hex(0x02030a), Hex(0x1a1830), band * Fbm(u * 8, v * 8, 200));
        c = Add(c, Scale(Hex(0x30283a), band * std::max(0.0, Fbm(u * 20, v * 20, 201) - 0.45) * 2));
        // Star density rises from 0.10 outside the band to 0.35 on its centre line.
        return Add(c, Stars(x, y, 0.10 + band * 0.25, 210));
    });
}

QImage Nebula(int w, int h)
{
    return Render(w, h, [=](double x, double y) {
        // Stretching u by 1.6 widens the gas features horizontally.
        const double u = x / w * 1.6, v = y / h;
        // One noise field displaces the coordinates of the next, which bends the gas into swirls.
        const double warp = Fbm(u * 3, v * 3, 300);
        const double gas = Fbm(u * 2.5 + warp * 1.5, v * 2.5 - warp, 301, 6);
        const double dust = Fbm(u * 6, v * 6, 302, 5);
        Rgb c = Hex(0x03020a);
        c = Add(c, Scale(Hex(0xd8406a), std::pow(std::max(0.0, gas - 0.35) * 2.2, 2)));
        c = Add(c, Scale(Hex(0x3aa0c8), std::pow(std::max(0.0, Fbm(u * 4, v * 4, 303) - 0.5) * 2.5, 2)));
        // Dust removes up to 85 % of the light where its noise exceeds 0.55.
        c = Scale(c, 1 - std::clamp((dust - 0.55) * 3, 0.0, 0.85));
        return Add(c, Stars(x, y, 0.08, 310));
    });
}

QImage Spiral(int w, int h)
{
    return Render(w, h, [=](double x, double y) {
        const double cx = w * 0.5, cy = h * 0.5;
        // The disc seen at a tilt.
        const double dx = (x - cx) / (h * 0.45), dy = (y - cy) / (h * 0.45) / 0.55;
        const double r = std::hypot(dx, dy), a = std::atan2(dy, dx);
        // Taking the cosine of 2·(angle − 2.6·ln r) draws two arms that wind outward. Cubing it
        // narrows them.
        const double arms = std::pow(0.5 + 0.5 * std::cos(2 * (a - std::log(r + 1e-3) * 2.6)), 3);
        const double disc = std::exp(-r * 3.2);
        const double clumps = Fbm(dx * 8, dy * 8, 400);
        Rgb c = Hex(0x010207);
        // A small bright core, which falls to e^-60 of its value at r = 1.
        c = Add(c, Scale(Hex(0xfff0d0), std::exp(-r * r * 60) * 1.4));
        c = Add(c, Scale(Mix(Hex(0x9fb8ff), Hex(0xffd8b0), std::exp(-r * 4)), disc * (0.3 + arms * clumps * 1.6)));
        return Add(c, Stars(x, y, 0.07, 410));
    });
}

QImage Cluster(int w, int h)
{
    return Render(w, h, [=](double x, double y) {
        const double d = std::hypot(x - w * 0.45, y - h * 0.55) / h;
        // Star density peaks at 0.66 near (0.45 w, 0.55 h) and falls to 0.06 away from it.
        return Add(Hex(0x020309), Stars(x, y, 0.06 + 0.6 * std::exp(-d * d * 25), 500));
    });
}

bool Save(const QImage& img, const QString& path, const char* format, int quality)
{
    // Creates the target folder and any missing parents before saving.
    QDir().mkpath(QFileInfo(path).path());
    if (!img.save(path, format, quality)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    // The printed size is read back from the written file.
    std::printf("%s %dx%d %lld bytes\n", qPrintable(path), img.width(), img.height(),
                static_cast<long long>(QFileInfo(path).size()));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // Exit code 2 marks wrong usage; exit code 1 marks a failed write.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <source folder>\n", argv[0]);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const int W = 1280, H = 800;
    bool ok = true;
    // &= keeps going after a failed write, so every picture is still attempted and the exit code
    // reports whether any failed.
    ok &= Save(Hike(W, H), root + "/samples/hike.jpg", "JPEG", 85);
    ok &= Save(Sunset(W, H), root + "/samples/sunset.jpg", "JPEG", 85);
    ok &= Save(Aurora(W, H), root + "/samples/aurora.jpg", "JPEG", 85);
    ok &= Save(Dunes(W, H), root + "/samples/dunes.jpg", "JPEG", 85);
    ok &= Save(Waves(640, 400), root + "/samples/waves.bmp", "BMP", -1);
    ok &= Save(Dawn(240, 240), root + "/samples/dawn.bmp", "BMP", -1);
    ok &= Save(Starfield(W, H), root + "/space/starfield.jpg", "JPEG", 88);
    ok &= Save(Nebula(W, H), root + "/space/nebula.jpg", "JPEG", 88);
    ok &= Save(Spiral(W, H), root + "/space/galaxies/spiral.jpg", "JPEG", 88);
    ok &= Save(Cluster(512, 320), root + "/space/galaxies/cluster.bmp", "BMP", -1);
    return ok ? 0 : 1;
}
