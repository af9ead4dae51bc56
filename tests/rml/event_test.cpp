#include "rml_fixture.h"

namespace {

using rml_test::Recorder;
using rml_test::RmlTest;

class EventTest : public RmlTest {
protected:
    void SetUp() override {
        RmlTest::SetUp();
        LoadFonts();
        doc = Load(
            "<div id='outer' style='width:200px;height:100px'><p id='middle'><span "
            "id='inner'>hit</span>"
            "</p></div><div id='other' style='width:50px;height:50px'></div>");
        ASSERT_NE(doc, nullptr);
        outer = doc->GetElementById("outer");
        middle = doc->GetElementById("middle");
        inner = doc->GetElementById("inner");
    }
    Rml::ElementDocument* doc = nullptr;
    Rml::Element* outer = nullptr;
    Rml::Element* middle = nullptr;
    Rml::Element* inner = nullptr;
    std::vector<std::string> log;
};

TEST_F(EventTest, ClickTravelsCaptureTargetBubble) {
    Recorder capture(&log, "c-"), bubble(&log, "b-"), target(&log, "t-");
    outer->AddEventListener("click", &capture, true);
    outer->AddEventListener("click", &bubble);
    middle->AddEventListener("click", &capture, true);
    middle->AddEventListener("click", &bubble);
    inner->AddEventListener("click", &target);
    inner->AddEventListener("mousedown", &target);
    struct Probe : Rml::EventListener {
        void ProcessEvent(Rml::Event& e) override {
            target = e.GetTargetElement();
            current = e.GetCurrentElement();
        }
        Rml::Element* target = nullptr;
        Rml::Element* current = nullptr;
    } probe;
    outer->AddEventListener("click", &probe);
    inner->Click();
    const std::vector<std::string> expected = {"c-click:outer:1", "c-click:middle:1",
                                               "t-click:inner:2", "b-click:middle:4",
                                               "b-click:outer:4"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(probe.target, inner);
    EXPECT_EQ(probe.current, outer);
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(EventTest, StopPropagationEndsTheJourney) {
    Recorder first(&log, "1-"), second(&log, "2-"), above(&log, "up-");
    middle->AddEventListener("click", &first);
    middle->AddEventListener("click", &second);
    outer->AddEventListener("click", &above);
    first.stop = true;
    EXPECT_FALSE(inner->DispatchEvent("click", {}));
    EXPECT_EQ(log, (std::vector<std::string>{"1-click:middle:4", "2-click:middle:4"}));
    log.clear();
    first.stop = false;
    first.stop_immediate = true;
    inner->Click();
    EXPECT_EQ(log, (std::vector<std::string>{"1-click:middle:4"}));
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(EventTest, NonBubblingEventsStayAtTheTarget) {
    Recorder r(&log);
    outer->AddEventListener("focus", &r);
    outer->AddEventListener("focus", &r, true);
    inner->SetAttribute("tabindex", "0");
    EXPECT_TRUE(inner->Focus());
    EXPECT_EQ(log, (std::vector<std::string>{"focus:outer:1"}));
    EXPECT_EQ(context->GetFocusElement(), inner);
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(EventTest, PointerClicksAndDoubleClicks) {
    Recorder r(&log);
    inner->AddEventListener("click", &r);
    inner->AddEventListener("dblclick", &r);
    inner->AddEventListener("mousedown", &r);
    const int x = static_cast<int>(inner->GetAbsoluteLeft()) + 2,
              y = static_cast<int>(inner->GetAbsoluteTop()) + 2;
    EXPECT_FALSE(context->ProcessMouseMove(x, y, 0)) << "over a document the move is consumed";
    EXPECT_EQ(context->GetHoverElement(), inner);
    auto click = [&] {
        context->ProcessMouseButtonDown(0, 0);
        context->ProcessMouseButtonUp(0, 0);
    };
    click();
    system.now += 0.3;
    click();
    system.now += 0.6;
    click();
    EXPECT_EQ(log, (std::vector<std::string>{
                       "mousedown:inner:2", "click:inner:2", "mousedown:inner:2", "click:inner:2",
                       "dblclick:inner:2", "mousedown:inner:2", "click:inner:2"}));
    // Pressing on one element and releasing on another is no click.
    log.clear();
    context->ProcessMouseButtonDown(0, 0);
    Rml::Element* other = doc->GetElementById("other");
    context->ProcessMouseMove(static_cast<int>(other->GetAbsoluteLeft()) + 2,
                              static_cast<int>(other->GetAbsoluteTop()) + 2, 0);
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"mousedown:inner:2"}));
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(EventTest, OutsideEveryDocumentTheRootIsHovered) {
    EXPECT_TRUE(context->ProcessMouseMove(1200, 700, 0));
    EXPECT_EQ(context->GetHoverElement(), context->GetRootElement());
    EXPECT_TRUE(context->ProcessMouseButtonDown(0, 0));
    EXPECT_TRUE(context->ProcessMouseButtonUp(0, 0));
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(EventTest, MouseParametersAndKeyParameters) {
    struct Params : Rml::EventListener {
        void ProcessEvent(Rml::Event& e) override {
            seen.push_back(e.GetType() + " " + std::to_string(e.GetParameter<int>("mouse_x", -1)) +
                           " " + std::to_string(e.GetParameter<int>("button", -1)) + " " +
                           std::to_string(e.GetParameter<int>("key_identifier", -1)) + " " +
                           std::to_string(e.GetParameter<int>("ctrl_key", -1)) + " " +
                           std::to_string(e.GetParameter<int>("shift_key", -1)));
        }
        std::vector<std::string> seen;
    } params;
    outer->AddEventListener("mousedown", &params);
    outer->AddEventListener("keydown", &params);
    outer->SetAttribute("tabindex", "0");
    context->ProcessMouseMove(10, 10, 0);
    context->ProcessMouseButtonDown(1, Rml::Input::KM_SHIFT);
    context->ProcessMouseButtonUp(1, 0);
    outer->Focus();
    context->ProcessKeyDown(Rml::Input::KI_RETURN, Rml::Input::KM_CTRL);
    EXPECT_EQ(params.seen,
              (std::vector<std::string>{"mousedown 10 1 -1 0 1", "keydown -1 -1 72 1 0"}));
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(EventTest, RemovedElementsGetNoMoreEventsAndTheirListenersDetach) {
    Recorder on_inner(&log, "inner-"), on_outer(&log, "outer-");
    struct Remover : Rml::EventListener {
        void ProcessEvent(Rml::Event&) override {
            host->SetInnerRML("<span id='fresh'>new</span>");
        }
        Rml::Element* host = nullptr;
    } remover;
    remover.host = outer;
    inner->AddEventListener("click", &remover, true);
    inner->AddEventListener("click", &on_inner);
    middle->AddEventListener("click", &on_inner);
    outer->AddEventListener("click", &on_outer);
    Rml::ObserverPtr<Rml::Element> watch = inner->GetObserverPtr();
    EXPECT_EQ(watch.get(), inner);
    inner->Click();
    EXPECT_EQ(watch.get(), nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"outer-click:outer:4"}))
        << "listeners of removed elements are skipped";
    EXPECT_EQ(on_inner.detached, (std::vector<std::string>{"inner", "middle"}));
    ASSERT_NE(doc->GetElementById("fresh"), nullptr);
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(EventTest, ListenerRemovedDuringDispatchIsNotCalled) {
    Recorder later(&log, "later-");
    struct Unhook : Rml::EventListener {
        void ProcessEvent(Rml::Event&) override { element->RemoveEventListener("click", other); }
        Rml::Element* element = nullptr;
        Rml::EventListener* other = nullptr;
    } unhook;
    unhook.element = inner;
    unhook.other = &later;
    inner->AddEventListener("click", &unhook);
    inner->AddEventListener("click", &later);
    inner->Click();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(later.detached, (std::vector<std::string>{"inner"}));
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(EventTest, PressOutsideFocusableElementsBlurs) {
    Rml::ElementDocument* form =
        Load("<input id='field' type='text' style='position:absolute;left:600px;top:10px'/>");
    Rml::Element* field = form->GetElementById("field");
    context->ProcessMouseMove(static_cast<int>(field->GetAbsoluteLeft()) + 3,
                              static_cast<int>(field->GetAbsoluteTop()) + 3, 0);
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(context->GetFocusElement(), field);
    context->ProcessMouseMove(1270, 710, 0);
    context->ProcessMouseButtonDown(0, 0);
    EXPECT_EQ(context->GetFocusElement(), nullptr);
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(EventTest, DocumentsShowHideCloseAndOrder) {
    Recorder r(&log);
    doc->AddEventListener("hide", &r);
    doc->AddEventListener("show", &r);
    doc->AddEventListener("unload", &r);
    Rml::ElementDocument* second = Load("<div id='x'></div>");
    EXPECT_EQ(context->GetDocument(1), second);
    doc->PullToFront();
    EXPECT_EQ(context->GetDocument(1), doc);
    doc->Hide();
    EXPECT_FALSE(doc->IsVisible());
    doc->Show();
    EXPECT_TRUE(doc->IsVisible());
    Rml::ObserverPtr<Rml::Element> watch = doc->GetObserverPtr();
    doc->Close();
    EXPECT_NE(watch.get(), nullptr) << "closing waits for the next update";
    context->Update();
    EXPECT_EQ(watch.get(), nullptr);
    EXPECT_EQ(context->GetNumDocuments(), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"hide::2", "show::2", "hide::2", "unload::2"}));
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

}  // namespace
