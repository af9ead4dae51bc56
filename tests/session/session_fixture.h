#pragma once

// Headless documents for session handler tests: the library started with a recording render
// interface, one "main" context, and the viewer's loading and modal documents.

#include <gtest/gtest.h>

#include <string>

#include "rml/core.h"
#include "rml/element_document.h"
#include "session/session_state.h"
#include "tests/rml/rml_fixture.h"

namespace kt::session::testing {

class SessionUiTest : public rml_test::RmlTest {
protected:
    void SetUp() override {
        rml_test::RmlTest::SetUp();
        state.loadingDocument = LoadFile("UI/loading.rml");
        state.modalDocument = LoadFile("UI/modal.rml");
        ASSERT_NE(state.loadingDocument, nullptr);
        ASSERT_NE(state.modalDocument, nullptr);
    }
    void TearDown() override {
        state.tasks.Shutdown();
        rml_test::RmlTest::TearDown();
    }

    // The viewer's own documents, hidden as main leaves them after loading.
    Rml::ElementDocument* LoadFile(const std::string& path) {
        Rml::ElementDocument* doc = context->LoadDocument(path);
        if (doc) doc->Hide();
        return doc;
    }
    Rml::ElementDocument* LoadHidden(const std::string& body) {
        Rml::ElementDocument* doc = context->LoadDocumentFromMemory(
            "<rml><head></head><body>" + body + "</body></rml>", "tests/session/memory.rml");
        if (doc) doc->Hide();
        return doc;
    }
    std::string Text(Rml::ElementDocument* doc, const std::string& id) {
        Rml::Element* e = doc ? doc->GetElementById(id) : nullptr;
        return e ? e->GetInnerText() : "<missing>";
    }
    // Displayed after the next layout.
    bool Shown(Rml::ElementDocument* doc, const std::string& id) {
        context->Update();
        Rml::Element* e = doc ? doc->GetElementById(id) : nullptr;
        return e && e->IsVisible();
    }
    bool HasClass(Rml::ElementDocument* doc, const std::string& id, const std::string& cls) {
        Rml::Element* e = doc ? doc->GetElementById(id) : nullptr;
        return e && e->IsClassSet(cls);
    }

    SessionState state;
};

}  // namespace kt::session::testing
