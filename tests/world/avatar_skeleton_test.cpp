/*
 * Checks the fixed joint and collision volume tables of an avatar skeleton, and the lookups,
 * matrices and render order built on them. The first tests pin the tables by order, name counts
 * and column sums; the later ones expect table row numbers as results, so a row that moves breaks
 * both groups. Names are resolved in two ways: BoneIndexByName takes a known name or alias or
 * gives -1, while ResolveJointName goes on to judge by words inside the name and ends in a default
 * joint.
 */
#include "world/avatar/skeleton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

namespace kt::avatar {
namespace {

TEST(AvatarSkeletonTest, JointTableIsOrderedParentsFirstWithUniqueNames) {
    std::set<std::string> names;
    for (int i = 0; i < kJointCount; ++i) {
        names.insert(kSkeletonJoints[i].name);
        // The root at row 0 has no parent; a later row must point to a lower one, so a single
        // forward pass over the table can finish a parent before its children.
        if (i == 0) {
            EXPECT_EQ(kSkeletonJoints[i].parent, kNoJoint);
        } else {
            EXPECT_GE(kSkeletonJoints[i].parent, 0) << i;
            EXPECT_LT(kSkeletonJoints[i].parent, i) << i;
        }
    }
    EXPECT_EQ(names.size(), 133u);
    EXPECT_STREQ(kSkeletonJoints[0].name, "mPelvis");
    EXPECT_STREQ(kSkeletonJoints[132].name, "mHindLimb4Right");
}

// Sums over the table as written, computed outside the program from the skeleton's own listing:
// a single mistyped digit, parent or row shows here.
TEST(AvatarSkeletonTest, JointTableSumsMatchTheListing) {
    // Doubles keep the rounding of 133 additions far below the 1e-5 tolerance.
    double x = 0, y = 0, z = 0;
    long parents = 0;
    for (const SkeletonJoint& joint : kSkeletonJoints) {
        x += joint.offset.x;
        y += joint.offset.y;
        z += joint.offset.z;
        parents += joint.parent;
    }
    EXPECT_NEAR(x, 0.270777, 1e-5);
    EXPECT_NEAR(y, -0.000641, 1e-5);
    EXPECT_NEAR(z, -0.972137, 1e-5);
    EXPECT_EQ(parents, 7199);
}

TEST(AvatarSkeletonTest, CollisionVolumeTableSumsMatchTheListing) {
    glm::dvec3 position(0), rotation(0), scale(0);
    long joints = 0;
    std::set<std::string> names;
    for (const CollisionVolume& volume : kCollisionVolumes) {
        position += glm::dvec3(volume.position);
        rotation += glm::dvec3(volume.rotationDegrees);
        scale += glm::dvec3(volume.scale);
        joints += volume.joint;
        names.insert(volume.name);
    }
    EXPECT_EQ(names.size(), 26u);
    EXPECT_EQ(joints, 1266);
    EXPECT_NEAR(position.x, 0.378, 1e-5);
    EXPECT_NEAR(position.y, 0.0, 1e-5);
    EXPECT_NEAR(position.z, -0.542, 1e-5);
    EXPECT_NEAR(rotation.x, 0.0, 1e-4);
    EXPECT_NEAR(rotation.y, 34.58, 1e-4);
    EXPECT_NEAR(rotation.z, 0.0, 1e-4);
    EXPECT_NEAR(scale.x, 1.94, 1e-5);
    EXPECT_NEAR(scale.y, 2.61, 1e-5);
    EXPECT_NEAR(scale.z, 2.90, 1e-5);
    // Signed angles: the sums above cancel, so check the sided rows directly.
    EXPECT_EQ(kCollisionVolumes[13].rotationDegrees.x, -5.0f);
    EXPECT_EQ(kCollisionVolumes[19].rotationDegrees.z, 10.0f);
}

TEST(AvatarSkeletonTest, AliasMapHoldsJointNamesAndAliases) {
    const auto map = BuildBoneAliasMap();
    // The 68 aliases share no key with the 133 lower-cased joint names; an alias equal to a joint
    // name would leave the map smaller than 201.
    EXPECT_EQ(map.size(), 133u + 68u);
    EXPECT_EQ(BoneAliasMap().size(), map.size());
    EXPECT_EQ(map.at("mpelvis"), 0);
    EXPECT_EQ(map.at("avatar_mtoeleft"), 116);
    EXPECT_EQ(map.count("mPelvis"), 0u);  // keys are lower case
}

TEST(AvatarSkeletonTest, ToLowerAsciiFoldsOnlyAsciiLetters) {
    // The two bytes above 0x7F are capital letters in Latin-1, which a locale-aware conversion
    // could change; they must come back as they are.
    EXPECT_EQ(ToLowerAscii("MPelvis_9 \xC4\xD6"), "mpelvis_9 \xC4\xD6");
    EXPECT_EQ(ToLowerAscii(""), "");
}

TEST(AvatarSkeletonTest, BoneIndexByName) {
    // A name has to match as a whole, apart from case: "mpelvis " with its trailing space gives
    // -1, as does the empty name.
    const struct {
        const char* name;
        int bone;
    } cases[] = {
        {"MPELVIS", 0},
        {"mPelvis", 0},
        {"Avatar_mPelvis", 0},
        {"", -1},
        {"mNothing", -1},
        {"hip", 0},
        {"LeftElbow", 60},
        {"RFOOT", 109},
        {"mToeLeft", 116},
        {"avatar_mtoeleft", 116},
        {"mHindLimb4Right", 132},
        {"mpelvis ", -1},
        {"chest", 6},
        {"lshldr", 59},
    };
    for (const auto& c : cases) EXPECT_EQ(BoneIndexByName(c.name), c.bone) << c.name;
}

TEST(AvatarSkeletonTest, ResolveJointName) {
    // An exact match is tried first, then words inside the name, and joint 6 is the answer when
    // nothing fits. In these cases a right arm joint is 19 above the left one (59 and 78, 61 and
    // 80), but the right thigh is 5 below (112 and 107). Without a right mark the left side is
    // taken, so "HIPS" gives 112 although BoneIndexByName maps "hip" to 0.
    const struct {
        const char* name;
        int bone;
    } cases[] = {
        {"mChest", 6},   // exact
        {"Foo", 6},      // default
        {"mSpine2", 2},  // exact before keywords
        {"L_Index_Finger", 61},
        {"R_INDEX", 80},
        {"avatar_spine2", 0},
        {"tail_base", 0},
        {"l_upper_arm", 78},     // "r_" anywhere makes it right-sided
        {"upper_arm_left", 78},  // likewise ("upper_")
        {"upperarm_left", 59},
        {"rThumb", 80},       // leading "r" + "t"
        {"rabbit_hand", 61},  // leading "r" + "a" is not a side
        {"Left_Earring", 8},  // head words win before limbs
        {"Throat", 7},
        {"knee_l", 113},
        {"ankle_R", 110},
        {"LeftToe", 115},
        {"rthigh_twist", 107},
        {"Spine4_x", 3},
        {"wing_tip", 6},
        {"Butt", 0},
        {"HIPS", 112},       // "hip" as a limb word, left by default
        {"hips_root", 107},  // "_r" anywhere makes it right-sided
    };
    for (const auto& c : cases) EXPECT_EQ(ResolveJointName(c.name), c.bone) << c.name;
}

TEST(AvatarSkeletonTest, FindCollisionVolumeMatchesWholeNamesIgnoringCase) {
    const struct {
        const char* name;
        bool found;
        int number;
    } cases[] = {
        {"l_upper_arm", true, 146}, {"PELVIS", true, 133}, {"L_Foot", true, 158},
        {"l_upper_arm ", false, 0}, {"", false, 0},        {"mPelvis", false, 0},
        {"L_UPPER", false, 0},
    };
    for (const auto& c : cases) {
        // The values -7 and 3.0 are marks that a failed lookup must leave untouched.
        int number = -7;
        glm::mat4 local(3.0f);
        EXPECT_EQ(FindCollisionVolume(c.name, number, local), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(number, c.number) << c.name;
            // Volume numbers continue after the 133 joints, so 146 is row 13 and 158 is row 25,
            // the last of the 26.
            EXPECT_EQ(local, CollisionVolumeMatrix(kCollisionVolumes[c.number - 133]));
        } else {
            EXPECT_EQ(number, -7) << c.name;
            EXPECT_EQ(local, glm::mat4(3.0f)) << c.name;
        }
    }
}

TEST(AvatarSkeletonTest, CollisionVolumeMatrixTranslatesRotatesZYXAndScales) {
    constexpr float kDeg = 0.017453292f;
    // PELVIS: rotated 8 degrees about Y.
    const glm::mat4 pelvis = CollisionVolumeMatrix(kCollisionVolumes[0]);
    EXPECT_NEAR(pelvis[3].x, -0.01f, 1e-6);
    EXPECT_NEAR(pelvis[3].z, -0.02f, 1e-6);
    // glm stores columns, so pelvis[0] is the turned X axis times the X scale: about (0.1188, 0,
    // -0.0167).
    EXPECT_NEAR(pelvis[0].x, 0.12f * std::cos(8 * kDeg), 1e-6);
    EXPECT_NEAR(pelvis[0].z, -0.12f * std::sin(8 * kDeg), 1e-6);
    EXPECT_NEAR(pelvis[2].x, 0.17f * std::sin(8 * kDeg), 1e-6);
    EXPECT_NEAR(pelvis[1].y, 0.16f, 1e-6);

    // L_HAND: -3 degrees about X, then -10 about Z; X is applied first, so the X axis only sees Z.
    const glm::mat4 hand = CollisionVolumeMatrix(kCollisionVolumes[15]);
    // A w of 0 leaves the translation out, so just rotation and scale show.
    const glm::vec4 xAxis = hand * glm::vec4(1, 0, 0, 0);
    EXPECT_NEAR(xAxis.x, 0.05f * std::cos(-10 * kDeg), 1e-6);
    EXPECT_NEAR(xAxis.y, 0.05f * std::sin(-10 * kDeg), 1e-6);
    EXPECT_NEAR(xAxis.z, 0.0f, 1e-6);
    const glm::vec4 zAxis = hand * glm::vec4(0, 0, 1, 0);
    // Rx(-3) turns Z towards +Y by sin 3, then Rz(-10) turns that.
    const float ry = 0.03f * std::sin(3 * kDeg);
    EXPECT_NEAR(zAxis.x, -ry * std::sin(-10 * kDeg), 1e-6);
    EXPECT_NEAR(zAxis.y, ry * std::cos(-10 * kDeg), 1e-6);
    EXPECT_NEAR(zAxis.z, 0.03f * std::cos(3 * kDeg), 1e-6);
}

TEST(AvatarSkeletonTest, BuildJointRenderOrder) {
    // Used joints come out in ascending order, with the parent put before a joint unless that
    // parent was just listed. For {6, 8} this gives 3, 6, then 7, 8. In {0, 3, 6} joint 6 follows
    // its parent 3 without a repeat, but the root is written a second time as the parent of 3.
    const struct {
        std::unordered_set<int> used;
        std::vector<int> order;
    } cases[] = {
        {{0, 3, 6}, {0, 0, 3, 6}},
        {{6, 8}, {3, 6, 7, 8}},
        {{}, {}},
        {{9, 10}, {8, 9, 8, 10}},  // the parent again after each sibling
        {{59, 78}, {58, 59, 77, 78}},
        {{0, 3, 6, 7}, {0, 0, 3, 6, 7}},
        {{107, 8, 500, -3}, {7, 8, 0, 107}},  // numbers outside the skeleton are never reached
    };
    for (const auto& c : cases) {
        const std::vector<BoneIndex> got = BuildJointRenderOrder(c.used);
        EXPECT_EQ(std::vector<int>(got.begin(), got.end()), c.order);
    }
}

}  // namespace
}  // namespace kt::avatar
