// Event-queue events whose members have the wrong shape: "ParcelData" and "Info" are arrays of
// maps; a map in their place, an empty array or an array of something else calls no handler.
#include "session/event_dispatch.h"

#include <gtest/gtest.h>

#include <string>

#include "session/session_state.h"
#include "grid/llsd_builder.h"

namespace kt::session {
namespace {

using test::LlsdArray;
using test::LlsdInteger;
using test::LlsdMap;
using test::LlsdString;

// Counts handler calls for one dispatched event. progressText is written only by the progress
// handler, so it stays empty when that handler isn't called.
struct Calls {
    int parcel = 0;
    int finish = 0;
    int progress = 0;
    std::string progressText;
};

// The handlers keep a reference to calls, so calls must stay alive for as long as events are
// dispatched on state.
void Watch(SessionState& state, Calls& calls) {
    state.rootCircuit.onParcelProperties = [&calls](const msg::ParcelPropertiesMsg&) {
        ++calls.parcel;
    };
    state.rootCircuit.onTeleportFinish = [&calls](const msg::TeleportFinishMsg&) {
        ++calls.finish;
    };
    state.rootCircuit.onTeleportProgress = [&calls](const msg::TeleportProgressMsg& m) {
        ++calls.progress;
        calls.progressText = m.message;
    };
}

TEST(EventShapes, ParcelDataAndInfoMustBeArraysOfMaps) {
    const LlsdValue parcel = LlsdMap({{"LocalID", LlsdInteger(7)}});
    const LlsdValue info = LlsdMap(
        {{"Message", LlsdString("Sending to destination")}, {"TeleportFlags", LlsdInteger(16)}});
    // The three numbers are the calls expected from one dispatch. A row with a wrong shape expects
    // zero for all three, so a body that reached some other handler would fail as well.
    struct Case {
        const char* what;
        const char* event;
        LlsdValue body;
        int parcel, finish, progress;
    };
    const Case cases[] = {
        {"parcel data array", "ParcelProperties", LlsdMap({{"ParcelData", LlsdArray({parcel})}}), 1,
         0, 0},
        {"parcel data map", "ParcelProperties", LlsdMap({{"ParcelData", parcel}}), 0, 0, 0},
        {"parcel data empty", "ParcelProperties", LlsdMap({{"ParcelData", LlsdArray({})}}), 0, 0,
         0},
        {"parcel data of text", "ParcelProperties",
         LlsdMap({{"ParcelData", LlsdArray({LlsdString("x")})}}), 0, 0, 0},
        {"finish info array", "TeleportFinish", LlsdMap({{"Info", LlsdArray({info})}}), 0, 1, 0},
        {"finish info map", "TeleportFinish", LlsdMap({{"Info", info}}), 0, 0, 0},
        {"finish info text", "TeleportFinish", LlsdMap({{"Info", LlsdString("x")}}), 0, 0, 0},
        {"progress info array", "TeleportProgress", LlsdMap({{"Info", LlsdArray({info})}}), 0, 0,
         1},
        {"progress info map", "TeleportProgress", LlsdMap({{"Info", info}}), 0, 0, 0},
        {"progress info empty", "TeleportProgress", LlsdMap({{"Info", LlsdArray({})}}), 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new state and new counters for each row, so a count comes from this row's event alone
        // and nothing carries over.
        SessionState state;
        Calls calls;
        Watch(state, calls);
        DispatchEvent(state, {c.event, c.body});
        EXPECT_EQ(calls.parcel, c.parcel);
        EXPECT_EQ(calls.finish, c.finish);
        EXPECT_EQ(calls.progress, c.progress);
        // The text comes from the first map inside the "Info" array, which shows that the handler
        // got the element's contents and not merely a call.
        if (c.progress) {
            EXPECT_EQ(calls.progressText, "Sending to destination");
        }
        // Shut the task runner down while state and calls both still exist; they go out of scope
        // at the end of this pass.
        state.tasks.Shutdown();
    }
}

}  // namespace
}  // namespace kt::session
