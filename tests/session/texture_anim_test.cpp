/*
 * Checks EvaluateTextureAnim, which turns an animation, a face number and a time into a vector of
 * U offset, V offset, U scale and V scale. A table covers stepped frames, smooth motion, smooth
 * scaling and input that must leave the texture alone, for which the answer is {0, 0, 1, 1}. A
 * second test drives the rate far past integer range and asks for finite results.
 */
#include "session/texture_anim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kt::session {
namespace {

// Takes its arguments in the order mode, face, sizes, start, length, rate, so the table rows below
// can be read by position.
msg::TextureAnim Anim(uint8_t mode, uint8_t face, uint8_t sx, uint8_t sy, float start, float length,
                      float rate) {
    msg::TextureAnim a;
    a.mode = mode;
    a.face = face;
    a.sizeX = sx;
    a.sizeY = sy;
    a.start = start;
    a.length = length;
    a.rate = rate;
    return a;
}

TEST(TextureAnimTest, EvaluatesEachMode) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const uint8_t on = kTextureAnimOn, loop = kTextureAnimLoop, smooth = kTextureAnimSmooth,
                  scale = kTextureAnimScale;
    const struct {
        const char* name;
        msg::TextureAnim anim;
        // The face being drawn, as opposed to the one inside `anim`; 255 there applies to the face
        // asked for in these rows, while 3 leaves face 2 unchanged.
        int face;
        float time;
        glm::vec4 expected;
    } cases[] = {
        {"frames 4x2 looped at 5.5",
         Anim(on | loop, 255, 4, 2, 0, 0, 1),
         0,
         5.5f,
         {0.25f, 0.5f, 0.25f, 0.5f}},
        {"frames wrap with the loop",
         Anim(on | loop, 255, 4, 2, 0, 0, 1),
         0,
         9.5f,
         {0.25f, 0.0f, 0.25f, 0.5f}},
        {"unlooped frames keep growing",
         Anim(on, 255, 4, 2, 0, 0, 1),
         0,
         9.5f,
         {0.25f, 1.0f, 0.25f, 0.5f}},
        {"another face", Anim(on | loop, 3, 4, 2, 0, 0, 1), 2, 5.5f, {0, 0, 1, 1}},
        {"the face asked for",
         Anim(on | loop, 3, 4, 2, 0, 0, 1),
         3,
         1.0f,
         {0.25f, 0.0f, 0.25f, 0.5f}},
        {"off", Anim(loop, 255, 4, 2, 0, 0, 1), 0, 5.5f, {0, 0, 1, 1}},
        {"zero sizes", Anim(on, 255, 0, 2, 0, 3, 1), 0, 1.0f, {0, 0, 1, 1}},
        {"smooth scale of zero",
         Anim(on | smooth | scale, 255, 1, 1, 0, 0, 0),
         0,
         4.0f,
         {0, 0, 1, 1}},
        {"smooth scale",
         Anim(on | smooth | scale, 255, 1, 1, 0.5f, 0, 0.5f),
         0,
         3.0f,
         {0, 0, 2.0f, 2.0f}},
        {"smooth loop wraps negative",
         Anim(on | smooth | loop, 255, 1, 1, 0, 2, -1),
         0,
         0.5f,
         {1.5f, 0, 1, 1}},
        {"smooth unlooped", Anim(on | smooth, 255, 1, 1, 0.25f, 0, 2), 0, 1.0f, {2.25f, 0, 1, 1}},
        {"NaN rate", Anim(on | loop, 255, 4, 2, 0, 0, nan), 0, 1.0f, {0, 0, 1, 1}},
        {"NaN start smooth", Anim(on | smooth, 255, 1, 1, nan, 0, 1), 0, 1.0f, {0, 0, 1, 1}},
        {"infinite length",
         Anim(on | loop, 255, 4, 2, 0, inf, 1),
         0,
         1.0f,
         {0.25f, 0, 0.25f, 0.5f}},
        {"infinite start", Anim(on | loop, 255, 4, 2, inf, 0, 1), 0, 1.0f, {0, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const glm::vec4 r = EvaluateTextureAnim(c.anim, c.face, c.time);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(r[i], c.expected[i], 1e-5f) << i;
    }
}

TEST(TextureAnimTest, HugeRatesStayFinite) {
    // Unlooped at a rate of 1e30 the frame number is far beyond any integer.
    for (float time : {0.5f, 1.0f, 1e6f, -3.0f}) {
        // A conversion of this frame number to an integer would be undefined behaviour, so the
        // column has to be found in floating point.
        const glm::vec4 frames =
            EvaluateTextureAnim(Anim(kTextureAnimOn, 255, 4, 2, 0, 0, 1e30f), 0, time);
        const glm::vec4 smooth = EvaluateTextureAnim(
            Anim(kTextureAnimOn | kTextureAnimSmooth, 255, 4, 2, 0, 0, 1e30f), 0, time);
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(std::isfinite(frames[i]));
            EXPECT_TRUE(std::isfinite(smooth[i]));
        }
        EXPECT_FLOAT_EQ(frames.z, 0.25f);
        // The column offset stays inside one row of the grid however large the frame is. V gets no
        // such bound, because unlooped frames keep moving down.
        EXPECT_GE(frames.x, 0.0f);
        EXPECT_LT(frames.x, 1.0f);
    }
}

}  // namespace
}  // namespace kt::session
