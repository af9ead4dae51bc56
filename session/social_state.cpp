/*
 * Supplies the session's clock and tracks which session's callbacks sit in the process-wide link
 * dispatcher, so that destroying a session also removes its callbacks.
 */
#include "session/social_state.h"

#include <chrono>

#include "ui/app_url.h"
#include "ui/group_notice_floater.h"
#include "ui/group_notices_floater.h"
#include "ui/profile_floater.h"
#include "ui/script_dialog_floater.h"
#include "ui/script_permission_floater.h"

namespace kt::session {

namespace {
// Used for identity only and never dereferenced; null while no session holds the claim.
const SocialState* linkDispatcherOwner = nullptr;
}  // namespace

SocialState::SocialState() = default;
SocialState::~SocialState() { ReleaseLinkDispatcher(*this); }

void ClaimLinkDispatcher(const SocialState& social) { linkDispatcherOwner = &social; }

void ReleaseLinkDispatcher(const SocialState& social) {
    // After a newer session has claimed the dispatcher, an older one being destroyed must not wipe
    // the newer one's callbacks.
    if (linkDispatcherOwner != &social) return;
    linkDispatcherOwner = nullptr;
    ui::KgUrlDispatcher& links = ui::KgUrlDispatcher::Instance();
    links.onOpenProfile = nullptr;
    links.onOpenIm = nullptr;
    links.resolveAgentName = nullptr;
}

int64_t SocialState::Now() const {
    if (now) return now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace kt::session
