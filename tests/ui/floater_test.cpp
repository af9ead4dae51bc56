/*
 * Drives the floating window base class through a real RmlUi context: loading, showing, dragging,
 * resizing, raising, closing and destruction. The fixture builds a loaded and shown window at a
 * known place, then sends pointer input both to the context and to the class-wide drag hooks. The
 * registry and the active window are static state shared by all windows, so the tests also check
 * that a drag or a destroyed window leaves nothing behind there. Positions and sizes are read
 * after an update, since that is when layout and computed values catch up.
 */
#include "ui/floater.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/rml/rml_fixture.h"

namespace {

constexpr const char* kDocument = "tests/ui/data/floater.rml";

// Counts the hooks so tests can tell whether the base class called them.
class CountingFloater : public kt::ui::Floater {
public:
    explicit CountingFloater(const std::string& path = kDocument) : Floater("test", path) {}
    void OnShow() override { ++shows; }
    void OnHide() override { ++hides; }
    void OnLoaded() override { ++loads; }
    void OnResize(int width, int height) override { resizes.push_back({width, height}); }
    int shows = 0, hides = 0, loads = 0;
    std::vector<std::pair<int, int>> resizes;
};

class FloaterTest : public rml_test::RmlTest {
protected:
    void SetUp() override {
        RmlTest::SetUp();
        LoadFonts();
    }
    void TearDown() override {
        // The drag state is static and would outlive the test, so it is cleared while the context
        // still exists.
        kt::ui::Floater::EndAllDrags();
        RmlTest::TearDown();
    }
    // Load has to come first: a window without a document ignores SetPosition and SetSize. The
    // size of 320 by 520 is what the pointer coordinates in the tests are worked out from.
    std::unique_ptr<CountingFloater> Shown(int x = 40, int y = 60) {
        auto f = std::make_unique<CountingFloater>();
        EXPECT_TRUE(f->Load(context));
        f->SetPosition(x, y);
        f->SetSize(320, 520);
        f->Show();
        context->Update();
        return f;
    }
    // Sends the motion down both paths: the context learns which element is under the pointer, and
    // DragActive moves or sizes the window being dragged.
    void Move(int x, int y) {
        context->ProcessMouseMove(x, y, 0);
        kt::ui::Floater::DragActive(x, y);
        context->Update();
    }
    void Press(int x, int y) {
        // The context sends a button press to the element under the last known pointer position,
        // so the move must precede it.
        Move(x, y);
        context->ProcessMouseButtonDown(0, 0);
    }
    void Release() {
        context->ProcessMouseButtonUp(0, 0);
        kt::ui::Floater::EndAllDrags();
        context->Update();
    }
    static Rml::Element* Window(const kt::ui::Floater& f) {
        return f.GetDocument()->GetElementById("floater-window");
    }
    // Reads the computed value, which is current only after an update.
    static int ZIndex(const kt::ui::Floater& f) { return Window(f)->GetComputedValues().z_index; }
};

TEST_F(FloaterTest, LoadBindsAndHidesTheDocumentAndRegistersTheWindow) {
    CountingFloater f;
    // Registration happens in the constructor, before any document is loaded, and the newest
    // window is at the back.
    EXPECT_EQ(kt::ui::Floater::Registry().back(), &f);
    ASSERT_TRUE(f.Load(context));
    EXPECT_EQ(f.loads, 1);
    // A successful load runs OnLoaded once but leaves the window hidden until Show.
    EXPECT_FALSE(f.IsVisible());
    context->Update();
    EXPECT_FALSE(f.GetDocument()->IsVisible());
    f.Show();
    context->Update();
    EXPECT_TRUE(f.IsVisible());
    EXPECT_TRUE(f.GetDocument()->IsVisible());
    EXPECT_EQ(f.shows, 1);
    f.Toggle();
    EXPECT_FALSE(f.IsVisible());
    EXPECT_EQ(f.hides, 1);
}

TEST_F(FloaterTest, TitleBarDragFollowsThePointerAndStopsAtTheTopLeftLimits) {
    auto f = Shown(200, 200);
    Press(260, 210);  // on the title bar, 60 right of and 10 below the window corner
    EXPECT_TRUE(f->IsDragging());
    EXPECT_EQ(kt::ui::Floater::ActiveFloater(), f.get());

    struct Case {
        int pointerX, pointerY, windowX, windowY;
    };
    // The press at 260,210 fixes a grab offset of 60,10, which is subtracted from each pointer
    // position. For example 300,250 gives 240,240, while 30,25 gives -30,15 and is held at 0,20.
    // The last row gives 1,21 straight from the pointer, so the earlier clamping has not altered
    // the offset.
    const Case cases[] = {
        {300, 250, 240, 240},  // plain move keeps the grab offset
        {30, 25, 0, 20},       // past the left and top limits
        {-50, -80, 0, 20},     // pointer outside the window entirely
        {61, 31, 1, 21},       // just inside both limits
    };
    for (const Case& c : cases) {
        Move(c.pointerX, c.pointerY);
        EXPECT_EQ(f->GetX(), c.windowX) << c.pointerX << "," << c.pointerY;
        EXPECT_EQ(f->GetY(), c.windowY) << c.pointerX << "," << c.pointerY;
        EXPECT_FLOAT_EQ(Window(*f)->GetAbsoluteLeft(), static_cast<float>(c.windowX));
        EXPECT_FLOAT_EQ(Window(*f)->GetAbsoluteTop(), static_cast<float>(c.windowY));
    }
    Release();
    EXPECT_FALSE(f->IsDragging());
    EXPECT_EQ(kt::ui::Floater::ActiveFloater(), nullptr);
    // Motion after the release must not move the window, which stays where the last table row left
    // it.
    Move(500, 500);
    EXPECT_EQ(f->GetX(), 1);
    EXPECT_EQ(f->GetY(), 21);
}

TEST_F(FloaterTest, DragOutsideTheDocumentIsDrivenByDragActive) {
    auto f = Shown(100, 100);
    Press(150, 110);
    // Only the class-wide hook sees this motion: the context is not told.
    kt::ui::Floater::DragActive(900, 600);
    // The grab offset is 50,10, so the pointer at 900,600 puts the corner at 850,590.
    EXPECT_EQ(f->GetX(), 850);
    EXPECT_EQ(f->GetY(), 590);
    kt::ui::Floater::EndAllDrags();
    kt::ui::Floater::DragActive(10, 10);
    EXPECT_EQ(f->GetX(), 850);
}

TEST_F(FloaterTest, ResizeGripStopsAtTheMinimumSize) {
    auto f = Shown(100, 100);
    // Grip in the bottom-right corner: window 100..420 x 100..620.
    Press(412, 612);
    EXPECT_TRUE(f->IsResizing());
    struct Case {
        int pointerX, pointerY, width, height;
    };
    // Sizes are the starting 320 by 520 plus the pointer's distance from the press at 412,612, not
    // from the previous row. 512,662 adds 100 and 50; 100,100 would leave 8 by 8 and is held at
    // 220 by 200; 313 takes away 99 and leaves a width of 221.
    const Case cases[] = {
        {512, 662, 420, 570},
        {100, 100, 220, 200},  // far below the minimum
        {313, 612, 221, 520},  // one pixel over the minimum width
    };
    for (const Case& c : cases) {
        Move(c.pointerX, c.pointerY);
        EXPECT_EQ(f->GetWidth(), c.width) << c.pointerX << "," << c.pointerY;
        EXPECT_EQ(f->GetHeight(), c.height) << c.pointerX << "," << c.pointerY;
        // The hook receives the size after the minimum is applied, not the raw one. Only the
        // newest entry is compared, because earlier SetSize calls and rows may have added others.
        EXPECT_EQ(f->resizes.back(), std::make_pair(c.width, c.height));
        EXPECT_FLOAT_EQ(Window(*f)->GetClientWidth(), static_cast<float>(c.width));
    }
    Release();
    EXPECT_FALSE(f->IsResizing());
}

TEST_F(FloaterTest, ResizeFromAWindowWithoutClientSizeStartsFromTheStoredSize) {
    auto f = Shown(100, 100);
    f->SetSize(400, 300);
    // Zeroing the styles makes the laid-out size useless as a starting point while the stored 400
    // by 300 stays. The drag then goes from 500,500 to 450,470, and 400 - 50 by 300 - 30 gives 350
    // by 270; starting from zero would end at the minimum.
    Window(*f)->SetProperty("width", "0px");
    Window(*f)->SetProperty("height", "0px");
    context->Update();
    ASSERT_EQ(Window(*f)->GetClientWidth(), 0.0f);
    Rml::Element* grip = f->GetDocument()->GetElementById("floater-resizer");
    Rml::Dictionary params;
    params["mouse_x"] = 500;
    params["mouse_y"] = 500;
    // The event is built by hand and passed straight to ProcessEvent, so the result does not
    // depend on hitting the grip in a collapsed window.
    Rml::Event press(grip, "mousedown", params, true);
    f->ProcessEvent(press);
    EXPECT_FALSE(press.IsPropagating());
    kt::ui::Floater::DragActive(450, 470);
    EXPECT_EQ(f->GetWidth(), 350);
    EXPECT_EQ(f->GetHeight(), 270);
}

TEST_F(FloaterTest, RaisingGivesEachPressTheNextEvenZIndex) {
    auto a = Shown(40, 60);
    auto b = Shown(600, 60);
    // Later values are compared with this one rather than with fixed numbers. If the first window
    // gets 102, the second gets 104, and pressing the first lifts it to 106 while the second keeps
    // 104.
    const int first = ZIndex(*a);
    EXPECT_GE(first, 102);
    EXPECT_EQ(first % 2, 0);
    EXPECT_EQ(ZIndex(*b), first + 2);
    Press(100, 300);  // inside the first window's content
    context->Update();
    EXPECT_EQ(ZIndex(*a), first + 4);
    EXPECT_EQ(ZIndex(*b), first + 2);
    Release();
}

TEST_F(FloaterTest, CloseAndMinimiseButtons) {
    auto f = Shown(100, 100);
    // Close button: 396..420 x 100..124; minimise: 366..390.
    struct Case {
        const char* what;
        int x, y;
        bool visibleAfter;
        int hidesAfter;
    };
    // The glyph inside the close button is its own target: the click is not the button's.
    const Case cases[] = {
        {"child of close", 408, 112, true, 0},
        {"minimise", 378, 112, false, 1},
    };
    for (const Case& c : cases) {
        f->Show();
        context->Update();
        Press(c.x, c.y);
        EXPECT_FALSE(f->IsDragging()) << c.what;
        Release();
        EXPECT_EQ(f->IsVisible(), c.visibleAfter) << c.what;
        EXPECT_EQ(f->hides, c.hidesAfter) << c.what;
    }
    // A click whose target is the close button itself hides the window.
    f->Show();
    context->Update();
    // Click dispatches with the button itself as target, which a pointer press on the glyph would
    // not do.
    f->GetDocument()->GetElementById("btn-close")->Click();
    EXPECT_FALSE(f->IsVisible());
    EXPECT_EQ(f->hides, 2);
}

TEST_F(FloaterTest, PressOnTheCloseGlyphStartsNoDragButTheTitleDoes) {
    auto f = Shown(100, 100);
    Press(408, 112);
    EXPECT_FALSE(f->IsDragging());
    EXPECT_EQ(kt::ui::Floater::ActiveFloater(), nullptr);
    Release();
    Press(150, 112);
    EXPECT_TRUE(f->IsDragging());
    Release();
}

TEST_F(FloaterTest, ShowAfterAFailedLoadDoesNothing) {
    CountingFloater f("tests/ui/data/missing.rml");
    // Capture surrounds Load alone, so the message can be compared without output from other
    // steps.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(f.Load(context));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Floater] Failed to load RML: tests/ui/data/missing.rml\n"),
              std::string::npos)
        << out;
    // With no document, each of these calls is ignored: no hook runs, and x keeps its initial 40
    // instead of becoming 5.
    f.Show();
    f.Toggle();
    f.SetPosition(5, 5);
    f.SetSize(300, 300);
    EXPECT_FALSE(f.IsVisible());
    EXPECT_EQ(f.shows, 0);
    EXPECT_EQ(f.loads, 0);
    EXPECT_TRUE(f.resizes.empty());
    EXPECT_EQ(f.GetX(), 40);
    EXPECT_FALSE(f.Load(nullptr));
}

TEST_F(FloaterTest, DestroyedMidDragLeavesNoActiveWindow) {
    auto f = Shown(100, 100);
    Press(150, 110);
    ASSERT_EQ(kt::ui::Floater::ActiveFloater(), f.get());
    // Kept only to compare addresses after the window is gone; it must not be dereferenced.
    CountingFloater* raw = f.get();
    f.reset();
    EXPECT_EQ(kt::ui::Floater::ActiveFloater(), nullptr);
    for (kt::ui::Floater* live : kt::ui::Floater::Registry()) EXPECT_NE(live, raw);
    kt::ui::Floater::DragActive(300, 300);  // must not touch the freed window
    // The context may still hold the closed document, so input sent now must not reach a listener
    // of the destroyed window.
    context->ProcessMouseMove(300, 300, 0);
    context->ProcessMouseButtonUp(0, 0);
    context->Update();
}

TEST_F(FloaterTest, DestructorRemovesListenersItAddedToLiveElements) {
    std::vector<std::string> log;
    rml_test::Recorder recorder(&log);
    auto f = Shown();
    Rml::Element* content = f->GetDocument()->GetElementById("content");
    f->Listen(content, "custom", &recorder);
    // A null element is accepted and adds no binding, so the dispatch below is logged once.
    f->Listen(nullptr, "custom", &recorder);
    content->DispatchEvent("custom", {});
    ASSERT_EQ(log.size(), 1u);
    f.reset();  // the closed document lives until the next update
    // The element pointer is still valid only because no update has run since the reset.
    content->DispatchEvent("custom", {});
    EXPECT_EQ(log.size(), 1u);
    context->Update();
}

// A window whose listener is its own member: the member dies before the base's destructor runs,
// so the window detaches it first.
class MemberListenerFloater : public kt::ui::Floater {
public:
    explicit MemberListenerFloater(std::vector<std::string>* log)
        : Floater("member", kDocument), recorder(log) {}
    ~MemberListenerFloater() override { DetachListener(&recorder); }
    void Detach() { DetachListener(&recorder); }
    // Runs once the document exists, so its elements can be looked up. Two bindings of one
    // listener are made so that a detach which stops after the first would show up in the log.
    void OnLoaded() override {
        Listen(GetDocument()->GetElementById("content"), "custom", &recorder);
        Listen(GetDocument()->GetElementById("content"), "other", &recorder);
    }
    rml_test::Recorder recorder;
};

TEST_F(FloaterTest, DetachListenerRemovesEveryBindingOfThatListenerOnly) {
    std::vector<std::string> log;
    auto f = std::make_unique<MemberListenerFloater>(&log);
    ASSERT_TRUE(f->Load(context));
    Rml::Element* content = f->GetDocument()->GetElementById("content");
    content->DispatchEvent("custom", {});
    content->DispatchEvent("other", {});
    ASSERT_EQ(log.size(), 2u);
    f->Detach();
    content->DispatchEvent("custom", {});
    content->DispatchEvent("other", {});
    EXPECT_EQ(log.size(), 2u);
    // The base's own bindings stay: the close button still hides the window.
    f->Show();
    f->GetDocument()->GetElementById("btn-close")->Click();
    EXPECT_FALSE(f->IsVisible());
    f.reset();  // under the address sanitizer: no call into the destroyed member
    context->Update();
}

}  // namespace
