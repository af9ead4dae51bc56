/*
 * Checks the positions and sizes the layout engine gives to absolute, block, inline, text and flex
 * boxes. Each test loads a small document, looks elements up by id and compares their border boxes
 * with numbers worked out by hand from the styles. The fixture loads fonts first, so that text can
 * be measured, and expected text widths are multiples of a monospaced character width. Most checks
 * read geometry straight after loading or changing a document, which relies on the getters
 * bringing the layout up to date by themselves.
 */
#include "rml/font_engine.h"
#include "rml_fixture.h"
#include "tests/support/param_name.h"

namespace {

using rml_test::RmlTest;

class LayoutTest : public RmlTest {
protected:
    void SetUp() override {
        RmlTest::SetUp();
        LoadFonts();
    }
    // A missing id is reported by name, which tells apart the several lookups that one test makes.
    Rml::Element* E(Rml::ElementDocument* doc, const char* id) {
        Rml::Element* e = doc->GetElementById(id);
        EXPECT_NE(e, nullptr) << id;
        return e;
    }
    // Left, top, width, height of an element's border box.
    std::vector<float> Box(Rml::Element* e) {
        // Tests compare these floats exactly, which suits expected values that are whole pixels;
        // results with fractions are mostly checked with EXPECT_FLOAT_EQ.
        return {e->GetAbsoluteLeft(), e->GetAbsoluteTop(), e->GetOffsetWidth(),
                e->GetOffsetHeight()};
    }
    // Lets a test state text widths in characters. The size has to match the font-size in the
    // test's markup.
    float MonoAdvance(float size) {
        return Rml::GetFontEngine()
            ->GetFont("dejavu sans mono", Rml::Style::FontWeight::Normal,
                      Rml::Style::FontStyle::Normal, size)
            ->Advance('a');
    }
};

TEST_F(LayoutTest, AbsoluteBoxesSitWhereTheySay) {
    Rml::ElementDocument* doc = Load(
        "<div id='a' style='position:absolute;left:10px;top:20px;width:100px;height:50px'></div>"
        "<div id='b' "
        "style='position:absolute;left:30px;top:40px;width:100px;height:50px;padding:5px;border:"
        "2px #fff'>"
        "<div id='c' "
        "style='position:absolute;right:10px;bottom:10px;width:20px;height:10px'></div></div>"
        "<div id='d' style='position:fixed;left:10px;right:20px;top:300px;bottom:100px'></div>");
    EXPECT_EQ(Box(E(doc, "a")), (std::vector<float>{10, 20, 100, 50}));
    // Width and height in the style are those of the content: 100 + 2 * 5 + 2 * 2 = 114 and 50 +
    // 14 = 64.
    EXPECT_EQ(Box(E(doc, "b")), (std::vector<float>{30, 40, 114, 64}));
    // Against the padding box of the positioned parent: 30 + 2 + 110 - 10 - 20.
    EXPECT_EQ(Box(E(doc, "c")), (std::vector<float>{112, 82, 20, 10}));
    // Opposite offsets without a size stretch the box between them. In the 1280 x 720 context that
    // gives 1280 - 10 - 20 = 1250 by 720 - 300 - 100 = 320.
    EXPECT_EQ(Box(E(doc, "d")), (std::vector<float>{10, 300, 1250, 320}));
    // Measured from the padding edge of the parent, not its border edge: 112 - (30 + 2) = 80.
    EXPECT_FLOAT_EQ(E(doc, "c")->GetOffsetLeft(), 80.0f);
    // The client width takes in the padding but not the border: 100 + 2 * 5.
    EXPECT_FLOAT_EQ(E(doc, "b")->GetClientWidth(), 110.0f);
}

TEST_F(LayoutTest, BlocksStackWithMarginsAndPadding) {
    Rml::ElementDocument* doc = Load(
        "<div id='p' style='position:absolute;left:0;top:0;width:200px;padding:10px'>"
        "<div id='one' style='height:20px;margin:5px'></div><div id='two' "
        "style='height:30px;margin:5px 0 0 15px'></div>"
        "<div id='centred' "
        "style='width:50px;height:10px;margin-left:auto;margin-right:auto'></div></div>");
    EXPECT_EQ(Box(E(doc, "one")), (std::vector<float>{15, 15, 190, 20}));
    // Adjoining margins add up and do not collapse: the first box ends at 35, and its bottom
    // margin of 5 plus this top margin of 5 give 45. Without a width the box fills what its
    // margins leave, 200 - 15 = 185.
    EXPECT_EQ(Box(E(doc, "two")), (std::vector<float>{25, 45, 185, 30}));
    // Auto margins share the free width equally: 10 + (200 - 50) / 2 = 85.
    EXPECT_EQ(Box(E(doc, "centred")), (std::vector<float>{85, 75, 50, 10}));
    // Without a height the parent wraps its children: the last one ends at 85, and the bottom
    // padding makes 95.
    EXPECT_EQ(Box(E(doc, "p")), (std::vector<float>{0, 0, 220, 95}));
}

TEST_F(LayoutTest, TextWrapsAtTheExpectedWords) {
    const float advance = MonoAdvance(10.0f);
    ASSERT_GT(advance, 0.0f);
    // Ten characters wide, rounded to a whole pixel. The line breaks expected below all follow
    // from this.
    const std::string width = std::to_string(static_cast<int>(advance * 10.0f + 0.5f));
    Rml::ElementDocument* doc = Load(
        "<div id='box' style='position:absolute;width:" + width +
            "px'>aaaa bbbb cccc dddddddddddddd<br/>e  f</div>"
            "<div id='pre' style='position:absolute;top:200px;white-space:pre'>x  y\nz</div>"
            "<div id='nowrap' "
            "style='position:absolute;top:300px;width:20px;white-space:nowrap'>one two three</div>",
        "div { font-family: 'DejaVu Sans Mono'; font-size: 10px; line-height: 12px; }");
    // The runs are read from a data member, which cannot start a layout the way a getter can, so
    // the layout has to be done first.
    context->Update();
    auto runs = [&](const char* id) {
        std::vector<std::string> out;
        for (int i = 0; i < E(doc, id)->GetNumChildren(); ++i) {
            auto* node = dynamic_cast<Rml::ElementText*>(E(doc, id)->GetChild(i));
            // Children that are not text, such as the br, are skipped; the runs of the text nodes
            // around them follow in document order.
            if (!node) continue;
            for (const Rml::TextRun& run : node->runs) out.push_back(run.text);
        }
        return out;
    };
    // "aaaa bbbb" takes 9 of the 10 columns, and " cccc" would make 14. The 14 letters of the last
    // word fit on no line, so it is cut after 10. The two spaces in "e  f" collapse into one.
    EXPECT_EQ(runs("box"),
              (std::vector<std::string>{"aaaa bbbb", "cccc", "dddddddddd", "dddd", "e f"}));
    // Five lines of 12 px.
    EXPECT_FLOAT_EQ(E(doc, "box")->GetOffsetHeight(), 60.0f);
    EXPECT_EQ(runs("pre"), (std::vector<std::string>{"x  y", "z"}));
    EXPECT_EQ(runs("nowrap"), (std::vector<std::string>{"one two three"}));
    EXPECT_FLOAT_EQ(E(doc, "nowrap")->GetOffsetHeight(), 12.0f);
    // A monospace face measures exactly: an advance per character.
    auto* node = dynamic_cast<Rml::ElementText*>(E(doc, "pre")->GetChild(0));
    ASSERT_NE(node, nullptr);
    EXPECT_FLOAT_EQ(node->runs[0].width, 4 * advance);
}

TEST_F(LayoutTest, TextAlignAndInlineBlocks) {
    Rml::ElementDocument* doc = Load(
        "<div id='c' style='position:absolute;width:200px;text-align:center'>"
        "<span id='s' style='display:inline-block;width:40px;height:10px'></span></div>"
        "<div id='r' style='position:absolute;top:50px;width:200px;text-align:right'>"
        "<span id='t' style='display:inline-block;width:40px;height:10px'></span></div>");
    // The free width is 200 - 40 = 160: half of it lies to the left of the centred box, and all of
    // it to the left of the right-aligned one.
    EXPECT_FLOAT_EQ(E(doc, "s")->GetAbsoluteLeft(), 80.0f);
    EXPECT_FLOAT_EQ(E(doc, "t")->GetAbsoluteLeft(), 160.0f);
}

// One flex container with three items. The strings are style declarations pasted into the markup,
// so they must not contain a single quote, which would end the attribute.
struct FlexCase {
    const char* container;
    const char* items[3];
    // Listed in document order, also where row-reverse shows the items the other way round.
    float expected[3][2];  // position on the main axis, size on the main axis
    bool column;
};

class FlexLayout : public LayoutTest, public ::testing::WithParamInterface<FlexCase> {};

TEST_P(FlexLayout, DistributesSpace) {
    std::string body = "<div id='f' style='position:absolute;left:0;top:0;display:flex;" +
                       std::string(GetParam().container) + "'>";
    // The ids "i0" to "i2" tie each item to its row in the expected table.
    for (int i = 0; i < 3; ++i)
        body += "<div id='i" + std::to_string(i) + "' style='" + GetParam().items[i] + "'></div>";
    Rml::ElementDocument* doc = Load(body + "</div>");
    for (int i = 0; i < 3; ++i) {
        Rml::Element* item = E(doc, ("i" + std::to_string(i)).c_str());
        // The main axis runs down in a column and across in a row, so this flag picks both the
        // position and the size to read.
        const float pos = GetParam().column ? item->GetAbsoluteTop() : item->GetAbsoluteLeft();
        const float size = GetParam().column ? item->GetOffsetHeight() : item->GetOffsetWidth();
        EXPECT_FLOAT_EQ(pos, GetParam().expected[i][0]) << "item " << i;
        EXPECT_FLOAT_EQ(size, GetParam().expected[i][1]) << "item " << i;
    }
}

// Growing: 300 - 60 leaves 240, shared 1:2 as 80 and 160. Space between: 150 left over makes two
// gaps of 75. Centred: 150 plus two gaps of 10 is 170, so the first item starts at 130 / 2 = 65.
// Gaps come off before sharing: 280 / 2 = 140, and they also count beside an item of zero width.
// Shrinking: 250 in 100 is 150 too much, and as the third item may not shrink, the others lose 75
// each. Reversed rows start at the right edge, and flex-end leaves 200 - 60 = 140 above the items.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlexLayout,
    ::testing::Values(FlexCase{"width:300px;height:20px",
                               {"flex-grow:1", "flex-grow:2", "width:60px"},
                               {{0, 80}, {80, 160}, {240, 60}},
                               false},
                      FlexCase{"width:300px;height:20px;justify-content:space-between",
                               {"width:50px", "width:50px", "width:50px"},
                               {{0, 50}, {125, 50}, {250, 50}},
                               false},
                      FlexCase{"width:300px;height:20px;justify-content:center;gap:10px",
                               {"width:50px", "width:50px", "width:50px"},
                               {{65, 50}, {125, 50}, {185, 50}},
                               false},
                      FlexCase{"width:300px;gap:10px",
                               {"flex:1", "flex:1", "width:0px;flex-shrink:0"},
                               {{0, 140}, {150, 140}, {300, 0}},
                               false},
                      FlexCase{"width:100px",
                               {"width:100px", "width:100px", "width:50px;flex-shrink:0"},
                               {{0, 25}, {25, 25}, {50, 50}},
                               false},
                      FlexCase{"width:100px;flex-direction:row-reverse",
                               {"width:10px", "width:20px", "width:30px"},
                               {{90, 10}, {70, 20}, {40, 30}},
                               false},
                      FlexCase{"width:100px;height:200px;flex-direction:column",
                               {"flex:1", "flex:1", "height:20px"},
                               {{0, 90}, {90, 90}, {180, 20}},
                               true},
                      FlexCase{
                          "width:100px;height:200px;flex-direction:column;justify-content:flex-end",
                          {"height:10px", "height:20px", "height:30px"},
                          {{140, 10}, {150, 20}, {170, 30}},
                          true}),
    [](const auto& info) { return kt::test::ParamName(info.index, info.param.container); });

TEST_F(LayoutTest, FlexItemsStretchAndAlign) {
    Rml::ElementDocument* doc = Load(
        "<div id='f' style='position:absolute;display:flex;width:100px;height:40px'><div id='a' "
        "style='width:10px'></div></div>"
        "<div id='g' "
        "style='position:absolute;top:100px;display:flex;width:100px;height:40px;align-items:"
        "center'>"
        "<div id='b' style='width:10px;height:10px'></div></div>");
    // With no height of its own the item is stretched to the full 40 px of the container.
    EXPECT_FLOAT_EQ(E(doc, "a")->GetOffsetHeight(), 40.0f);
    // Centred on the cross axis: 100 + (40 - 10) / 2 = 115.
    EXPECT_FLOAT_EQ(E(doc, "b")->GetAbsoluteTop(), 115.0f);
}

TEST_F(LayoutTest, FlexCrossAxisInRowsAndColumns) {
    // The expected box of the word "abcd" uses this, while its height is taken from the element
    // itself, so that check covers position and width only.
    const float mono = MonoAdvance(10.0f);
    Rml::ElementDocument* doc = Load(
        "<div style='position:absolute;display:flex;flex-direction:column;width:100px'>"
        "<div id='wide' style='height:10px;margin:0 5px'></div>"
        "<div id='fixed' style='height:10px;width:30px'></div></div>"
        "<div style='position:absolute;top:100px;display:flex;flex-direction:column;"
        "align-items:center;width:100px;font-family:\"DejaVu Sans Mono\";font-size:10px'>"
        "<div id='word'>abcd</div></div>"
        "<div style='position:absolute;top:200px;display:flex;align-items:flex-end;"
        "height:50px;width:300px'>"
        "<div id='low' style='width:20px;height:10px;margin-bottom:4px'></div>"
        "<div id='tall' style='width:20px;padding:3px'><div style='height:20px'></div></div>"
        "</div>"
        "<div style='position:absolute;top:300px;display:flex;width:300px'>"
        "<div id='a' style='width:20px;padding:0 5px;border:2px #fff'></div>"
        "<div id='b' style='flex:1;height:30px'></div></div>");
    // A column stretches its items across, inside their margins, unless they have a width.
    EXPECT_EQ(Box(E(doc, "wide")), (std::vector<float>{5, 0, 90, 10}));
    EXPECT_EQ(Box(E(doc, "fixed")), (std::vector<float>{0, 10, 30, 10}));
    // Unstretched, a column item shrinks to its content and is centred.
    EXPECT_EQ(Box(E(doc, "word")), (std::vector<float>{50 - 2 * mono, 100, 4 * mono,
                                                       E(doc, "word")->GetOffsetHeight()}));
    // Rows align at the cross end, margins and padding included.
    EXPECT_EQ(Box(E(doc, "low")), (std::vector<float>{0, 236, 20, 10}));
    // The 20 px child and 3 px of padding above and below make 26, and the container ends at 250,
    // so the top is 224. The box beside it has a margin of 4 below: 250 - 4 - 10 = 236.
    EXPECT_EQ(Box(E(doc, "tall")), (std::vector<float>{20, 224, 26, 26}));
    // A row stretches items to the tallest; borders and padding count on the main axis.
    EXPECT_EQ(Box(E(doc, "a")), (std::vector<float>{0, 300, 34, 30}));
    // Its neighbour takes 20 + 10 + 4 = 34 px, and flex:1 fills the remaining 266. The neighbour
    // has no height, so this item's 30 px sets the height of both.
    EXPECT_EQ(Box(E(doc, "b")), (std::vector<float>{34, 300, 266, 30}));
}

TEST_F(LayoutTest, PercentAndEmSizes) {
    Rml::ElementDocument* doc = Load(
        "<div id='p' style='position:absolute;width:400px;height:300px;font-size:20px'>"
        "<div id='half' style='width:50%;height:10%'></div><div id='em' "
        "style='width:5em;height:1em;padding-left:10%'></div>"
        "<div id='limited' style='width:90%;max-width:100px;min-height:7px'></div></div>");
    // Percentages go by the parent: 50% of 400 and 10% of 300.
    EXPECT_EQ(Box(E(doc, "half")), (std::vector<float>{0, 0, 200, 30}));
    // One em is the inherited 20 px font size, so the content is 100 x 20. The padding is 10% of
    // the parent's width, 40, and adds to the box.
    EXPECT_EQ(Box(E(doc, "em")), (std::vector<float>{0, 30, 140, 20}));
    // 90% would be 360 but max-width holds it to 100; with no content, min-height sets the height
    // to 7.
    EXPECT_EQ(Box(E(doc, "limited")), (std::vector<float>{0, 50, 100, 7}));
}

TEST_F(LayoutTest, RelativeOffsetsAndDisplayNone) {
    Rml::ElementDocument* doc = Load(
        "<div id='p' style='position:absolute;width:100px'><div id='a' "
        "style='height:10px;position:relative;left:5px;top:3px'></div>"
        "<div id='gone' style='display:none;height:50px'></div><div id='b' "
        "style='height:10px'></div></div>");
    EXPECT_EQ(Box(E(doc, "a")), (std::vector<float>{5, 3, 100, 10}));
    // The relative offset moves only the box that has it: this one still follows the 10 px the
    // first box takes in the flow, and the hidden element adds none of its 50 px.
    EXPECT_EQ(Box(E(doc, "b")), (std::vector<float>{0, 10, 100, 10}));
    EXPECT_FALSE(E(doc, "gone")->IsVisible());
}

TEST_F(LayoutTest, GettersSeeNewMarkupAtOnce) {
    Rml::ElementDocument* doc = Load("<div id='host' style='position:absolute;width:100px'></div>");
    Rml::Element* host = E(doc, "host");
    // This read forces a layout of the empty box, so the next one shows that the new markup makes
    // that result outdated without a call to Update.
    EXPECT_FLOAT_EQ(host->GetOffsetHeight(), 0.0f);
    host->SetInnerRML("<div style='height:25px'></div><div id='x' style='height:5px'></div>");
    // The two new children stack: 25 + 5 = 30, with the second starting at 25.
    EXPECT_FLOAT_EQ(host->GetOffsetHeight(), 30.0f);
    EXPECT_FLOAT_EQ(E(doc, "x")->GetAbsoluteTop(), 25.0f);
}

TEST_F(LayoutTest, DocumentsFollowTheContextSize) {
    Rml::ElementDocument* doc =
        Load("<div id='full' style='position:absolute;width:100%;height:50%'></div>");
    EXPECT_EQ(Box(E(doc, "full")), (std::vector<float>{0, 0, 1280, 360}));
    // The document stays loaded and gets no other call, so the new box, 50% of 600 instead of 50%
    // of 720, comes from the resize alone.
    context->SetDimensions({800, 600});
    EXPECT_EQ(Box(E(doc, "full")), (std::vector<float>{0, 0, 800, 300}));
}

}  // namespace
