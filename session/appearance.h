#pragma once

// Asks the grid once per entry into the world to bake the user's current outfit: one POST of
// the current-outfit folder's version to the UpdateAvatarAppearance capability, run on the
// session's task runner. Only the outcome is logged; the reply body is not used.

#include <cstdint>
#include <string>
#include <vector>

#include "core/http.h"
#include "services/inventory_records.h"

namespace kt::session {

struct SessionState;

// The folder type of the current outfit in the login reply's inventory skeleton.
inline constexpr int8_t kCurrentOutfitFolderType = 46;
inline constexpr uint32_t kAppearanceReceiveTimeoutMs = 15000;

// The version of the first folder of the current-outfit type; -1 when there is none.
int32_t CurrentOutfitVersion(const std::vector<inv::InventoryFolder>& skeleton);
// "<llsd><map><key>cof_version</key><integer>N</integer></map></llsd>"
std::string AvatarAppearanceBody(int32_t cofVersion);
// The task body: the POST and its log line. `token` ends the request at shutdown.
void UpdateAvatarAppearanceTask(const std::string& url, int32_t cofVersion, HttpCancelToken& token);
// Posts the task when the capability is offered and the current outfit's version is 0 or
// more. True when a request was started.
bool StartAvatarAppearanceUpdate(SessionState& state);

}  // namespace kt::session
