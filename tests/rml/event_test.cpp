/*
 * Drives events through a small document, both by direct calls such as Click and by mouse and key
 * input given to the context, and compares what listeners saw with an expected sequence. Recorders
 * append to a shared log, so the order across several elements can be checked in one list. Double
 * clicks depend on the fixture's clock, which the tests move by hand, while deferred changes such
 * as closing, hover and blur need a call to Update. The documents are unloaded at the end of each
 * test, while the listeners that live on its stack still exist.
 */
#include <functional>

#include "rml_fixture.h"

namespace {

using rml_test::Recorder;
using rml_test::RmlTest;

// Gives the tests three nested elements, outer, middle and inner, plus a separate box named
// "other" to move the pointer to. The raw pointers are owned by the document and dangle once it is
// unloaded.
class EventTest : public RmlTest {
protected:
    void SetUp() override {
        RmlTest::SetUp();
        // Fonts come before the document, since inner is sized by its text and the pointer tests
        // need it to have an area.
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
    // Recorders write entries here as prefix, type, id of the current element and phase:
    // "c-click:outer:1" is the capture phase at outer, 2 stands for the target and 4 for bubbling.
    std::vector<std::string> log;
};

TEST_F(EventTest, ClickTravelsCaptureTargetBubble) {
    Recorder capture(&log, "c-"), bubble(&log, "b-"), target(&log, "t-");
    outer->AddEventListener("click", &capture, true);
    outer->AddEventListener("click", &bubble);
    middle->AddEventListener("click", &capture, true);
    middle->AddEventListener("click", &bubble);
    inner->AddEventListener("click", &target);
    // Click sends the click alone, so this listener must leave no entry in the log.
    inner->AddEventListener("mousedown", &target);
    // Keeps the target and the current element apart: seen from outer, the target stays inner
    // while the current element is outer.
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
    // Dispatch reports false because a listener stopped the event. Stopping still lets the other
    // listeners of the same element run, so "2-" is logged and "up-" is not.
    EXPECT_FALSE(inner->DispatchEvent("click", {}));
    EXPECT_EQ(log, (std::vector<std::string>{"1-click:middle:4", "2-click:middle:4"}));
    log.clear();
    first.stop = false;
    // The immediate stop also cuts off the later listeners of the same element, which leaves one
    // entry.
    first.stop_immediate = true;
    inner->Click();
    EXPECT_EQ(log, (std::vector<std::string>{"1-click:middle:4"}));
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(EventTest, NonBubblingEventsStayAtTheTarget) {
    Recorder r(&log);
    // The same recorder listens in both phases on the ancestor. A focus event passes it on the way
    // down, giving phase 1, and does not come back up, so no entry with phase 4 follows.
    outer->AddEventListener("focus", &r);
    outer->AddEventListener("focus", &r, true);
    // The span takes focus only once it has a tabindex.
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
    // Two pixels in from the corner puts the pointer inside the element and not on its edge.
    const int x = static_cast<int>(inner->GetAbsoluteLeft()) + 2,
              y = static_cast<int>(inner->GetAbsoluteTop()) + 2;
    EXPECT_FALSE(context->ProcessMouseMove(x, y, 0)) << "over a document the move is consumed";
    EXPECT_EQ(context->GetHoverElement(), inner);
    auto click = [&] {
        context->ProcessMouseButtonDown(0, 0);
        context->ProcessMouseButtonUp(0, 0);
    };
    // The second click comes 0.3 seconds after the first and makes a double click, sent after its
    // own click event. The third comes 0.6 seconds after the second, which is too late for
    // another.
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
    // The pointer moves while the button is down, so the release lands on another element than the
    // press and inner is left with the mousedown alone.
    context->ProcessMouseMove(static_cast<int>(other->GetAbsoluteLeft()) + 2,
                              static_cast<int>(other->GetAbsoluteTop()) + 2, 0);
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"mousedown:inner:2"}));
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(EventTest, OutsideEveryDocumentTheRootIsHovered) {
    // The point lies outside the document's boxes. The context's input calls return true when the
    // event was not consumed, which lets the caller use it for something else.
    EXPECT_TRUE(context->ProcessMouseMove(1200, 700, 0));
    EXPECT_EQ(context->GetHoverElement(), context->GetRootElement());
    EXPECT_TRUE(context->ProcessMouseButtonDown(0, 0));
    EXPECT_TRUE(context->ProcessMouseButtonUp(0, 0));
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(EventTest, MouseParametersAndKeyParameters) {
    struct Params : Rml::EventListener {
        void ProcessEvent(Rml::Event& e) override {
            // A default of -1 marks a parameter the event does not carry, so absent and zero can
            // be told apart.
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
    // Keys go to the focused element, so outer must have focus before the key is pressed.
    outer->Focus();
    context->ProcessKeyDown(Rml::Input::KI_RETURN, Rml::Input::KM_CTRL);
    // The press carries mouse_x 10, button 1, no key, ctrl 0 and shift 1. The key event has
    // neither position nor button, then key 72 for return, ctrl 1 and shift 0.
    EXPECT_EQ(params.seen,
              (std::vector<std::string>{"mousedown 10 1 -1 0 1", "keydown -1 -1 72 1 0"}));
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(EventTest, RemovedElementsGetNoMoreEventsAndTheirListenersDetach) {
    Recorder on_inner(&log, "inner-"), on_outer(&log, "outer-");
    // Rebuilds outer's content in the middle of a dispatch, which removes inner and middle while
    // the event is still on its way.
    struct Remover : Rml::EventListener {
        void ProcessEvent(Rml::Event&) override {
            host->SetInnerRML("<span id='fresh'>new</span>");
        }
        Rml::Element* host = nullptr;
    } remover;
    remover.host = outer;
    // Registered first and for the capture phase, so the removal happens before on_inner could be
    // called at the target.
    inner->AddEventListener("click", &remover, true);
    inner->AddEventListener("click", &on_inner);
    middle->AddEventListener("click", &on_inner);
    outer->AddEventListener("click", &on_outer);
    Rml::ObserverPtr<Rml::Element> watch = inner->GetObserverPtr();
    EXPECT_EQ(watch.get(), inner);
    inner->Click();
    // The observer turns null when the element goes, whereas the plain pointer in inner now
    // dangles and must not be used.
    EXPECT_EQ(watch.get(), nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"outer-click:outer:4"}))
        << "listeners of removed elements are skipped";
    // The recorder hung on both removed elements and is told about each, inner before middle.
    // Outer survives, so its listener still gets the bubbling event.
    EXPECT_EQ(on_inner.detached, (std::vector<std::string>{"inner", "middle"}));
    ASSERT_NE(doc->GetElementById("fresh"), nullptr);
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(EventTest, ListenerRemovedDuringDispatchIsNotCalled) {
    Recorder later(&log, "later-");
    // Takes the next listener off the same element while that element's listeners are being
    // called.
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
    // The dispatch must look at the present registrations before each call. Working through a list
    // copied at the start would still call the removed listener, whose owner may already have
    // destroyed it.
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
    // Focus follows the press on the field.
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(context->GetFocusElement(), field);
    // This point is outside both the field and the other document, and the press alone, without a
    // release, is enough to clear the focus.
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
    // The highest index is the front document. A newly loaded one starts there, and PullToFront
    // moves doc behind it in the list, to index 1.
    EXPECT_EQ(context->GetDocument(1), second);
    doc->PullToFront();
    EXPECT_EQ(context->GetDocument(1), doc);
    doc->Hide();
    EXPECT_FALSE(doc->IsVisible());
    doc->Show();
    EXPECT_TRUE(doc->IsVisible());
    Rml::ObserverPtr<Rml::Element> watch = doc->GetObserverPtr();
    // Close merely marks the document. It stays alive until Update, so a listener may close its
    // own document without destroying it in mid-dispatch.
    doc->Close();
    EXPECT_NE(watch.get(), nullptr) << "closing waits for the next update";
    context->Update();
    EXPECT_EQ(watch.get(), nullptr);
    EXPECT_EQ(context->GetNumDocuments(), 1);
    // The first pair comes from Hide and Show; closing the visible document then sends another
    // hide, followed by unload. The id part is blank because the document has none.
    EXPECT_EQ(log, (std::vector<std::string>{"hide::2", "show::2", "hide::2", "unload::2"}));
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(EventTest, HoverFollowsDocumentsThatChangeUnderAStillPointer) {
    Rml::ElementDocument* floater = Load(
        "<div id='win' style='position:absolute;left:400px;top:300px;width:100px;height:100px'>"
        "</div>");
    Rml::Element* win = floater->GetElementById("win");
    Recorder r(&log);
    win->AddEventListener("mouseover", &r);
    win->AddEventListener("mouseout", &r);
    // The pointer is placed once at 450, 350 and never moves again in this test; later changes of
    // hover come from Update alone.
    context->ProcessMouseMove(450, 350, 0);
    ASSERT_EQ(context->GetHoverElement(), win);
    // The first move already logged a mouseover, which is dropped so that the log starts with the
    // steps.
    log.clear();
    // Declared outside the steps because one of them opens the document and the next closes it.
    Rml::ElementDocument* cover = nullptr;
    struct Step {
        const char* what;
        std::function<void()> change;
        bool over_win;
    };
    // The window spans 400 to 500 across, so 450 is inside it. At left 700 it misses the pointer,
    // and at 420 it reaches 520 and covers it again. The last document's box spans 440 to 470 by
    // 340 to 370, so it lies between the pointer and the window until it closes.
    const Step steps[] = {
        {"the document hides", [&] { floater->Hide(); }, false},
        {"it shows again", [&] { floater->Show(); }, true},
        {"the window moves away", [&] { win->SetProperty("left", "700px"); }, false},
        {"and back", [&] { win->SetProperty("left", "420px"); }, true},
        {"another document opens over it",
         [&] {
             cover = context->LoadDocumentFromMemory(
                 "<rml><body><div id='top' style='position:absolute;left:440px;top:340px;"
                 "width:30px;height:30px'></div></body></rml>");
             cover->Show();
         },
         false},
        {"that document closes", [&] { cover->Close(); }, true},
    };
    for (const Step& step : steps) {
        step.change();
        context->Update();
        // Three views of the hover must agree after every step: the context's hovered element, the
        // pseudo class on the window, and the log of over and out events, which must alternate
        // without repeats.
        EXPECT_EQ(context->GetHoverElement() == win, step.over_win) << step.what;
        EXPECT_EQ(win->IsPseudoClassSet(Rml::kPseudoHover), step.over_win) << step.what;
        EXPECT_EQ(doc->IsPseudoClassSet(Rml::kPseudoHover), false) << step.what;
    }
    EXPECT_EQ(log,
              (std::vector<std::string>{"mouseout:win:2", "mouseover:win:2", "mouseout:win:2",
                                        "mouseover:win:2", "mouseout:win:2", "mouseover:win:2"}));
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(EventTest, AFocusedElementThatStopsShowingIsBlurredAtTheNextUpdate) {
    struct Case {
        const char* what;
        std::function<void(Rml::ElementDocument*)> change;
        bool keeps_focus;
    };
    // Losing focus depends on whether the field can still be seen, not on which element was
    // changed: hiding the panel or the body counts as much as hiding the field, while moving it
    // does not.
    const Case cases[] = {
        {"nothing changes", [](Rml::ElementDocument*) {}, true},
        {"the field is moved",
         [](auto* d) { d->GetElementById("field")->SetProperty("top", "9px"); }, true},
        {"its panel is not displayed",
         [](auto* d) { d->GetElementById("panel")->SetProperty("display", "none"); }, false},
        {"its panel is hidden",
         [](auto* d) { d->GetElementById("panel")->SetProperty("visibility", "hidden"); }, false},
        {"the field itself is not displayed",
         [](auto* d) { d->GetElementById("field")->SetProperty("display", "none"); }, false},
        {"the document body is hidden by a property",
         [](auto* d) { d->SetProperty("visibility", "hidden"); }, false},
    };
    for (const Case& c : cases) {
        Rml::ElementDocument* form =
            Load("<div id='panel'><input id='field' type='text' style='position:relative'/></div>");
        Rml::Element* field = form->GetElementById("field");
        // A fresh log for each case, so the count below is for this form alone.
        std::vector<std::string> blurs;
        Recorder r(&blurs);
        field->AddEventListener("blur", &r);
        ASSERT_TRUE(field->Focus()) << c.what;
        c.change(form);
        // The property change does not blur by itself; the update finds that the focused element
        // no longer shows.
        context->Update();
        EXPECT_EQ(context->GetFocusElement() == field, c.keeps_focus) << c.what;
        EXPECT_EQ(field->IsPseudoClassSet(Rml::kPseudoFocus), c.keeps_focus) << c.what;
        EXPECT_EQ(blurs.size(), c.keeps_focus ? 0u : 1u) << c.what;
        // A second update must find nothing left to do, otherwise the blur event would be sent
        // again every frame.
        context->Update();
        EXPECT_EQ(blurs.size(), c.keeps_focus ? 0u : 1u) << c.what << ": blurred once";
        // Keys no longer reach the field.
        context->ProcessTextInput("x");
        EXPECT_EQ(static_cast<Rml::ElementFormControlInput*>(field)->GetValue(),
                  c.keeps_focus ? "x" : "")
            << c.what;
        // The form has to be gone before the recorder leaves scope at the end of this pass, and
        // closing takes effect in Update, so both calls are needed here.
        form->Close();
        context->Update();
    }
    context->UnloadAllDocuments();
}

// Two clicks at the given distance and interval; the first click's listener may rebuild the
// list the card sits in, as a list that re-renders on selection does.
struct DoubleClickCase {
    // Time added to the clock between the first and the second click.
    double seconds;
    // Offset in pixels of the second click from the first.
    int dx, dy;
    bool rebuild;
    // Whether the second click must be followed by a dblclick event.
    bool is_double;
};

class DoubleClick : public EventTest, public ::testing::WithParamInterface<DoubleClickCase> {};

TEST_P(DoubleClick, PairsClicksByTimeAndPlace) {
    Rml::ElementDocument* list = Load(
        "<div id='cards' style='position:absolute;left:600px;top:100px;width:200px'>"
        "<div id='card' style='height:40px'></div></div>");
    Rml::Element* cards = list->GetElementById("cards");
    struct Listener : Rml::EventListener {
        // Looks up the card when the event arrives and compares it with the target, so an event
        // sent to a card that has been replaced is recorded as "other". The entry is written
        // before the rebuild, since afterwards the target pointer would refer to a removed
        // element.
        void ProcessEvent(Rml::Event& e) override {
            Rml::Element* target = e.GetTargetElement();
            seen.push_back(e.GetType() + (target && target == doc->GetElementById("card")
                                              ? ":current-card"
                                              : ":other"));
            if (e.GetType() == "click" && rebuild)
                cards->SetInnerRML("<div id='card' style='height:40px'></div>");
        }
        Rml::ElementDocument* doc = nullptr;
        Rml::Element* cards = nullptr;
        bool rebuild = false;
        std::vector<std::string> seen;
    } listener;
    listener.doc = list;
    listener.cards = cards;
    listener.rebuild = GetParam().rebuild;
    cards->AddEventListener("click", &listener);
    cards->AddEventListener("dblclick", &listener);
    // Moving first makes the context find the element under the pointer at the new place before
    // the press.
    auto click_at = [&](int x, int y) {
        context->ProcessMouseMove(x, y, 0);
        context->ProcessMouseButtonDown(0, 0);
        context->ProcessMouseButtonUp(0, 0);
    };
    click_at(650, 120);
    system.now += GetParam().seconds;
    // The card covers 600 to 800 by 100 to 140, so with offsets of up to 4 pixels the second click
    // still hits it, and a missing double click is due to the distance or the time.
    click_at(650 + GetParam().dx, 120 + GetParam().dy);
    // Each event reaches the card that is in the list when it is sent: after a rebuild that is
    // the card which replaced the one clicked first.
    std::vector<std::string> expected = {"click:current-card", "click:current-card"};
    if (GetParam().is_double) expected.push_back("dblclick:current-card");
    EXPECT_EQ(listener.seen, expected);
    // A third click right after a double click starts a new pair.
    listener.seen.clear();
    system.now += 0.1;
    click_at(650 + GetParam().dx, 120 + GetParam().dy);
    // After a double click the third click stands alone, which gives one event. If the first two
    // did not pair, the second and third are 0.1 seconds apart at the same spot, so they pair and
    // give a click and a dblclick.
    EXPECT_EQ(listener.seen.size(), GetParam().is_double ? 1u : 2u);
    context->UnloadAllDocuments();
}

// The cases sit close to the limits: an offset of 3 pixels on both axes still pairs and 4 on one
// axis does not; 0.49 seconds pairs and 0.6 does not. Rebuilding the card changes neither result.
INSTANTIATE_TEST_SUITE_P(Cases, DoubleClick,
                         ::testing::Values(DoubleClickCase{0.3, 0, 0, false, true},
                                           DoubleClickCase{0.3, 0, 0, true, true},
                                           DoubleClickCase{0.3, 3, -3, true, true},
                                           DoubleClickCase{0.49, -3, 3, false, true},
                                           DoubleClickCase{0.3, 4, 0, false, false},
                                           DoubleClickCase{0.3, 0, -4, true, false},
                                           DoubleClickCase{0.6, 0, 0, false, false},
                                           DoubleClickCase{0.6, 0, 0, true, false}),
                         [](const ::testing::TestParamInfo<DoubleClickCase>& info) {
                             const DoubleClickCase& c = info.param;
                             // Test names may hold just letters, digits and underscores. Adding 10
                             // keeps minus signs out, so an offset of -3 becomes 7, and the
                             // seconds are written as whole hundredths.
                             return std::to_string(static_cast<int>(c.seconds * 100)) + "cs_" +
                                    std::to_string(c.dx + 10) + "_" + std::to_string(c.dy + 10) +
                                    (c.rebuild ? "_rebuilt" : "_kept");
                         });

TEST_F(EventTest, TabMovesFocusThroughTheFocusedDocumentsControlsInOrder) {
    using Rml::Input::KI_TAB;
    // Mixes controls that Tab stops at with ones it must pass over: a hidden input, a disabled
    // one, one that is not displayed, one that is invisible, and a plain div. What remains, in
    // document order, is name, ok, notes, pick, body and agree.
    Rml::ElementDocument* form = Load(
        "<input id='name' type='text'/><div>label</div><button id='ok'>OK</button>"
        "<input type='hidden' name='h'/><textarea id='notes' readonly>read</textarea>"
        "<div style='display:none'><input id='gone' type='text'/></div>"
        "<input id='off' type='text' disabled/><select id='pick'><option>a</option></select>"
        "<textarea id='body'></textarea>"
        "<span style='visibility:hidden'><input id='unseen' type='checkbox'/></span>"
        "<input id='agree' type='checkbox'/>");
    Load("<input id='elsewhere' type='text'/>")->Hide();  // another document's control
    // Gives the id of the focused element, or "none" when nothing has focus, so sequences can be
    // compared as text.
    auto focused = [&] {
        Rml::Element* f = context->GetFocusElement();
        return f ? f->GetId() : std::string("none");
    };
    // Presses and releases the key and passes on the result of the press, where true means that
    // nobody consumed it.
    auto press = [&](int modifiers) {
        const bool unconsumed = context->ProcessKeyDown(KI_TAB, modifiers);
        context->ProcessKeyUp(KI_TAB, modifiers);
        return unconsumed;
    };
    // Focus starts on the document itself, so the first Tab goes to its first control.
    form->Focus();
    ASSERT_EQ(context->GetFocusElement(), form);
    std::vector<std::string> forward;
    // Five presses end on the writable text area, where a further Tab no longer moves the focus.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(press(0)) << "a Tab that moves focus is consumed";
        forward.push_back(focused());
    }
    EXPECT_EQ(forward, (std::vector<std::string>{"name", "ok", "notes", "pick", "body"}));
    // A writable text area takes Tab as a character; Shift+Tab still leaves it.
    press(0);
    EXPECT_EQ(focused(), "body");
    EXPECT_EQ(
        static_cast<Rml::ElementFormControlTextArea*>(form->GetElementById("body"))->GetValue(),
        "\t");
    std::vector<std::string> backward;
    // Going back from body gives pick, notes, ok and name, then wraps to agree, the last control.
    // Two more steps show that the round continues in the same order.
    for (int i = 0; i < 7; ++i) {
        press(Rml::Input::KM_SHIFT);
        backward.push_back(focused());
    }
    EXPECT_EQ(backward,
              (std::vector<std::string>{"pick", "notes", "ok", "name", "agree", "body", "pick"}))
        << "Shift+Tab goes back and wraps from the first to the last";
    // From the last control Tab wraps to the first; with Ctrl it does nothing.
    form->GetElementById("agree")->Focus();
    press(0);
    EXPECT_EQ(focused(), "name");
    // With Ctrl held the key is left unconsumed, so the application can use it for its own
    // shortcut.
    EXPECT_TRUE(press(Rml::Input::KM_CTRL));
    EXPECT_EQ(focused(), "name");
    // A read-only text area does not take the character.
    form->GetElementById("notes")->Focus();
    press(0);
    EXPECT_EQ(focused(), "pick");
    EXPECT_EQ(
        static_cast<Rml::ElementFormControlTextArea*>(form->GetElementById("notes"))->GetValue(),
        "read");
    // A listener that stops the key keeps focus where it is.
    struct Stop : Rml::EventListener {
        // Moving focus comes after the listeners have had the key, so stopping the event in one of
        // them prevents the move.
        void ProcessEvent(Rml::Event& e) override { e.StopPropagation(); }
    } stop;
    // The listener sits on the document, which the key reaches by bubbling up from the focused
    // control.
    form->AddEventListener("keydown", &stop);
    press(0);
    EXPECT_EQ(focused(), "pick");
    // Taken off again so that the last check shows the effect of missing focus and not of the
    // stopped event.
    form->RemoveEventListener("keydown", &stop);
    // Without any focus there is no document to move through.
    context->GetFocusElement()->Blur();
    // The press comes back unconsumed and does not give focus to some first control by itself.
    EXPECT_TRUE(press(0));
    EXPECT_EQ(focused(), "none");
    context->UnloadAllDocuments();
}

}  // namespace
