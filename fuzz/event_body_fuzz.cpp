// Event-queue bodies: LLSD XML read, then handed to every event-body decoder, whole and by the
// members the event dispatch passes.
#include <cstdint>
#include <string_view>

#include "core/llsd.h"
#include "msg/region_messages.h"

// Parses the input once and passes the same const value to the decoders in turn. Their results are
// dropped, so a run fails only by a crash, a sanitizer report or an escaping exception; input that
// does not parse ends the run at once.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kt::msg;
    kt::LlsdParseResult parsed =
        kt::ParseLlsdXml(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed.ok) return 0;
    const kt::LlsdValue& body = parsed.value;
    CrossedRegionFromLlsd(body);
    EnableSimulatorFromLlsd(body);
    AgentGroupDataUpdateFromLlsd(body);
    ChatterBoxInvitationFromLlsd(body);
    ChatterBoxSessionStartReplyFromLlsd(body);
    ForceCloseChatterBoxSessionFromLlsd(body);
    ParcelPropertiesFromLlsd(body);
    TeleportFinishFromLlsd(body);
    // Elements go to all three decoders whichever key held them, so a decoder also meets entries
    // shaped for another event.
    for (const char* key : {"SimulatorInfo", "ParcelData", "Info"}) {
        const kt::LlsdValue* list = body.Find(key);
        if (!list) continue;
        for (const kt::LlsdValue& element : list->arrayValue) {
            EnableSimulatorFromLlsd(element);
            ParcelPropertiesFromLlsd(element);
            TeleportFinishFromLlsd(element);
        }
    }
    return 0;
}
