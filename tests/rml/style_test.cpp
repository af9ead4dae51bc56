#include "rml/style.h"
#include "rml_fixture.h"
#include "tests/support/param_name.h"

namespace {

using rml_test::RmlTest;

struct ColourCase {
    const char* text;
    bool ok;
    Rml::Colourb colour;
};

class ColourParsing : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourParsing, ReadsEveryForm) {
    Rml::Colourb c(1, 2, 3, 4);
    EXPECT_EQ(Rml::ParseColour(GetParam().text, c), GetParam().ok) << GetParam().text;
    if (GetParam().ok)
        EXPECT_EQ(c, GetParam().colour) << GetParam().text;
    else
        EXPECT_EQ(c, Rml::Colourb(1, 2, 3, 4)) << "a failed parse leaves the colour alone";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ColourParsing,
    ::testing::Values(ColourCase{"#fff", true, {255, 255, 255, 255}},
                      ColourCase{"#1234", true, {0x11, 0x22, 0x33, 0x44}},
                      ColourCase{"#102030", true, {0x10, 0x20, 0x30, 255}},
                      ColourCase{"#10203040", true, {0x10, 0x20, 0x30, 0x40}},
                      ColourCase{"rgb(10, 20, 30)", true, {10, 20, 30, 255}},
                      ColourCase{"rgba(10,20,30,0.5)", true, {10, 20, 30, 128}},
                      ColourCase{"rgba(10,20,30,128)", true, {10, 20, 30, 128}},
                      ColourCase{"RED", true, {255, 0, 0, 255}},
                      ColourCase{"transparent", true, {0, 0, 0, 0}}, ColourCase{"#12", false, {}},
                      ColourCase{"#gggggg", false, {}}, ColourCase{"rgb(1,2)", false, {}},
                      ColourCase{"rgb(1,2,3", false, {}}, ColourCase{"nocolour", false, {}},
                      ColourCase{"", false, {}}),
    [](const auto& info) { return kt::test::ParamName(info.index, info.param.text); });

struct DeclarationCase {
    const char* name;
    const char* value;
    bool ok;
    std::size_t longhands;
};

class DeclarationParsing : public ::testing::TestWithParam<DeclarationCase> {};

TEST_P(DeclarationParsing, AcceptsKnownValuesOnly) {
    Rml::PropertyList out;
    EXPECT_EQ(Rml::ParseDeclaration(GetParam().name, GetParam().value, out), GetParam().ok)
        << GetParam().name << ": " << GetParam().value;
    EXPECT_EQ(out.size(), GetParam().longhands);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeclarationParsing,
    ::testing::Values(
        DeclarationCase{"display", "inline-block", true, 1},
        DeclarationCase{"display", "grid", false, 0}, DeclarationCase{"width", "50%", true, 1},
        DeclarationCase{"width", "2em", true, 1}, DeclarationCase{"width", "10dp", true, 1},
        DeclarationCase{"width", "10qq", false, 0}, DeclarationCase{"width", "nan", false, 0},
        DeclarationCase{"margin", "1px 2px", true, 4},
        DeclarationCase{"margin", "1px 2px 3px 4px 5px", false, 0},
        DeclarationCase{"padding", "1px x", false, 0},
        DeclarationCase{"border", "1px solid #fff", true, 8},
        DeclarationCase{"border-radius", "3px", true, 4},
        DeclarationCase{"overflow", "hidden auto", true, 2}, DeclarationCase{"flex", "1", true, 3},
        DeclarationCase{"flex", "none", true, 3}, DeclarationCase{"gap", "4px", true, 2},
        DeclarationCase{"z-index", "102", true, 1}, DeclarationCase{"z-index", "1.5", false, 0},
        DeclarationCase{"font-weight", "bold", true, 1},
        DeclarationCase{"font-family", "'DejaVu Sans', sans", true, 1},
        DeclarationCase{"white-space", "pre-wrap", true, 1},
        DeclarationCase{"colour", "red", false, 0}, DeclarationCase{"line-height", "1.5", true, 1},
        DeclarationCase{"opacity", "50%", true, 1}),
    [](const auto& info) {
        return kt::test::ParamName(info.index,
                                   std::string(info.param.name) + " " + info.param.value);
    });

struct CascadeCase {
    const char* sheet;
    const char* body;
    Rml::Colourb expected;
};

class Cascade : public RmlTest, public ::testing::WithParamInterface<CascadeCase> {};

TEST_P(Cascade, PicksTheWinningRule) {
    Rml::ElementDocument* doc = Load(GetParam().body, GetParam().sheet);
    ASSERT_NE(doc, nullptr);
    Rml::Element* target = doc->GetElementById("t");
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->GetComputedValues().color, GetParam().expected) << GetParam().sheet;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Cascade,
    ::testing::Values(
        // Higher specificity wins whatever the order.
        CascadeCase{"#t { color: #010101; } .c { color: #020202; } span { color: #030303; }",
                    "<span id='t' class='c'>x</span>",
                    {1, 1, 1}},
        CascadeCase{".c { color: #020202; } span { color: #030303; }",
                    "<span id='t' class='c'>x</span>",
                    {2, 2, 2}},
        // Equal specificity: the later rule wins.
        CascadeCase{".a { color: #010101; } .b { color: #020202; }",
                    "<span id='t' class='b a'>x</span>",
                    {2, 2, 2}},
        // Inline style beats every rule.
        CascadeCase{
            "#t { color: #010101; }", "<span id='t' style='color: #090909'>x</span>", {9, 9, 9}},
        // Inheritance, descendant and child combinators.
        CascadeCase{"div { color: #040404; }", "<div><span id='t'>x</span></div>", {4, 4, 4}},
        CascadeCase{".p > span { color: #050505; }",
                    "<div class='p'><p><span id='t'>x</span></p></div>",
                    {0, 0, 0}},
        CascadeCase{".p span { color: #050505; }",
                    "<div class='p'><p><span id='t'>x</span></p></div>",
                    {5, 5, 5}},
        CascadeCase{".p > p > span { color: #060606; }",
                    "<div class='p'><p><span id='t'>x</span></p></div>",
                    {6, 6, 6}},
        // Attribute selectors.
        CascadeCase{"[data-x] { color: #070707; }", "<span id='t' data-x='1'>x</span>", {7, 7, 7}},
        CascadeCase{
            "[data-x=2] { color: #070707; }", "<span id='t' data-x='1'>x</span>", {0, 0, 0}},
        CascadeCase{"input:checked { color: #080808; }",
                    "<input id='t' type='checkbox' checked/>",
                    {8, 8, 8}},
        CascadeCase{"input:disabled { color: #080808; }", "<input id='t' type='text'/>", {0, 0, 0}},
        // A malformed rule is skipped; the rest of the sheet stands.
        CascadeCase{
            "span{{ color: red } #t { color: #0a0a0a; }", "<span id='t'>x</span>", {10, 10, 10}}),
    [](const auto& info) { return kt::test::ParamName(info.index, info.param.sheet); });

TEST_F(RmlTest, PseudoClassesFollowFocusCheckedAndHover) {
    LoadFonts();
    Rml::ElementDocument* doc = Load(
        "<input id='field' type='text'/><input id='box' type='checkbox'/>"
        "<div id='zone' style='width:100px;height:50px'><span id='inner'>x</span></div>",
        "input:focus { color: #010203; } input:checked { color: #040506; } #zone:hover { color: "
        "#070809; }"
        "#zone:hover span { color: #0a0b0c; }");
    Rml::Element* field = doc->GetElementById("field");
    Rml::Element* box = doc->GetElementById("box");
    Rml::Element* zone = doc->GetElementById("zone");
    ASSERT_TRUE(field && box && zone);
    EXPECT_NE(field->GetComputedValues().color, Rml::Colourb(1, 2, 3));
    field->Focus();
    context->Update();
    EXPECT_EQ(field->GetComputedValues().color, Rml::Colourb(1, 2, 3));
    field->Blur();
    context->Update();
    EXPECT_NE(field->GetComputedValues().color, Rml::Colourb(1, 2, 3));

    box->SetAttribute("checked", "");
    context->Update();
    EXPECT_EQ(box->GetComputedValues().color, Rml::Colourb(4, 5, 6));
    box->RemoveAttribute("checked");
    context->Update();
    EXPECT_NE(box->GetComputedValues().color, Rml::Colourb(4, 5, 6));

    const float x = zone->GetAbsoluteLeft() + 5, y = zone->GetAbsoluteTop() + 5;
    context->ProcessMouseMove(static_cast<int>(x), static_cast<int>(y), 0);
    context->Update();
    EXPECT_EQ(zone->GetComputedValues().color, Rml::Colourb(7, 8, 9));
    EXPECT_EQ(doc->GetElementById("inner")->GetComputedValues().color, Rml::Colourb(10, 11, 12));
    context->ProcessMouseMove(1000, 700, 0);
    context->Update();
    EXPECT_NE(zone->GetComputedValues().color, Rml::Colourb(7, 8, 9));
    EXPECT_NE(doc->GetElementById("inner")->GetComputedValues().color, Rml::Colourb(10, 11, 12));
}

TEST_F(RmlTest, PropertiesFromCodeOverrideAndRemove) {
    Rml::ElementDocument* doc =
        Load("<div id='t' class='w'></div>", ".w { width: 40px; margin: 2px; }");
    Rml::Element* t = doc->GetElementById("t");
    EXPECT_TRUE(t->SetProperty("width", "100px"));
    EXPECT_FALSE(t->SetProperty("width", "wide"));
    EXPECT_TRUE(t->SetProperty("z-index", "104"));
    context->Update();
    EXPECT_EQ(t->GetComputedValues().width, (Rml::Length{Rml::Length::Px, 100.0f}));
    EXPECT_EQ(t->GetComputedValues().z_index, 104);
    EXPECT_FALSE(t->GetComputedValues().z_index_auto);
    t->RemoveProperty("width");
    t->RemoveProperty("margin");
    context->Update();
    EXPECT_EQ(t->GetComputedValues().width, (Rml::Length{Rml::Length::Px, 40.0f}));
    EXPECT_EQ(t->GetComputedValues().margin[0], (Rml::Length{Rml::Length::Px, 2.0f}))
        << "sheet margin stays";
}

TEST_F(RmlTest, UnitsResolveAgainstFontSize) {
    Rml::ElementDocument* doc =
        Load("<div id='outer'><div id='t'>x</div></div>",
             "#outer { font-size: 20px; } #t { font-size: 1.5em; width: 2em; height: 10dp; "
             "padding-left: 50%; line-height: 2; }");
    const Rml::ComputedValues& v = doc->GetElementById("t")->GetComputedValues();
    EXPECT_FLOAT_EQ(v.font_size, 30.0f);
    EXPECT_EQ(v.width, (Rml::Length{Rml::Length::Px, 60.0f}));
    EXPECT_EQ(v.height, (Rml::Length{Rml::Length::Px, 10.0f}));
    EXPECT_EQ(v.padding[3], (Rml::Length{Rml::Length::Percent, 50.0f}));
    EXPECT_FLOAT_EQ(v.line_height, 60.0f);
}

TEST_F(RmlTest, OnlyChangedElementsAreRestyled) {
    std::string lines;
    for (int i = 0; i < 50; ++i) lines += "<div class='line'><span>a</span><span>b</span></div>";
    Rml::ElementDocument* doc =
        Load("<div id='list'>" + lines + "</div>", ".line.hot { color: red; }");
    Rml::Element* line = doc->GetElementById("list")->GetChild(7);
    const long long before = context->StyleRecomputations();
    line->SetClass("hot", true);
    context->Update();
    EXPECT_EQ(line->GetComputedValues().color, Rml::Colourb(255, 0, 0));
    // The line, and its two spans and their text inheriting the new colour.
    EXPECT_LE(context->StyleRecomputations() - before, 6);
    EXPECT_GE(context->StyleRecomputations() - before, 1);
}

}  // namespace
