#pragma once

#include <string>

#include "core/uuid.h"

namespace kt {

struct ScriptTextResult {
    bool ok = false;  // the download answered 200
    std::string error;
    std::string text;  // the script source, the body unchanged
};

// Downloads a script's source by its asset id from the ViewerAsset capability
// ("<url>/?lsltext_id=<id>", or "&lsltext_id=" when the URL already has a query). Blocking; any
// thread.
ScriptTextResult FetchScriptText(const std::string& viewerAssetUrl, const Uuid& assetId);

}  // namespace kt
