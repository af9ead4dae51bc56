#pragma once

// The request that asks the grid to bake the user's current outfit, made on every entry into
// the world while the region offers the UpdateAvatarAppearance capability.

#include <cstdint>
#include <string>
#include <vector>

#include "msg/inventory_records.h"

namespace kt {
class TaskContext;
}

namespace kt::session {

struct SessionState;

// The inventory folder type of the current outfit.
inline constexpr int8_t kCurrentOutfitFolderType = 46;

// The version of the first current-outfit folder of the login skeleton; -1 when there is none.
int32_t CurrentOutfitVersion(const std::vector<inv::InventoryFolder>& skeleton);

// The POST body: the outfit version as LLSD.
std::string AppearanceRequestBody(int32_t cofVersion);

// One blocking POST of the outfit version to the capability, logged as
// "[UpdateAvatarAppearance] cof_version=<v> success=<0|1> status=<status>". The reply body is not
// used. Runs on a task; `cancel` ends it while it waits for the grid.
void UpdateAvatarAppearanceTask(const std::string& url, int32_t cofVersion,
                                const TaskContext& cancel);

// Arrival's appearance step: with a URL and a current-outfit folder of version 0 or more, posts
// the task, unless one is still in flight (the grid bakes once per request; a second would only
// queue behind the first). True when a request was started.
bool RequestAvatarAppearance(SessionState& state);

}  // namespace kt::session
