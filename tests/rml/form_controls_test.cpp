#include "rml_fixture.h"

namespace {

using rml_test::RmlTest;
using namespace Rml::Input;

class ChangeLog : public Rml::EventListener {
public:
    void ProcessEvent(Rml::Event& event) override {
        values.push_back(event.GetParameter<std::string>("value", "?"));
    }
    std::vector<std::string> values;
};

class FormTest : public RmlTest {
protected:
    void SetUp() override {
        RmlTest::SetUp();
        doc = Load(
            "<input id='text' type='text' value='hello'/><input id='pw' type='password'/>"
            "<textarea id='area'>ab\ncd</textarea><textarea id='ro' readonly>fixed</textarea>"
            "<input id='box' type='checkbox' value='yes'/>"
            "<input id='range' type='range' min='0' max='10' step='2' value='4'/>"
            "<select id='sel'><option value='x'>X</option><option value='y'>Y</option></select>");
        ASSERT_NE(doc, nullptr);
        text = Get<Rml::ElementFormControlInput>("text");
        area = Get<Rml::ElementFormControlTextArea>("area");
    }
    template <typename T>
    T* Get(const char* id) {
        auto* e = dynamic_cast<T*>(doc->GetElementById(id));
        EXPECT_NE(e, nullptr) << id;
        return e;
    }
    void Keys(std::initializer_list<KeyIdentifier> keys, int modifiers = 0) {
        for (KeyIdentifier k : keys) {
            context->ProcessKeyDown(k, modifiers);
            context->ProcessKeyUp(k, modifiers);
        }
    }
    Rml::ElementDocument* doc = nullptr;
    Rml::ElementFormControlInput* text = nullptr;
    Rml::ElementFormControlTextArea* area = nullptr;
};

TEST_F(FormTest, TypingAndEditingKeysInASingleLineField) {
    ChangeLog changes;
    text->AddEventListener("change", &changes);
    ASSERT_TRUE(text->Focus());
    EXPECT_EQ(text->GetTextSelection().caret, 5u) << "focus puts the caret at the end";
    context->ProcessTextInput(" w\xC3\xB6rld");
    EXPECT_EQ(text->GetValue(), "hello w\xC3\xB6rld");
    Keys({KI_BACK});
    EXPECT_EQ(text->GetValue(), "hello w\xC3\xB6rl");
    Keys({KI_LEFT, KI_LEFT, KI_BACK});
    EXPECT_EQ(text->GetValue(), "hello wrl") << "backspace removes a whole two-byte character";
    Keys({KI_HOME, KI_DELETE});
    EXPECT_EQ(text->GetValue(), "ello wrl");
    Keys({KI_END});
    context->ProcessTextInput("!\n");
    EXPECT_EQ(text->GetValue(), "ello wrl!") << "the newline of Return is ignored";
    Keys({KI_RETURN});
    EXPECT_EQ(text->GetValue(), "ello wrl!");
    // Shift-selection, then typing replaces it.
    Keys({KI_HOME});
    Keys({KI_RIGHT, KI_RIGHT, KI_RIGHT, KI_RIGHT}, KM_SHIFT);
    int start = -1, end = -1;
    std::string selected;
    text->GetSelection(&start, &end, &selected);
    EXPECT_EQ(selected, "ello");
    context->ProcessTextInput("J");
    EXPECT_EQ(text->GetValue(), "J wrl!");
    EXPECT_EQ(changes.values,
              (std::vector<std::string>{"hello w\xC3\xB6rld", "hello w\xC3\xB6rl", "hello wrl",
                                        "ello wrl", "ello wrl!", "J wrl!"}));
    // Code changing the value fires change during the call.
    changes.values.clear();
    text->SetValue("set");
    EXPECT_EQ(changes.values, (std::vector<std::string>{"set"}));
    text->SetValue("set");
    EXPECT_EQ(changes.values.size(), 1u) << "an unchanged value fires nothing";
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(FormTest, ClipboardKeysCutAndPaste) {
    text->Focus();
    Keys({KI_A}, KM_CTRL);
    Keys({KI_X}, KM_CTRL);
    EXPECT_EQ(text->GetValue(), "");
    Keys({KI_V}, KM_CTRL);
    Keys({KI_V}, KM_CTRL);
    EXPECT_EQ(text->GetValue(), "hellohello");
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(FormTest, PasswordKeepsTheValueAndShowsAMask) {
    auto* pw = Get<Rml::ElementFormControlInput>("pw");
    pw->Focus();
    context->ProcessTextInput(
        "s\xC3\xA9"
        "cret");
    EXPECT_EQ(pw->GetValue(),
              "s\xC3\xA9"
              "cret");
    EXPECT_EQ(pw->GetDisplayedText(), "******");
    Keys({KI_A}, KM_CTRL);
    Keys({KI_C}, KM_CTRL);
    std::string clip = "unchanged";
    system.GetClipboardText(clip);
    EXPECT_EQ(clip, "") << "a password is never copied";
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(FormTest, TextAreaLinesReturnAndVerticalMoves) {
    ChangeLog changes;
    area->AddEventListener("change", &changes);
    area->Focus();
    area->SetSelectionRange(1, 1);  // a|b
    Keys({KI_DOWN});
    EXPECT_EQ(area->GetTextSelection().caret, 4u) << "c|d keeps the column";
    context->ProcessTextInput("\n");
    EXPECT_EQ(area->GetValue(), "ab\nc\nd");
    Keys({KI_RETURN});
    EXPECT_EQ(area->GetValue(), "ab\nc\nd") << "the key alone adds nothing; its text input does";
    Keys({KI_UP, KI_UP});
    EXPECT_EQ(area->GetTextSelection().caret, 0u);
    Keys({KI_END});
    EXPECT_EQ(area->GetTextSelection().caret, 2u);
    Keys({KI_DOWN, KI_DOWN}, KM_SHIFT);
    EXPECT_EQ(area->GetTextSelection().Begin(), 2u);
    EXPECT_EQ(area->GetTextSelection().End(), 6u);
    Keys({KI_DELETE});
    EXPECT_EQ(area->GetValue(), "ab");
    EXPECT_EQ(changes.values, (std::vector<std::string>{"ab\nc\nd", "ab"}));

    auto* ro = Get<Rml::ElementFormControlTextArea>("ro");
    ro->Focus();
    context->ProcessTextInput("x");
    Keys({KI_BACK});
    EXPECT_EQ(ro->GetValue(), "fixed");
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(FormTest, CheckboxRangeAndSelectValues) {
    auto* box = Get<Rml::ElementFormControlInput>("box");
    auto* range = Get<Rml::ElementFormControlInput>("range");
    auto* sel = Get<Rml::ElementFormControlSelect>("sel");
    ChangeLog box_changes, range_changes, sel_changes;
    box->AddEventListener("change", &box_changes);
    range->AddEventListener("change", &range_changes);
    sel->AddEventListener("change", &sel_changes);

    EXPECT_FALSE(box->IsChecked());
    box->Click();
    EXPECT_TRUE(box->IsChecked());
    EXPECT_EQ(box->GetValue(), "yes");
    box->RemoveAttribute("checked");
    box->SetAttribute("checked", "");
    EXPECT_EQ(box_changes.values, (std::vector<std::string>{"yes", "", "yes"}));
    box->SetDisabled(true);
    box->Click();
    EXPECT_TRUE(box->IsChecked()) << "a disabled box does not toggle";

    EXPECT_EQ(range->GetValue(), "4");
    range->SetValue("5.1");
    EXPECT_EQ(range->GetValue(), "6") << "snapped to the step";
    range->SetValue("99");
    EXPECT_EQ(range->GetValue(), "10");
    range->Focus();
    Keys({KI_LEFT});
    EXPECT_EQ(range->GetValue(), "8");
    EXPECT_EQ(range_changes.values, (std::vector<std::string>{"6", "10", "8"}));

    EXPECT_EQ(sel->GetValue(), "x");
    EXPECT_EQ(sel->GetNumOptions(), 2);
    sel->SetSelection(1);
    EXPECT_EQ(sel->GetValue(), "y");
    EXPECT_EQ(sel->Add("Zed", "z"), 2);
    sel->SetValue("z");
    EXPECT_EQ(sel->GetSelection(), 2);
    sel->SetValue("unknown");
    EXPECT_EQ(sel->GetValue(), "unknown") << "a value naming no option is kept";
    EXPECT_EQ(sel->GetSelection(), -1);
    sel->Add("Unknown", "unknown");
    EXPECT_EQ(sel->GetSelection(), 3) << "the option arriving later is selected";
    sel->Remove(3);
    EXPECT_EQ(sel->GetValue(), "x");
    sel->RemoveAll();
    EXPECT_EQ(sel->GetNumOptions(), 0);
    EXPECT_EQ(sel->GetValue(), "");
    EXPECT_EQ(sel_changes.values, (std::vector<std::string>{"y", "z", "unknown", "x", ""}));
    // The first option added to an empty select is chosen, and says so.
    sel->Add("One", "1");
    EXPECT_EQ(sel->GetValue(), "1");
    EXPECT_EQ(sel_changes.values.back(), "1");
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

}  // namespace
