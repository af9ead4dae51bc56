#pragma once

// A session on a real test simulator with the heads-up display and the real chat and people
// windows loaded, a clock the test steps for the chat overlay, and readers of what the
// simulator got.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "session/social_wiring.h"
#include "session/ui_calls.h"
#include "tests/core/temp_folder.h"
#include "tests/session/session_world.h"
#include "grid/social_bodies.h"
#include "ui/chat_floater.h"
#include "ui/people_floater.h"

namespace kt::session::testing {

class SocialWorld : public SessionWorld {
protected:
    void SetUp() override {
        SessionWorld::SetUp();
        // The circuit sends chat and names only once the agent has arrived.
        Arrive(simA, kHandleA);
        LoadFonts();
        state.uiContext = context;
        state.hudDocument = LoadFile("UI/hud.rml");
        ASSERT_NE(state.hudDocument, nullptr);
        ShowDocument(state.hudDocument);
        state.social.now = [this] { return clockNs.load(); };
        chat = std::make_unique<ui::ChatFloater>();
        ASSERT_TRUE(chat->Load(context));
        chat->SetUser("Test Resident", folder.path());
        people = std::make_unique<ui::PeopleFloater>();
        ASSERT_TRUE(people->Load(context));
        state.social.chat = chat.get();
        state.social.people = people.get();
        InstallSocialWindowCallbacks(state);
    }
    void TearDown() override {
        DestroySocialWindows(state);
        state.social.chat = nullptr;
        state.social.people = nullptr;
        chat.reset();
        people.reset();
        SessionWorld::TearDown();
    }

    // The simulator's copy of each message of that number the viewer sent, in order.
    std::vector<std::vector<uint8_t>> Bodies(uint32_t number) {
        std::vector<std::vector<uint8_t>> out;
        for (const SimMessage& m : simA.Delivered())
            if (m.frequency == SimFrequency::Low && m.number == number) out.push_back(m.body);
        return out;
    }
    bool WaitForBodies(uint32_t number, size_t count) {
        return simA.WaitUntil([&] { return Bodies(number).size() >= count; }, 5000);
    }
    // The simulator sends a low-frequency message; the session pumps until `done`.
    template <typename Done>
    void SimSends(uint32_t number, const std::vector<uint8_t>& body, Done done) {
        Deliver(simA, SimFrequency::Low, number, body, done);
    }
    // The simulator sends a reliable low-frequency message; the session handles it.
    void Handle(uint32_t number, const std::vector<uint8_t>& body) {
        simA.Send(SimFrequency::Low, number, body, true);
        ASSERT_TRUE(PumpUntil([&] { return simA.UnackedCount() == 0; }));
        Settle(20);
    }
    std::string OverlayRml() {
        Rml::Element* e = state.hudDocument->GetElementById("chat-overlay-messages");
        return e ? e->GetInnerRML() : "<missing>";
    }
    bool OverlayVisible() {
        Rml::Element* e = state.hudDocument->GetElementById("chat-overlay-messages");
        return e && e->IsClassSet("visible");
    }
    // Markup as the document library writes it back, to compare with OverlayRml.
    std::string Normalised(const std::string& markup) {
        Rml::ElementDocument* scratch = LoadHidden("<div id='scratch'></div>");
        Rml::Element* s = scratch->GetElementById("scratch");
        s->SetInnerRML(markup);
        std::string out = s->GetInnerRML();
        scratch->Close();
        return out;
    }

    test::TempFolder folder;
    std::atomic<int64_t> clockNs{1'000'000'000'000};
    std::unique_ptr<ui::ChatFloater> chat;
    std::unique_ptr<ui::PeopleFloater> people;
};

}  // namespace kt::session::testing
