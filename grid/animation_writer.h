#pragma once

// Writes keyframe animation assets field by field as the decoder reads them, for decoder, worker
// and fuzz-corpus tests.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kt::test {

struct KeySpec {
    uint16_t t, x, y, z;
};

struct JointSpec {
    std::string name = "mPelvis";
    int32_t priority = 0;
    std::vector<KeySpec> rotations;
    std::vector<KeySpec> positions;
    std::optional<int32_t> rotationCount;  // stored count, when it should differ from the keys
    std::optional<int32_t> positionCount;
};

struct AnimSpec {
    uint16_t version = 1;
    uint16_t subVersion = 0;
    int32_t priority = 3;
    float duration = 2.0f;
    std::string emote = "smile";
    float loopIn = 0.5f;
    float loopOut = 1.5f;
    int32_t loop = 1;
    float easeIn = 0.25f;
    float easeOut = 0.75f;
    uint32_t handPose = 1;
    std::optional<uint32_t> jointCount;
    std::vector<JointSpec> joints;
    std::vector<uint8_t> trailer;  // constraint data and the like
};

class Bytes {
public:
    void U16(uint16_t v) { Raw(&v, 2); }
    void I32(int32_t v) { Raw(&v, 4); }
    void U32(uint32_t v) { Raw(&v, 4); }
    void F32(float v) { Raw(&v, 4); }
    void Str(const std::string& s) { Raw(s.c_str(), s.size() + 1); }
    void Raw(const void* p, size_t n) {
        // The test machines are little-endian, as the format is.
        const auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    std::vector<uint8_t> out;
};

inline std::vector<uint8_t> WriteAnimation(const AnimSpec& spec) {
    Bytes b;
    b.U16(spec.version);
    b.U16(spec.subVersion);
    b.I32(spec.priority);
    b.F32(spec.duration);
    b.Str(spec.emote);
    b.F32(spec.loopIn);
    b.F32(spec.loopOut);
    b.I32(spec.loop);
    b.F32(spec.easeIn);
    b.F32(spec.easeOut);
    b.U32(spec.handPose);
    b.U32(spec.jointCount.value_or(static_cast<uint32_t>(spec.joints.size())));
    for (const JointSpec& j : spec.joints) {
        b.Str(j.name);
        b.I32(j.priority);
        for (int pass = 0; pass < 2; ++pass) {
            const auto& keys = pass == 0 ? j.rotations : j.positions;
            const auto& count = pass == 0 ? j.rotationCount : j.positionCount;
            b.I32(count.value_or(static_cast<int32_t>(keys.size())));
            for (const KeySpec& k : keys) {
                b.U16(k.t);
                b.U16(k.x);
                b.U16(k.y);
                b.U16(k.z);
            }
        }
    }
    b.Raw(spec.trailer.data(), spec.trailer.size());
    return b.out;
}

// A small valid animation: one joint with two rotation keys and one position key.
inline std::vector<uint8_t> SimpleAnimation() {
    AnimSpec spec;
    JointSpec pelvis;
    pelvis.rotations = {{0, 32768, 32768, 32768}, {65535, 40000, 32768, 32768}};
    pelvis.positions = {{0, 32768, 32768, 32768}};
    spec.joints = {pelvis};
    return WriteAnimation(spec);
}

}  // namespace kt::test
