#pragma once

// LayerData land payloads as a simulator writes them: a group header, then per patch a header
// and its quantised coefficients, bit-packed the way the land reader takes them (values in
// groups of up to 8 bits, low group first, each group most significant bit first).

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace kt::test {

class LandBitWriter {
public:
    void Bit(uint32_t b) {
        if (bit_ == 0) bytes_.push_back(0);
        if (b & 1u) bytes_.back() |= uint8_t(0x80u >> bit_);
        bit_ = (bit_ + 1) % 8;
    }
    void Bits(uint32_t value, int n) {
        for (int group = 0; n > 0; ++group) {
            const int take = n < 8 ? n : 8;
            const uint32_t part = (value >> (8 * group)) & ((1u << take) - 1u);
            for (int i = take - 1; i >= 0; --i) Bit((part >> i) & 1u);
            n -= take;
        }
    }
    size_t BitCount() const {
        return bytes_.empty() ? 0 : (bytes_.size() - 1) * 8 + (bit_ == 0 ? 8 : size_t(bit_));
    }
    std::vector<uint8_t> bytes_;

private:
    int bit_ = 0;
};

struct LandPatchSpec {
    uint32_t q = 0x2F;  // quantisation byte: exponent and coefficient bits
    float dc = 0.0f;    // the patch's base height
    uint32_t range = 1000;
    int patchX = 0;
    int patchY = 0;
    std::map<int, int> coefficients;  // zigzag number -> value; none: a flat patch
};

// The group header: stride, patch size and layer type.
inline void WriteLandHeader(LandBitWriter& w, uint32_t patchSize = 16, uint8_t layerType = 'L') {
    w.Bits(264, 16);
    w.Bits(patchSize, 8);
    w.Bits(layerType, 8);
}

// One patch: its header, then its coefficients up to the last non-zero one and the end code.
inline void WriteLandPatch(LandBitWriter& w, const LandPatchSpec& p) {
    w.Bits(p.q, 8);
    uint32_t dcBits;
    std::memcpy(&dcBits, &p.dc, 4);
    w.Bits(dcBits, 32);
    w.Bits(p.range, 16);
    w.Bits(uint32_t(p.patchX << 5 | p.patchY), 10);
    const int last = p.coefficients.empty() ? -1 : p.coefficients.rbegin()->first;
    for (int k = 0; k <= last; ++k) {
        auto it = p.coefficients.find(k);
        if (it == p.coefficients.end() || it->second == 0) {
            w.Bit(0);
            continue;
        }
        w.Bit(1);
        w.Bit(1);
        w.Bit(it->second < 0 ? 1 : 0);
        w.Bits(uint32_t(it->second < 0 ? -it->second : it->second), int(p.q & 0x0F) + 2);
    }
    if (last < 255) {
        w.Bit(1);
        w.Bit(0);
    }
}

// One group of 16 x 16 patches of `layerType` ('L' land, 'M' extended land, 'W' wind ...),
// ended by the end-of-group marker.
inline std::vector<uint8_t> LandPayload(uint8_t layerType,
                                        const std::vector<LandPatchSpec>& patches) {
    LandBitWriter w;
    WriteLandHeader(w, 16, layerType);
    for (const LandPatchSpec& p : patches) WriteLandPatch(w, p);
    w.Bits(0x61, 8);  // end of the group
    return w.bytes_;
}

}  // namespace kt::test
