#pragma once

#include <string>
#include <vector>

#include "core/uuid.h"

namespace kt {

struct ScriptUploadResult {
    bool ok = false;                  // both exchanges answered 200 and the compile reply was LLSD
    bool compiled = false;            // the compiler's verdict; false when missing or when not ok
    std::vector<std::string> errors;  // compiler error lines, only when ok and not compiled
    std::string error;                // empty when ok
};

// Saves the source of a script in the agent's inventory through UpdateScriptAgent: the first
// request names the item and the compile target ("mono" or "lsl2") and is answered with an upload
// URL; the source is posted there and answered with the compile outcome. A script that does not
// compile is not a failure: ok with compiled false and the error lines. Blocking; any thread.
ScriptUploadResult UploadAgentScript(const std::string& capabilityUrl, const Uuid& itemId,
                                     const std::string& source, bool mono);

// The same for a script inside an object, through UpdateScriptTask, with its running flag.
ScriptUploadResult UploadTaskScript(const std::string& capabilityUrl, const Uuid& taskId,
                                    const Uuid& itemId, bool running, const std::string& source,
                                    bool mono);

}  // namespace kt
