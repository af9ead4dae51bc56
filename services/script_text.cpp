#include "services/script_text.h"

#include "core/http.h"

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
    std::string url = viewerAssetUrl;
    url += viewerAssetUrl.find('?') == std::string::npos ? "/?lsltext_id=" : "&lsltext_id=";
    url += assetId.ToString();
    HttpResponse response = HttpGet(url);
    if (!response.ok) {
        result.error = "Fetch failed: " + response.error;
        return result;
    }
    if (response.status != 200) {
        result.error = "HTTP status " + std::to_string(response.status);
        return result;
    }
    result.text = std::move(response.body);
    result.ok = true;
    return result;
}

}  // namespace kt
