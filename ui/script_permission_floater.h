#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ui/floater.h"

namespace kt::ui {

// Asks whether a script may act for the user (take money, animate the avatar, ...). Lists the
// requested permissions in words, marks the risky ones with "caution", and answers through the
// callback given with the request, once: grant true; deny or close false. A new request replaces
// one still on screen, whose callback is dropped unanswered. Main thread only.
class ScriptPermissionFloater : public Floater {
public:
    using AnswerCallback = std::function<void(bool granted)>;

    ScriptPermissionFloater();
    ~ScriptPermissionFloater() override;

    // Shows the request. A text field of another window that has the keyboard keeps it.
    void Show(const std::string& objectName, const std::string& ownerName, int32_t mask,
              AnswerCallback onAnswer);

    void ProcessEvent(Rml::Event& event) override;
    void OnShow() override;
    void OnLoaded() override;

    // "'<object>', owned by <owner>", or "'<object>'" / "An object" without an owner name.
    static std::string RequestLine(const std::string& objectName, const std::string& ownerName);

    // The list rows for a mask; `caution` tells whether any row is marked. Bits without a row of
    // their own are shown together in one marked row, so that a grant never covers a permission
    // the user was not shown.
    static std::string PermissionListMarkup(uint32_t mask, bool& caution);

private:
    void Answer(bool granted);

    AnswerCallback onAnswer;
};

}  // namespace kt::ui
