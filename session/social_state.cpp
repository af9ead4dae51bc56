#include "session/social_state.h"

#include <chrono>

#include "ui/group_notice_floater.h"
#include "ui/group_notices_floater.h"
#include "ui/script_dialog_floater.h"
#include "ui/script_permission_floater.h"

namespace kt::session {

SocialState::SocialState() = default;
SocialState::~SocialState() = default;

int64_t SocialState::Now() const {
    if (now) return now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace kt::session
