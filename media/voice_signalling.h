#pragma once

// The three requests that carry a voice connection's negotiation over the region's voice
// capabilities: which parcel channel the agent is in, the offer/answer exchange, and the
// trickled ICE candidates. Blocking; they run on the session's task runner and return result
// records. The bodies are LLSD XML texts assembled from fixed pieces, their strings escaped.

#include <cstdint>
#include <string>

#include "core/http.h"

namespace kt::voice {

struct ParcelVoiceInfoResult {
    bool ok = false;
    std::string error;
    int32_t parcelLocalId = 0;  // 0 when the reply names none
    std::string regionName;
    std::string channelUri;
};

struct VoiceProvisionResult {
    bool ok = false;
    std::string error;
    std::string answerSdp;
    std::string viewerSession;
};

// The ProvisionVoiceAccountRequest body for a parcel's local voice channel.
std::string BuildVoiceOfferBody(int32_t parcelLocalId, const std::string& offerSdp);
// The VoiceSignalingRequest body for one local candidate (never the "completed" marker).
std::string BuildIceCandidateBody(const std::string& viewerSession, const std::string& candidate,
                                  const std::string& sdpMid, int32_t mLineIndex);

// The readers of the two replies, given what the HTTP client brought back. Every member is
// optional in the voice-info reply; the provisioning reply needs a jsep map with an sdp.
ParcelVoiceInfoResult ReadParcelVoiceInfoReply(const HttpResponse& response);
VoiceProvisionResult ReadVoiceProvisionReply(const HttpResponse& response);

// The requests. `token` (may be null) lets another thread abort a request that waits on the
// network; the task runner passes its context's token.
ParcelVoiceInfoResult FetchParcelVoiceInfo(const std::string& capabilityUrl,
                                           HttpCancelToken* token = nullptr);
VoiceProvisionResult ProvisionVoiceAccount(const std::string& capabilityUrl, int32_t parcelLocalId,
                                           const std::string& offerSdp,
                                           HttpCancelToken* token = nullptr);
// Sends nothing when the URL or the viewer session is empty; the reply is not read.
void SendIceCandidate(const std::string& capabilityUrl, const std::string& viewerSession,
                      const std::string& candidate, const std::string& sdpMid, int32_t mLineIndex,
                      HttpCancelToken* token = nullptr);

}  // namespace kt::voice
