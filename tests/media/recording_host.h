#pragma once

// A browser host that records what its client asks of it, for tests that act as the engine.

#include <string>
#include <vector>

#include "media/web.h"

namespace kt::media::testing {

class RecordingHost : public web::BrowserHost {
public:
    explicit RecordingHost(web::BrowserClient* client = nullptr, int id = 7)
        : client_(client), id_(id) {}

    int Identifier() const override { return id_; }
    void LoadUrl(const std::string& url) override { calls.push_back("load " + url); }
    void GoBack() override { calls.push_back("back"); }
    void GoForward() override { calls.push_back("forward"); }
    void Reload() override { calls.push_back("reload"); }
    void StopLoad() override { calls.push_back("stop"); }
    void SendMouseMove(int x, int y) override { calls.push_back(Point("move", x, y)); }
    void SendMouseClick(int x, int y, bool up) override {
        calls.push_back(Point(up ? "release" : "press", x, y));
    }
    void SendMouseWheel(int x, int y, int deltaY) override {
        calls.push_back(Point("wheel", x, y) + " " + std::to_string(deltaY));
    }
    void WasResized() override { calls.push_back("resized"); }
    void Close() override {
        calls.push_back("close");
        // As an engine does: the client hears of the close before Close returns.
        if (client_ != nullptr) client_->OnBeforeClose();
    }

    std::vector<std::string> calls;

private:
    static std::string Point(const char* what, int x, int y) {
        return std::string(what) + " " + std::to_string(x) + "," + std::to_string(y);
    }
    web::BrowserClient* client_;
    int id_;
};

}  // namespace kt::media::testing
