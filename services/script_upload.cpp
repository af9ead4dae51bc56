/*
 * Saves script source in two steps: a small LLSD request is answered with an uploader URL, and the
 * source posted there is answered with the compile outcome. UploadAgentScript and UploadTaskScript
 * check their inputs and build the request body, then share Upload for both exchanges. Failures of
 * the transfer go to the result's error, whereas the compiler's complaints go to its list of
 * errors.
 */
#include "services/script_upload.h"

#include "core/http.h"
#include "core/llsd.h"

namespace kt {

namespace {

const char* Target(bool mono) { return mono ? "mono" : "lsl2"; }

// True when the exchange got a 200 answer; otherwise the error is `step` followed by the client's
// error text or by "HTTP " and the status.
bool Answered(const HttpResponse& response, const char* step, std::string& error) {
    if (!response.ok) {
        error = step + response.error;
        return false;
    }
    if (response.status != 200) {
        // The parentheses make a std::string first; `step` and "HTTP " are both plain C strings
        // and cannot be added to each other.
        error = step + ("HTTP " + std::to_string(response.status));
        return false;
    }
    return true;
}

// The exchange both uploads share once their URL and ids have passed the tests: the request that
// yields the uploader URL, then the source posted there.
ScriptUploadResult Upload(const std::string& capabilityUrl, const std::string& requestBody,
                          const std::string& source) {
    ScriptUploadResult result;
    HttpResponse first = HttpPost(capabilityUrl, "application/llsd+xml", requestBody);
    if (!Answered(first, "Upload request failed: ", result.error)) return result;
    LlsdParseResult ticket = ParseLlsdXml(first.body);
    // A reply that is not LLSD, one without "uploader" and one with an empty URL all end in the
    // same error below.
    const LlsdValue* uploader = ticket.ok ? ticket.value.Find("uploader") : nullptr;
    std::string uploaderUrl = uploader ? uploader->AsString() : std::string();
    if (uploaderUrl.empty()) {
        result.error = "Response had no uploader URL";
        return result;
    }
    // The source goes out as the raw body, not inside LLSD, so its characters need no escaping.
    HttpResponse second = HttpPost(uploaderUrl, "application/octet-stream", source);
    if (!Answered(second, "Script upload failed: ", result.error)) return result;
    LlsdParseResult outcome = ParseLlsdXml(second.body);
    if (!outcome.ok) {
        result.error = "Bad compile response: " + outcome.error;
        return result;
    }
    // Set before the verdict is read, because a script that fails to compile was still uploaded
    // and answered.
    result.ok = true;
    const LlsdValue* compiled = outcome.value.Find("compiled");
    // A reply without "compiled" counts as not compiled, possibly with no error lines to explain
    // it.
    result.compiled = compiled && compiled->AsBoolean();
    if (!result.compiled) {
        if (const LlsdValue* errors = outcome.value.Find("errors")) {
            for (const LlsdValue& line : errors->arrayValue)
                result.errors.push_back(line.AsString());
        }
    }
    return result;
}

}  // namespace

ScriptUploadResult UploadAgentScript(const std::string& capabilityUrl, const Uuid& itemId,
                                     const std::string& source, bool mono) {
    ScriptUploadResult result;
    if (capabilityUrl.empty()) {
        result.error = "UpdateScriptAgent capability URL is empty";
        return result;
    }
    // Checked before the first request, so a null id costs no network exchange.
    if (itemId.IsNull()) {
        result.error = "no item id";
        return result;
    }
    std::string body = "<llsd><map><key>item_id</key><uuid>" + itemId.ToString() +
                       "</uuid><key>target</key><string>" + Target(mono) + "</string></map></llsd>";
    return Upload(capabilityUrl, body, source);
}

ScriptUploadResult UploadTaskScript(const std::string& capabilityUrl, const Uuid& taskId,
                                    const Uuid& itemId, bool running, const std::string& source,
                                    bool mono) {
    ScriptUploadResult result;
    if (capabilityUrl.empty()) {
        result.error = "UpdateScriptTask capability URL is empty";
        return result;
    }
    // Both ids are needed, one for the object and one for the script within it; either being null
    // stops the upload.
    if (taskId.IsNull() || itemId.IsNull()) {
        result.error = "no task or item id";
        return result;
    }
    // The running flag travels as an LLSD boolean written "1" or "0"; apart from it and the task
    // id, the body has the same members as the agent request.
    std::string body = "<llsd><map><key>task_id</key><uuid>" + taskId.ToString() +
                       "</uuid><key>item_id</key><uuid>" + itemId.ToString() +
                       "</uuid><key>is_script_running</key><boolean>" + (running ? "1" : "0") +
                       "</boolean><key>target</key><string>" + Target(mono) +
                       "</string></map></llsd>";
    return Upload(capabilityUrl, body, source);
}

}  // namespace kt
