#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/http.h"
#include "media/voice_signalling.h"

// Both reply readers on the same body as a 200 response: a success must carry what the
// reader promises, a failure an error text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kt::HttpResponse response;
    response.ok = true;
    response.status = 200;
    response.body.assign(reinterpret_cast<const char*>(data), size);
    kt::voice::ParcelVoiceInfoResult info = kt::voice::ReadParcelVoiceInfoReply(response);
    if (info.ok != info.error.empty()) std::abort();
    kt::voice::VoiceProvisionResult provision = kt::voice::ReadVoiceProvisionReply(response);
    if (provision.ok && provision.answerSdp.empty()) std::abort();
    if (!provision.ok && provision.error.empty()) std::abort();
    return 0;
}
