// The main loop's event-queue dispatch: an LLSD XML body handed over under every event name the
// loop knows (and one it does not), with every handler slot set. Handlers check that what the
// dispatch passes them holds what the dispatch promises.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string_view>

#include "core/llsd.h"
#include "msg/region_messages.h"
#include "session/event_dispatch.h"
#include "session/session_state.h"

namespace {

// Builds one session state on first use and keeps it for the whole process, so whatever a dispatch
// changes in it carries over to later inputs. The fuzz entry point parses the input once, then
// dispatches that body under thirteen names in a fixed order while std::cout writes to a local
// buffer.
kt::session::SessionState& State() {
    // Held by a pointer that is not deleted, so no session destructor runs at process exit.
    static kt::session::SessionState* state = [] {
        auto* s = new kt::session::SessionState();
        kt::msg::Circuit& root = s->rootCircuit;
        root.onParcelProperties = [](const kt::msg::ParcelPropertiesMsg&) {};
        root.onTeleportFinish = [](const kt::msg::TeleportFinishMsg&) {};
        root.onCrossedRegion = [](const kt::msg::CrossedRegionMsg&) {};
        root.onTeleportProgress = [](const kt::msg::TeleportProgressMsg&) {};
        root.onEnableSimulator = [](const kt::msg::EnableSimulatorMsg& m) {
            // Only complete addresses reach the handler.
            if (m.regionHandle == 0 || m.simIp.empty() || m.simPort == 0) std::abort();
        };
        // Handlers in this map get the raw body and decode it themselves, while the circuit
        // callbacks above receive a decoded message.
        s->eventHandlers["AgentGroupDataUpdate"] = [](const kt::LlsdValue& body) {
            kt::msg::AgentGroupDataUpdateFromLlsd(body);
        };
        s->eventHandlers["ChatterBoxSessionStartReply"] = [](const kt::LlsdValue& body) {
            kt::msg::ChatterBoxSessionStartReplyFromLlsd(body);
        };
        s->eventHandlers["ChatterBoxInvitation"] = [](const kt::LlsdValue& body) {
            kt::msg::ChatterBoxInvitationFromLlsd(body);
        };
        s->eventHandlers["ForceCloseChatterBoxSession"] = [](const kt::LlsdValue& body) {
            kt::msg::ForceCloseChatterBoxSessionFromLlsd(body);
        };
        return s;
    }();
    return *state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kt::LlsdParseResult parsed =
        kt::ParseLlsdXml(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed.ok) return 0;
    // Two pairs differ only in letter case, such as EnableSimulator and enablesimulator, so near
    // misses of a name are dispatched too.
    static const char* const kNames[] = {"ParcelProperties",     "TeleportFinish",
                                         "CrossedRegion",        "TeleportProgress",
                                         "AgentGroupDataUpdate", "ChatterBoxSessionStartReply",
                                         "ChatterBoxInvitation", "ForceCloseChatterBoxSession",
                                         "WindlightRefresh",     "WindLightRefresh",
                                         "EnableSimulator",      "EstablishAgentCommunication",
                                         "enablesimulator"};
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    kt::session::SessionState& state = State();
    for (const char* name : kNames) {
        // A new event for each name, so nothing a dispatch does to its event reaches the next one.
        kt::EventQueue::Event event;
        event.message = name;
        event.body = parsed.value;
        kt::session::DispatchEvent(state, event);
    }
    // Must come before sink goes out of scope, or std::cout would keep a pointer to a destroyed
    // buffer.
    std::cout.rdbuf(old);
    return 0;
}
