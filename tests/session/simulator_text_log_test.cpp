// Text a simulator chooses (kick reasons, alerts, teleport messages, region names, addresses)
// reaches the log on one line: a line break inside it cannot start a forged line of its own.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "session/circuit_callbacks.h"
#include "session/neighbors.h"
#include "session/region_handlers.h"
#include "session/teleport.h"
#include "tests/session/session_fixture.h"

namespace kt::session {
namespace {

// Printed raw, this text makes two lines, "a" and "[FATAL] forged"; with its break turned into a
// space it makes the single line "a [FATAL] forged".
const std::string kForged = "a\n[FATAL] forged";

class SimulatorTextLog : public testing::SessionUiTest {};

// Each row sends kForged through one handler, with stdout captured around that call alone, so a
// failure is traced to its row by the text in `what`.
TEST_F(SimulatorTextLog, EveryPathLogsTheTextOnOneLine) {
    NeighborRegion neighbour;
    neighbour.index = 1;
    // The lambdas capture by reference, so every row acts on the same `state`, in table order. A
    // new logging path needs only a new row.
    const struct {
        const char* what;
        std::function<void()> run;
    } paths[] = {
        {"kick reason", [&] { OnKicked(state, kForged); }},
        {"alert text", [&] { OnAlertMessage(state, kForged); }},
        {"circuit line", [&] { OnCircuitLog("Circuit: KickUser received: " + kForged); }},
        {"teleport progress",
         [&] {
             msg::TeleportProgressMsg m;
             m.message = kForged;
             OnTeleportProgress(state, m);
         }},
        {"teleport failure",
         [&] {
             msg::TeleportFailedMsg m;
             m.reason = kForged;
             OnTeleportFailed(state, m);
         }},
        {"region name",
         [&] {
             msg::RegionHandshakeMsg m;
             m.simName = kForged;
             OnRegionHandshake(state, m);
         }},
        {"neighbour region name",
         [&] {
             msg::RegionHandshakeMsg m;
             m.simName = kForged;
             OnNeighborRegionHandshake(state, neighbour, m);
         }},
        {"event queue address", [&] { OnEstablishAgentCommunication(state, kForged, ""); }},
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.what);
        ::testing::internal::CaptureStdout();
        path.run();
        const std::string log = ::testing::internal::GetCapturedStdout();
        std::istringstream lines(log);
        int carrying = 0;
        for (std::string line; std::getline(lines, line);) {
            // rfind from position 0 can match only at the start of the line, so this is a prefix
            // test.
            EXPECT_NE(line.rfind("[FATAL]", 0), 0u) << log;
            if (line.find("[FATAL] forged") != std::string::npos) {
                ++carrying;
                EXPECT_NE(line.find("a [FATAL] forged"), std::string::npos) << line;
            }
        }
        // Zero would mean that the handler logged nothing or lost part of the text, which the
        // checks inside the loop cannot notice; two would mean that it logged the text twice.
        EXPECT_EQ(carrying, 1) << log;
    }
}

}  // namespace
}  // namespace kt::session
