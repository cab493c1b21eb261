// Writes the program's icon: a map pin on a rounded teal square, drawn at the
// seven sizes Windows picks from (16 to 256 pixels), as a 32-bit .ico file.
// Usage: make_icon <output.ico>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

// Colour channels run from 0 to 255 and alpha from 0 to 1.
struct Rgba
{
    double r, g, b, a;
};

constexpr Rgba kBackground{15, 92, 110, 1};
constexpr Rgba kPin{255, 255, 255, 1};
constexpr Rgba kTransparent{0, 0, 0, 0};

// Coverage tests in unit coordinates (0..1, y down).
bool insideRoundedSquare(double x, double y)
{
    const double margin = 0.04;
    const double radius = 0.2;
    const double left = margin + radius;
    const double right = 1 - margin - radius;
    // (cx, cy) is the nearest point of the inner square 0.24..0.76, and a point counts when it
    // lies within 0.2 of it. For example, (0.05, 0.05) has nearest point (0.24, 0.24) and
    // distance² 0.0722 > 0.04, so it is outside. (0.5, 0.05) has distance² 0.0361, so it is
    // inside.
    const double cx = std::clamp(x, left, right);
    const double cy = std::clamp(y, left, right);
    if (x < margin || x > 1 - margin || y < margin || y > 1 - margin)
        return false;
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

bool insideTriangle(double x, double y, double ax, double ay, double bx, double by, double cx, double cy)
{
    auto side = [](double px, double py, double qx, double qy, double rx, double ry) {
        return (qx - px) * (ry - py) - (qy - py) * (rx - px);
    };
    const double d1 = side(ax, ay, bx, by, x, y);
    const double d2 = side(bx, by, cx, cy, x, y);
    const double d3 = side(cx, cy, ax, ay, x, y);
    // The point is inside or on an edge when the three cross products never take both signs, so
    // either winding order of the corners works.
    const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
    const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
    return !(negative && positive);
}

Rgba sample(double x, double y)
{
    if (!insideRoundedSquare(x, y))
        return kTransparent;
    const double headX = 0.5;
    const double headY = 0.40;
    const double headRadius = 0.22;
    const double holeRadius = 0.085;
    const double d2 = (x - headX) * (x - headX) + (y - headY) * (y - headY);
    // The hole is tested before the head so it stays background inside the white circle.
    if (d2 <= holeRadius * holeRadius)
        return kBackground;
    const bool inHead = d2 <= headRadius * headRadius;
    // The base corners (0.31, 0.51) and (0.69, 0.51) lie just inside the head: distance² 0.0482
    // against 0.0484. The point therefore joins the circle without a gap, and its tip is at (0.5,
    // 0.84).
    const bool inPoint = insideTriangle(x, y, headX - 0.19, 0.51, headX + 0.19, 0.51, headX, 0.84);
    return (inHead || inPoint) ? kPin : kBackground;
}

void put16(std::vector<uint8_t> &out, unsigned value)
{
    // The low byte comes first, as the .ico and bitmap headers are little-endian.
    out.push_back(value & 0xff);
    out.push_back((value >> 8) & 0xff);
}

void put32(std::vector<uint8_t> &out, uint32_t value)
{
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

// One icon image: BITMAPINFOHEADER, bottom-up BGRA pixels, empty AND mask.
std::vector<uint8_t> drawImage(int size)
{
    constexpr int kSamples = 4;
    // The AND mask has one bit per pixel, with rows padded to 4 bytes. For example, size 48 gives
    // ((48 + 31) / 32) * 4 = 8 bytes per row.
    const int maskStride = ((size + 31) / 32) * 4;
    std::vector<uint8_t> out;
    put32(out, 40);
    put32(out, static_cast<uint32_t>(size));
    put32(out, static_cast<uint32_t>(size * 2)); // colour and mask halves
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);
    // Image bytes are 4 per pixel plus the mask. For size 16 that is 16 * 16 * 4 + 4 * 16 = 1088.
    put32(out, static_cast<uint32_t>(size * size * 4 + maskStride * size));
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    // Rows are written bottom-up while `row` is also the downward y of the drawing, so the top row
    // of the drawing is written last.
    for (int row = size - 1; row >= 0; --row) {
        for (int column = 0; column < size; ++column) {
            Rgba sum{0, 0, 0, 0};
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    // Each pixel takes 4 × 4 samples at sub-pixel centres; for example, sx = 0
                    // sits at 0.125 of the pixel.
                    const double x = (column + (sx + 0.5) / kSamples) / size;
                    const double y = (row + (sy + 0.5) / kSamples) / size;
                    const Rgba c = sample(x, y);
                    // Colours are summed weighted by alpha and later divided by the alpha sum, so
                    // transparent samples do not darken edge colours.
                    sum.r += c.r * c.a;
                    sum.g += c.g * c.a;
                    sum.b += c.b * c.a;
                    sum.a += c.a;
                }
            }
            const double alpha = sum.a / (kSamples * kSamples);
            auto channel = [&](double premultiplied) {
                // A fully transparent pixel gets colour 0.
                return static_cast<uint8_t>(sum.a > 0 ? std::lround(premultiplied / sum.a) : 0);
            };
            out.push_back(channel(sum.b));
            out.push_back(channel(sum.g));
            out.push_back(channel(sum.r));
            out.push_back(static_cast<uint8_t>(std::lround(alpha * 255)));
        }
    }
    // The mask is all zero; transparency comes from the alpha channel alone.
    out.insert(out.end(), static_cast<size_t>(maskStride * size), 0);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon <output.ico>\n");
        return 2;
    }
    const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
    constexpr int kCount = sizeof(sizes) / sizeof(sizes[0]);
    std::vector<std::vector<uint8_t>> images;
    for (int size : sizes)
        images.push_back(drawImage(size));

    std::vector<uint8_t> file;
    put16(file, 0);
    put16(file, 1); // icon
    put16(file, kCount);
    // The header is 6 bytes plus 16 per directory entry, so with 7 sizes the first image starts at
    // byte 118.
    uint32_t offset = 6 + 16 * kCount;
    for (int i = 0; i < kCount; ++i) {
        // Width and height fit one byte each, and 0 stands for 256.
        file.push_back(static_cast<uint8_t>(sizes[i] >= 256 ? 0 : sizes[i]));
        file.push_back(static_cast<uint8_t>(sizes[i] >= 256 ? 0 : sizes[i]));
        // Colour count 0 (no palette), then the reserved byte.
        file.push_back(0);
        file.push_back(0);
        put16(file, 1);
        put16(file, 32);
        put32(file, static_cast<uint32_t>(images[i].size()));
        put32(file, offset);
        offset += static_cast<uint32_t>(images[i].size());
    }
    for (const auto &image : images)
        file.insert(file.end(), image.begin(), image.end());

    // Written next to the target and renamed, so a failed run leaves no torn icon.
    const std::string target = argv[1];
    const std::string temporary = target + ".tmp";
    {
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        stream.write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
        if (!stream) {
            std::fprintf(stderr, "make_icon: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    // Any existing target is removed first, because std::rename on Windows fails when the target
    // exists. A failed remove, for example when there is no target yet, is ignored.
    std::remove(target.c_str());
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::fprintf(stderr, "make_icon: cannot write %s\n", target.c_str());
        return 1;
    }
    return 0;
}
