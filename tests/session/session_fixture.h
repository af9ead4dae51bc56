#pragma once

// Headless documents for session handler tests: the library started with a recording render
// interface, one "main" context, and the loading, modal and heads-up documents loaded from
// memory with the element ids the handlers use.

#include <gtest/gtest.h>

#include <string>

#include "rml/core.h"
#include "rml/element_document.h"
#include "session/session_state.h"
#include "tests/rml/rml_fixture.h"

namespace kt::session::testing {

inline constexpr const char* kLoadingBody =
    "<div id='loading-status'></div><div id='progress'><div id='progress-fill'></div></div>";
inline constexpr const char* kModalBody =
    "<div id='modal-title'></div><div id='modal-message'></div>"
    "<button id='modal-btn-ok'>OK</button><button id='modal-btn-quit'>Quit</button>";

class SessionUiTest : public rml_test::RmlTest {
protected:
    void SetUp() override {
        rml_test::RmlTest::SetUp();
        state.loadingDocument = LoadHidden(kLoadingBody);
        state.modalDocument = LoadHidden(kModalBody);
        ASSERT_NE(state.loadingDocument, nullptr);
        ASSERT_NE(state.modalDocument, nullptr);
    }
    void TearDown() override {
        state.tasks.Shutdown();
        rml_test::RmlTest::TearDown();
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
    bool HasClass(Rml::ElementDocument* doc, const std::string& id, const std::string& cls) {
        Rml::Element* e = doc ? doc->GetElementById(id) : nullptr;
        return e && e->IsClassSet(cls);
    }

    SessionState state;
};

}  // namespace kt::session::testing
