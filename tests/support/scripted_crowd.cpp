/*
 * Lays out prims as a grid and avatars as one line, each placed from its index and set on the
 * hill's height at that point.
 */
#include "tests/support/scripted_crowd.h"

#include <string>

namespace kt::test {

ScriptedCrowdMembers AddCrowd(ScriptedRegion& region, const CrowdSpec& spec) {
    static constexpr std::array<Rgb, 4> kColours{
        {{0x30, 0x50, 0xc0}, {0x80, 0x80, 0x90}, {0x40, 0x70, 0xa0}, {0xa0, 0xa8, 0xb8}}};
    const HillSpec& hill = region.Spec().hill;
    const auto onGround = [&](float x, float y, float up) {
        return std::array<float, 3>{x, y, hill.HeightAt(x, y) + up};
    };
    ScriptedCrowdMembers out;
    out.prims.reserve(spec.prims);
    // Used as a divisor below, so a row length of zero counts as one.
    const size_t perRow = spec.primsPerRow ? spec.primsPerRow : 1;
    const float rowWidth = float(perRow - 1) * spec.spacing;
    for (size_t i = 0; i < spec.prims; ++i) {
        // With the default spec, prim 51 is in row 1, column 1: x = 140 + 2.5 = 142.5 and y = 128
        // - 61.25 + 2.5 = 69.25.
        const float x = spec.firstX + float(i / perRow) * spec.spacing;
        const float y = spec.centreY - rowWidth / 2.0f + float(i % perRow) * spec.spacing;
        out.prims.push_back(region.AddBox(onGround(x, y, 0.5f), kColours[i % kColours.size()]));
    }
    out.avatars.reserve(spec.avatars);
    // Zero avatars is handled apart because 0 - 1 in size_t would wrap to a huge width.
    const float avatarsWidth = float(spec.avatars ? spec.avatars - 1 : 0) * spec.avatarSpacing;
    for (size_t i = 0; i < spec.avatars; ++i) {
        const float y = spec.centreY - avatarsWidth / 2.0f + float(i) * spec.avatarSpacing;
        out.avatars.push_back(region.AddAvatar(onGround(spec.avatarX, y, 0.0f), "Crowd",
                                               "Member" + std::to_string(i + 1),
                                               {0xb0, 0x88, 0x68}));
    }
    return out;
}

}  // namespace kt::test
