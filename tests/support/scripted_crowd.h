#pragma once

// A crowded region for load runs: many box prims and other avatars added to a scripted region
// through its builder, laid out in rows on its land in front of where the agent arrives (the
// region's +x side, the way it looks), so most of them are in view and some are far.

#include <array>
#include <cstddef>
#include <vector>

#include "grid/scripted_region.h"

namespace kt::test {

struct CrowdSpec {
    size_t prims = 2000;
    size_t avatars = 20;
    // The corner of the prims' field nearest the agent and the spacing of its rows (metres); the
    // field runs toward +x row by row, `primsPerRow` across in y, centred on `centreY`.
    float firstX = 140.0f;
    float centreY = 128.0f;
    float spacing = 2.5f;
    size_t primsPerRow = 50;
    // The avatars stand in one row across y at this x, `avatarSpacing` apart.
    float avatarX = 150.0f;
    float avatarSpacing = 2.0f;
};

struct ScriptedCrowdMembers {
    std::vector<ScriptedObject> prims;
    std::vector<ScriptedAvatar> avatars;
};

// Adds the crowd to `region` (each prim and avatar serves its own assets, as the builder does)
// and returns what it added. The prims' colours cycle through a few blues and greys, none of
// them the red or yellow a test looks for.
ScriptedCrowdMembers AddCrowd(ScriptedRegion& region, const CrowdSpec& spec);

}  // namespace kt::test
