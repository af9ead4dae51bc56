// Every session, region, social and script decoder of the circuit: each input either decodes or
// fails with the reader error.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "msg/region_messages.h"
#include "msg/session_messages.h"
#include "msg/social_messages.h"

// No byte is spent on choosing a message: each decoder reads the whole input from its first byte,
// so one input exercises the full list and an empty one gives them all an empty body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kt::msg;
    // The auto parameter lets decoders with different result types share one wrapper; the decoded
    // values are not used here.
    const auto Try = [](auto decode, std::span<const uint8_t> body) {
        kt::fuzzing::DecodeOrReaderError(decode, body);
    };
    std::span<const uint8_t> b(data, size);
    // The calls share nothing but the read-only span, so their order does not matter and a new
    // decoder can be added anywhere. A reader error in one must not keep the later ones from
    // running.
    Try(DecodeAlertMessageMsg, b);
    Try(DecodeAgentAlertMessageMsg, b);
    Try(DecodeSimulatorViewerTimeMsg, b);
    Try(DecodeTeleportProgressMsg, b);
    Try(DecodeTeleportFailedMsg, b);
    Try(DecodeTeleportLocalMsg, b);
    Try(DecodeMapBlockReplyMsg, b);
    Try(DecodeMoneyBalanceMsg, b);
    Try(DecodeEconomyDataMsg, b);
    Try(DecodeGrantGodlikePowersMsg, b);
    Try(DecodeParcelMediaUpdateMsg, b);
    Try(DecodeAvatarSitResponseMsg, b);
    Try(DecodeCrossedRegionMsg, b);
    Try(DecodeEnableSimulatorMsg, b);
    Try(DecodeParcelPropertiesMsg, b);
    Try(DecodeTeleportFinishMsg, b);
    Try(DecodeChatFromSimulatorMsg, b);
    Try(DecodeImprovedInstantMessageMsg, b);
    Try(DecodeUuidNameReplyMsg, b);
    Try(DecodeAvatarPickerReplyMsg, b);
    Try(DecodeAgentNotificationMsg, b);
    Try(DecodeAvatarPropertiesReplyMsg, b);
    Try(DecodeAvatarInterestsReplyMsg, b);
    Try(DecodeAvatarGroupsReplyMsg, b);
    Try(DecodeAgentDataUpdateMsg, b);
    Try(DecodeGroupNoticesListReplyMsg, b);
    Try(DecodeScriptDialogMsg, b);
    Try(DecodeScriptQuestionMsg, b);
    Try(DecodeScriptRunningReplyMsg, b);
    Try(DecodeReplyTaskInventoryMsg, b);
    Try(DecodeUpdateCreateInventoryItemMsg, b);
    return 0;
}
