/*
 * Looks up the outfit folder's version in the login reply and posts it to a capability URL from a
 * session task. StartAvatarAppearanceUpdate makes the checks on the caller's thread and gives the
 * task copies of the URL and version, so the task does not read the session state. The blocking
 * POST and its log line then run inside the task.
 */
#include "session/appearance.h"

#include <iostream>
#include <sstream>

#include "session/session_state.h"

namespace kt::session {

int32_t CurrentOutfitVersion(const std::vector<inv::InventoryFolder>& skeleton) {
    for (const inv::InventoryFolder& folder : skeleton) {
        if (folder.typeDefault == kCurrentOutfitFolderType) return folder.version;
    }
    return -1;
}

std::string AvatarAppearanceBody(int32_t cofVersion) {
    return "<llsd><map><key>cof_version</key><integer>" + std::to_string(cofVersion) +
           "</integer></map></llsd>";
}

void UpdateAvatarAppearanceTask(const std::string& url, int32_t cofVersion,
                                HttpCancelToken& token) {
    const HttpResponse response =
        HttpPostCancellable(url, "application/llsd+xml", AvatarAppearanceBody(cofVersion),
                            kAppearanceReceiveTimeoutMs, token);
    // Built as one string first, so that output from other threads is less likely to land in the
    // middle of the line.
    std::ostringstream log;
    log << "[UpdateAvatarAppearance] cof_version=" << cofVersion
        << " success=" << (response.ok ? 1 : 0) << " status=" << response.status << "\n";
    std::cout << log.str() << std::flush;
}

bool StartAvatarAppearanceUpdate(SessionState& state) {
    if (state.updateAvatarAppearanceUrl.empty()) return false;
    const int32_t version = CurrentOutfitVersion(state.loginResponse.inventorySkeleton);
    // Covers both a skeleton without the folder and a folder whose own version is negative.
    if (version < 0) return false;
    const std::string url = state.updateAvatarAppearanceUrl;
    return state.tasks.Post([url, version](const TaskContext& context) {
        UpdateAvatarAppearanceTask(url, version, context.Http());
    });
}

}  // namespace kt::session
