#pragma once
// Drives a window document as a person would: the document library with the recording render
// interface, pointer clicks at an element's centre, typed text and keys through the context.

#include <gtest/gtest.h>

#include <string>

#include "tests/rml/rml_fixture.h"

namespace kt::ui::testing {

class WindowTest : public rml_test::RmlTest {
protected:
    void SetUp() override {
        RmlTest::SetUp();
        LoadFonts();
    }

    // Presses and releases the left button over the centre of `e` (laid out first).
    void ClickAt(Rml::Element* e) {
        ASSERT_NE(e, nullptr);
        context->Update();
        const int x = static_cast<int>(e->GetAbsoluteLeft() + e->GetOffsetWidth() / 2);
        const int y = static_cast<int>(e->GetAbsoluteTop() + e->GetOffsetHeight() / 2);
        context->ProcessMouseMove(x, y, 0);
        context->ProcessMouseButtonDown(0, 0);
        context->ProcessMouseButtonUp(0, 0);
        context->Update();
    }

    void Type(const std::string& text) {
        context->ProcessTextInput(text);
        context->Update();
    }

    void Press(Rml::Input::KeyIdentifier key) {
        context->ProcessKeyDown(key, 0);
        context->ProcessKeyUp(key, 0);
        context->Update();
    }

    std::string FocusedId() const {
        Rml::Element* e = context->GetFocusElement();
        return e ? e->GetId() : std::string();
    }
};

// The inner text of the element `id` of `doc`; "<missing>" when there is none.
inline std::string TextOf(Rml::ElementDocument* doc, const std::string& id) {
    Rml::Element* e = doc ? doc->GetElementById(id) : nullptr;
    return e ? e->GetInnerText() : std::string("<missing>");
}

inline bool HasClass(Rml::ElementDocument* doc, const std::string& id, const std::string& cls) {
    Rml::Element* e = doc ? doc->GetElementById(id) : nullptr;
    return e && e->IsClassSet(cls);
}

}  // namespace kt::ui::testing
