#pragma once

#include <string>
#include <vector>

#include "core/uuid.h"

namespace kt {

class HttpCancelToken;

struct AgentDisplayName {
    Uuid id;
    std::string displayName;
    std::string userName;   // the legacy user name ("sl_id")
    bool isDefault = true;  // true when the reply does not say
};

struct DisplayNamesResult {
    bool ok = false;  // a 200 reply read as LLSD, or nothing to ask
    std::string error;
    std::vector<AgentDisplayName> agents;  // reply order, null ids left out
    std::vector<Uuid> badIds;              // ids the service did not know, null ids left out
    // How many entries of the list, from its front, this call carried (null ids included): the
    // caller asks again for the rest.
    size_t carried = 0;
};

// Asks the GetDisplayNames capability for the names of the agents. Null ids are skipped; the
// request URL is kept near 1000 characters, so ids after the one that passes that length are not
// asked for in this call. No request for an empty list or one of null ids only. Blocking; any
// thread. With a cancel token the whole exchange ends ("cancelled") when another thread cancels it.
DisplayNamesResult FetchDisplayNames(const std::string& capabilityUrl,
                                     const std::vector<Uuid>& agentIds,
                                     HttpCancelToken* cancel = nullptr);

}  // namespace kt
