#pragma once
// Drives a window document as a person would: the document library with the recording render
// interface, pointer clicks at an element's centre, typed text and keys through the context.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/rml/rml_fixture.h"
#include "tests/support/rml_clicks.h"

namespace kt::ui::testing {

class WindowTest : public rml_test::RmlTest {
protected:
    void SetUp() override {
        RmlTest::SetUp();
        LoadFonts();
    }

    // Presses and releases the left button over the centre of `e`, which must be shown and not
    // covered by another element.
    void ClickAt(Rml::Element* e) {
        EXPECT_TRUE(kt::test::ClickElement(context, e)) << (e ? e->GetId() : "null");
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

// One window of type W loaded into the context from its real document. The window goes before the
// library shuts down.
template <typename W>
class FloaterTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(floater.Load(context));
        doc = floater.GetDocument();
    }
    void TearDown() override {
        owned.reset();
        WindowTest::TearDown();
    }

    std::unique_ptr<W> owned = std::make_unique<W>();
    W& floater = *owned;
    Rml::ElementDocument* doc = nullptr;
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

// The first element below `root` with class `cls` whose attribute `attribute` is `value`; null
// when there is none.
inline Rml::Element* FindByAttribute(Rml::Element* root, const std::string& cls,
                                     const std::string& attribute, const std::string& value) {
    if (!root) return nullptr;
    Rml::ElementList found;
    root->GetElementsByClassName(found, cls);
    for (Rml::Element* e : found) {
        if (e->GetAttribute<std::string>(attribute, "") == value) return e;
    }
    return nullptr;
}

}  // namespace kt::ui::testing
