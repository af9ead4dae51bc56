/*
 * Takes event-queue messages by name, turns their LLSD bodies into the message structs of the root
 * circuit and hands them to the circuit's callbacks, so both routes end in the same handlers.
 * PumpEvents empties the queue and passes each event to DispatchEvent, which runs one branch by
 * name. Names without a branch are looked up in the session's eventHandlers table, and an event
 * found in neither place is dropped.
 */
#include "session/event_dispatch.h"

#include <iostream>

#include "msg/region_messages.h"
#include "msg/session_messages.h"
#include "session/neighbors.h"
#include "session/region_handlers.h"
#include "session/session_state.h"

namespace kt::session {

namespace {

// The first element of an array member when that element is a map; null for a missing or empty
// member and for any other shape (a map in place of the array included), so no handler runs.
const LlsdValue* FirstOf(const LlsdValue& body, const char* key) {
    const LlsdValue* member = body.Find(key);
    if (!member || member->type != LlsdType::Array || member->arrayValue.empty()) return nullptr;
    const LlsdValue& first = member->arrayValue.front();
    return first.type == LlsdType::Map ? &first : nullptr;
}

// Accepts three shapes: "SimulatorInfo" as an array, as a single map, or absent with the fields in
// the body itself. An array of two entries gives up to two callbacks; an empty array gives none,
// because the body is tried only when the member is neither an array nor a map.
void DispatchEnableSimulator(SessionState& state, const LlsdValue& body) {
    std::cout << "[EventQueue] Processing EnableSimulator event\n";
    if (!state.rootCircuit.onEnableSimulator) return;
    std::vector<const LlsdValue*> simulators;
    const LlsdValue* info = body.Find("SimulatorInfo");
    if (info && info->type == LlsdType::Array) {
        for (const LlsdValue& element : info->arrayValue) simulators.push_back(&element);
    } else if (info && info->type == LlsdType::Map) {
        simulators.push_back(info);
    } else {
        simulators.push_back(&body);
    }
    for (const LlsdValue* simulator : simulators) {
        msg::EnableSimulatorMsg message = msg::EnableSimulatorFromLlsd(*simulator);
        // Handle, address and port are all needed to reach a simulator. An incomplete entry is
        // skipped alone; the rest of the array still goes out.
        if (message.regionHandle == 0 || message.simIp.empty() || message.simPort == 0) continue;
        state.rootCircuit.onEnableSimulator(message);
    }
}

}  // namespace

void DispatchEvent(SessionState& state, const EventQueue::Event& event) {
    const std::string& name = event.message;
    const LlsdValue& body = event.body;
    msg::Circuit& root = state.rootCircuit;
    if (name == "ParcelProperties") {
        const LlsdValue* parcel = FirstOf(body, "ParcelData");
        if (parcel && root.onParcelProperties) {
            root.onParcelProperties(msg::ParcelPropertiesFromLlsd(*parcel));
        }
    } else if (name == "TeleportFinish") {
        const LlsdValue* info = FirstOf(body, "Info");
        if (info && root.onTeleportFinish)
            root.onTeleportFinish(msg::TeleportFinishFromLlsd(*info));
    } else if (name == "CrossedRegion") {
        if (root.onCrossedRegion) root.onCrossedRegion(msg::CrossedRegionFromLlsd(body));
    } else if (name == "TeleportProgress") {
        // The fields sit in the first element of "Info", or in the body when it has no "Info".
        const LlsdValue* info = body.Find("Info") ? FirstOf(body, "Info") : &body;
        // Null here means "Info" exists but does not start with a map; the body is not tried as a
        // substitute then.
        if (!info) return;
        const LlsdValue& fields = *info;
        msg::TeleportProgressMsg message;
        if (const LlsdValue* text = fields.Find("Message")) message.message = text->AsString();
        message.teleportFlags = static_cast<uint32_t>(msg::LlsdAsU64(fields.Find("TeleportFlags")));
        if (root.onTeleportProgress) root.onTeleportProgress(message);
    } else if (name == "EnableSimulator") {
        DispatchEnableSimulator(state, body);
    } else if (name == "EstablishAgentCommunication") {
        const LlsdValue* sim = body.Find("sim-ip-and-port");
        const LlsdValue* seed = body.Find("seed-capability");
        // A missing member arrives as an empty string and the handler still runs, so it has to
        // cope with either one empty.
        OnEstablishAgentCommunication(state, sim ? sim->AsString() : std::string(),
                                      seed ? seed->AsString() : std::string());
    } else if (name == "WindlightRefresh" || name == "WindLightRefresh") {
        std::cout << "[EventQueue] Received WindlightRefresh event from region\n";
        // The event's body is not read; it only triggers a new fetch, and without a URL nothing
        // more than the log line happens.
        if (!state.extEnvironmentUrl.empty()) FetchEnvironmentAsync(state, state.extEnvironmentUrl);
    } else if (auto it = state.eventHandlers.find(name); it != state.eventHandlers.end()) {
        // Reached only for names not matched above, so a handler registered under one of those
        // never runs. The check matters because calling an empty std::function throws.
        if (it->second) it->second(body);
    }
}

void PumpEvents(SessionState& state) {
    EventQueue::Event event;
    while (state.eventQueue.PopEvent(event)) {
        DispatchEvent(state, event);
        // The same object receives the next event, so it is reset to keep parts of the old body
        // out of it.
        event = EventQueue::Event();
    }
}

}  // namespace kt::session
