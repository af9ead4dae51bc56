/*
 * Downloads a script's source by asset id, checking both inputs before any request and filling the
 * text only after a 200 answer.
 */
#include "services/script_text.h"

#include "core/http.h"
#include "services/asset_fetch.h"

namespace kt {

ScriptTextResult FetchScriptText(const std::string& viewerAssetUrl, const Uuid& assetId) {
    ScriptTextResult result;
    if (viewerAssetUrl.empty()) {
        result.error = "ViewerAsset capability URL is empty";
        return result;
    }
    if (assetId.IsNull()) {
        result.error = "no asset id";
        return result;
    }
    HttpResponse response = HttpGet(WithAssetQuery(viewerAssetUrl, "lsltext_id", assetId));
    if (!response.ok) {
        result.error = "Fetch failed: " + response.error;
        return result;
    }
    if (response.status != 200) {
        result.error = "HTTP status " + std::to_string(response.status);
        return result;
    }
    // The body is not examined, so an empty one still gives ok with an empty text.
    result.text = std::move(response.body);
    result.ok = true;
    return result;
}

}  // namespace kt
