#include "world/avatar/keyframe_animation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>

#include <glm/gtc/matrix_transform.hpp>

namespace kt::avatar {

namespace {

// Little-endian reader over the asset bytes; every read checks its size against what is left
// first and throws when the buffer ends, so DecodeAnimation can drop the asset in one place.
class AnimReader {
public:
    AnimReader(const uint8_t* data, size_t size) : pos_(data), end_(data + size) {}

    size_t Remaining() const { return static_cast<size_t>(end_ - pos_); }

    void Need(uint64_t n) const {
        if (n > Remaining()) throw std::runtime_error("AnimDecoder: read past end of buffer");
    }

    uint16_t U16() {
        Need(2);
        uint16_t v = static_cast<uint16_t>(pos_[0] | (pos_[1] << 8));
        pos_ += 2;
        return v;
    }

    uint32_t U32() {
        Need(4);
        uint32_t v = static_cast<uint32_t>(pos_[0]) | (static_cast<uint32_t>(pos_[1]) << 8) |
                     (static_cast<uint32_t>(pos_[2]) << 16) |
                     (static_cast<uint32_t>(pos_[3]) << 24);
        pos_ += 4;
        return v;
    }

    int32_t I32() { return static_cast<int32_t>(U32()); }

    float F32() {
        uint32_t bits = U32();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

    // Bytes up to the next zero byte, which is consumed; the string must end inside the buffer.
    std::string String() {
        const void* nul = std::memchr(pos_, 0, Remaining());
        if (nul == nullptr) throw std::runtime_error("AnimDecoder: read past end of buffer");
        const uint8_t* stop = static_cast<const uint8_t*>(nul);
        std::string s(reinterpret_cast<const char*>(pos_), static_cast<size_t>(stop - pos_));
        pos_ = stop + 1;
        return s;
    }

private:
    const uint8_t* pos_;
    const uint8_t* end_;
};

constexpr float kQuantMax = 65535.0f;
constexpr size_t kKeyBytes = 8;  // time, x, y, z as u16

float KeyTime(float duration, uint16_t t) { return duration * (static_cast<float>(t) / kQuantMax); }

// The reserve is taken only after the keys are known to fit in what is left, so a hostile count
// never allocates more than the asset's own size.
size_t CheckedKeyCount(AnimReader& reader, int32_t count) {
    if (count <= 0) return 0;
    reader.Need(static_cast<uint64_t>(count) * kKeyBytes);
    return static_cast<size_t>(count);
}

// Each key is a u16 time and three u16 components; `expand` turns the components into the key's
// value.
template <typename Key, typename Expand>
void ReadKeys(AnimReader& reader, float duration, std::vector<Key>& keys, Expand expand) {
    const size_t count = CheckedKeyCount(reader, reader.I32());
    keys.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        Key key;
        key.time = KeyTime(duration, reader.U16());
        const uint16_t x = reader.U16();
        const uint16_t y = reader.U16();
        const uint16_t z = reader.U16();
        expand(key, x, y, z);
        keys.push_back(key);
    }
}

float Dequantise(uint16_t v, float lo, float hi) {
    return static_cast<float>(v) / kQuantMax * (hi - lo) + lo;
}

// Components -1..1; w completes the unit quaternion, or is 0 when x, y and z are already too long.
void ExpandRotation(RotationKey& key, uint16_t qx, uint16_t qy, uint16_t qz) {
    const float x = Dequantise(qx, -1.0f, 1.0f);
    const float y = Dequantise(qy, -1.0f, 1.0f);
    const float z = Dequantise(qz, -1.0f, 1.0f);
    const float radicand = 1.0f - (x * x + y * y + z * z);
    const float w = radicand > 0.0f ? std::sqrt(radicand) : 0.0f;
    key.rotation = glm::quat(w, x, y, z);
}

// Components -5..5 metres.
void ExpandPosition(PositionKey& key, uint16_t qx, uint16_t qy, uint16_t qz) {
    key.position = glm::vec3(Dequantise(qx, -5.0f, 5.0f), Dequantise(qy, -5.0f, 5.0f),
                             Dequantise(qz, -5.0f, 5.0f));
}

void DecodeBody(AnimReader& reader, DecodedAnimation& out) {
    out.priority = reader.I32();
    out.duration = reader.F32();
    reader.String();  // emote name
    out.loopIn = reader.F32();
    out.loopOut = reader.F32();
    out.loop = reader.I32() != 0;
    out.easeIn = reader.F32();
    out.easeOut = reader.F32();
    reader.U32();  // hand pose
    const uint32_t jointCount = reader.U32();
    // No reserve from the stored count: each record takes at least 13 bytes, so the vector only
    // grows as far as the data really goes.
    for (uint32_t j = 0; j < jointCount; ++j) {
        AnimationJoint joint;
        joint.name = reader.String();
        joint.priority = reader.I32();
        ReadKeys(reader, out.duration, joint.rotationKeys, ExpandRotation);
        ReadKeys(reader, out.duration, joint.positionKeys, ExpandPosition);
        out.joints.push_back(std::move(joint));
    }
    out.valid = !out.joints.empty();
}

}  // namespace

DecodedAnimation DecodeAnimation(const uint8_t* data, size_t size) {
    if (data == nullptr || size < 8) return {};
    AnimReader reader(data, size);
    const uint16_t version = reader.U16();
    const uint16_t subVersion = reader.U16();
    if (version != 1 || subVersion != 0) {
        std::cout << "AnimDecoder: unsupported version " << version << "." << subVersion
                  << " (only 1.0 is supported)\n";
        return {};
    }
    try {
        DecodedAnimation out;
        DecodeBody(reader, out);
        return out;
    } catch (const std::exception& e) {
        std::cout << "AnimDecoder: truncated/malformed animation asset (" << e.what() << ")\n";
    }
    return {};
}

namespace {

// Fraction between keys i and i+1 of the first pair that brackets t; false when no pair does
// (keys out of order).
template <typename Key>
bool FindKeyPair(const std::vector<Key>& keys, float t, size_t& i, float& f) {
    for (i = 0; i + 1 < keys.size(); ++i) {
        if (keys[i].time <= t && t <= keys[i + 1].time) {
            const float span = keys[i + 1].time - keys[i].time;
            f = span > 0.0f ? (t - keys[i].time) / span : 0.0f;
            return true;
        }
    }
    return false;
}

glm::vec3 SamplePosition(const AnimationJoint& joint, float t) {
    const auto& keys = joint.positionKeys;
    if (keys.empty()) return glm::vec3(0.0f);
    if (t <= keys.front().time) return keys.front().position;
    if (t >= keys.back().time) return keys.back().position;
    size_t i = 0;
    float f = 0.0f;
    if (!FindKeyPair(keys, t, i, f)) return keys.back().position;
    return (1.0f - f) * keys[i].position + f * keys[i + 1].position;
}

// A stored key is only as good as the asset it came from: anything that is not a finite, non-zero
// quaternion becomes the identity, and the rest unit length, so a matrix built from it never
// shears or scales.
glm::quat NormalisedOrIdentity(const glm::quat& q) {
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (!(len > 0.0f) || !std::isfinite(len)) return glm::identity<glm::quat>();
    return glm::quat(q.w / len, q.x / len, q.y / len, q.z / len);
}

float WrapTime(const DecodedAnimation& animation, float t) {
    if (!(animation.duration > 0.0f)) return t;
    if (animation.loop) {
        float span = animation.duration;
        if (animation.loopOut > animation.loopIn) span = animation.loopOut - animation.loopIn;
        if (span > 0.0f && t > animation.loopOut) {
            t = std::fmod(t - animation.loopIn, span) + animation.loopIn;
        }
        return t;
    }
    return std::min(animation.duration, t);
}

}  // namespace

glm::quat SlerpRotationKeys(const AnimationJoint& joint, float t) {
    const auto& keys = joint.rotationKeys;
    if (keys.empty()) return glm::identity<glm::quat>();
    if (t <= keys.front().time) return keys.front().rotation;
    if (t >= keys.back().time) return keys.back().rotation;
    size_t i = 0;
    float f = 0.0f;
    if (!FindKeyPair(keys, t, i, f)) return keys.back().rotation;

    const glm::quat a = keys[i].rotation;
    glm::quat b = keys[i + 1].rotation;
    float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    if (dot < 0.0f) {
        b = -b;
        dot = -dot;
    }
    glm::quat result;
    if (dot > 1.0f - std::numeric_limits<float>::epsilon()) {
        result = (1.0f - f) * a + f * b;
    } else {
        const float theta = std::acos(dot);
        result = (a * std::sin((1.0f - f) * theta) + b * std::sin(f * theta)) / std::sin(theta);
    }
    return NormalisedOrIdentity(result);
}

JointMatrices SampleAnimation(const DecodedAnimation& animation, float t,
                              const JointPositions& bindPositions, const JointShapeDeltas& shape) {
    t = WrapTime(animation, t);

    // Track binding: a later joint naming the same bone replaces an earlier one.
    std::array<const AnimationJoint*, kJointCount> tracks{};
    const auto& aliases = BoneAliasMap();
    for (const AnimationJoint& joint : animation.joints) {
        auto it = aliases.find(ToLowerAscii(joint.name));
        if (it != aliases.end() && it->second >= 0 && it->second < kJointCount) {
            tracks[static_cast<size_t>(it->second)] = &joint;
        }
    }

    JointMatrices out;
    for (int i = 0; i < kJointCount; ++i) {
        const int parent = kSkeletonJoints[i].parent;
        const glm::mat4 parentMatrix =
            parent >= 0 ? out[static_cast<size_t>(parent)] : glm::mat4(1.0f);
        glm::vec3 translation = bindPositions[static_cast<size_t>(i)];
        if (parent >= 0) translation -= bindPositions[static_cast<size_t>(parent)];
        translation += shape.offsets[static_cast<size_t>(i)];
        glm::mat4 rotation(1.0f);
        if (const AnimationJoint* track = tracks[static_cast<size_t>(i)]) {
            translation += SamplePosition(*track, t);
            rotation = glm::mat4_cast(NormalisedOrIdentity(SlerpRotationKeys(*track, t)));
        }
        const glm::vec3 scale = glm::vec3(1.0f) + shape.scaleDeltas[static_cast<size_t>(i)];
        out[static_cast<size_t>(i)] =
            glm::scale(glm::translate(parentMatrix, translation) * rotation, scale);
    }
    return out;
}

JointMatrices ComputeJointWorldMatrices(const DecodedAnimation& animation, float t,
                                        const JointPositions& bindPositions,
                                        const JointShapeDeltas& shape) {
    return SampleAnimation(animation, t, bindPositions, shape);
}

JointMatrices ComputeSkinningMatrices(const DecodedAnimation& animation, float t,
                                      const JointPositions& bindPositions,
                                      const JointShapeDeltas& shape) {
    JointMatrices out = SampleAnimation(animation, t, bindPositions, shape);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = out[i] * glm::translate(glm::mat4(1.0f), -bindPositions[i]);
    }
    return out;
}

}  // namespace kt::avatar
