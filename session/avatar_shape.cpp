/*
 * Turns the visual-parameter bytes of an appearance into scale and offset changes for skeleton
 * joints. Two constant tables drive it: one gives each byte position a parameter id and a value
 * range, the other lists the joints a parameter moves and how strongly. BuildBoneShapeMap first
 * turns bytes into values by position, then walks the joint effects and looks their values up by
 * id, so the id is what ties the tables together.
 */
#include "session/avatar_shape.h"

#include <initializer_list>
#include <unordered_map>
#include <utility>

#include "world/avatar/skeleton.h"

namespace kt::session {

namespace {

// The order of the ids decides which byte feeds which parameter, so adding or removing one shifts
// each later byte onto another parameter. Counting from 0, byte 25 belongs to id 33. The pieces
// below add up to 253 entries, which kVisualParamCount has to match.
std::vector<VisualParam> BuildVisualParamTable() {
    std::vector<int32_t> ids = {
        1,   2,   4,   5,   6,   7,   8,   10,  11,  12,  13,  14,  15,  16,  17,  18,
        19,  20,  21,  22,  23,  24,  25,  27,  31,  33,  34,  35,  36,  37,  38,  80,
        93,  98,  99,  105, 108, 110, 111, 112, 113, 114, 115, 116, 117, 119, 130, 131,
        132, 133, 134, 135, 136, 137, 140, 141, 142, 143, 150, 155, 157, 162, 163, 165,
        166, 167, 168, 169, 177, 181, 182, 183, 184, 185, 192, 193, 196, 198, 503, 505,
        506, 507, 508, 513, 514, 515, 517, 518, 603, 604, 605, 606, 607, 608, 609, 616,
        617, 619, 624, 625, 629, 637, 638, 646, 647, 649, 650, 652, 653, 654, 656, 659,
        662, 663, 664, 665, 674, 675, 676, 678, 682, 683, 684, 685, 690, 692, 693};
    // Both ends are included: range(700, 715) adds 16 ids.
    const auto range = [&ids](int32_t first, int32_t last) {
        for (int32_t id = first; id <= last; ++id) ids.push_back(id);
    };
    range(700, 715);
    for (int32_t id : {750, 752, 753, 754, 755, 756, 757, 758, 759, 760, 762, 763,
                       764, 765, 769, 773, 775, 779, 780, 781, 785, 789, 795, 796}) {
        ids.push_back(id);
    }
    range(799, 808);
    range(812, 830);
    for (int32_t id : {834, 835, 836, 840, 841, 842, 844, 848}) ids.push_back(id);
    range(858, 863);
    for (int32_t id : {868, 869, 877, 879, 880, 921, 922, 923}) ids.push_back(id);
    range(10000, 10032);
    ids.push_back(11000);
    ids.push_back(11001);

    // Ranges other than 0..1.
    const std::unordered_map<int32_t, std::pair<float, float>> ranges = {
        {1, {-0.3f, 2.0f}},      {2, {-0.8f, 2.5f}},      {33, {-2.3f, 2.0f}},
        {34, {-0.7f, 1.5f}},     {36, {-1.8f, 1.4f}},     {37, {-3.2f, 2.8f}},
        {38, {-1.0f, 1.0f}},     {110, {0.0f, 0.1f}},     {143, {-4.0f, 1.5f}},
        {675, {-0.3f, 0.3f}},    {683, {-0.4f, 0.2f}},    {692, {-1.0f, 1.0f}},
        {693, {-1.0f, 1.0f}},    {756, {-1.0f, 1.0f}},    {842, {-1.0f, 1.0f}},
        {10001, {0.0f, 30.0f}},  {10012, {0.0f, 30.0f}},  {10019, {0.0f, 30.0f}},
        {10004, {0.0f, 100.0f}}, {10008, {0.0f, 100.0f}}, {10015, {0.0f, 100.0f}},
        {10022, {0.0f, 100.0f}}, {11000, {0.0f, 255.0f}}, {11001, {-2.0f, 2.0f}},
    };
    std::vector<VisualParam> table;
    table.reserve(ids.size());
    for (int32_t id : ids) {
        auto it = ranges.find(id);
        // An id without its own range gets 0..1, so a new parameter with other limits needs an
        // entry in both lists.
        table.push_back(it == ranges.end() ? VisualParam{id, 0.0f, 1.0f}
                                           : VisualParam{id, it->second.first, it->second.second});
    }
    return table;
}

// A parameter may move several joints and a joint may be moved by several parameters. Left and
// right rows have to be changed together; for id 36 the collar offsets are equal and opposite,
// 0.02 and -0.02.
std::vector<BoneEffect> BuildBoneEffectTable() {
    struct Row {
        int32_t id;
        const char* joint;
        glm::vec3 scale;
        glm::vec3 offset;
    };
    const glm::vec3 none(0.0f);
    const Row rows[] = {
        {33, "mTorso", {0, 0, 0.05f}, none},
        {33, "mChest", {0, 0, 0.05f}, none},
        {33, "mNeck", {0, 0, 0.02f}, none},
        {33, "mShoulderLeft", {0, 0.08f, 0}, none},
        {33, "mElbowLeft", {0, 0.06f, 0}, none},
        {33, "mShoulderRight", {0, 0.08f, 0}, none},
        {33, "mElbowRight", {0, 0.06f, 0}, none},
        {33, "mHipRight", {0, 0, 0.1f}, none},
        {33, "mKneeRight", {0, 0, 0.1f}, none},
        {33, "mHipLeft", {0, 0, 0.1f}, none},
        {33, "mKneeLeft", {0, 0, 0.1f}, none},
        {34, "mPelvis", {0.1f, 0.1f, 0}, none},
        {34, "mTorso", {0.1f, 0.1f, 0}, none},
        {34, "mChest", {0.1f, 0.1f, 0}, none},
        {34, "mNeck", {0.1f, 0.1f, 0}, none},
        {34, "mCollarLeft", {0, 0.2f, 0}, none},
        {34, "mShoulderLeft", {0.1f, 0, 0.1f}, none},
        {34, "mElbowLeft", {0.1f, 0, 0.1f}, none},
        {34, "mCollarRight", {0, 0.2f, 0}, none},
        {34, "mShoulderRight", {0.1f, 0, 0.1f}, none},
        {34, "mElbowRight", {0.1f, 0, 0.1f}, none},
        {34, "mHipRight", {0.13f, 0.13f, 0}, none},
        {34, "mKneeRight", {0.12f, 0.12f, 0}, none},
        {34, "mHipLeft", {0.13f, 0.13f, 0}, none},
        {34, "mKneeLeft", {0.12f, 0.12f, 0}, none},
        {36, "mChest", {0.02f, 0.08f, 0}, none},
        {36, "mNeck", {0.01f, 0.03f, 0}, none},
        {36, "mCollarLeft", none, {0, 0.02f, 0}},
        {36, "mCollarRight", none, {0, -0.02f, 0}},
        {37, "mPelvis", {0, 0.1f, 0}, none},
        {37, "mTorso", {0, 0.1f, 0}, none},
        {37, "mHipRight", none, {0, -0.004f, 0}},
        {37, "mHipLeft", none, {0, 0.004f, 0}},
        {842, "mPelvis", {0, 0, 0.3f}, none},
        {842, "mTorso", {0, 0, 0.3f}, none},
        {38, "mPelvis", {0, 0, 0.1f}, none},
        {38, "mTorso", {0, 0, 0.3f}, none},
        {38, "mChest", {0, 0, 0.3f}, none},
        {38, "mHipRight", {0, 0, -0.1f}, none},
        {38, "mKneeRight", {0, 0, -0.05f}, none},
        {38, "mHipLeft", {0, 0, -0.1f}, none},
        {38, "mKneeLeft", {0, 0, -0.05f}, none},
        {675, "mWristLeft", {1, 1, 1}, none},
        {675, "mWristRight", {1, 1, 1}, none},
        {683, "mNeck", {1, 1, 0}, none},
        {692, "mHipRight", {0, 0, 0.2f}, none},
        {692, "mKneeRight", {0, 0, 0.2f}, none},
        {692, "mHipLeft", {0, 0, 0.2f}, none},
        {692, "mKneeLeft", {0, 0, 0.2f}, none},
        {693, "mShoulderLeft", {0, 0.2f, 0}, none},
        {693, "mElbowLeft", {0, 0.3f, 0}, none},
        {693, "mShoulderRight", {0, 0.2f, 0}, none},
        {693, "mElbowRight", {0, 0.3f, 0}, none},
        {756, "mNeck", {0, 0, 0.5f}, none},
    };
    std::vector<BoneEffect> table;
    for (const Row& row : rows) {
        const int joint = avatar::BoneIndexByName(row.joint);
        if (joint < 0) continue;  // every name is a skeleton joint; kept safe all the same
        table.push_back({row.id, joint, row.scale, row.offset});
    }
    return table;
}

}  // namespace

// The static table is kept until the program exits, so callers may hold on to the reference.
const std::vector<VisualParam>& GetVisualParamTable() {
    static const std::vector<VisualParam> table = BuildVisualParamTable();
    return table;
}

const std::vector<BoneEffect>& GetBoneEffectTable() {
    static const std::vector<BoneEffect> table = BuildBoneEffectTable();
    return table;
}

AvatarShape BuildBoneShapeMap(const std::vector<uint8_t>& visualParamBytes) {
    AvatarShape shape;
    const std::vector<VisualParam>& params = GetVisualParamTable();
    std::unordered_map<int32_t, float> values;
    // The smaller count bounds the loop, which keeps a short or overlong appearance within both
    // arrays; no bytes at all give a neutral shape.
    const size_t n = std::min(visualParamBytes.size(), params.size());
    for (size_t i = 0; i < n; ++i) {
        const VisualParam& p = params[i];
        // Byte 0 gives the minimum and 255 the maximum, so a zero byte is not neutral for a range
        // that starts below zero. For id 33, with the range -2.3..2.0, byte 0 gives -2.3, 255
        // gives 2.0 and 136 comes out near zero, at about -0.007.
        values[p.id] = p.minimum + (p.maximum - p.minimum) * (visualParamBytes[i] / 255.0f);
    }
    for (const BoneEffect& effect : GetBoneEffectTable()) {
        auto it = values.find(effect.paramId);
        // A parameter whose byte did not arrive has no value and is skipped; taking it as byte 0
        // would apply its minimum.
        if (it == values.end()) continue;
        // Effects on one joint add up: with ids 33 and 38 both at byte 255 the values are 2.0 and
        // 1.0, and together they add 0.05 x 2.0 + 0.3 x 1.0 = 0.4 to the third scale component of
        // mTorso.
        shape.scaleDeltas[effect.joint] += effect.scale * it->second;
        shape.offsets[effect.joint] += effect.offset * it->second;
    }
    return shape;
}

// The comparison is exact, with no tolerance, so even the tiny change left by a byte near the
// middle of a range counts.
bool ShapeHasChanges(const AvatarShape& shape) {
    for (int j = 0; j < avatar::kJointCount; ++j) {
        if (shape.scaleDeltas[j] != glm::vec3(0.0f) || shape.offsets[j] != glm::vec3(0.0f)) {
            return true;
        }
    }
    return false;
}

}  // namespace kt::session
