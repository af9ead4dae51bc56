/*
 * Feeds markup, pointer input and frames to a context and checks what reaches the recording
 * renderer. Frame clears the recorded draws and then runs Update and Render, so render.draws
 * describes one frame, while compile counts and load requests add up over the whole test. Expected
 * positions, scroll offsets and colours follow from the inline styles, which pin sizes and places
 * for that reason. Draws are recorded in paint order, so tests pick them by index or take the
 * first or last one.
 */
#include <set>

#include "rml/font_engine.h"

#include "rml_fixture.h"

namespace {

using rml_test::DrawCall;
using rml_test::RmlTest;

class RenderTest : public RmlTest {
protected:
    void SetUp() override {
        // The base class starts the library and creates the context, which has to happen before
        // fonts can be loaded.
        RmlTest::SetUp();
        LoadFonts();
        // The key is the resolved path. Load names its documents tests/rml/data/memory.rml, so a
        // src of pic.png is requested as tests/rml/data/pic.png.
        render.known_images["tests/rml/data/pic.png"] = {32, 16};
    }
    void Frame() {
        render.ClearFrame();
        context->Update();
        context->Render();
    }
    // Builds count chat lines of three spans each. Numbering starts at 0, so line i is child i of
    // the container the lines are placed in. The number appears in the sender and the message,
    // while the time is the same in all lines.
    std::string ChatLines(int count) {
        std::string lines;
        for (int i = 0; i < count; ++i)
            lines +=
                "<div class=\"chat-line \"><span class=\"chat-time\">[12:00]</span> <span "
                "class=\"chat-sender "
                "chat-sender-agent\">Someone " +
                std::to_string(i) + ":</span> <span class=\"chat-msg\">line " + std::to_string(i) +
                " of the history</span></div>";
        return lines;
    }
};

TEST_F(RenderTest, TextBoxAndImageGiveTheExpectedGeometry) {
    Rml::ElementDocument* doc = Load(
        "<div id='box' style='position:absolute;left:10px;top:20px;width:100px;height:40px;"
        "background-color:#ff000080;border:2px #00ff00'></div>"
        "<div id='label' style='position:absolute;left:10px;top:100px;color:#ffffff'>Hi</div>"
        "<img id='pic' src='pic.png' style='position:absolute;left:200px;top:0px;width:64px'/>");
    ASSERT_NE(doc, nullptr);
    Frame();
    // One draw for the box (background and border in one batch), one for the text, one for the
    // image; the document body and the label div draw nothing of their own.
    ASSERT_EQ(render.draws.size(), 3u);
    const DrawCall& box = render.draws[0];
    // The translation carries the element's place, and the vertices are relative to it, so the
    // first vertex is at 0, 0.
    EXPECT_EQ(box.translation, Rml::Vector2f(10, 20));
    EXPECT_EQ(box.texture, 0u);
    const auto& box_geometry = render.geometry.at(box.geometry);
    // Five quads of four vertices make 20, and at six indices per quad they make 30.
    ASSERT_EQ(box_geometry.vertices.size(), 20u) << "background quad and four border quads";
    EXPECT_EQ(box_geometry.indices.size(), 30u);
    EXPECT_EQ(box_geometry.vertices[0].position, Rml::Vector2f(0, 0));
    // Vertex 2 is the corner opposite vertex 0. The 100 by 40 content plus a 2 px border on both
    // sides gives 104 by 44, so the background also runs under the border.
    EXPECT_EQ(box_geometry.vertices[2].position, Rml::Vector2f(104, 44));
    // Red 255 times alpha 128 / 255 gives 128.
    EXPECT_EQ(box_geometry.vertices[0].colour, Rml::Colourb(128, 0, 0, 128))
        << "colours are premultiplied";
    EXPECT_EQ(box_geometry.vertices[4].colour, Rml::Colourb(0, 255, 0, 255));
    // Vertices 4 to 7 are the second quad, the top border: the full 104 px wide and 2 px high.
    EXPECT_EQ(box_geometry.vertices[6].position, Rml::Vector2f(104, 2)) << "top border";

    const DrawCall& text = render.draws[1];
    EXPECT_NE(text.texture, 0u);
    EXPECT_EQ(render.textures.at(text.texture), "generated")
        << "glyphs come from a generated atlas";
    EXPECT_EQ(render.geometry.at(text.geometry).vertices.size(), 8u) << "two glyph quads";
    EXPECT_FLOAT_EQ(text.translation.y, 100.0f);

    const DrawCall& image = render.draws[2];
    EXPECT_EQ(render.textures.at(image.texture), "tests/rml/data/pic.png");
    const auto& image_geometry = render.geometry.at(image.geometry);
    // The image is 32 by 16 and the style sets only a width of 64, so the height becomes 64 * 16 /
    // 32 = 32.
    EXPECT_EQ(image_geometry.vertices[2].position, Rml::Vector2f(64, 32))
        << "width scales the height too";
    EXPECT_EQ(image_geometry.vertices[2].tex_coord, Rml::Vector2f(1, 1));
    EXPECT_FALSE(image.scissor_enabled);

    // A second frame draws the same compiled geometry without compiling anything again.
    const int compiled = render.compiled;
    Frame();
    EXPECT_EQ(render.compiled, compiled);
    EXPECT_EQ(render.draws.size(), 3u);
}

TEST_F(RenderTest, ImagesLoadOncePerSourceAndGoWhenUnused) {
    Rml::ElementDocument* doc = Load(
        "<img id='a' src='pic.png'/><img id='b' src='pic.png'/><img id='c' src='missing.png'/>");
    Frame();
    // Three images give two requests, because a and b share a source. The failed one is listed
    // too, since the recorder notes the source before looking it up.
    EXPECT_EQ(render.loads,
              (std::vector<std::string>{"tests/rml/data/pic.png", "tests/rml/data/missing.png"}));
    EXPECT_EQ(doc->GetElementById("c")->GetOffsetWidth(), 0.0f)
        << "an unknown source shows nothing";
    const std::size_t textures = render.textures.size();
    // The recorder ignores the query when it looks up the image, but the library sees a different
    // source string. b still shows the plain one, so both textures exist for now and the count
    // rises by one.
    doc->GetElementById("a")->SetAttribute("src", "pic.png?v=2");
    Frame();
    EXPECT_EQ(render.loads.back(), "tests/rml/data/pic.png?v=2");
    EXPECT_EQ(render.textures.size(), textures + 1);
    // The new source is already loaded by a, so no request is added. With b gone from the plain
    // source, that texture is released and the count returns to its earlier value.
    doc->GetElementById("b")->SetAttribute("src", "pic.png?v=2");
    Frame();
    EXPECT_EQ(render.textures.size(), textures)
        << "the first source is released when no image shows it";
    EXPECT_EQ(render.loads.size(), 3u);
}

TEST_F(RenderTest, ScrollContainersClipNested) {
    Rml::ElementDocument* doc = Load(
        "<div id='outer' "
        "style='position:absolute;left:10px;top:10px;width:100px;height:100px;overflow:hidden'>"
        "<div id='inner' style='margin-left:50px;width:200px;height:60px;overflow:auto'>"
        "<div id='leaf' style='width:300px;height:300px;background-color:#fff'></div></div></div>");
    ASSERT_NE(doc, nullptr);
    Frame();
    ASSERT_FALSE(render.draws.empty());
    const DrawCall& leaf = render.draws.back();
    EXPECT_TRUE(leaf.scissor_enabled);
    // The outer box covers 10 to 110 on both axes. The inner one starts at 10 + 50 = 60, is 200
    // wide and covers 10 to 70 vertically. The overlap is 60 to 110 by 10 to 70.
    EXPECT_EQ(leaf.scissor, Rml::Rectanglei::FromCorners({60, 10}, {110, 70}))
        << "both clips intersect";
    EXPECT_FALSE(render.scissor_enabled) << "scissoring is switched off after the frame";
}

TEST_F(RenderTest, WheelScrollsTheHistoryAndClampsAtBothEnds) {
    Rml::ElementDocument* doc = Load(
        "<div id='history' "
        "style='position:absolute;left:0;top:0;width:300px;height:200px;overflow-y:auto;"
        "line-height:16px'>" +
            ChatLines(500) + "</div>",
        ".chat-line { line-height: 16px; font-size: 12px; }");
    Rml::Element* history = doc->GetElementById("history");
    // 500 lines of 16 px make 8000 px of content. With a 200 px view the largest scroll offset is
    // 7800.
    EXPECT_FLOAT_EQ(history->GetScrollHeight(), 500 * 16.0f);
    // Wheel input carries no position, so the pointer has to be placed over the history first.
    context->ProcessMouseMove(100, 100, 0);
    context->ProcessMouseWheel(1.0f, 0);
    EXPECT_FLOAT_EQ(history->GetScrollTop(), 48.0f) << "three lines towards the end";
    // Five notches back would be 240 px from an offset of 48, so the result is held at 0.
    context->ProcessMouseWheel(-5.0f, 0);
    EXPECT_FLOAT_EQ(history->GetScrollTop(), 0.0f);
    // Asks for 8000 and gets 7800, so setting the offset directly is clamped in the same way as
    // the wheel.
    history->SetScrollTop(history->GetScrollHeight());
    EXPECT_FLOAT_EQ(history->GetScrollTop(), 500 * 16.0f - 200.0f);
    context->ProcessMouseWheel(10.0f, 0);
    EXPECT_FLOAT_EQ(history->GetScrollTop(), 500 * 16.0f - 200.0f);
    // The line under the pointer follows the scroll position.
    Rml::Element* hovered = context->GetHoverElement();
    ASSERT_NE(hovered, nullptr);
    context->ProcessMouseMove(100, 101, 0);
    EXPECT_NE(context->GetHoverElement(), nullptr);
    // A listener that stops mousescroll keeps the position.
    struct Stop : Rml::EventListener {
        void ProcessEvent(Rml::Event& e) override { e.StopPropagation(); }
    } stop;
    history->AddEventListener("mousescroll", &stop);
    // One notch back would move the view to 7752 if the listener did not stop the event.
    context->ProcessMouseWheel(-1.0f, 0);
    EXPECT_FLOAT_EQ(history->GetScrollTop(), 500 * 16.0f - 200.0f);
    // The listener is a local object, so it is detached while it still exists.
    history->RemoveEventListener("mousescroll", &stop);

    // Fewer draws than lines: only the lines in view are drawn.
    Frame();
    EXPECT_LT(render.draws.size(), 500u);
    EXPECT_GT(render.draws.size(), 10u);
    history->GetChild(0)->ScrollIntoView();
    EXPECT_FLOAT_EQ(history->GetScrollTop(), 0.0f);
    // Passing false aligns the bottom edge of the line with the bottom of the view, which for the
    // last line is the end of the scroll range.
    history->GetLastChild()->ScrollIntoView(false);
    EXPECT_FLOAT_EQ(history->GetScrollTop(), 500 * 16.0f - 200.0f);
}

TEST_F(RenderTest, AClassChangeOnOneLineRecompilesOnlyThatLine) {
    Rml::ElementDocument* doc =
        Load("<div id='history' style='position:absolute;width:300px;height:2000px'>" +
                 ChatLines(100) + "</div>",
             ".chat-line { line-height: 16px; } .hot { background-color: #400000; }");
    Frame();
    const int compiled = render.compiled;
    // Both counters run on from the first frame, so the checks below compare differences and not
    // totals.
    const long long layouts = context->LayoutPasses();
    Rml::Element* line = doc->GetElementById("history")->GetChild(10);
    line->SetClass("hot", true);
    Frame();
    // The line's background and its three texts; none of the other 99 lines.
    EXPECT_GE(render.compiled - compiled, 1);
    EXPECT_LE(render.compiled - compiled, 4);
    EXPECT_EQ(context->LayoutPasses() - layouts, 1);
    // Ten lines of 16 px lie above child 10, so it must still start at 160 after the class change.
    EXPECT_FLOAT_EQ(line->GetAbsoluteTop(), 160.0f);
}

TEST_F(RenderTest, HitTestingPicksTheTopDocumentAndTheInnermostElement) {
    // Both documents place a window on the same square from 100 to 300 and differ only in z-index,
    // so stacking alone decides which one is hit.
    const char* window =
        "<div id='win' "
        "style='position:absolute;left:100px;top:100px;width:200px;height:200px;z-index:%d'>"
        "<div id='inner' style='width:50px;height:50px'></div></div>";
    char a[512], b[512];
    std::snprintf(a, sizeof(a), window, 104);
    std::snprintf(b, sizeof(b), window, 102);
    // The window loaded first gets the higher z-index, so a hit test that simply preferred the
    // later document would give the wrong answer here.
    Rml::ElementDocument* first = Load(a);
    Rml::ElementDocument* second = Load(b);
    // The inner box covers 100 to 150, so 110 lies inside it, while 250 further down is inside the
    // window only.
    context->ProcessMouseMove(110, 110, 0);
    EXPECT_EQ(context->GetHoverElement(), first->GetElementById("inner"))
        << "z-index orders across documents";
    context->ProcessMouseMove(250, 250, 0);
    EXPECT_EQ(context->GetHoverElement(), first->GetElementById("win"));
    second->GetElementById("win")->SetProperty("z-index", "106");
    // The pointer moves by one pixel, so the hover is read after a real move that follows the
    // z-index change.
    context->ProcessMouseMove(251, 250, 0);
    EXPECT_EQ(context->GetHoverElement(), second->GetElementById("win"));
    // Paint order follows: the raised window is drawn last.
    Frame();
    // A point outside both windows belongs to the context's root element, not to the body of
    // either document.
    context->ProcessMouseMove(5, 5, 0);
    EXPECT_EQ(context->GetHoverElement(), context->GetRootElement());
    // The second window still has the higher z-index of 106, but a hidden document takes no part
    // in hit testing.
    second->Hide();
    context->ProcessMouseMove(251, 251, 0);
    EXPECT_EQ(context->GetHoverElement(), first->GetElementById("win"));
}

TEST_F(RenderTest, TextFieldsDrawCaretAndTakeClicks) {
    Rml::ElementDocument* doc = Load(
        "<input id='field' type='text' value='abcdef' "
        "style='position:absolute;left:0;top:0;width:200px;height:20px;"
        "font-family:\"DejaVu Sans Mono\";font-size:10px;line-height:12px;color:#fff'/>"
        "<input id='check' type='checkbox' "
        "style='position:absolute;left:0;top:40px;width:10px;height:10px'/>"
        "<input id='slider' type='range' min='0' max='100' "
        "style='position:absolute;left:0;top:60px;width:100px;height:10px'/>"
        "<select id='sel' "
        "style='position:absolute;left:0;top:80px;width:100px;height:16px;line-height:16px'>"
        "<option value='a'>A</option><option value='b'>B</option></select>"
        "<div id='other' "
        "style='position:absolute;left:0;top:300px;width:50px;height:50px;z-index:5'></div>");
    auto* field = dynamic_cast<Rml::ElementFormControlInput*>(doc->GetElementById("field"));
    ASSERT_NE(field, nullptr);
    // The font is monospaced, so the advance of one letter holds for all six and click positions
    // can be computed from it. A missing font gives 0, and the assertion below stops the test.
    const float advance = field->Field().font ? field->Field().font->Advance('a') : 0.0f;
    ASSERT_GT(advance, 0.0f);
    // Button events carry no coordinates, so the pointer is moved to the place before the press.
    auto click_at = [&](float x, float y) {
        context->ProcessMouseMove(static_cast<int>(x), static_cast<int>(y), 0);
        context->ProcessMouseButtonDown(0, 0);
        context->ProcessMouseButtonUp(0, 0);
    };
    // One pixel past the second letter: with an advance of 6 px, x would be 13, and the caret
    // lands between b and c.
    click_at(advance * 2 + 1, 10);
    EXPECT_EQ(context->GetFocusElement(), field);
    EXPECT_EQ(field->GetTextSelection().caret, 2u);
    // Dragging selects.
    context->ProcessMouseButtonDown(0, 0);
    // The press happened where the last click left the pointer, at position 2. Moving to one pixel
    // past the fifth letter extends the selection over cde.
    context->ProcessMouseMove(static_cast<int>(advance * 5 + 1), 10, 0);
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(field->GetTextSelection().Begin(), 2u);
    EXPECT_EQ(field->GetTextSelection().End(), 5u);
    Frame();
    // The field draws its selection and caret in one batch and its text in another.
    int field_draws = 0;
    // The field is the control placed at 0, 0, so its draws can be told apart by their
    // translation.
    for (const DrawCall& d : render.draws)
        if (d.translation == Rml::Vector2f(0, 0)) ++field_draws;
    EXPECT_EQ(field_draws, 2);

    auto* check = dynamic_cast<Rml::ElementFormControlInput*>(doc->GetElementById("check"));
    click_at(5, 45);
    EXPECT_TRUE(check->IsChecked());
    auto* slider = dynamic_cast<Rml::ElementFormControlInput*>(doc->GetElementById("slider"));
    // The slider is 100 px wide for a range of 0 to 100, so one pixel is one unit and x 75 gives
    // the value 75.
    click_at(75, 65);
    EXPECT_EQ(slider->GetValue(), "75");
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseMove(20, 65, 0);
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(slider->GetValue(), "20") << "the thumb follows a drag";

    auto* sel = dynamic_cast<Rml::ElementFormControlSelect*>(doc->GetElementById("sel"));
    click_at(50, 85);
    EXPECT_TRUE(sel->IsOpen());
    // The list opens below, over everything else.
    context->ProcessMouseMove(50, 80 + 16 + 16 + 8, 0);
    // The closed control ends at 80 + 16 = 96 and rows are 16 px high. The second option covers
    // 112 to 128, and the pointer is in its middle at 120.
    EXPECT_EQ(context->GetHoverElement(), sel->GetOption(1));
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(sel->GetValue(), "b");
    EXPECT_FALSE(sel->IsOpen());
    Frame();
    context->UnloadAllDocuments();
}

TEST_F(RenderTest, MarkupRebuiltBeforeTheNextFrameKeepsItsImageTextures) {
    render.known_images["tests/rml/data/other.png"] = {8, 8};
    // Three different source strings, so three textures, although two of them name the same image
    // file.
    const std::string tiles = "<img src='pic.png'/><img src='other.png'/><img src='pic.png?x=1'/>";
    Rml::ElementDocument* doc = Load("<div id='map'>" + tiles + "</div>");
    Rml::Element* map = doc->GetElementById("map");
    Frame();
    // Copies, not references, because the recorder's own lists change as the test goes on.
    const std::vector<std::string> loads = render.loads;
    const auto textures = render.textures;
    ASSERT_EQ(loads.size(), 3u);
    // A pan rebuilds every tile: new elements ask for the sources the old ones let go.
    for (int pan = 0; pan < 3; ++pan) {
        // The old images are destroyed while the new ones ask for the same sources. That works
        // without loading only because an unused texture is kept until the frame is done.
        map->SetInnerRML(tiles);
        Frame();
        EXPECT_EQ(render.loads, loads) << "pan " << pan << " loaded a texture again";
        // The comparison includes the handles. The recorder does not reuse them, so a texture that
        // was released and loaded again would show up here even with the same source.
        EXPECT_EQ(render.textures, textures) << "pan " << pan;
        int image_draws = 0;
        // Draws without a texture use handle 0, which is not in the map. The count test comes
        // first because at() would throw for it, and the combined condition adds 0 or 1.
        for (const DrawCall& d : render.draws)
            image_draws +=
                render.textures.count(d.texture) && render.textures.at(d.texture) != "generated";
        EXPECT_EQ(image_draws, 3) << "pan " << pan << ": every tile still draws its texture";
    }
    // Without an element asking again before the frame, the texture goes with that frame.
    map->SetInnerRML("<img src='pic.png'/>");
    context->Update();
    // Still three textures after Update alone. The full frame that follows drops the two sources
    // no image asks for, which leaves one.
    EXPECT_EQ(render.textures.size(), textures.size()) << "released at the frame, not before";
    Frame();
    EXPECT_EQ(render.textures.size(), textures.size() - 2);
    map->SetInnerRML("<img src='other.png'/>");
    Frame();
    EXPECT_EQ(render.loads.back(), "tests/rml/data/other.png") << "a released source loads anew";
    // Three loads from the first frame plus the one just made.
    EXPECT_EQ(render.loads.size(), 4u);
}

TEST_F(RenderTest, ScrollbarThumbDragsAndTheTrackPages) {
    Rml::ElementDocument* doc = Load(
        "<div id='history' "
        "style='position:absolute;left:0;top:0;width:300px;height:200px;overflow-y:auto;"
        "line-height:16px;color:#ffffff'>" +
            ChatLines(100) + "</div>",
        ".chat-line { line-height: 16px; font-size: 12px; }");
    Rml::Element* history = doc->GetElementById("history");
    std::vector<std::string> log;
    rml_test::Recorder pressed(&log);
    history->AddEventListener("mousedown", &pressed);
    ASSERT_FLOAT_EQ(history->GetScrollHeight(), 1600.0f);
    // The thumb is 200 * 200 / 1600 = 25 px high on a 6 px track at the right edge; it travels
    // 175 px for 1400 px of scrolling.
    Frame();
    const DrawCall& bar_draw = render.draws.front();
    // A reference into the recorder's geometry, found through the first draw of this frame. The
    // next Frame clears the draws, so these checks have to come before it.
    const auto& bar = render.geometry.at(bar_draw.geometry).vertices;
    ASSERT_EQ(bar.size(), 4u) << "the history draws only its thumb";
    // The track is 6 px wide at the right edge of a 300 px box, so the thumb starts at x 294.
    EXPECT_EQ(bar[0].position, Rml::Vector2f(294, 0));
    EXPECT_EQ(bar[2].position, Rml::Vector2f(300, 25));
    // One pointer action and the scroll offset expected after it. Steps build on each other, so
    // their order matters.
    struct Step {
        const char* what;
        int x, y;
        enum { Press, Move, Release } kind;
        float scroll_top;
    };
    // While dragging, the offset follows the distance from the press at y 10, at 1400 / 175 = 8 px
    // per pointer pixel. Moving to 45 gives 35 * 8 = 280, to 185 gives 1400, to -40 is held at 0,
    // and to 80 gives 560. A press on the track moves by one view height of 200: 560, 760, 960 and
    // back to 760.
    const Step steps[] = {
        {"press on the thumb", 297, 10, Step::Press, 0.0f},
        {"drag it down 35 px", 297, 45, Step::Move, 280.0f},
        {"the pointer may leave the bar", 100, 185, Step::Move, 1400.0f},
        {"past the top end", 350, -40, Step::Move, 0.0f},
        {"back to 70 px down", 297, 80, Step::Move, 560.0f},
        {"release", 297, 80, Step::Release, 560.0f},
        {"moves after the release do nothing", 297, 10, Step::Move, 560.0f},
        {"press the track below the thumb", 297, 190, Step::Press, 760.0f},
        {"release", 297, 190, Step::Release, 760.0f},
        {"and again", 297, 190, Step::Press, 960.0f},
        {"release", 297, 190, Step::Release, 960.0f},
        {"press the track above the thumb", 297, 3, Step::Press, 760.0f},
        {"release", 297, 3, Step::Release, 760.0f},
        {"a press beside the track reaches the content", 290, 3, Step::Press, 760.0f},
        {"release", 290, 3, Step::Release, 760.0f},
    };
    for (const Step& step : steps) {
        // The pointer is moved first in each step, also for a press or release, since those act at
        // the current position.
        context->ProcessMouseMove(step.x, step.y, 0);
        if (step.kind == Step::Press) context->ProcessMouseButtonDown(0, 0);
        if (step.kind == Step::Release) context->ProcessMouseButtonUp(0, 0);
        EXPECT_FLOAT_EQ(history->GetScrollTop(), step.scroll_top) << step.what;
    }
    EXPECT_EQ(log.size(), 1u) << "only the press beside the track reached the content";
    // The thumb is drawn where the view is.
    Frame();
    const auto& moved = render.geometry.at(render.draws.front().geometry).vertices;
    // 760 of 1400 px scrolled puts the thumb at 95 of its 175 px of travel.
    EXPECT_FLOAT_EQ(moved[0].position.y, 760.0f / 1400.0f * 175.0f);
    // The local listener is still attached to the history. Unloading here removes the element
    // while the listener exists, whereas the fixture's shutdown runs after the locals are gone.
    context->UnloadAllDocuments();
}

}  // namespace

// A field whose glyphs are transparent (a coloured copy shows through it) still shows its caret
// when caret-color names one; without it the caret takes the text colour.
TEST_F(RenderTest, CaretTakesCaretColourOrTheTextColour) {
    struct Case {
        const char* style;
        Rml::Colourb caret;
    };
    // The first text colour has alpha 0, so a caret drawn in the text colour would fail the alpha
    // check. The second case names no caret colour and expects the opaque green of the text.
    const Case cases[] = {
        {"color:#e8ecf200;caret-color:#ff8000", {255, 128, 0, 255}},
        {"color:#00ff00", {0, 255, 0, 255}},
    };
    for (const Case& c : cases) {
        // Both cases share the checks below, so the style is added to failure messages to show
        // which one failed.
        SCOPED_TRACE(c.style);
        Rml::ElementDocument* doc =
            Load(std::string("<textarea id='t' style='position:absolute;left:0;top:0;width:200px;"
                             "height:40px;font-family:\"DejaVu Sans Mono\";font-size:10px;") +
                 c.style + "'>abc</textarea>");
        // The field needs the focus to show a caret.
        doc->GetElementById("t")->Focus();
        render.ClearFrame();
        Frame();
        // The caret is the only 1-pixel-wide quad the field draws.
        int carets = 0;
        for (const DrawCall& d : render.draws) {
            const rml_test::RecordedGeometry& g = render.geometry.at(d.geometry);
            // Visits the geometry quad by quad, four vertices at a time. The bound skips an
            // incomplete group at the end.
            for (std::size_t q = 0; q + 3 < g.vertices.size(); q += 4) {
                const float width = g.vertices[q + 2].position.x - g.vertices[q].position.x;
                // Vertices q and q + 2 are opposite corners, so their x distance is the width. The
                // half pixel of tolerance on either side allows for rounding.
                if (width < 0.5f || width > 1.5f) continue;
                const auto& colour = g.vertices[q].colour;
                EXPECT_EQ(colour.red, c.caret.red);
                EXPECT_EQ(colour.green, c.caret.green);
                EXPECT_EQ(colour.blue, c.caret.blue);
                EXPECT_EQ(colour.alpha, c.caret.alpha);
                ++carets;
            }
        }
        // Without this count the test would pass when no caret is drawn, because the colour checks
        // would never run.
        EXPECT_EQ(carets, 1);
        // Closed so that the next case does not find this field's caret among its draws.
        doc->Close();
    }
}
