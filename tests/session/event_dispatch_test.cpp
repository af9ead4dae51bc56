#include "session/event_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/llsd.h"
#include "msg/region_messages.h"
#include "session/session_state.h"
#include "tests/support/stdout_capture.h"

namespace kt::session {
namespace {

EventQueue::Event EventOf(const std::string& name, const std::string& xml) {
    LlsdParseResult parsed = ParseLlsdXml("<llsd>" + xml + "</llsd>");
    EXPECT_TRUE(parsed.ok) << parsed.error;
    return {name, parsed.value};
}

class EventDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        state.rootCircuit.onParcelProperties = [this](const msg::ParcelPropertiesMsg& m) {
            parcels.push_back(m);
        };
        state.rootCircuit.onEnableSimulator = [this](const msg::EnableSimulatorMsg& m) {
            simulators.push_back(m);
        };
    }
    void TearDown() override { state.tasks.Shutdown(); }

    SessionState state;
    std::vector<msg::ParcelPropertiesMsg> parcels;
    std::vector<msg::EnableSimulatorMsg> simulators;
};

// ParcelProperties carries its parcel as the first element of the array "ParcelData": an
// empty array or anything but an array names no parcel, so the parcel shown and its music and
// media stay as they were.
TEST_F(EventDispatch, ParcelDataThatNamesNoParcelChangesNothing) {
    struct Case {
        const char* what;
        std::string xml;
        int parcels;
    };
    const Case cases[] = {
        {"an empty array", "<map><key>ParcelData</key><array/></map>", 0},
        {"no ParcelData at all", "<map/>", 0},
        {"a number instead", "<map><key>ParcelData</key><integer>5</integer></map>", 0},
        {"one parcel in an array",
         "<map><key>ParcelData</key><array><map><key>LocalID</key><integer>7</integer>"
         "<key>Name</key><string>Home</string></map></array></map>",
         1},
        {"one parcel as a map instead of an array",
         "<map><key>ParcelData</key><map><key>LocalID</key><integer>7</integer>"
         "<key>Name</key><string>Home</string></map></map>",
         0},
    };
    for (const Case& c : cases) {
        parcels.clear();
        DispatchEvent(state, EventOf("ParcelProperties", c.xml));
        ASSERT_EQ(static_cast<int>(parcels.size()), c.parcels)
            << c.what << ": the parcel shown changed on an event that names none";
        if (c.parcels == 1) {
            EXPECT_EQ(parcels[0].localId, 7) << c.what;
            EXPECT_EQ(parcels[0].name, "Home") << c.what;
        }
    }
}

// Regions send the environment refresh under either capitalisation of its name; both make the
// viewer fetch the new sky and water.
TEST_F(EventDispatch, TheEnvironmentRefreshIsKnownByEitherSpellingOfItsName) {
    for (const char* name : {"WindLightRefresh", "WindlightRefresh"}) {
        test::StdoutCapture capture;
        DispatchEvent(state, EventOf(name, "<map/>"));
        EXPECT_EQ(capture.Take(), "[EventQueue] Received WindlightRefresh event from region\n")
            << name << " was not taken for an environment refresh: the sky would not change";
    }
}

// One EnableSimulator may name several regions: an entry without a port (or address or handle)
// is skipped and the others still open their circuits.
TEST_F(EventDispatch, AnUnusableEnableSimulatorEntrySkipsOnlyItself) {
    auto entry = [](uint64_t handle, int port) {
        return "<map><key>Handle</key><string>" + std::to_string(handle) +
               "</string><key>IP</key><string>127.0.0.1</string><key>Port</key><integer>" +
               std::to_string(port) + "</integer></map>";
    };
    const uint64_t b = (uint64_t{256256} << 32) | 256000u;
    const uint64_t c = (uint64_t{256512} << 32) | 256000u;
    const uint64_t d = (uint64_t{256768} << 32) | 256000u;
    test::StdoutCapture capture;
    DispatchEvent(
        state, EventOf("EnableSimulator", "<map><key>SimulatorInfo</key><array>" + entry(b, 9001) +
                                              entry(c, 0) + entry(0, 9003) + entry(d, 9004) +
                                              "</array></map>"));
    capture.Take();
    ASSERT_EQ(simulators.size(), 2u)
        << "an entry with port 0 or no region was opened, or stopped the entries after it";
    EXPECT_EQ(simulators[0].regionHandle, b);
    EXPECT_EQ(simulators[0].simPort, 9001);
    EXPECT_EQ(simulators[1].regionHandle, d);
    EXPECT_EQ(simulators[1].simPort, 9004);
}

}  // namespace
}  // namespace kt::session
