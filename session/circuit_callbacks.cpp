/*
 * Connects the root circuit's events to the log and the modal dialog, and runs the thread that
 * keeps acknowledgements flowing. InstallCircuitCallbacks binds the handlers to one SessionState,
 * whose modal document they share. KeepAliveTask works apart from them: Start launches a loop that
 * sends and then sleeps, and Stop clears its flag and joins it.
 */
#include "session/circuit_callbacks.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "core/log_text.h"
#include "msg/circuit.h"
#include "session/session_state.h"
#include "ui/modal_dialog.h"

namespace kt::session {

// The circuit's lines carry simulator text (region names, kick reasons) inside them.
void OnCircuitLog(const std::string& line) {
    std::cout << SanitizeLogText(line) << "\n" << std::flush;
}

void OnConnectionLost(SessionState& state) {
    std::cout << "Connection to the simulator was lost.\n";
    ui::ShowModalDialog(
        state.modalDocument, "Connection Lost",
        "Network Error: Connection to the region was lost (no packet received from simulator).",
        true);
}

void OnKicked(SessionState& state, const std::string& reason) {
    std::cout << "Kicked from simulator: " << SanitizeLogText(reason) << "\n";
    ui::ShowModalDialog(state.modalDocument, "Logged Out", "You have been logged out: " + reason,
                        true);
}

void OnAlertMessage(SessionState& state, const std::string& text) {
    std::cout << "Alert message from simulator: " << SanitizeLogText(text) << "\n";
    ui::ShowModalDialog(state.modalDocument, "Region Notice", text, false);
}

void HideModal(SessionState& state) { ui::HideModalDialog(state.modalDocument); }

void RequestQuit() { quitRequested.exchange(true); }

// The lambdas that show a dialog hold `state` by reference, so it must outlive every call the
// circuit makes through them.
void InstallCircuitCallbacks(SessionState& state) {
    msg::Circuit& circuit = state.rootCircuit;
    circuit.onLog = [](const std::string& line) { OnCircuitLog(line); };
    circuit.onConnectionLost = [&state] { OnConnectionLost(state); };
    circuit.onKicked = [&state](const std::string& reason) { OnKicked(state, reason); };
    circuit.onAlertMessage = [&state](const std::string& text) { OnAlertMessage(state, text); };
}

KeepAliveTask::~KeepAliveTask() { Stop(); }

void KeepAliveTask::Start(msg::Circuit& circuit, std::function<int64_t()> now,
                          std::function<void(int64_t)> sleepUntil) {
    // A second Start keeps the running thread with its first circuit and clock; after Stop has
    // joined it, Start works again.
    if (thread_.joinable()) return;
    if (!now) {
        now = [] {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
    if (!sleepUntil) {
        sleepUntil = [](int64_t ns) {
            std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::nanoseconds(ns))));
        };
    }
    // Set before the thread exists: a loop that first saw false would end without sending
    // anything.
    run_ = true;
    // The clock functions move into the thread, but the circuit is held by reference and must live
    // until Stop returns.
    thread_ =
        std::thread([this, &circuit, now = std::move(now), sleepUntil = std::move(sleepUntil)] {
            constexpr int64_t kSecond = 1'000'000'000;
            while (run_) {
                // The first acknowledgement goes out at once, the next after the interval.
                circuit.SendPacketAck();
                // Sleeps of at most one second, so a cleared flag ends the thread within one; the
                // deadline is measured on the clock, so a sleep that wakes early does not shorten
                // the interval.
                const int64_t due = now() + kIntervalSeconds * kSecond;
                // From t = 0 s the targets are 1 s, 2 s and so on to 15 s; after an early wake at
                // 0.4 s the next is 1.4 s, and the last is cut to `due`.
                for (int64_t t = now(); run_ && t < due; t = now())
                    sleepUntil(std::min(t + kSecond, due));
            }
        });
}

void KeepAliveTask::Stop() {
    run_ = false;
    if (thread_.joinable()) thread_.join();
}

}  // namespace kt::session
