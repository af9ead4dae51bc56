#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "msg/circuit.h"
#include "grid/test_simulator.h"

namespace kt::msg::testing {

using kt::test::ManualClock;
using kt::test::SimFrequency;
using kt::test::SimMessage;
using kt::test::TestSimulator;

inline const Uuid kAgentId = Uuid::FromString("a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
inline const Uuid kSessionId = Uuid::FromString("b0b1b2b3-b4b5-b6b7-b8b9-babbbcbdbebf");
inline constexpr uint32_t kCircuitCode = 777;

// Collects a circuit's log lines; safe when the keep-alive thread logs too.
class LogSink {
public:
    std::function<void(const std::string&)> Callback() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    int Count(const std::string& text) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const std::string& line : lines_) n += line.find(text) != std::string::npos;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A circuit on a manual clock talking to a test simulator over loopback.
class CircuitFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.IsRunning());
        Attach(circuit);
    }

    void Attach(Circuit& c) {
        c.SetClock(clock.NowFunction(), clock.SleepFunction());
        c.onLog = log.Callback();
    }

    static CircuitParams Params(const TestSimulator& s, bool child = false) {
        return {"127.0.0.1", s.Port(), kCircuitCode, kAgentId, kSessionId, child};
    }

    // Pumps (1 ms of real time apart) until `done` holds or 3 s pass.
    static bool PumpUntil(Circuit& c, const std::function<bool()>& done, int timeoutMs = 3000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            c.Pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Connects and lets the simulator complete the agent's arrival: state 2.
    void Establish(Circuit& c, TestSimulator& s, bool child = false) {
        ASSERT_TRUE(c.Connect(Params(s, child)));
        ASSERT_TRUE(s.WaitForCount(SimFrequency::Low, 3, 1));
        if (child) {
            s.Send(SimFrequency::Low, 148, TestSimulator::RegionHandshakeBody("Child"), true);
        } else {
            s.Send(SimFrequency::Low, 250,
                   TestSimulator::AgentMovementCompleteBody(kAgentId, kSessionId, 1), true);
        }
        ASSERT_TRUE(PumpUntil(c, [&] { return c.state.load() == CircuitState::Connected; }));
    }

    // The messages of one kind the simulator acted on, in arrival order.
    std::vector<SimMessage> DeliveredOf(SimFrequency frequency, uint32_t number) const {
        std::vector<SimMessage> out;
        for (const SimMessage& m : sim.Delivered()) {
            if (m.frequency == frequency && m.number == number) out.push_back(m);
        }
        return out;
    }

    // Waits until `count` messages of one kind were delivered (3 s at most) and returns them all.
    std::vector<SimMessage> AwaitDelivered(SimFrequency frequency, uint32_t number, size_t count) {
        EXPECT_TRUE(sim.WaitUntil([&] { return DeliveredOf(frequency, number).size() >= count; }));
        return DeliveredOf(frequency, number);
    }

    // A circuit in state 2 whose opening messages the simulator has already forgotten.
    void EstablishQuiet() {
        Establish(circuit, sim);
        Settle();
        sim.ClearReceived();
    }

    // Waits a little real time so datagrams in flight on loopback arrive.
    static void Settle(int ms = 20) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    ManualClock clock;
    LogSink log;
    TestSimulator sim;
    Circuit circuit;
};

}  // namespace kt::msg::testing
