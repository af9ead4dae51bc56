// EvaluateTextureAnim on raw bytes: mode, face, sizes, start, length and rate as they come, the
// face and the time too; every result is finite.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "session/texture_anim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 22) return 0;
    kt::msg::TextureAnim anim;
    anim.mode = data[0];
    anim.face = data[1];
    anim.sizeX = data[2];
    anim.sizeY = data[3];
    std::memcpy(&anim.start, data + 4, 4);
    std::memcpy(&anim.length, data + 8, 4);
    std::memcpy(&anim.rate, data + 12, 4);
    float time = 0.0f;
    std::memcpy(&time, data + 16, 4);
    const int face = static_cast<int8_t>(data[20]);
    const glm::vec4 r = kt::session::EvaluateTextureAnim(anim, face, time);
    for (int i = 0; i < 4; ++i) {
        if (!std::isfinite(r[i])) std::abort();
    }
    return 0;
}
