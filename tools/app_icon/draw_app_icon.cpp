// Draws the window icon into the PNG file given as the only argument: a person standing on a
// green hill before a blue disc, on a dark rounded square, in the colours of the user
// interface's theme (panel, lines, accent, ok and title text).

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kSize = 128;
constexpr int kSamples = 4;  // per axis, per pixel

struct Colour {
    uint8_t r, g, b;
};
constexpr Colour kPanel{0x1e, 0x24, 0x30};
constexpr Colour kLines{0x3a, 0x44, 0x56};
constexpr Colour kAccent{0x4d, 0xa3, 0xff};
constexpr Colour kOk{0x3f, 0xb9, 0x50};
constexpr Colour kTitle{0xe8, 0xec, 0xf2};

// A shape is the set of points (in pixels, y down) for which its test holds.
using Shape = std::function<bool(float, float)>;

bool InRoundedSquare(float x, float y, float inset, float radius) {
    const float lo = inset + radius;
    const float hi = kSize - inset - radius;
    const float dx = std::max({lo - x, 0.0f, x - hi});
    const float dy = std::max({lo - y, 0.0f, y - hi});
    if (x < inset || y < inset || x > kSize - inset || y > kSize - inset) return false;
    return dx * dx + dy * dy <= radius * radius;
}

bool InDisc(float x, float y, float cx, float cy, float r) {
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// Points within `r` of the segment from (ax, ay) to (bx, by).
bool InCapsule(float x, float y, float ax, float ay, float bx, float by, float r) {
    const float vx = bx - ax, vy = by - ay;
    const float t = std::clamp(((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy), 0.0f, 1.0f);
    return InDisc(x, y, ax + t * vx, ay + t * vy, r);
}

struct Layer {
    Shape shape;
    Colour colour;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
        return 2;
    }
    const float disc = 40.0f;
    const auto inWorld = [=](float x, float y) { return InDisc(x, y, 64, 60, disc); };
    const auto hillTop = [](float x) { return 86.0f - 10.0f * std::cos((x - 64.0f) / 26.0f); };
    // Back to front.
    const std::vector<Layer> layers = {
        {[](float x, float y) { return InRoundedSquare(x, y, 4, 24); }, kLines},
        {[](float x, float y) { return InRoundedSquare(x, y, 8, 20); }, kPanel},
        {inWorld, kAccent},
        {[=](float x, float y) { return inWorld(x, y) && y >= hillTop(x); }, kOk},
        {[](float x, float y) { return InDisc(x, y, 64, 41, 9); }, kTitle},             // head
        {[](float x, float y) { return InCapsule(x, y, 64, 58, 64, 74, 9); }, kTitle},  // body
        {[](float x, float y) { return InCapsule(x, y, 60, 76, 58, 88, 4.5f); }, kTitle},
        {[](float x, float y) { return InCapsule(x, y, 68, 76, 70, 88, 4.5f); }, kTitle},
        {[](float x, float y) { return InCapsule(x, y, 56, 57, 46, 70, 4); }, kTitle},  // arms
        {[](float x, float y) { return InCapsule(x, y, 72, 57, 82, 70, 4); }, kTitle},
    };

    std::vector<uint8_t> pixels(kSize * kSize * 4);
    for (int py = 0; py < kSize; ++py) {
        for (int px = 0; px < kSize; ++px) {
            float r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const float x = px + (sx + 0.5f) / kSamples;
                    const float y = py + (sy + 0.5f) / kSamples;
                    const Colour* top = nullptr;
                    for (const Layer& layer : layers) {
                        if (layer.shape(x, y)) top = &layer.colour;
                    }
                    if (top == nullptr) continue;
                    r += top->r;
                    g += top->g;
                    b += top->b;
                    a += 1;
                }
            }
            uint8_t* out = &pixels[static_cast<size_t>((py * kSize + px) * 4)];
            // Colour averaged over the covered samples, coverage as alpha (straight alpha).
            out[0] = a > 0 ? static_cast<uint8_t>(std::lround(r / a)) : 0;
            out[1] = a > 0 ? static_cast<uint8_t>(std::lround(g / a)) : 0;
            out[2] = a > 0 ? static_cast<uint8_t>(std::lround(b / a)) : 0;
            out[3] = static_cast<uint8_t>(std::lround(255.0f * a / (kSamples * kSamples)));
        }
    }
    if (!stbi_write_png(argv[1], kSize, kSize, 4, pixels.data(), kSize * 4)) {
        std::fprintf(stderr, "%s: cannot write\n", argv[1]);
        return 1;
    }
    return 0;
}
