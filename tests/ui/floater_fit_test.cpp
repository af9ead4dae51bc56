// Every window document opened on the small screens people use: the window lies inside the
// screen, and nothing it shows sticks out of it or runs under a neighbour.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/ui/window_test_support.h"
#include "ui/about_floater.h"
#include "ui/chat_floater.h"
#include "ui/floater.h"
#include "ui/pay_floater.h"
#include "ui/settings_floater.h"

namespace kt::ui {
namespace {

struct Rect {
    float left, top, right, bottom;
};

// Adds the offset size to the absolute position, giving all four edges in context pixels. The
// element must exist, and the context must have been updated since the last change, or the edges
// are those of an older layout.
Rect BoxOf(Rml::Element* e) {
    const float x = e->GetAbsoluteLeft();
    const float y = e->GetAbsoluteTop();
    return {x, y, x + e->GetOffsetWidth(), y + e->GetOffsetHeight()};
}

// The documents that are windows: those with a "floater-window" element.
std::vector<std::string> WindowDocuments() {
    std::vector<std::string> paths;
    // The path is relative, so the tests have to run from the directory that holds UI.
    for (const auto& entry : std::filesystem::directory_iterator("UI")) {
        if (entry.path().extension() != ".rml") continue;
        std::ifstream in(entry.path());
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        if (text.find("id=\"floater-window\"") != std::string::npos)
            paths.push_back(entry.path().string());
    }
    // The directory iterator gives no fixed order; sorting makes runs and their failure traces
    // comparable.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Shown elements below `e` that leave `bounds`; what a scrolled or clipped box holds is the
// box's own business and is not looked at.
void CollectOutside(Rml::Element* e, const Rect& bounds, std::vector<std::string>& out) {
    for (const Rml::ElementPtr& owned : e->Children()) {
        Rml::Element* child = owned.get();
        const Rml::ComputedValues& v = child->GetComputedValues();
        // Skipping here also skips everything below the hidden element.
        if (v.display == Rml::Display::None || v.visibility == Rml::Visibility::Hidden) continue;
        if (child->GetTagName() == "#text") continue;  // text lies in its element's box
        const Rect box = BoxOf(child);
        const bool empty = box.right <= box.left || box.bottom <= box.top;
        // Half a pixel of rounding is allowed on each side: with a right bound of 500, an edge at
        // 500.4 passes and one at 500.6 is reported. Boxes without area show nothing and are not
        // measured, but their children still are.
        if (!empty && (box.left < bounds.left - 0.5f || box.top < bounds.top - 0.5f ||
                       box.right > bounds.right + 0.5f || box.bottom > bounds.bottom + 0.5f)) {
            out.push_back((child->GetId().empty() ? child->GetTagName() : "#" + child->GetId()) +
                          " [" + std::to_string(box.left) + "," + std::to_string(box.top) + " - " +
                          std::to_string(box.right) + "," + std::to_string(box.bottom) + "]");
        }
        // The clipping box itself was measured above; only the descent stops, and one non-visible
        // axis is enough to stop it.
        if (v.overflow_x != Rml::Overflow::Visible || v.overflow_y != Rml::Overflow::Visible)
            continue;
        // The bounds handed down stay those of the window, so a child may leave its parent as long
        // as it remains inside the window.
        CollectOutside(child, bounds, out);
    }
}

class FloaterFit : public testing::WindowTest {};

TEST_F(FloaterFit, EveryWindowOpensInsideSmallScreens) {
    const std::vector<std::string> documents = WindowDocuments();
    // Without a lower limit, a scan that found no documents would let the loops below pass without
    // checking anything.
    ASSERT_GE(documents.size(), 10u);
    for (const Rml::Vector2i screen : {Rml::Vector2i(1280, 720), Rml::Vector2i(1024, 600)}) {
        context->SetDimensions(screen);
        for (const std::string& path : documents) {
            SCOPED_TRACE(path + " at " + std::to_string(screen.x) + "x" + std::to_string(screen.y));
            // A new window for each document and screen keeps a position or size from one round
            // out of the next.
            Floater floater("fit", path);
            ASSERT_TRUE(floater.Load(context));
            floater.Show();
            // Layout happens in the update; boxes read before it would not reflect the shown
            // window.
            context->Update();
            Rml::Element* window = floater.GetDocument()->GetElementById("floater-window");
            ASSERT_NE(window, nullptr);
            const Rect box = BoxOf(window);
            EXPECT_GE(box.left, 0.0f);
            EXPECT_GE(box.top, 0.0f);
            EXPECT_LE(box.right, static_cast<float>(screen.x));
            EXPECT_LE(box.bottom, static_cast<float>(screen.y));
            // The least size is 220 by 200; half a pixel is taken off for rounding.
            EXPECT_GE(window->GetClientWidth(), 219.5f) << "narrower than the least width";
            EXPECT_GE(window->GetClientHeight(), 199.5f) << "lower than the least height";
            std::vector<std::string> outside;
            CollectOutside(window, box, outside);
            // Non-fatal failures list each offender in one run instead of stopping at the first.
            for (const std::string& what : outside) ADD_FAILURE() << what << " leaves the window";
        }
    }
}

TEST_F(FloaterFit, TheMapSearchFieldEndsBeforeTheMapPane) {
    for (const Rml::Vector2i screen : {Rml::Vector2i(1280, 720), Rml::Vector2i(1024, 600)}) {
        context->SetDimensions(screen);
        Floater map("map", "UI/world_map.rml");
        ASSERT_TRUE(map.Load(context));
        map.Show();
        context->Update();
        Rml::ElementDocument* doc = map.GetDocument();
        // The left edge of the pane is the limit for the side column: a control passes when its
        // right edge is at or before it.
        const float pane = BoxOf(doc->GetElementById("map-view-container")).left;
        for (const char* id : {"map-search-input", "map-search-results", "map-coord-z",
                               "btn-map-copy-link", "map-status"}) {
            EXPECT_LE(BoxOf(doc->GetElementById(id)).right, pane) << id << " at " << screen.x;
        }
        // The map itself shrinks with the window and stays a usable size.
        const Rect canvas = BoxOf(doc->GetElementById("map-canvas"));
        EXPECT_LE(canvas.bottom, static_cast<float>(screen.y));
        EXPECT_GE(canvas.right - canvas.left, 400.0f);
        EXPECT_GE(canvas.bottom - canvas.top, 400.0f);
    }
}

// The windows that place themselves when they load come inside the small screen too.
template <typename W>
void ExpectShownInside(Rml::Context* context) {
    // A failed ASSERT in this helper returns from the helper alone, so the caller goes on to the
    // next window type.
    W window;
    ASSERT_TRUE(window.Load(context));
    window.Show();
    context->Update();
    const Rect box = BoxOf(window.GetDocument()->GetElementById("floater-window"));
    EXPECT_GE(box.left, 0.0f) << window.GetDocumentPath();
    EXPECT_GE(box.top, 0.0f) << window.GetDocumentPath();
    // These limits repeat the 1024 by 600 the calling test sets on the context; change both
    // together.
    EXPECT_LE(box.right, 1024.0f) << window.GetDocumentPath();
    EXPECT_LE(box.bottom, 600.0f) << window.GetDocumentPath();
}

TEST_F(FloaterFit, WindowsThatPlaceThemselvesStillFit) {
    context->SetDimensions({1024, 600});
    ExpectShownInside<AboutFloater>(context);
    ExpectShownInside<ChatFloater>(context);
    ExpectShownInside<PayFloater>(context);
    ExpectShownInside<SettingsFloater>(context);
}

// A window moved or sized past the screen before it is shown again comes back inside.
TEST_F(FloaterFit, AWindowShownAgainComesBackInside) {
    context->SetDimensions({1024, 600});
    Floater floater("fit", "UI/profile.rml");
    ASSERT_TRUE(floater.Load(context));
    floater.SetPosition(900, 500);
    // Both limits are broken at once: 2000 is wider than the 1024 screen and 150 is lower than the
    // least height of 200. Show has to cut the width to 1024, which forces the left edge from 900
    // to 0, and raise the height; a bottom within 600 then puts the top at 400 or less.
    floater.SetSize(2000, 150);
    floater.Show();
    context->Update();
    const Rect box = BoxOf(floater.GetDocument()->GetElementById("floater-window"));
    EXPECT_EQ(box.left, 0.0f);
    EXPECT_EQ(box.right, 1024.0f);
    EXPECT_LE(box.bottom, 600.0f);
    EXPECT_GE(box.bottom - box.top, 200.0f) << "the least height holds";
}

}  // namespace
}  // namespace kt::ui
