#include "session/texture_anim.h"

#include <cmath>

namespace kt::session {

namespace {

const glm::vec4 kIdentity(0.0f, 0.0f, 1.0f, 1.0f);

// x modulo m moved into [0, m); m > 0.
double PositiveModulo(double x, double m) {
    double r = std::fmod(x, m);
    if (r < 0.0) r += m;
    return r;
}

glm::vec4 Evaluate(const msg::TextureAnim& anim, int face, float time) {
    if (!(anim.mode & kTextureAnimOn)) return kIdentity;
    if (anim.face != 255 && anim.face != face) return kIdentity;
    const bool loop = (anim.mode & kTextureAnimLoop) != 0;
    // Doubles throughout: a rate near the float limit times the time must not overflow early.
    const double v = static_cast<double>(time) * anim.rate + anim.start;
    if (anim.mode & kTextureAnimSmooth) {
        if (anim.mode & kTextureAnimScale) {
            return std::fabs(v) > 0.0001 ? glm::vec4(0.0f, 0.0f, float(v), float(v)) : kIdentity;
        }
        if (loop) {
            const double length = anim.length > 0.0f ? anim.length : 1.0;
            return glm::vec4(float(PositiveModulo(v, length)), 0.0f, 1.0f, 1.0f);
        }
        return glm::vec4(float(v), 0.0f, 1.0f, 1.0f);
    }
    const double sizeU = anim.sizeX;
    const double sizeV = anim.sizeY;
    const double length = anim.length > 0.0f ? double(anim.length) : sizeU * sizeV;
    if (!(length > 0.0) || sizeU == 0.0 || sizeV == 0.0) return kIdentity;
    const double frame = std::floor(loop ? PositiveModulo(v, length) : v);
    // Column and row by floor division, in floating point: an unlooped frame number may be far
    // beyond any integer type.
    const double row = std::floor(frame / sizeU);
    const double column = frame - row * sizeU;
    return glm::vec4(float(column / sizeU), float(row / sizeV), float(1.0 / sizeU),
                     float(1.0 / sizeV));
}

}  // namespace

glm::vec4 EvaluateTextureAnim(const msg::TextureAnim& anim, int face, float time) {
    const glm::vec4 r = Evaluate(anim, face, time);
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z) || !std::isfinite(r.w)) {
        return kIdentity;
    }
    return r;
}

}  // namespace kt::session
