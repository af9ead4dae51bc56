/*
 * Asks a capability for the media of one object and turns the reply's array into entries for its
 * faces. FetchObjectMedia posts the body from BuildObjectMediaRequest, then passes each map
 * element to ReadEntry. A face number is nothing but the element's position, so skipped elements
 * must still be counted.
 */
#include "services/object_media.h"

#include "core/http.h"
#include "core/llsd.h"
#include "services/capability_reply.h"

namespace kt {

namespace {

// Absent members keep the defaults of MediaEntry: empty URLs, no auto play and sizes of 0.
MediaEntry ReadEntry(const LlsdValue& element, int32_t face) {
    MediaEntry entry;
    entry.face = face;
    if (const LlsdValue* v = element.Find("current_url")) entry.currentUrl = v->AsString();
    if (const LlsdValue* v = element.Find("home_url")) entry.homeUrl = v->AsString();
    if (const LlsdValue* v = element.Find("auto_play")) entry.autoPlay = v->AsBoolean();
    // Only the low 32 bits of the integers are kept.
    if (const LlsdValue* v = element.Find("width_pixels"))
        entry.widthPixels = static_cast<int32_t>(v->AsInteger());
    if (const LlsdValue* v = element.Find("height_pixels"))
        entry.heightPixels = static_cast<int32_t>(v->AsInteger());
    return entry;
}

}  // namespace

// The result refers to a member of this entry, so it must not outlive the entry.
const std::string& MediaEntry::CurrentOrHomeUrl() const {
    return currentUrl.empty() ? homeUrl : currentUrl;
}

std::string BuildObjectMediaRequest(const Uuid& objectId) {
    return "<?xml version=\"1.0\" "
           "encoding=\"UTF-8\"?><llsd><map><key>verb</key><string>GET</string>"
           "<key>object_id</key><uuid>" +
           objectId.ToString() + "</uuid></map></llsd>";
}

ObjectMediaResult FetchObjectMedia(const std::string& capabilityUrl, const Uuid& objectId,
                                   HttpCancelToken* token) {
    ObjectMediaResult result;
    result.objectId = objectId;
    if (capabilityUrl.empty()) {
        result.error = "ObjectMedia capability not available";
        return result;
    }
    const std::string body = BuildObjectMediaRequest(objectId);
    HttpResponse response =
        token != nullptr
            ? HttpPostCancellableWhole(capabilityUrl, "application/llsd+xml", body, 0, *token)
            : HttpPost(capabilityUrl, "application/llsd+xml", body);
    LlsdValue reply;
    if (!ReadCapabilityReply(response, reply, result.error)) return result;
    const LlsdValue* data = reply.Find("object_media_data");
    // A missing array is a failure, but an empty one passes and gives ok with no entries.
    if (!data || data->type != LlsdType::Array) {
        result.error = "response carried no object_media_data array";
        return result;
    }
    for (size_t i = 0; i < data->arrayValue.size(); ++i) {
        const LlsdValue& element = data->arrayValue[i];
        // The index still advances: if only the second and fourth elements are maps with a URL,
        // the entries get faces 1 and 3.
        if (element.type != LlsdType::Map) continue;
        MediaEntry entry = ReadEntry(element, static_cast<int32_t>(i));
        if (!entry.CurrentOrHomeUrl().empty()) result.entries.push_back(std::move(entry));
    }
    result.ok = true;
    return result;
}

}  // namespace kt
