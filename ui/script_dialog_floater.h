#pragma once

#include <functional>
#include <string>
#include <vector>

#include "msg/social_messages.h"
#include "ui/floater.h"

namespace kt::ui {

// The window in which a script asks the user to pick one of its buttons, or to type a line into
// a text box. The answer leaves through the callback handed over with each dialog, at most once
// per dialog; the window sends nothing itself. One dialog at a time: a new one replaces the one
// on screen, which then gets no answer. Main thread only.
class ScriptDialogFloater : public Floater {
public:
    using ReplyCallback = std::function<void(int buttonIndex, const std::string& text)>;

    ScriptDialogFloater();
    ~ScriptDialogFloater() override;

    // Shows the dialog and keeps the callback for its answer. A text field of another window that
    // has the keyboard keeps it.
    void Show(const msg::ScriptDialogMsg& dialog, ReplyCallback onReply);

    void ProcessEvent(Rml::Event& event) override;
    void OnShow() override;
    void OnLoaded() override;

    // The markup of the button rows for a list of labels: the last buttons at the top, buttons 0,
    // 1, 2 at the bottom, three cells per row.
    static std::string ButtonsMarkup(const std::vector<std::string>& labels);

    // The object line: "<owner>'s '<object>'", or the object alone without an owner name.
    static std::string OwnerLine(const msg::ScriptDialogMsg& dialog);

    const msg::ScriptDialogMsg& GetDialog() const { return dialog; }
    bool IsTextBoxMode() const { return textBoxMode; }

private:
    struct ButtonBinding {
        int index = 0;
        std::string label;
        std::string id;
    };

    class InputKeyListener : public Rml::EventListener {
    public:
        explicit InputKeyListener(ScriptDialogFloater* owner) : owner_(owner) {}
        void ProcessEvent(Rml::Event& event) override;

    private:
        ScriptDialogFloater* owner_;
    };

    void BuildButtons(const std::vector<std::string>& labels);
    void ClearButtons();
    void SubmitTextBox();
    void Answer(int index, const std::string& text);

    msg::ScriptDialogMsg dialog;
    ReplyCallback onReply;
    bool textBoxMode = false;
    std::vector<ButtonBinding> bindings;
    InputKeyListener inputKeyListener{this};
};

}  // namespace kt::ui
