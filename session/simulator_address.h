#pragma once

// The simulator a crossing or teleport leads to: the address and port the message names, or,
// when one of them is missing ("0.0.0.0", empty, port 0), the host and port of the seed
// capability URL.

#include <cstdint>
#include <string>

namespace kt::session {

struct SimulatorAddress {
    std::string host;
    uint16_t port = 0;
    bool derived = false;  // host or port came from the seed URL
    bool usable = false;   // a host other than "0.0.0.0" and a port other than 0
};

SimulatorAddress ResolveSimulatorAddress(const std::string& simIp, uint16_t simPort,
                                         const std::string& seedCapability);

}  // namespace kt::session
