#pragma once

#include <functional>
#include <string>

#include "rml/event.h"

namespace kt::ui {

// The heads-up display's quick chat field: Return or keypad Enter takes the field's text,
// empties the field, hands the text on when it is not empty, gives up the focus and stops the
// key there. Other keys and events pass untouched.
class QuickChatKeyListener : public Rml::EventListener {
public:
    explicit QuickChatKeyListener(std::function<void(const std::string&)> send)
        : send_(std::move(send)) {}
    void ProcessEvent(Rml::Event& event) override;

private:
    std::function<void(const std::string&)> send_;
};

}  // namespace kt::ui
