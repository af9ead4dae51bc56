#pragma once

// The world kt-local-grid serves to a viewer on the same machine: the loopback grid's login,
// capabilities, event queues and assets on one HTTP port, and two neighbouring scripted regions.
// Region A ("Ahern", the login region) holds a green hill in water, a red box, a yellow mesh, a
// blue and a white box, and another avatar ("Guide Walker") that walks to and fro and says hello
// whenever the agent arrives; region B ("Brook", east of A) holds sandy land and two boxes. The
// regions announce each other (a walk over the border crosses it), teleport to each other, answer
// map searches and serve map tiles. Any first and last name logs in with the account's password.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "grid/scripted_region.h"
#include "grid/test_grid.h"

namespace kt::grid {

class LocalGrid {
public:
    // `log` gets one line (without its end) per request served and per event worth telling; it
    // is called from the server's threads as well as from the caller's.
    explicit LocalGrid(std::function<void(const std::string&)> log);
    LocalGrid(const LocalGrid&) = delete;
    LocalGrid& operator=(const LocalGrid&) = delete;

    // Serves on 127.0.0.1:`port`; false when the port is taken or a simulator has no socket.
    bool Start(uint16_t port);
    // "http://127.0.0.1:<port>/"
    std::string LoginUri() const;
    // The walker's next step, a hello for each arrival in A, the neighbour announced to each
    // arrival, and the simulators' records of what arrived dropped. Called every kTick.
    void Tick();
    static constexpr int kTickMs = 200;

private:
    void Arrived(test::ScriptedRegion& region, test::ScriptedRegion& neighbour, bool greet);
    void ServeMapTile(const test::ScriptedRegion& region);

    std::function<void(const std::string&)> log_;
    test::TestGrid grid_;
    test::ScriptedRegion a_;
    test::ScriptedRegion b_;
    test::ScriptedAvatar walker_;
    size_t walkStep_ = 0;
};

}  // namespace kt::grid
