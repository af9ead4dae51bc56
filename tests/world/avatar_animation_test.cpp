/*
 * Builds small animation assets in memory and checks what the decoder makes of them, then checks
 * how the sampler turns tracks into joint matrices. In the decoding half, an AnimSpec goes through
 * WriteAnimation into bytes and through Decode into a DecodedAnimation plus whatever was printed,
 * and both are compared. Most sampling tests skip the bytes: they fill a DecodedAnimation by hand,
 * sample it against the computed bind positions and read translations or rotations out of the
 * matrices. The hip alias test runs the whole path from bytes to matrices. Each test builds its
 * own input, so the tests can run in any order.
 */
#include "world/avatar/keyframe_animation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "grid/animation_writer.h"
#include "world/avatar/avatar_mesh.h"

namespace kt::avatar {
namespace {

using test::AnimSpec;
using test::JointSpec;
using test::KeySpec;
using test::WriteAnimation;

// Decodes while capturing stdout, because the decoder reports problems by printing rather than
// through its result. *log is overwritten on each call, with an empty string when nothing was
// printed, so a test can reuse one string for several decodes.
DecodedAnimation Decode(const std::vector<uint8_t>& bytes, std::string* log = nullptr) {
    testing::internal::CaptureStdout();
    DecodedAnimation a = DecodeAnimation(bytes.data(), bytes.size());
    std::string out = testing::internal::GetCapturedStdout();
    if (log) *log = out;
    return a;
}

// Compared as the whole captured output, so a malformed asset must print this line exactly once
// and nothing else.
const std::string kReadPastEnd =
    "AnimDecoder: truncated/malformed animation asset (AnimDecoder: read past end of buffer)\n";

// ---- Decoding

TEST(AvatarAnimationDecodeTest, ReadsHeaderJointsAndKeys) {
    // The header values expected below (priority 3, duration 2, loop range 0.5 to 1.5, eases 0.25
    // and 0.75) are not set here: they are the defaults the spec is written with, and changing
    // those breaks this test.
    AnimSpec spec;
    JointSpec hip;
    hip.name = "hip";
    hip.priority = 5;
    // Raw keys are 16-bit numbers in the order time, x, y, z. Time spreads 0..65535 over the
    // duration, so these two keys land at 0 s and 2 s; rotation components spread over -1..1.
    hip.rotations = {{0, 32768, 32768, 32768}, {65535, 65535, 65535, 65535}};
    // Position components spread over -5..5: 0 gives -5 and 65535 gives 5. The time 32768 lies
    // just past the middle of the 2 s duration, at about 1.00002 s.
    hip.positions = {{32768, 0, 32767, 65535}};
    JointSpec empty;
    empty.name = "mChest";
    empty.rotationCount = -4;  // zero or negative: no keys
    spec.joints = {hip, empty};
    // Bytes after the last joint must neither make the asset invalid nor print anything.
    spec.trailer = {1, 2, 3, 4, 5};

    std::string log;
    const DecodedAnimation a = Decode(WriteAnimation(spec), &log);
    EXPECT_EQ(log, "");
    ASSERT_TRUE(a.valid);
    EXPECT_EQ(a.priority, 3);
    EXPECT_EQ(a.duration, 2.0f);
    EXPECT_EQ(a.loopIn, 0.5f);
    EXPECT_EQ(a.loopOut, 1.5f);
    EXPECT_TRUE(a.loop);
    EXPECT_EQ(a.easeIn, 0.25f);
    EXPECT_EQ(a.easeOut, 0.75f);
    ASSERT_EQ(a.joints.size(), 2u);
    EXPECT_EQ(a.joints[0].name, "hip");
    EXPECT_EQ(a.joints[0].priority, 5);
    ASSERT_EQ(a.joints[0].rotationKeys.size(), 2u);
    ASSERT_EQ(a.joints[0].positionKeys.size(), 1u);
    EXPECT_EQ(a.joints[1].name, "mChest");
    EXPECT_TRUE(a.joints[1].rotationKeys.empty());
    EXPECT_TRUE(a.joints[1].positionKeys.empty());

    // Dequantisation, in single precision as the format defines it.
    const float half = 32768.0f / 65535.0f * 2.0f - 1.0f;
    const glm::quat r0 = a.joints[0].rotationKeys[0].rotation;
    EXPECT_EQ(a.joints[0].rotationKeys[0].time, 0.0f);
    EXPECT_EQ(r0.x, half);
    EXPECT_EQ(r0.y, half);
    EXPECT_EQ(r0.z, half);
    // w is not stored but rebuilt from unit length, taking the positive root. Here 3 * half * half
    // is about 7e-10, too small to change 1.0f, so exact equality does not depend on the order of
    // the subtractions.
    EXPECT_EQ(r0.w, std::sqrt(1.0f - 3 * half * half));
    // x = y = z = 1: the radicand is negative, w is 0 and nothing is normalised.
    const glm::quat r1 = a.joints[0].rotationKeys[1].rotation;
    EXPECT_EQ(a.joints[0].rotationKeys[1].time, 2.0f);
    EXPECT_EQ(r1.x, 1.0f);
    EXPECT_EQ(r1.y, 1.0f);
    EXPECT_EQ(r1.z, 1.0f);
    EXPECT_EQ(r1.w, 0.0f);
    const PositionKey& p = a.joints[0].positionKeys[0];
    EXPECT_EQ(p.time, 2.0f * (32768.0f / 65535.0f));
    EXPECT_EQ(p.position.x, -5.0f);
    EXPECT_EQ(p.position.y, 32767.0f / 65535.0f * 10.0f - 5.0f);
    // 32767 decodes to about -0.00008 and 32768 to about +0.00008. No code gives exactly 0, and
    // the decoder must not snap the nearest ones to it.
    EXPECT_LT(p.position.y, 0.0f);
    EXPECT_EQ(p.position.z, 5.0f);
}

TEST(AvatarAnimationDecodeTest, RejectsOtherVersionsWithTheirNumbers) {
    const struct {
        uint16_t version, subVersion;
        const char* line;
    } cases[] = {
        {1, 1, "AnimDecoder: unsupported version 1.1 (only 1.0 is supported)\n"},
        {2, 0, "AnimDecoder: unsupported version 2.0 (only 1.0 is supported)\n"},
        {0, 65535, "AnimDecoder: unsupported version 0.65535 (only 1.0 is supported)\n"},
    };
    for (const auto& c : cases) {
        AnimSpec spec;
        spec.version = c.version;
        spec.subVersion = c.subVersion;
        // The file holds a joint, so the empty joint list below shows that a wrong version leaves
        // nothing decoded.
        spec.joints = {JointSpec{}};
        std::string log;
        const DecodedAnimation a = Decode(WriteAnimation(spec), &log);
        EXPECT_EQ(log, c.line);
        EXPECT_FALSE(a.valid);
        EXPECT_TRUE(a.joints.empty());
    }
}

TEST(AvatarAnimationDecodeTest, ShortAndEmptyInputs) {
    std::string log;
    EXPECT_FALSE(Decode({1, 0, 0, 0, 0, 0, 0}, &log).valid);  // 7 bytes: silently nothing
    EXPECT_EQ(log, "");
    // Calls the decoder directly, since a vector cannot pair a null pointer with a non-zero size.
    EXPECT_FALSE(DecodeAnimation(nullptr, 100).valid);

    // Eight bytes are enough to get past the silent length check. The first four, little-endian,
    // read as version 1.0, and then the header runs out, which is reported.
    const DecodedAnimation eight = Decode({1, 0, 0, 0, 0, 0, 0, 0}, &log);
    EXPECT_EQ(log, kReadPastEnd);
    EXPECT_FALSE(eight.valid);
    EXPECT_EQ(eight.priority, 0);

    AnimSpec none;  // well formed, no joints: quiet but not valid
    const DecodedAnimation zero = Decode(WriteAnimation(none), &log);
    EXPECT_EQ(log, "");
    EXPECT_FALSE(zero.valid);
    // Header fields are filled in even though the result is not valid, so a caller has to test
    // valid and not the duration.
    EXPECT_EQ(zero.duration, 2.0f);
}

TEST(AvatarAnimationDecodeTest, EveryTruncationIsRejectedWhole) {
    AnimSpec spec;
    JointSpec a;
    a.rotations = {{0, 1, 2, 3}, {65535, 4, 5, 6}};
    a.positions = {{10, 7, 8, 9}};
    // Two joints with keys, so that the cuts also fall inside the second one, after the first has
    // been read completely.
    JointSpec b = a;
    b.name = "mTorso";
    spec.joints = {a, b};
    const std::vector<uint8_t> whole = WriteAnimation(spec);
    ASSERT_TRUE(Decode(whole).valid);
    // Starts at 8 because shorter inputs are rejected without a message. The last cut lacks a
    // single byte.
    for (size_t n = 8; n < whole.size(); ++n) {
        std::string log;
        const DecodedAnimation cut =
            Decode(std::vector<uint8_t>(whole.begin(), whole.begin() + n), &log);
        EXPECT_FALSE(cut.valid) << n;
        EXPECT_TRUE(cut.joints.empty()) << n;  // joints read before the error are dropped
        EXPECT_EQ(log, kReadPastEnd) << n;
    }
}

// Counts the data cannot hold end in the malformed path; under AddressSanitizer an allocation
// sized from them would abort the test.
TEST(AvatarAnimationDecodeTest, HugeCountsAllocateNothingBeyondTheData) {
    const struct {
        const char* what;
        std::optional<uint32_t> jointCount;
        std::optional<int32_t> rotationCount;
        std::optional<int32_t> positionCount;
    } cases[] = {
        {"joints", 0xFFFFFFFFu, {}, {}},
        {"rotation keys", {}, 0x7FFFFFFF, {}},
        {"position keys", {}, {}, 0x7FFFFFFF},
        {"one key too many", {}, 3, {}},
    };
    for (const auto& c : cases) {
        AnimSpec spec;
        JointSpec j;
        // Two keys are really stored. With a claimed count of 3, the third key needs 8 bytes but
        // only the 4 bytes of the position count are left, so even an excess of one runs off the
        // end.
        j.rotations = {{0, 1, 2, 3}, {65535, 1, 2, 3}};
        j.rotationCount = c.rotationCount;
        j.positionCount = c.positionCount;
        spec.joints = {j};
        spec.jointCount = c.jointCount;
        std::string log;
        const DecodedAnimation a = Decode(WriteAnimation(spec), &log);
        EXPECT_FALSE(a.valid) << c.what;
        EXPECT_EQ(log, kReadPastEnd) << c.what;
    }
}

TEST(AvatarAnimationDecodeTest, NameWithoutTerminatorIsMalformed) {
    AnimSpec spec;
    spec.joints = {JointSpec{}};
    std::vector<uint8_t> bytes = WriteAnimation(spec);
    // Cut just after the joint name's characters, before its zero byte.
    const size_t nameStart = bytes.size() - (8 + 4 + 4 + 4);
    // nameStart steps back over the whole last joint: 8 bytes for the name with its zero byte,
    // then 4 each for the priority and the two key counts, with no keys. Adding 7 keeps just the
    // characters.
    bytes.resize(nameStart + 7);
    // Guards the arithmetic above: if the writer's layout changes, the test stops here and does
    // not go on to pass on a cut made somewhere else.
    ASSERT_EQ(std::string(bytes.end() - 7, bytes.end()), "mPelvis");
    std::string log;
    EXPECT_FALSE(Decode(bytes, &log).valid);
    EXPECT_EQ(log, kReadPastEnd);
}

// ---- Sampling

JointPositions BindPositions() {
    JointPositions p;
    ComputeSkeletonJointPositions(p);
    return p;
}

// glm matrices are column-major, so m[3] is the fourth column, which holds the translation.
glm::vec3 Translation(const glm::mat4& m) { return glm::vec3(m[3]); }

// The pelvis track moves along X by exactly the sampled time, so the sample shows which time the
// sampler used.
DecodedAnimation TimeProbe(float duration, bool loop, float loopIn, float loopOut) {
    DecodedAnimation a;
    a.valid = true;
    a.duration = duration;
    a.loop = loop;
    a.loopIn = loopIn;
    a.loopOut = loopOut;
    AnimationJoint pelvis;
    pelvis.name = "mPelvis";
    // A straight line from -10 to 10 makes the offset equal the time: at 2.5 the fraction is 12.5
    // / 20 = 0.625 and x is -10 + 0.625 * 20 = 2.5. This holds only within -10..10, beyond which
    // the end keys are held, so the times expected of the sampler must stay in that range.
    pelvis.positionKeys = {{-10.0f, glm::vec3(-10, 0, 0)}, {10.0f, glm::vec3(10, 0, 0)}};
    a.joints = {pelvis};
    return a;
}

TEST(AvatarAnimationSampleTest, WrapsTime) {
    // At t = 3 wrapping would give fmod(3 - 1, 2) + 1 = 1, so the expected 3 pins down that only
    // times past loopOut wrap. With both loop bounds 0, the duration of 2 takes over and 5 becomes
    // fmod(5, 2) = 1.
    const struct {
        float duration;
        bool loop;
        float loopIn, loopOut, t, used;
    } cases[] = {
        {4, true, 1, 3, 5, 1},                               // fmod(5 - 1, 2) + 1
        {4, true, 1, 3, 2.5f, 2.5f}, {4, true, 1, 3, 3, 3},  // at loopOut: unchanged
        {4, true, 1, 3, 0.5f, 0.5f},                         // before loopIn plays once
        {2, true, 0, 0, 5, 1},     // no loop range: the whole duration loops
        {2, false, 0, 0, 10, 2},   // holds the final pose
        {2, false, 0, 0, -1, -1},  // a negative time is kept
        {0, true, 1, 3, 7, 7},     // no duration: time used unchanged
    };
    const JointPositions bind = BindPositions();
    const JointShapeDeltas shape;
    for (const auto& c : cases) {
        const JointMatrices m =
            SampleAnimation(TimeProbe(c.duration, c.loop, c.loopIn, c.loopOut), c.t, bind, shape);
        // A position key is an offset added to the pelvis's bind position, so the bind position is
        // taken off before comparing.
        EXPECT_NEAR(Translation(m[0]).x - bind[0].x, c.used, 1e-5) << c.t;
    }
}

TEST(AvatarAnimationSampleTest, InterpolatesPositionsAndHoldsEnds) {
    AnimationJoint j;
    j.positionKeys = {
        {1.0f, glm::vec3(0, 0, 0)}, {3.0f, glm::vec3(2, 4, 0)}, {5.0f, glm::vec3(2, 4, 8)}};
    DecodedAnimation a;
    // Longer than the last key at 5 s, so that t = 9 reaches the key lookup unclamped and tests
    // holding the last key.
    a.duration = 10;
    // Joint names match without regard to case.
    j.name = "MPELVIS";
    a.joints = {j};
    const JointPositions bind = BindPositions();
    // At t = 4.5 the fraction between the keys at 3 and 5 is 0.75, so z is 0.75 * 8 = 6 while x
    // and y stay put.
    const struct {
        float t;
        glm::vec3 offset;
    } cases[] = {{0, {0, 0, 0}}, {1, {0, 0, 0}},    {2, {1, 2, 0}},
                 {3, {2, 4, 0}}, {4.5f, {2, 4, 6}}, {9, {2, 4, 8}}};
    for (const auto& c : cases) {
        const glm::vec3 got = Translation(SampleAnimation(a, c.t, bind, {})[0]) - bind[0];
        EXPECT_NEAR(got.x, c.offset.x, 1e-5) << c.t;
        EXPECT_NEAR(got.y, c.offset.y, 1e-5) << c.t;
        EXPECT_NEAR(got.z, c.offset.z, 1e-5) << c.t;
    }
}

// Compares components, so q and -q count as different although they are the same rotation. The
// sign of a result is therefore part of what is checked.
void ExpectQuatNear(const glm::quat& got, const glm::quat& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-5) << what;
    EXPECT_NEAR(got.y, want.y, 1e-5) << what;
    EXPECT_NEAR(got.z, want.z, 1e-5) << what;
    EXPECT_NEAR(got.w, want.w, 1e-5) << what;
}

AnimationJoint RotationTrack(std::vector<RotationKey> keys) {
    AnimationJoint j;
    j.rotationKeys = std::move(keys);
    return j;
}

TEST(AvatarAnimationSampleTest, SlerpRotationKeys) {
    const glm::quat id = glm::identity<glm::quat>();
    const glm::vec3 z(0, 0, 1), x(1, 0, 0);
    const glm::quat z90 = glm::angleAxis(glm::radians(90.0f), z);
    const glm::quat x90 = glm::angleAxis(glm::radians(90.0f), x);
    // The cosine of half this angle rounds to 1.0f, where a plain slerp would divide by a sine of
    // zero. The expected z of 2.5e-5 is still farther than the 1e-5 tolerance from both keys, so
    // returning either of them fails.
    const glm::quat tiny = glm::angleAxis(1e-4f, z);
    const glm::quat unnormalised(0.0f, 1.0f, 1.0f, 1.0f);  // w, x, y, z as decoded from 65535s
    // Comparisons with NaN are false, so a key with this time never brackets t. That lets a case
    // rule out chosen pairs.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Pairs are tried in stored order, not sorted by time. With keys at 0, 5 and 1, t = 0.5 falls
    // in the pair 0..5 at fraction 0.1, giving 9 of the 90 degrees. With equal times at t = 1, the
    // pair 0..1 matches first at fraction 1 and gives its second key; only when a NaN removes that
    // pair does the zero-length pair 1..1 get used, giving its first key.
    const struct {
        const char* what;
        std::vector<RotationKey> keys;
        float t;
        glm::quat want;
    } cases[] = {
        {"no keys", {}, 1, id},
        {"quarter way", {{0, id}, {1, x90}}, 0.25f, glm::angleAxis(glm::radians(22.5f), x)},
        {"shorter arc", {{0, id}, {1, -z90}}, 0.5f, glm::angleAxis(glm::radians(45.0f), z)},
        {"near parallel", {{0, id}, {1, tiny}}, 0.5f, glm::angleAxis(0.5e-4f, z)},
        {"identical keys", {{0, z90}, {1, z90}}, 0.5f, z90},
        {"before first, as stored", {{1, unnormalised}, {2, id}}, 0, unnormalised},
        {"after last, as stored", {{1, id}, {2, unnormalised}}, 3, unnormalised},
        {"equal times take the first pair", {{0, id}, {1, z90}, {1, x90}, {2, id}}, 1, z90},
        {"zero-length pair gives fraction 0",
         {{0, id}, {nan, id}, {1, x90}, {1, z90}, {2, id}},
         1,
         x90},
        {"first bracketing pair wins",
         {{0, id}, {5, x90}, {1, z90}},
         0.5f,
         glm::angleAxis(glm::radians(9.0f), x)},
        {"no bracketing pair: last", {{0, id}, {nan, x90}, {1, z90}}, 0.5f, z90},
    };
    for (const auto& c : cases) {
        ExpectQuatNear(SlerpRotationKeys(RotationTrack(c.keys), c.t), c.want, c.what);
    }
}

bool IsIdentity(const glm::mat4& m, float tolerance) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            if (std::abs(m[c][r] - (c == r ? 1.0f : 0.0f)) > tolerance) return false;
        }
    }
    return true;
}

TEST(AvatarAnimationSampleTest, EmptyAnimationGivesBindPose) {
    const JointPositions bind = BindPositions();
    const DecodedAnimation empty;
    // Skinning matrices move vertices from the bind pose to the current pose, so they are identity
    // when nothing moves, while world matrices still carry each joint's bind position.
    const JointMatrices skin = ComputeSkinningMatrices(empty, 1.0f, bind, {});
    const JointMatrices world = ComputeJointWorldMatrices(empty, 1.0f, bind, {});
    for (int i = 0; i < kJointCount; ++i) {
        EXPECT_TRUE(IsIdentity(skin[i], 1e-5f)) << i;
        const glm::vec3 p = Translation(world[i]);
        EXPECT_NEAR(p.x, bind[i].x, 1e-5) << i;
        EXPECT_NEAR(p.y, bind[i].y, 1e-5) << i;
        EXPECT_NEAR(p.z, bind[i].z, 1e-5) << i;
    }
}

TEST(AvatarAnimationSampleTest, ShapeScaleReachesChildrenAndOffsetsAdd) {
    const JointPositions bind = BindPositions();
    JointShapeDeltas shape;
    // Scale deltas are added to 1, so a delta of 1 means a factor of 2.
    shape.scaleDeltas[0] = glm::vec3(1.0f);          // pelvis twice as large
    shape.offsets[3] = glm::vec3(0.0f, 0.0f, 0.1f);  // torso raised, in the pelvis's frame
    const JointMatrices m = SampleAnimation(DecodedAnimation(), 0.0f, bind, shape);
    const glm::vec3 pelvis = Translation(m[0]);
    EXPECT_NEAR(pelvis.z, bind[0].z, 1e-5);  // a joint's own scale does not move it
    const glm::vec3 torso = Translation(m[3]);
    // The parent's scale applies to the bind offset and the shape offset together, so the 0.1
    // raises the torso by 0.2.
    const glm::vec3 wantTorso = bind[0] + 2.0f * (bind[3] - bind[0] + glm::vec3(0, 0, 0.1f));
    EXPECT_NEAR(torso.z, wantTorso.z, 1e-5);
    const glm::vec3 chest = Translation(m[6]);
    // The torso has no scale of its own; the factor 2 is the pelvis's, passed on down the chain.
    const glm::vec3 wantChest = wantTorso + 2.0f * (bind[6] - bind[3]);
    EXPECT_NEAR(chest.x, wantChest.x, 1e-5);
    EXPECT_NEAR(chest.z, wantChest.z, 1e-5);
}

TEST(AvatarAnimationSampleTest, HipAliasDrivesThePelvisAndLaterTracksWin) {
    AnimSpec spec;
    spec.loop = 0;
    JointSpec ignored;
    ignored.name = "NotAJoint";
    ignored.positions = {{0, 65535, 65535, 65535}};
    JointSpec early;
    early.name = "mPelvis";
    // Decodes to -5 on each axis, so the pelvis would land far from the expected place if this
    // track won over the later one.
    early.positions = {{0, 0, 0, 0}};
    JointSpec hip;
    hip.name = "HIP";
    // A half turn about Z (x = y = 0, z = 1) and a position of (+0.5, 0, 0).
    hip.rotations = {{0, 32767, 32767, 65535}};
    hip.positions = {{0, 36044, 32767, 32767}};
    // The order matters: mPelvis and HIP drive the same joint, and the one listed last must win.
    spec.joints = {ignored, early, hip};
    const DecodedAnimation a = Decode(WriteAnimation(spec));
    ASSERT_TRUE(a.valid);

    const JointPositions bind = BindPositions();
    const JointMatrices m = SampleAnimation(a, 1.0f, bind, {});
    // Repeats the decoder's arithmetic, which gives about 0.49996 and not exactly 0.5.
    const float step = 36044.0f / 65535.0f * 10.0f - 5.0f;
    const glm::vec3 pelvis = Translation(m[0]);
    EXPECT_NEAR(pelvis.x, step, 1e-4);
    // The looser tolerance covers the raw value 32767, which decodes to slightly less than zero.
    EXPECT_NEAR(pelvis.y, 0.0f, 1e-3);
    EXPECT_NEAR(pelvis.z, bind[0].z, 1e-3);
    // The right hip (at -Y from the pelvis) swings to +Y under the half turn.
    const glm::vec3 hipRight = Translation(m[107]);
    const glm::vec3 local = bind[107] - bind[0];
    // A half turn about Z maps (x, y) to (-x, -y), so the hip's bind offset is subtracted from the
    // moved pelvis.
    EXPECT_NEAR(hipRight.x, step - local.x, 1e-3);
    EXPECT_NEAR(hipRight.y, -local.y, 1e-3);
    // Nothing else moved: the chest keeps its bind offset from the torso.
    EXPECT_NEAR(Translation(m[6]).z - Translation(m[3]).z, bind[6].z - bind[3].z, 1e-5);
}

// Keys from other people's assets can be anything; the sampler must still give rigid matrices.
TEST(AvatarAnimationSampleTest, MalformedRotationsGiveRigidMatrices) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        glm::quat stored;
        glm::quat used;
    } cases[] = {
        {"zero", glm::quat(0, 0, 0, 0), glm::identity<glm::quat>()},
        {"decoded (1,1,1,0)", glm::quat(0, 1, 1, 1), glm::normalize(glm::quat(0, 1, 1, 1))},
        {"long", glm::quat(2, 0, 0, 0), glm::identity<glm::quat>()},
        {"NaN", glm::quat(nan, 0, 0, 0), glm::identity<glm::quat>()},
        {"infinite", glm::quat(1, inf, 0, 0), glm::identity<glm::quat>()},
    };
    const JointPositions bind = BindPositions();
    for (const auto& c : cases) {
        // SlerpRotationKeys returns end keys as stored, even when they are not unit length, so
        // rigidity is checked on the finished matrices. The key (1,1,1,0) has length sqrt(3) and
        // must act as about (0.577, 0.577, 0.577, 0); one that is zero or not finite has no usable
        // direction and counts as no rotation.
        DecodedAnimation a;
        AnimationJoint chest;
        chest.name = "mChest";
        chest.rotationKeys = {{0.0f, c.stored}};
        a.joints = {chest};
        const JointMatrices m = SampleAnimation(a, 0.0f, bind, {});
        // No other joint has a track and the shape is neutral, so the upper 3x3 of the chest's
        // matrix is the chest's own rotation alone.
        const glm::mat3 r(m[6]);
        const glm::mat3 want = glm::mat3_cast(c.used);
        for (int col = 0; col < 3; ++col) {
            for (int row = 0; row < 3; ++row) {
                EXPECT_NEAR(r[col][row], want[col][row], 1e-5) << c.what;
            }
        }
    }
}

TEST(AvatarAnimationSampleTest, SkinningCarriesBindVerticesWithTheirJoint) {
    DecodedAnimation a;
    AnimationJoint elbow;
    elbow.name = "mElbowLeft";
    elbow.rotationKeys = {{0.0f, glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1))}};
    a.joints = {elbow};
    const JointPositions bind = BindPositions();
    const JointMatrices skin = ComputeSkinningMatrices(a, 0.0f, bind, {});
    const JointMatrices world = ComputeJointWorldMatrices(a, 0.0f, bind, {});
    // The wrist, 0.2 m along +Y from the elbow, turns to -X about the elbow.
    const glm::vec3 wrist = bind[61];
    // The wrist's bind position stands in for a vertex bound to the elbow: it goes in as a
    // model-space point, not relative to the joint.
    const glm::vec3 moved = glm::vec3(skin[60] * glm::vec4(wrist, 1.0f));
    const glm::vec3 elbowAt = Translation(world[60]);
    // A quarter turn about Z maps an offset (x, y) to (-y, x), so (0, 0.2) becomes (-0.2, 0) from
    // the elbow.
    EXPECT_NEAR(moved.x, elbowAt.x - (wrist.y - bind[60].y), 1e-5);
    EXPECT_NEAR(moved.y, elbowAt.y + (wrist.x - bind[60].x), 1e-5);
    // The wrist joint itself lands at the same place through its own chain.
    const glm::vec3 wristAt = Translation(world[61]);
    // The wrist has no track, so it rides rigidly on the elbow. If the skinning and world matrices
    // disagreed about the pose, the two routes would end at different points.
    EXPECT_NEAR(wristAt.x, moved.x, 1e-5);
    EXPECT_NEAR(wristAt.y, moved.y, 1e-5);
    EXPECT_NEAR(wristAt.z, moved.z, 1e-5);
}

}  // namespace
}  // namespace kt::avatar
