#pragma once

#include <string>

#include "tests/support/child_process.h"

namespace kt::test {

// A virtual X server of the test program's own, so screen tests that drive a whole viewer can run
// side by side instead of taking turns on the shared one. Start() runs Xvfb with a 1280x720
// screen kept as an XWD file in a fresh folder, lets the server choose a free display number
// (-displayfd), and points DISPLAY and KT_XVFB_FBDIR at it for this process and the programs it
// starts; Stop() (or the destructor) ends the server, removes the folder and restores both.
class PrivateDisplay {
public:
    PrivateDisplay() = default;
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // False with `error` set when the server did not start or name its display within 10 s.
    bool Start(std::string& error);
    void Stop();
    const std::string& Display() const { return display_; }

private:
    ChildProcess server_;
    std::string display_;
    std::string fbDir_;
    std::string savedDisplay_;
    std::string savedFbDir_;
    bool hadDisplay_ = false;
    bool hadFbDir_ = false;
    bool started_ = false;
};

}  // namespace kt::test
