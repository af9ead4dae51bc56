// Samples per second of a keyframe animation that drives all 133 joints, as the main loop samples
// one per visible avatar per frame.
#include <benchmark/benchmark.h>

#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "world/avatar/avatar_mesh.h"
#include "world/avatar/keyframe_animation.h"

namespace {

using namespace kt::avatar;

// Gives each joint a rotation and a position track with the same key times. keysPerTrack must be
// at least 2, because the spacing divides by keysPerTrack - 1: 2 keys fall at 0 and 4 s, 30 keys
// lie about 0.138 s apart.
DecodedAnimation FullBodyAnimation(int keysPerTrack) {
    DecodedAnimation a;
    a.valid = true;
    a.duration = 4.0f;
    a.loop = true;
    a.loopOut = 4.0f;
    for (int j = 0; j < kJointCount; ++j) {
        AnimationJoint joint;
        joint.name = kSkeletonJoints[j].name;
        for (int k = 0; k < keysPerTrack; ++k) {
            const float time =
                a.duration * static_cast<float>(k) / static_cast<float>(keysPerTrack - 1);
            // The joint index shifts the phase, so the joints do not all carry the same curve.
            const float angle = 0.3f * std::sin(time + static_cast<float>(j));
            joint.rotationKeys.push_back(
                {time, glm::angleAxis(angle, glm::normalize(glm::vec3(1.0f, 0.5f, 0.25f)))});
            joint.positionKeys.push_back({time, glm::vec3(0.0f, 0.0f, 0.01f * angle)});
        }
        a.joints.push_back(joint);
    }
    return a;
}

void BM_SampleAnimation(benchmark::State& state) {
    const DecodedAnimation animation = FullBodyAnimation(static_cast<int>(state.range(0)));
    JointPositions bind;
    // The bind pose is worked out once, outside the timed loop.
    ComputeSkeletonJointPositions(bind);
    const JointShapeDeltas shape;
    float t = 0.0f;
    for (auto _ : state) {
        JointMatrices m = SampleAnimation(animation, t, bind, shape);
        benchmark::DoNotOptimize(m);
        // Time is not wrapped here: after 250 steps it passes the 4 s duration, and the sampler
        // gets times beyond the end of a looping animation.
        t += 0.016f;
    }
    state.counters["samples"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SampleAnimation)->Arg(2)->Arg(30);

}  // namespace
