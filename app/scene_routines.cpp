/*
 * Does the arithmetic behind culling, sky blending and cache stamps, and answers a few small
 * questions about picks, permissions and attachments. For culling, planes are taken from a matrix,
 * normalised, and then tested against bounding spheres. A cache stamp is made in two steps: the
 * texture entry is hashed first, and that result seeds the hash over shape and scale. Nothing is
 * kept between calls.
 */
#include "app/scene_routines.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kt::app {

namespace {

constexpr uint64_t kFnvStart = 0x14650fb0739d0383ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

// Wider values are fed low byte first by shifting, so the hash does not depend on the machine's
// byte order. Floats go in by bit pattern: 0.0 and -0.0 hash differently, which costs at most a
// needless rebuild.
struct Fnv {
    uint64_t h;
    void Byte(uint8_t b) { h = (h ^ b) * kFnvPrime; }
    void U16(uint16_t v) {
        Byte(static_cast<uint8_t>(v));
        Byte(static_cast<uint8_t>(v >> 8));
    }
    void F32(float f) {
        const uint32_t v = std::bit_cast<uint32_t>(f);
        for (int i = 0; i < 4; ++i) Byte(static_cast<uint8_t>(v >> (8 * i)));
    }
};

// The row i of a column-major matrix.
glm::vec4 Row(const glm::mat4& m, int i) { return {m[0][i], m[1][i], m[2][i], m[3][i]}; }

}  // namespace

Frustum ExtractFrustumPlanes(const glm::mat4& m) {
    const glm::vec4 r0 = Row(m, 0), r1 = Row(m, 1), r2 = Row(m, 2), r3 = Row(m, 3);
    // Each pair comes from a clip-space bound: -w <= x <= w gives r3 + r0 and r3 - r0. Depth
    // starts at 0 instead of -w, so the near plane is r2 alone.
    return {NormalizePlane(r3 + r0), NormalizePlane(r3 - r0), NormalizePlane(r3 + r1),
            NormalizePlane(r3 - r1), NormalizePlane(r2),      NormalizePlane(r3 - r2)};
}

Plane NormalizePlane(const Plane& p) {
    const float length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    // The negated test also catches a NaN length, which would otherwise spread into the plane.
    if (!(length > 0.0f)) return Plane(0.0f);
    return p / length;
}

bool SphereInFrustum(const Frustum& planes, const glm::vec3& c, float radius) {
    for (const Plane& p : planes) {
        // The planes must be normalised for this to be a distance: at -3 a sphere of radius 2 is
        // out, one of radius 4 stays. A sphere outside near a corner can still pass, so the test
        // may keep too much.
        if (p.x * c.x + p.y * c.y + p.z * c.z + p.w < -radius) return false;
    }
    return true;
}

std::array<float, 14> SkyOverrideValues(const SkySettings& sky) {
    return {sky.ambient.x,       sky.ambient.y,       sky.ambient.z,     sky.sunlightColor.x,
            sky.sunlightColor.y, sky.sunlightColor.z, sky.blueHorizon.x, sky.blueHorizon.y,
            sky.blueHorizon.z,   sky.blueDensity.x,   sky.blueDensity.y, sky.blueDensity.z,
            sky.hazeHorizon,     sky.hazeDensity};
}

render::EnvironmentOverride EvaluateSkyKeyframes(const std::vector<SkyKeyframe>& keys, float x) {
    render::EnvironmentOverride out;
    if (keys.empty()) return out;
    out.enabled = true;
    if (keys.size() == 1) {
        const auto values = SkyOverrideValues(keys[0].sky);
        std::copy(values.begin(), values.end(), out.values);
        return out;
    }
    const size_t n = keys.size();
    size_t i = 0;
    while (i < n && keys[i].position <= x) ++i;
    // `i` is the first key after `x`. The modulo wraps both ends, so before the first key or after
    // the last one the blend runs from the last key to the first.
    const SkyKeyframe& next = keys[i % n];
    const SkyKeyframe& prev = keys[(i + n - 1) % n];
    float span = next.position - prev.position;
    // A negative span means the blend crosses midnight. With keys at 0.25 and 0.75 and x = 0.1,
    // span becomes 0.5 and u becomes 0.35, giving t = 0.7.
    if (span <= 0.0f) span += 1.0f;
    float u = x - prev.position;
    if (u < 0.0f) u += 1.0f;
    float t = span > 1e-6f ? std::clamp(u / span, 0.0f, 1.0f) : 0.0f;
    if (!std::isfinite(t)) t = 0.0f;
    const auto a = SkyOverrideValues(prev.sky);
    const auto b = SkyOverrideValues(next.sky);
    for (size_t k = 0; k < a.size(); ++k) out.values[k] = a[k] * (1.0f - t) + b[k] * t;
    return out;
}

// A value that gets baked into vertices must be hashed here as well, or a change to it would leave
// the old geometry in use.
uint64_t HashRenderState(const msg::DecodedTextureEntry& e) {
    Fnv f{kFnvStart};
    for (int i = 0; i < msg::kTextureEntryFaces; ++i) {
        f.F32(e.repeatsS[i]);
        f.F32(e.repeatsT[i]);
        f.F32(e.offsetsS[i]);
        f.F32(e.offsetsT[i]);
        f.F32(e.rotations[i]);
        f.Byte(e.texgen[i]);
        for (int c = 0; c < 4; ++c) f.F32(e.colors[i][c]);
    }
    return f.h;
}

uint64_t HashCompositeKey(uint64_t hash, const msg::PackedVolumeParams& v, const glm::vec3& scale) {
    Fnv f{hash};
    f.Byte(v.pathCurve);
    f.Byte(v.profileCurve);
    f.U16(v.pathBegin);
    f.U16(v.pathEnd);
    f.Byte(v.pathScaleX);
    f.Byte(v.pathScaleY);
    f.Byte(static_cast<uint8_t>(v.pathShearX));
    f.Byte(static_cast<uint8_t>(v.pathShearY));
    f.Byte(static_cast<uint8_t>(v.pathTwist));
    f.Byte(static_cast<uint8_t>(v.pathTwistBegin));
    f.Byte(static_cast<uint8_t>(v.pathRadiusOffset));
    f.Byte(static_cast<uint8_t>(v.pathTaperX));
    f.Byte(static_cast<uint8_t>(v.pathTaperY));
    f.Byte(v.pathRevolutions);
    f.Byte(static_cast<uint8_t>(v.pathSkew));
    f.U16(v.profileBegin);
    f.U16(v.profileEnd);
    f.U16(v.profileHollow);
    f.F32(scale.x);
    f.F32(scale.y);
    f.F32(scale.z);
    return f.h;
}

float LinearToSrgb(float c) {
    // Negative input takes the linear branch, so the power never sees a negative base. An input of
    // 0.5 gives about 0.735.
    return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

msg::SurfaceInfo MakeGrabSurfaceInfo(const PickResult& pick) {
    msg::SurfaceInfo info;
    info.position = pick.position;
    info.normal = pick.normal;
    info.u = pick.uv.x;
    info.v = pick.uv.y;
    info.face = pick.faceIndex;
    return info;
}

ViewportRect MakeViewportRect(int32_t width, int32_t height) { return {0, 0, width, height}; }

bool CompareIntPair(const std::pair<int32_t, int32_t>& a, const std::pair<int32_t, int32_t>& b) {
    // Equal pairs give false both ways, the strict ordering that sorted containers and sorts need.
    return a.first < b.first || (a.first == b.first && a.second < b.second);
}

bool HasModifyPermission(const msg::ObjectPropertiesMsg& properties) {
    return (properties.ownerMask & 0x4000u) != 0;
}

bool HasHeadAttachment(const Scene& scene, ObjectKey avatar) {
    constexpr uint32_t kHeadPoints = 0x21804;  // points 2, 11, 12 and 17
    const auto found = scene.attachmentPoints.find(avatar);
    if (found == scene.attachmentPoints.end()) return false;
    for (uint8_t point : found->second) {
        // The range check comes first because shifting a 32-bit value by 32 or more is undefined,
        // and a point can be as high as 255.
        if (point <= 17 && ((kHeadPoints >> point) & 1u)) return true;
    }
    return false;
}

}  // namespace kt::app
