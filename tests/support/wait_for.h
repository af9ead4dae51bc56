#pragma once

// Polls a condition until it holds or the deadline passes: how tests wait for other threads.

#include <chrono>
#include <functional>
#include <thread>

namespace kt::test {

// True as soon as `done` holds; false when it still does not after `ms` milliseconds.
inline bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

}  // namespace kt::test
