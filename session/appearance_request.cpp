/*
 * Posts the current outfit's version to a capability URL, with at most one request under way at a
 * time. RequestAvatarAppearance checks its inputs, claims a shared atomic flag and posts the task
 * that makes the blocking call. The flag is released by the destruction of what the task captured,
 * not by a step in the task body.
 */
#include "session/appearance_request.h"

#include <atomic>
#include <iostream>
#include <memory>

#include "core/http.h"
#include "core/task_runner.h"
#include "session/session_state.h"

namespace kt::session {

int32_t CurrentOutfitVersion(const std::vector<inv::InventoryFolder>& skeleton) {
    for (const inv::InventoryFolder& folder : skeleton) {
        if (folder.typeDefault == kCurrentOutfitFolderType) return folder.version;
    }
    return -1;
}

std::string AppearanceRequestBody(int32_t cofVersion) {
    return "<llsd><map><key>cof_version</key><integer>" + std::to_string(cofVersion) +
           "</integer></map></llsd>";
}

void UpdateAvatarAppearanceTask(const std::string& url, int32_t cofVersion,
                                const TaskContext& cancel) {
    HttpResponse response = HttpPostCancellable(
        url, "application/llsd+xml", AppearanceRequestBody(cofVersion), 15000, cancel.Http());
    // A cancelled request has no outcome worth reporting, so it leaves no log line.
    if (cancel.Cancelled()) return;
    std::cout << "[UpdateAvatarAppearance] cof_version=" << cofVersion
              << " success=" << (response.ok ? 1 : 0) << " status=" << response.status << "\n";
}

bool RequestAvatarAppearance(SessionState& state) {
    if (state.updateAvatarAppearanceUrl.empty()) return false;
    const int32_t version = CurrentOutfitVersion(state.loginResponse.inventorySkeleton);
    if (version < 0) return false;
    // The exchange tests and claims in one step, so two callers cannot both go on. It must stay
    // below the checks above, whose early returns would leave the flag set with nothing to clear
    // it.
    if (state.appearanceRequestInFlight->exchange(true)) {
        std::cout << "[UpdateAvatarAppearance] a request is still in flight; not sending another\n";
        return false;
    }
    // The mark clears the flag when the task ends, and also when a cancelled or refused task is
    // dropped without running.
    struct InFlightMark {
        std::shared_ptr<std::atomic<bool>> flag;
        ~InFlightMark() {
            if (flag) flag->store(false);
        }
    };
    // Shared, so copies of the task's closure hold the same mark and the flag clears when the last
    // one goes.
    auto mark = std::make_shared<InFlightMark>();
    mark->flag = state.appearanceRequestInFlight;
    std::string url = state.updateAvatarAppearanceUrl;
    bool posted = state.tasks.Post([url, version, mark](const TaskContext& ctx) {
        UpdateAvatarAppearanceTask(url, version, ctx);
    });
    if (!posted) std::cout << "[UpdateAvatarAppearance] request not started: task queue full\n";
    return posted;
}

}  // namespace kt::session
