/*
 * Chooses the endpoint to connect to by checking host and port separately and filling whichever is
 * missing from the seed capability URL.
 */
#include "session/simulator_address.h"

#include "services/capabilities.h"

namespace kt::session {

namespace {

bool HostMissing(const std::string& host) { return host.empty() || host == "0.0.0.0"; }

}  // namespace

SimulatorAddress ResolveSimulatorAddress(const std::string& simIp, uint16_t simPort,
                                         const std::string& seedCapability) {
    SimulatorAddress out;
    out.host = simIp;
    out.port = simPort;
    if ((HostMissing(out.host) || out.port == 0) && !seedCapability.empty()) {
        UrlAuthority authority = ParseUrlAuthority(seedCapability);
        if (HostMissing(out.host) && !authority.host.empty()) {
            out.host = authority.host;
            out.derived = true;
        }
        if (out.port == 0 && authority.port != 0) {
            out.port = authority.port;
            out.derived = true;
        }
    }
    out.usable = !HostMissing(out.host) && out.port != 0;
    return out;
}

}  // namespace kt::session
