#pragma once

// The root circuit's log, connection-lost, kicked and alert callbacks, and the keep-alive task
// that lets the simulator hear from the viewer while nothing else is sent.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace kt::msg {
class Circuit;
}

namespace kt::session {

struct SessionState;

// Writes the circuit's line and a newline to standard output (the log file).
void OnCircuitLog(const std::string& line);
// "Connection to the simulator was lost." and the quit-only "Connection Lost" dialog.
void OnConnectionLost(SessionState& state);
// "Kicked from simulator: " and the quit-only "Logged Out" dialog.
void OnKicked(SessionState& state, const std::string& reason);
// "Alert message from simulator: " and the "Region Notice" dialog with an OK button.
void OnAlertMessage(SessionState& state, const std::string& text);
// The modal dialog's buttons: OK hides the dialog, Quit asks the main loop to end.
void HideModal(SessionState& state);
void RequestQuit();

// Assigns the four callbacks on the root circuit. Child circuits get none: their "Circuit: "
// lines are dropped.
void InstallCircuitCallbacks(SessionState& state);

// Sends a PacketAck on the circuit every 15 s (of the circuit's clock) while it is connected,
// so pending acknowledgements travel even when the viewer sends nothing else. Owns one joinable
// thread; Stop (or the destructor) ends it within one clock-second of sleep.
class KeepAliveTask {
public:
    KeepAliveTask() = default;
    ~KeepAliveTask();  // Stop
    KeepAliveTask(const KeepAliveTask&) = delete;
    KeepAliveTask& operator=(const KeepAliveTask&) = delete;

    static constexpr int kIntervalSeconds = 15;

    // `now` and `sleepUntil` are the circuit's clock seam (nanoseconds); the thread sleeps in
    // 1 s steps through it. Does nothing while a thread runs.
    void Start(msg::Circuit& circuit, std::function<int64_t()> now,
               std::function<void(int64_t)> sleepUntil);
    void Stop();
    bool Running() const { return thread_.joinable(); }

private:
    std::atomic<bool> run_{false};
    std::thread thread_;
};

}  // namespace kt::session
