// Keyframe assets come from other users of the grid: decode anything, then sample the result at
// awkward times; every joint matrix must stay finite.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "world/avatar/avatar_mesh.h"
#include "world/avatar/keyframe_animation.h"

// The decoder logs a line for each animation it reads or refuses.
extern "C" int LLVMFuzzerInitialize(int*, char***) { return kt::fuzzing::QuietStdout(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kt::avatar;
    const DecodedAnimation animation = DecodeAnimation(data, size);
    if (!animation.valid) return 0;
    static const JointPositions bind = [] {
        JointPositions p;
        ComputeSkeletonJointPositions(p);
        return p;
    }();
    const JointShapeDeltas shape;
    for (float t : {-1.0f, 0.0f, 0.37f, animation.duration, 1000.0f}) {
        const JointMatrices m = ComputeSkinningMatrices(animation, t, bind, shape);
        // Decoded keys are bounded, so a finite duration must give finite matrices.
        if (std::isfinite(animation.duration) && std::isfinite(t)) {
            for (const auto& joint : m) {
                for (int c = 0; c < 4; ++c) {
                    for (int r = 0; r < 4; ++r) {
                        if (!std::isfinite(joint[c][r])) __builtin_trap();
                    }
                }
            }
        }
    }
    return 0;
}
