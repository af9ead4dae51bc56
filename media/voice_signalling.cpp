/*
 * Builds the LLSD XML bodies of the voice requests, posts them and turns the replies into result
 * records. The three request functions first turn away an empty capability URL, then pass a body
 * through Post; the two that expect an answer hand the response to its reader. Provisioning has to
 * come before the candidates, because its reply carries the viewer session that each candidate
 * body names. No state is kept between calls.
 */
#include "media/voice_signalling.h"

#include "core/llsd.h"
#include "core/markup_text.h"
#include "services/capability_reply.h"

namespace kt::voice {

namespace {

constexpr const char* kProlog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr const char* kLlsdXml = "application/llsd+xml";

HttpResponse Post(const std::string& url, const std::string& body, HttpCancelToken* token) {
    // The cancellable call takes its token by reference, so a null pointer has to branch off to
    // the plain call.
    if (token) return HttpPostCancellable(url, kLlsdXml, body, 0, *token);
    return HttpPost(url, kLlsdXml, body);
}

}  // namespace

std::string BuildVoiceOfferBody(int32_t parcelLocalId, const std::string& offerSdp) {
    std::string body = kProlog;
    body +=
        "<llsd><map><key>channel_type</key><string>local</string>"
        "<key>parcel_local_id</key><integer>";
    body += std::to_string(parcelLocalId);
    body +=
        "</integer><key>voice_server_type</key><string>webrtc</string><key>jsep</key><map>"
        "<key>type</key><string>offer</string><key>sdp</key><string>";
    // The offer is free text: a raw & or < in it would break the XML around it. The fixed pieces
    // and the integer need no escaping.
    body += EscapeMarkupText(offerSdp);
    body += "</string></map></map></llsd>";
    return body;
}

std::string BuildIceCandidateBody(const std::string& viewerSession, const std::string& candidate,
                                  const std::string& sdpMid, int32_t mLineIndex) {
    std::string body = kProlog;
    body += "<llsd><map><key>viewer_session</key><string>";
    body += EscapeMarkupText(viewerSession);
    // Two nested keys share one name here: the outer "candidate" holds a map, the inner one the
    // text of the candidate itself.
    body += "</string><key>candidate</key><map><key>candidate</key><string>";
    body += EscapeMarkupText(candidate);
    body += "</string><key>sdpMid</key><string>";
    body += EscapeMarkupText(sdpMid);
    body += "</string><key>sdpMLineIndex</key><integer>";
    body += std::to_string(mLineIndex);
    body += "</integer><key>completed</key><boolean>false</boolean></map></map></llsd>";
    return body;
}

ParcelVoiceInfoResult ReadParcelVoiceInfoReply(const HttpResponse& response) {
    ParcelVoiceInfoResult result;
    LlsdValue root;
    // On failure the helper has been given result.error to fill, and ok keeps its default of
    // false.
    if (!ReadCapabilityReply(response, root, result.error)) return result;
    if (const LlsdValue* id = root.Find("parcel_local_id")) {
        result.parcelLocalId = static_cast<int32_t>(id->AsInteger());
    }
    if (const LlsdValue* name = root.Find("region_name")) result.regionName = name->AsString();
    if (const LlsdValue* credentials = root.Find("voice_credentials")) {
        if (const LlsdValue* uri = credentials->Find("channel_uri")) {
            result.channelUri = uri->AsString();
        }
    }
    // A readable reply counts as success even when it names no channel, so callers have to test
    // channelUri for empty themselves.
    result.ok = true;
    return result;
}

VoiceProvisionResult ReadVoiceProvisionReply(const HttpResponse& response) {
    VoiceProvisionResult result;
    LlsdValue root;
    if (!ReadCapabilityReply(response, root, result.error)) return result;
    const LlsdValue* jsep = root.Find("jsep");
    if (!jsep) {
        result.error = "response carried no jsep answer";
        return result;
    }
    if (const LlsdValue* sdp = jsep->Find("sdp")) result.answerSdp = sdp->AsString();
    if (const LlsdValue* session = root.Find("viewer_session")) {
        result.viewerSession = session->AsString();
    }
    // A missing sdp and an empty one both end here. The viewer session is read before this test,
    // so a failed result may carry one; a successful result may lack one, and SendIceCandidate
    // then sends nothing.
    if (result.answerSdp.empty()) {
        result.error = "jsep answer carried no sdp";
        return result;
    }
    result.ok = true;
    return result;
}

ParcelVoiceInfoResult FetchParcelVoiceInfo(const std::string& capabilityUrl,
                                           HttpCancelToken* token) {
    if (capabilityUrl.empty()) {
        ParcelVoiceInfoResult result;
        result.error = "ParcelVoiceInfoRequest capability not available";
        return result;
    }
    // The request has no parameters, but the body must still be a complete LLSD document, hence
    // the empty map.
    const std::string body = std::string(kProlog) + "<llsd><map/></llsd>";
    return ReadParcelVoiceInfoReply(Post(capabilityUrl, body, token));
}

VoiceProvisionResult ProvisionVoiceAccount(const std::string& capabilityUrl, int32_t parcelLocalId,
                                           const std::string& offerSdp, HttpCancelToken* token) {
    if (capabilityUrl.empty()) {
        VoiceProvisionResult result;
        result.error = "ProvisionVoiceAccountRequest capability not available";
        return result;
    }
    return ReadVoiceProvisionReply(
        Post(capabilityUrl, BuildVoiceOfferBody(parcelLocalId, offerSdp), token));
}

void SendIceCandidate(const std::string& capabilityUrl, const std::string& viewerSession,
                      const std::string& candidate, const std::string& sdpMid, int32_t mLineIndex,
                      HttpCancelToken* token) {
    if (capabilityUrl.empty() || viewerSession.empty()) return;
    Post(capabilityUrl, BuildIceCandidateBody(viewerSession, candidate, sdpMid, mLineIndex), token);
}

}  // namespace kt::voice
