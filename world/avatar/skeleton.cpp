/*
 * Holds the built-in avatar skeleton and its collision volumes as constant tables, and turns
 * free-form joint names, volume names and joint sets into row numbers, matrices and draw orders. A
 * row's position is its index: joints take 0 to 132 and volumes carry on from 133, and parent
 * links, aliases and the name fallbacks all repeat those numbers as literals, so inserting or
 * moving a row means changing each of them. Parents stand before their children in the joint
 * table, which the render-order walk relies on. Name lookups go through one alias map, built on
 * first use and only read afterwards; ResolveJointName adds substring guesses when that map has no
 * match.
 */
#include "world/avatar/skeleton.h"

#include <cstring>
#include <initializer_list>

#include <glm/gtc/matrix_transform.hpp>

namespace kt::avatar {

namespace {

// One extra spelling for a joint. The alias must be written in lower case: it enters the map as it
// stands, while looked-up names are lowered first, so an entry with a capital letter could not be
// found.
struct BoneAlias {
    const char* alias;
    BoneIndex joint;
};

}  // namespace

// The built-in skeleton. Offsets in metres relative to the parent joint.
const SkeletonJoint kSkeletonJoints[kJointCount] = {
    {"mPelvis", BoneIndex(-1), {0.0f, 0.0f, 1.067015f}},                     // 0
    {"mSpine1", BoneIndex(0), {0.0f, 0.0f, 0.084073f}},                      // 1
    {"mSpine2", BoneIndex(1), {0.0f, 0.0f, -0.084073f}},                     // 2
    {"mTorso", BoneIndex(0), {0.0f, 0.0f, 0.084073f}},                       // 3
    {"mSpine3", BoneIndex(3), {-0.015368f, 0.0f, 0.204877f}},                // 4
    {"mSpine4", BoneIndex(4), {0.015368f, 0.0f, -0.204877f}},                // 5
    {"mChest", BoneIndex(3), {-0.015368f, 0.0f, 0.204877f}},                 // 6
    {"mNeck", BoneIndex(6), {-0.009507f, 0.0f, 0.251108f}},                  // 7
    {"mHead", BoneIndex(7), {0.0f, 0.0f, 0.07563f}},                         // 8
    {"mSkull", BoneIndex(8), {0.0f, 0.0f, 0.079f}},                          // 9
    {"mEyeRight", BoneIndex(8), {0.098466f, -0.036f, 0.079f}},               // 10
    {"mEyeLeft", BoneIndex(8), {0.098461f, 0.036f, 0.079f}},                 // 11
    {"mFaceRoot", BoneIndex(8), {0.025f, 0.0f, 0.045f}},                     // 12
    {"mFaceEyeAltRight", BoneIndex(12), {0.073466f, -0.036f, 0.03393f}},     // 13
    {"mFaceEyeAltLeft", BoneIndex(12), {0.073461f, 0.036f, 0.03393f}},       // 14
    {"mFaceForeheadLeft", BoneIndex(12), {0.061f, 0.035f, 0.083f}},          // 15
    {"mFaceForeheadRight", BoneIndex(12), {0.061f, -0.035f, 0.083f}},        // 16
    {"mFaceEyebrowOuterLeft", BoneIndex(12), {0.064f, 0.051f, 0.048f}},      // 17
    {"mFaceEyebrowCenterLeft", BoneIndex(12), {0.07f, 0.043f, 0.056f}},      // 18
    {"mFaceEyebrowInnerLeft", BoneIndex(12), {0.075f, 0.022f, 0.051f}},      // 19
    {"mFaceEyebrowOuterRight", BoneIndex(12), {0.064f, -0.051f, 0.048f}},    // 20
    {"mFaceEyebrowCenterRight", BoneIndex(12), {0.07f, -0.043f, 0.056f}},    // 21
    {"mFaceEyebrowInnerRight", BoneIndex(12), {0.075f, -0.022f, 0.051f}},    // 22
    {"mFaceEyeLidUpperLeft", BoneIndex(12), {0.073f, 0.036f, 0.034f}},       // 23
    {"mFaceEyeLidLowerLeft", BoneIndex(12), {0.073f, 0.036f, 0.034f}},       // 24
    {"mFaceEyeLidUpperRight", BoneIndex(12), {0.073f, -0.036f, 0.034f}},     // 25
    {"mFaceEyeLidLowerRight", BoneIndex(12), {0.073f, -0.036f, 0.034f}},     // 26
    {"mFaceEar1Left", BoneIndex(12), {0.0f, 0.08f, 0.002f}},                 // 27
    {"mFaceEar2Left", BoneIndex(27), {-0.019f, 0.018f, 0.025f}},             // 28
    {"mFaceEar1Right", BoneIndex(12), {0.0f, -0.08f, 0.002f}},               // 29
    {"mFaceEar2Right", BoneIndex(29), {-0.019f, -0.018f, 0.025f}},           // 30
    {"mFaceNoseLeft", BoneIndex(12), {0.086f, 0.015f, -0.004f}},             // 31
    {"mFaceNoseCenter", BoneIndex(12), {0.102f, 0.0f, 0.0f}},                // 32
    {"mFaceNoseRight", BoneIndex(12), {0.086f, -0.015f, -0.004f}},           // 33
    {"mFaceCheekLowerLeft", BoneIndex(12), {0.05f, 0.034f, -0.031f}},        // 34
    {"mFaceCheekUpperLeft", BoneIndex(12), {0.07f, 0.034f, -0.005f}},        // 35
    {"mFaceCheekLowerRight", BoneIndex(12), {0.05f, -0.034f, -0.031f}},      // 36
    {"mFaceCheekUpperRight", BoneIndex(12), {0.07f, -0.034f, -0.005f}},      // 37
    {"mFaceJaw", BoneIndex(12), {-0.001f, 0.0f, -0.015f}},                   // 38
    {"mFaceChin", BoneIndex(38), {0.074f, 0.0f, -0.054f}},                   // 39
    {"mFaceTeethLower", BoneIndex(38), {0.021f, 0.0f, -0.039f}},             // 40
    {"mFaceLipLowerLeft", BoneIndex(40), {0.045f, 0.0f, 0.0f}},              // 41
    {"mFaceLipLowerRight", BoneIndex(40), {0.045f, 0.0f, 0.0f}},             // 42
    {"mFaceLipLowerCenter", BoneIndex(40), {0.045f, 0.0f, 0.0f}},            // 43
    {"mFaceTongueBase", BoneIndex(40), {0.039f, 0.0f, 0.005f}},              // 44
    {"mFaceTongueTip", BoneIndex(44), {0.022f, 0.0f, 0.007f}},               // 45
    {"mFaceJawShaper", BoneIndex(12), {0.0f, 0.0f, 0.0f}},                   // 46
    {"mFaceForeheadCenter", BoneIndex(12), {0.069f, 0.0f, 0.065f}},          // 47
    {"mFaceNoseBase", BoneIndex(12), {0.094f, 0.0f, -0.016f}},               // 48
    {"mFaceTeethUpper", BoneIndex(12), {0.02f, 0.0f, -0.03f}},               // 49
    {"mFaceLipUpperLeft", BoneIndex(49), {0.045f, 0.0f, -0.003f}},           // 50
    {"mFaceLipUpperRight", BoneIndex(49), {0.045f, 0.0f, -0.003f}},          // 51
    {"mFaceLipCornerLeft", BoneIndex(49), {0.028f, -0.019f, -0.01f}},        // 52
    {"mFaceLipCornerRight", BoneIndex(49), {0.028f, 0.019f, -0.01f}},        // 53
    {"mFaceLipUpperCenter", BoneIndex(49), {0.045f, 0.0f, -0.003f}},         // 54
    {"mFaceEyecornerInnerLeft", BoneIndex(12), {0.075f, 0.017f, 0.032f}},    // 55
    {"mFaceEyecornerInnerRight", BoneIndex(12), {0.075f, -0.017f, 0.032f}},  // 56
    {"mFaceNoseBridge", BoneIndex(12), {0.091f, 0.0f, 0.02f}},               // 57
    {"mCollarLeft", BoneIndex(6), {-0.020927f, 0.084665f, 0.165396f}},       // 58
    {"mShoulderLeft", BoneIndex(58), {0.0f, 0.079f, 0.0f}},                  // 59
    {"mElbowLeft", BoneIndex(59), {0.0f, 0.248f, 0.0f}},                     // 60
    {"mWristLeft", BoneIndex(60), {0.0f, 0.204846f, 0.0f}},                  // 61
    {"mHandMiddle1Left", BoneIndex(61), {0.013f, 0.101f, 0.015f}},           // 62
    {"mHandMiddle2Left", BoneIndex(62), {-0.001f, 0.04f, -0.006f}},          // 63
    {"mHandMiddle3Left", BoneIndex(63), {-0.001f, 0.049f, -0.008f}},         // 64
    {"mHandIndex1Left", BoneIndex(61), {0.038f, 0.097f, 0.015f}},            // 65
    {"mHandIndex2Left", BoneIndex(65), {0.017f, 0.036f, -0.006f}},           // 66
    {"mHandIndex3Left", BoneIndex(66), {0.014f, 0.032f, -0.006f}},           // 67
    {"mHandRing1Left", BoneIndex(61), {-0.01f, 0.099f, 0.009f}},             // 68
    {"mHandRing2Left", BoneIndex(68), {-0.013f, 0.038f, -0.008f}},           // 69
    {"mHandRing3Left", BoneIndex(69), {-0.013f, 0.04f, -0.009f}},            // 70
    {"mHandPinky1Left", BoneIndex(61), {-0.031f, 0.095f, 0.003f}},           // 71
    {"mHandPinky2Left", BoneIndex(71), {-0.024f, 0.025f, -0.006f}},          // 72
    {"mHandPinky3Left", BoneIndex(72), {-0.015f, 0.018f, -0.004f}},          // 73
    {"mHandThumb1Left", BoneIndex(61), {0.031f, 0.026f, 0.004f}},            // 74
    {"mHandThumb2Left", BoneIndex(74), {0.028f, 0.032f, -0.001f}},           // 75
    {"mHandThumb3Left", BoneIndex(75), {0.023f, 0.031f, -0.001f}},           // 76
    {"mCollarRight", BoneIndex(6), {-0.020927f, -0.085f, 0.165396f}},        // 77
    {"mShoulderRight", BoneIndex(77), {0.0f, -0.079418f, 0.0f}},             // 78
    {"mElbowRight", BoneIndex(78), {0.0f, -0.248f, 0.0f}},                   // 79
    {"mWristRight", BoneIndex(79), {0.0f, -0.205f, 0.0f}},                   // 80
    {"mHandMiddle1Right", BoneIndex(80), {0.013f, -0.101f, 0.015f}},         // 81
    {"mHandMiddle2Right", BoneIndex(81), {-0.001f, -0.04f, -0.006f}},        // 82
    {"mHandMiddle3Right", BoneIndex(82), {-0.001f, -0.049f, -0.008f}},       // 83
    {"mHandIndex1Right", BoneIndex(80), {0.038f, -0.097f, 0.015f}},          // 84
    {"mHandIndex2Right", BoneIndex(84), {0.017f, -0.036f, -0.006f}},         // 85
    {"mHandIndex3Right", BoneIndex(85), {0.014f, -0.032f, -0.006f}},         // 86
    {"mHandRing1Right", BoneIndex(80), {-0.01f, -0.099f, 0.009f}},           // 87
    {"mHandRing2Right", BoneIndex(87), {-0.013f, -0.038f, -0.008f}},         // 88
    {"mHandRing3Right", BoneIndex(88), {-0.013f, -0.04f, -0.009f}},          // 89
    {"mHandPinky1Right", BoneIndex(80), {-0.031f, -0.095f, 0.003f}},         // 90
    {"mHandPinky2Right", BoneIndex(90), {-0.024f, -0.025f, -0.006f}},        // 91
    {"mHandPinky3Right", BoneIndex(91), {-0.015f, -0.018f, -0.004f}},        // 92
    {"mHandThumb1Right", BoneIndex(80), {0.031f, -0.026f, 0.004f}},          // 93
    {"mHandThumb2Right", BoneIndex(93), {0.028f, -0.032f, -0.001f}},         // 94
    {"mHandThumb3Right", BoneIndex(94), {0.023f, -0.031f, -0.001f}},         // 95
    {"mWingsRoot", BoneIndex(6), {-0.014f, 0.0f, 0.0f}},                     // 96
    {"mWing1Left", BoneIndex(96), {-0.099f, 0.105f, 0.181f}},                // 97
    {"mWing2Left", BoneIndex(97), {-0.168f, 0.169f, 0.067f}},                // 98
    {"mWing3Left", BoneIndex(98), {-0.181f, 0.183f, 0.0f}},                  // 99
    {"mWing4Left", BoneIndex(99), {-0.171f, 0.173f, 0.0f}},                  // 100
    {"mWing4FanLeft", BoneIndex(99), {-0.171f, 0.173f, 0.0f}},               // 101
    {"mWing1Right", BoneIndex(96), {-0.099f, -0.105f, 0.181f}},              // 102
    {"mWing2Right", BoneIndex(102), {-0.168f, -0.169f, 0.067f}},             // 103
    {"mWing3Right", BoneIndex(103), {-0.181f, -0.183f, 0.0f}},               // 104
    {"mWing4Right", BoneIndex(104), {-0.171f, -0.173f, 0.0f}},               // 105
    {"mWing4FanRight", BoneIndex(104), {-0.171f, -0.173f, 0.0f}},            // 106
    {"mHipRight", BoneIndex(0), {0.03362f, -0.128806f, -0.041086f}},         // 107
    {"mKneeRight", BoneIndex(107), {-0.00078f, 0.048635f, -0.490922f}},      // 108
    {"mAnkleRight", BoneIndex(108), {-0.028869f, 0.0f, -0.468494f}},         // 109
    {"mFootRight", BoneIndex(109), {0.111956f, 0.0f, -0.060637f}},           // 110
    {"mToeRight", BoneIndex(110), {0.105399f, -0.010408f, -0.000104f}},      // 111
    {"mHipLeft", BoneIndex(0), {0.033757f, 0.126765f, -0.040998f}},          // 112
    {"mKneeLeft", BoneIndex(112), {-0.000887f, -0.045568f, -0.491053f}},     // 113
    {"mAnkleLeft", BoneIndex(113), {-0.028887f, 0.001378f, -0.468449f}},     // 114
    {"mFootLeft", BoneIndex(114), {0.111956f, 0.0f, -0.06062f}},             // 115
    {"mToeLeft", BoneIndex(115), {0.105387f, 0.00827f, 0.000871f}},          // 116
    {"mTail1", BoneIndex(0), {-0.116f, 0.0f, 0.047f}},                       // 117
    {"mTail2", BoneIndex(117), {-0.197f, 0.0f, 0.0f}},                       // 118
    {"mTail3", BoneIndex(118), {-0.168f, 0.0f, 0.0f}},                       // 119
    {"mTail4", BoneIndex(119), {-0.142f, 0.0f, 0.0f}},                       // 120
    {"mTail5", BoneIndex(120), {-0.112f, 0.0f, 0.0f}},                       // 121
    {"mTail6", BoneIndex(121), {-0.094f, 0.0f, 0.0f}},                       // 122
    {"mGroin", BoneIndex(0), {0.064f, 0.0f, -0.097f}},                       // 123
    {"mHindLimbsRoot", BoneIndex(0), {-0.2f, 0.0f, 0.084f}},                 // 124
    {"mHindLimb1Left", BoneIndex(124), {-0.204f, 0.129f, -0.125f}},          // 125
    {"mHindLimb2Left", BoneIndex(125), {0.002f, -0.046f, -0.491f}},          // 126
    {"mHindLimb3Left", BoneIndex(126), {-0.03f, -0.003f, -0.468f}},          // 127
    {"mHindLimb4Left", BoneIndex(127), {0.112f, 0.0f, -0.061f}},             // 128
    {"mHindLimb1Right", BoneIndex(124), {-0.204f, -0.129f, -0.125f}},        // 129
    {"mHindLimb2Right", BoneIndex(129), {0.002f, 0.046f, -0.491f}},          // 130
    {"mHindLimb3Right", BoneIndex(130), {-0.03f, 0.003f, -0.468f}},          // 131
    {"mHindLimb4Right", BoneIndex(131), {0.112f, 0.0f, -0.061f}},            // 132
};

// Volume shapes relative to their parent joint, with rotations in degrees. The row order fixes the
// public number, kJointCount plus the row, so CHEST in row 6 is 139. Names must stay in upper case
// because FindCollisionVolume raises the caller's text and compares it with the row unchanged.
const CollisionVolume kCollisionVolumes[kCollisionVolumeCount] = {
    {"PELVIS",
     BoneIndex(0),
     {-0.01f, 0.0f, -0.02f},
     {0.0f, 8.0f, 0.0f},
     {0.12f, 0.16f, 0.17f}},                                                                // 133
    {"BUTT", BoneIndex(0), {-0.06f, 0.0f, -0.1f}, {0.0f, 0.0f, 0.0f}, {0.1f, 0.1f, 0.1f}},  // 134
    {"BELLY",
     BoneIndex(3),
     {0.028f, 0.0f, 0.04f},
     {0.0f, 8.0f, 0.0f},
     {0.09f, 0.13f, 0.15f}},  // 135
    {"LEFT_HANDLE",
     BoneIndex(3),
     {0.0f, 0.1f, 0.058f},
     {0.0f, 0.0f, 0.0f},
     {0.05f, 0.05f, 0.05f}},  // 136
    {"RIGHT_HANDLE",
     BoneIndex(3),
     {0.0f, -0.1f, 0.058f},
     {0.0f, 0.0f, 0.0f},
     {0.05f, 0.05f, 0.05f}},  // 137
    {"LOWER_BACK",
     BoneIndex(3),
     {0.0f, 0.0f, 0.023f},
     {0.0f, 0.0f, 0.0f},
     {0.09f, 0.13f, 0.15f}},  // 138
    {"CHEST",
     BoneIndex(6),
     {0.028f, 0.0f, 0.07f},
     {0.0f, -10.0f, 0.0f},
     {0.11f, 0.15f, 0.2f}},  // 139
    {"LEFT_PEC",
     BoneIndex(6),
     {0.119f, 0.082f, 0.042f},
     {0.0f, 4.29f, 0.0f},
     {0.05f, 0.05f, 0.05f}},  // 140
    {"RIGHT_PEC",
     BoneIndex(6),
     {0.119f, -0.082f, 0.042f},
     {0.0f, 4.29f, 0.0f},
     {0.05f, 0.05f, 0.05f}},  // 141
    {"UPPER_BACK",
     BoneIndex(6),
     {0.0f, 0.0f, 0.017f},
     {0.0f, 0.0f, 0.0f},
     {0.09f, 0.13f, 0.15f}},                                                                  // 142
    {"NECK", BoneIndex(7), {0.0f, 0.0f, 0.02f}, {0.0f, 0.0f, 0.0f}, {0.05f, 0.06f, 0.08f}},   // 143
    {"HEAD", BoneIndex(8), {0.02f, 0.0f, 0.07f}, {0.0f, 0.0f, 0.0f}, {0.11f, 0.09f, 0.12f}},  // 144
    {"L_CLAVICLE",
     BoneIndex(58),
     {0.02f, 0.0f, 0.02f},
     {0.0f, 0.0f, 0.0f},
     {0.07f, 0.14f, 0.05f}},  // 145
    {"L_UPPER_ARM",
     BoneIndex(59),
     {0.0f, 0.12f, 0.01f},
     {-5.0f, 0.0f, 0.0f},
     {0.05f, 0.17f, 0.05f}},  // 146
    {"L_LOWER_ARM",
     BoneIndex(60),
     {0.0f, 0.1f, 0.0f},
     {-3.0f, 0.0f, 0.0f},
     {0.04f, 0.14f, 0.04f}},  // 147
    {"L_HAND",
     BoneIndex(61),
     {0.01f, 0.05f, 0.0f},
     {-3.0f, 0.0f, -10.0f},
     {0.05f, 0.08f, 0.03f}},  // 148
    {"R_CLAVICLE",
     BoneIndex(77),
     {0.02f, 0.0f, 0.02f},
     {0.0f, 0.0f, 0.0f},
     {0.07f, 0.14f, 0.05f}},  // 149
    {"R_UPPER_ARM",
     BoneIndex(78),
     {0.0f, -0.12f, 0.01f},
     {5.0f, 0.0f, 0.0f},
     {0.05f, 0.17f, 0.05f}},  // 150
    {"R_LOWER_ARM",
     BoneIndex(79),
     {0.0f, -0.1f, 0.0f},
     {3.0f, 0.0f, 0.0f},
     {0.04f, 0.14f, 0.04f}},  // 151
    {"R_HAND",
     BoneIndex(80),
     {0.01f, -0.05f, 0.0f},
     {3.0f, 0.0f, 10.0f},
     {0.05f, 0.08f, 0.03f}},  // 152
    {"R_UPPER_LEG",
     BoneIndex(107),
     {-0.02f, 0.05f, -0.22f},
     {0.0f, 0.0f, 0.0f},
     {0.09f, 0.09f, 0.32f}},  // 153
    {"R_LOWER_LEG",
     BoneIndex(108),
     {-0.02f, 0.0f, -0.2f},
     {0.0f, 0.0f, 0.0f},
     {0.06f, 0.06f, 0.25f}},  // 154
    {"R_FOOT",
     BoneIndex(109),
     {0.077f, 0.0f, -0.041f},
     {0.0f, 10.0f, 0.0f},
     {0.13f, 0.05f, 0.05f}},  // 155
    {"L_UPPER_LEG",
     BoneIndex(112),
     {-0.02f, -0.05f, -0.22f},
     {0.0f, 0.0f, 0.0f},
     {0.09f, 0.09f, 0.32f}},  // 156
    {"L_LOWER_LEG",
     BoneIndex(113),
     {-0.02f, 0.0f, -0.2f},
     {0.0f, 0.0f, 0.0f},
     {0.06f, 0.06f, 0.25f}},  // 157
    {"L_FOOT",
     BoneIndex(114),
     {0.077f, 0.0f, -0.041f},
     {0.0f, 10.0f, 0.0f},
     {0.13f, 0.05f, 0.05f}},  // 158
};

// Close words do not always share a joint: a bare "hip" is the pelvis, 0, while "lefthip" is the
// thigh joint, 112. Likewise "lfoot" and "leftfoot" give mAnkleLeft, 114, and only
// "avatar_mfootleft" gives mFootLeft, 115. The joints' own names need no entry, since
// BuildBoneAliasMap adds them from the skeleton table.
const BoneAlias kBoneAliases[] = {
    {"hip", BoneIndex(0)},
    {"pelvis", BoneIndex(0)},
    {"avatar_mpelvis", BoneIndex(0)},
    {"abdomen", BoneIndex(3)},
    {"torso", BoneIndex(3)},
    {"avatar_mtorso", BoneIndex(3)},
    {"chest", BoneIndex(6)},
    {"avatar_mchest", BoneIndex(6)},
    {"neck", BoneIndex(7)},
    {"avatar_mneck", BoneIndex(7)},
    {"head", BoneIndex(8)},
    {"avatar_mhead", BoneIndex(8)},
    {"lcollar", BoneIndex(58)},
    {"leftcollar", BoneIndex(58)},
    {"avatar_mcollarleft", BoneIndex(58)},
    {"lshldr", BoneIndex(59)},
    {"leftshoulder", BoneIndex(59)},
    {"avatar_mshoulderleft", BoneIndex(59)},
    {"lforearm", BoneIndex(60)},
    {"leftforearm", BoneIndex(60)},
    {"leftelbow", BoneIndex(60)},
    {"avatar_melbowleft", BoneIndex(60)},
    {"lhand", BoneIndex(61)},
    {"lefthand", BoneIndex(61)},
    {"leftwrist", BoneIndex(61)},
    {"avatar_mwristleft", BoneIndex(61)},
    {"rcollar", BoneIndex(77)},
    {"rightcollar", BoneIndex(77)},
    {"avatar_mcollarright", BoneIndex(77)},
    {"rshldr", BoneIndex(78)},
    {"rightshoulder", BoneIndex(78)},
    {"avatar_mshoulderright", BoneIndex(78)},
    {"rforearm", BoneIndex(79)},
    {"rightforearm", BoneIndex(79)},
    {"rightelbow", BoneIndex(79)},
    {"avatar_melbowright", BoneIndex(79)},
    {"rhand", BoneIndex(80)},
    {"righthand", BoneIndex(80)},
    {"rightwrist", BoneIndex(80)},
    {"avatar_mwristright", BoneIndex(80)},
    {"rthigh", BoneIndex(107)},
    {"rightthigh", BoneIndex(107)},
    {"righthip", BoneIndex(107)},
    {"avatar_mhipright", BoneIndex(107)},
    {"rshin", BoneIndex(108)},
    {"rightshin", BoneIndex(108)},
    {"rightknee", BoneIndex(108)},
    {"avatar_mkneeright", BoneIndex(108)},
    {"rfoot", BoneIndex(109)},
    {"rightfoot", BoneIndex(109)},
    {"rightankle", BoneIndex(109)},
    {"avatar_mankleright", BoneIndex(109)},
    {"avatar_mfootright", BoneIndex(110)},
    {"avatar_mtoeright", BoneIndex(111)},
    {"lthigh", BoneIndex(112)},
    {"leftthigh", BoneIndex(112)},
    {"lefthip", BoneIndex(112)},
    {"avatar_mhipleft", BoneIndex(112)},
    {"lshin", BoneIndex(113)},
    {"leftshin", BoneIndex(113)},
    {"leftknee", BoneIndex(113)},
    {"avatar_mkneeleft", BoneIndex(113)},
    {"lfoot", BoneIndex(114)},
    {"leftfoot", BoneIndex(114)},
    {"leftankle", BoneIndex(114)},
    {"avatar_mankleleft", BoneIndex(114)},
    {"avatar_mfootleft", BoneIndex(115)},
    {"avatar_mtoeleft", BoneIndex(116)},
};

// Changes only the bytes A to Z, so the length stays the same and UTF-8 sequences pass through
// intact. It does not consult the locale, so map keys and later lookups are folded alike even if
// the process locale changes in between.
std::string ToLowerAscii(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::unordered_map<std::string, int> BuildBoneAliasMap() {
    std::unordered_map<std::string, int> map;
    // Joint names go in first, which gives them precedence over the aliases. They are mixed case
    // in the table, so they are lowered here: mHipLeft is stored as "mhipleft" with its row
    // number, 112.
    for (int i = 0; i < kJointCount; ++i) map.emplace(ToLowerAscii(kSkeletonJoints[i].name), i);
    // emplace never replaces: an alias cannot override a joint name or an earlier alias.
    for (const BoneAlias& alias : kBoneAliases) map.emplace(alias.alias, alias.joint);
    return map;
}

const std::unordered_map<std::string, int>& BoneAliasMap() {
    // A function-local static is built by the first caller, and C++ makes concurrent first calls
    // wait for it. Later calls share the finished map, which is const and so can be read from
    // several threads without a lock.
    static const std::unordered_map<std::string, int> map = BuildBoneAliasMap();
    return map;
}

// Exact lookup that ignores ASCII case, with no trimming and no partial matches. Returns -1 for an
// unknown or empty name, so test the result before using it as a table index; ResolveJointName is
// the variant that falls back to a joint instead.
int BoneIndexByName(const std::string& name) {
    const auto& map = BoneAliasMap();
    auto it = map.find(ToLowerAscii(name));
    return it == map.end() ? -1 : it->second;
}

namespace {

// Plain substring search: a word matches anywhere in the text, not just at word boundaries, so a
// short word added to a list can also hit inside longer names. The words must be in lower case,
// because callers pass text already lowered.
bool ContainsAny(const std::string& text, std::initializer_list<const char*> words) {
    for (const char* word : words) {
        if (text.find(word) != std::string::npos) return true;
    }
    return false;
}

bool IsRightSided(const std::string& n) {
    if (ContainsAny(n, {"right", "r_", "_r"})) return true;
    // The size test matters for the one-letter name "r": n[1] would be the terminating null, and
    // strchr finds the terminator in any string, so the name would count as right-sided.
    return n.size() >= 2 && n[0] == 'r' && std::strchr("_hftimrp", n[1]) != nullptr;
}

}  // namespace

// Maps any name to some joint, trying an exact match, then head words, neck words, limbs by side,
// and finally the trunk. The first test that matches wins, so the order of the blocks is part of
// the result. Unlike BoneIndexByName it does not report failure: an empty or unrecognised name
// ends at kChestJoint.
int ResolveJointName(const std::string& name) {
    int exact = BoneIndexByName(name);
    // The exact match has to come first to keep detail that the substring tests fold away:
    // mFaceJaw stays at its own row, 38, where the "face" test below would give 8, and
    // mHandThumb1Left stays at 74 instead of the wrist.
    if (exact >= 0) return exact;
    const std::string n = ToLowerAscii(name);

    // Face and skull parts without an exact match all collapse onto mHead, 8. This runs before the
    // limb rows, so a name with words from both groups goes to the head: "lip_ring" gives 8,
    // although "ring" is also a finger word.
    if (ContainsAny(n,
                    {"face",   "jaw",   "eye",   "tongue", "lip",    "ear",   "nose",     "cheek",
                     "chin",   "skull", "mouth", "teeth",  "brow",   "lid",   "forehead", "lash",
                     "cornea", "pupil", "iris",  "head",   "temple", "scalp", "crown"})) {
        return 8;
    }
    if (ContainsAny(n, {"neck", "throat"})) return 7;

    const bool right = IsRightSided(n);
    // The initializer_list only refers to its words. Their backing arrays live as long as the
    // limbs array initialised from them, so a Limb copied out of this function would be left with
    // a dangling list.
    struct Limb {
        std::initializer_list<const char*> words;
        int right;
        int left;
    };
    // In each row the right-hand index comes before the left-hand one. Fingers and palm share the
    // wrist joints, 80 and 61, and toe, foot and ankle share the foot joints, 110 and 115, so
    // finer joints are reached only by exact name.
    const Limb limbs[] = {
        {{"thumb", "index", "middle", "ring", "pinky", "finger", "hand", "wrist", "palm"}, 80, 61},
        {{"forearm", "elbow"}, 79, 60},
        {{"shoulder", "upper_arm", "upperarm"}, 78, 59},
        {{"collar", "clavicle"}, 77, 58},
        {{"toe", "foot", "ankle"}, 110, 115},
        {{"knee", "shin", "lower_leg"}, 108, 113},
        {{"hip", "thigh", "upper_leg"}, 107, 112},
    };
    // The first row with a matching word decides. "r_thigh_twist" matches no head or neck word,
    // counts as right-sided through "r_", passes the earlier rows and stops at "thigh" with 107. A
    // name with no right-hand marker takes the left index, so a plain "thigh" gives 112.
    for (const Limb& limb : limbs) {
        if (ContainsAny(n, limb.words)) return right ? limb.right : limb.left;
    }

    // The numbered spine joints fold back on themselves in the bind pose. mSpine1 rises 0.084073
    // from the pelvis and mSpine2 drops by the same amount, so spine2 sits at the pelvis, 0. By
    // the same sums spine1 and spine4 coincide with mTorso, 3, and spine3 with mChest, 6.
    if (ContainsAny(n, {"spine2"})) return 0;
    if (ContainsAny(n, {"spine4", "spine1", "belly", "abdomen"})) return 3;
    // The bare "spine" has to follow the numbered tests above, or it would catch "spine1",
    // "spine2" and "spine4" too. What reaches it, such as a spine3 variant, goes to the chest
    // joint, 6.
    if (ContainsAny(n, {"spine", "wing", "chest", "pec"})) return 6;
    if (ContainsAny(n, {"tail", "groin", "butt", "pelvis"})) return 0;
    return kChestJoint;
}

// Builds translate * Rz * Ry * Rx * scale, so a point is scaled first, then turned about x, y and
// z, then moved. For PELVIS the point (0, 0, 1) scales to (0, 0, 0.17), the 8 degree turn about y
// makes it about (0.024, 0, 0.168), and the position brings it to about (0.014, 0, 0.148). The
// result is relative to the parent joint; the caller still has to apply that joint's own matrix.
glm::mat4 CollisionVolumeMatrix(const CollisionVolume& volume) {
    // glm's rotate takes radians, while the table stores degrees: the -10 of CHEST becomes about
    // -0.1745.
    constexpr float kRadiansPerDegree = 0.017453292f;
    const glm::vec3 angles = volume.rotationDegrees * kRadiansPerDegree;
    glm::mat4 m = glm::translate(glm::mat4(1.0f), volume.position);
    m = glm::rotate(m, angles.z, glm::vec3(0.0f, 0.0f, 1.0f));
    m = glm::rotate(m, angles.y, glm::vec3(0.0f, 1.0f, 0.0f));
    m = glm::rotate(m, angles.x, glm::vec3(1.0f, 0.0f, 0.0f));
    // The scale is multiplied in last so that it acts along the volume's own axes. Applied after
    // the rotation instead, unequal factors such as 0.12 and 0.17 would skew a tilted volume.
    return glm::scale(m, volume.scale);
}

// Finds a volume by its full name, ignoring ASCII case, and returns its number and local matrix.
// On a miss it returns false and leaves both outputs as they were. Pelvis, chest, neck and head
// are also names BoneIndexByName accepts, so a caller using both lookups decides by their order
// whether "chest" means joint 6 or volume 139.
bool FindCollisionVolume(const std::string& name, int& number, glm::mat4& local) {
    for (int row = 0; row < kCollisionVolumeCount; ++row) {
        const char* rowName = kCollisionVolumes[row].name;
        // Equal lengths are needed before the character loop: they keep rowName[i] inside the
        // row's string and stop a prefix such as "HEA" from matching HEAD.
        if (name.size() != std::strlen(rowName)) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) {
            // Only ASCII letters fold, whatever the process locale.
            char c = name[i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            same = c == rowName[i];
        }
        if (same) {
            // Volume numbers start right after the last joint, so one integer can name either
            // kind: below kJointCount it is a joint, otherwise subtract kJointCount to get the row
            // here.
            number = kJointCount + row;
            local = CollisionVolumeMatrix(kCollisionVolumes[row]);
            return true;
        }
    }
    return false;
}

namespace {

// Depth-first walk that appends to out, visiting a joint before its children and siblings in table
// order. Each used joint is written directly after its immediate parent, even when that parent is
// not in the used set, so a joint may appear in out several times.
void AppendRenderOrder(int joint, const std::unordered_set<int>& used,
                       std::vector<BoneIndex>& out) {
    if (used.count(joint) != 0) {
        // The root has no parent, so the pelvis stands in as its own. If joint 0 is used, out
        // therefore begins with 0, 0: once as the parent and once as the joint.
        const BoneIndex parent =
            kSkeletonJoints[joint].parent < 0 ? kPelvisJoint : kSkeletonJoints[joint].parent;
        // The parent is skipped only when it is already the last entry. With 6, 58 and 77 used,
        // joint 6 adds 3, 6; joint 58 finds 6 at the end and adds just itself; joint 77 finds 58
        // there and so adds 6 again. The result is 3, 6, 58, 6, 77.
        if (out.empty() || out.back() != parent) out.push_back(parent);
        out.push_back(BoneIndex(joint));
    }
    // Children always follow their parent in the table, so the scan can start past it; the
    // recursion depth is the skeleton's depth.
    for (int child = joint + 1; child < kJointCount; ++child) {
        // The walk goes down through unused joints as well, because a used joint can hang below
        // them: with only the left wrist, 61, in the set, it still passes the chest, collar,
        // shoulder and elbow and yields 60, 61.
        if (kSkeletonJoints[child].parent == joint) AppendRenderOrder(child, used, out);
    }
}

}  // namespace

// Starting at joint 0 reaches the whole table, since row 0 is the only one with a negative parent.
// An empty set gives an empty list, and numbers that are not joint rows, such as collision volume
// numbers, are ignored because only table rows are looked up in the set. The order comes from the
// table, not from the set's unspecified iteration order, so equal sets give equal lists.
std::vector<BoneIndex> BuildJointRenderOrder(const std::unordered_set<int>& used) {
    std::vector<BoneIndex> out;
    AppendRenderOrder(0, used, out);
    return out;
}

}  // namespace kt::avatar
