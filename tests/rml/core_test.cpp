/*
 * Covers the ground the rest of the library stands on: joining paths, key numbers, variant
 * conversions, contexts, font faces and shutdown. The path and variant checks are tables of cases
 * run through parameterised tests. The remaining library tests use the RmlTest fixture, whose
 * context, render and system members let them look at what the library created, logged and
 * released.
 */
#include "rml/variant.h"
#include "rml_fixture.h"
#include "tests/support/param_name.h"

namespace {

using rml_test::RmlTest;

// One join: the document that holds the reference, the reference as written, and the path that
// must come out.
struct JoinCase {
    const char* document;
    const char* path;
    const char* expected;
};

class JoinPath : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinPath, ResolvesAgainstTheDocumentFolder) {
    Rml::SystemInterface system;
    std::string out;
    system.JoinPath(out, GetParam().document, GetParam().path);
    EXPECT_EQ(out, GetParam().expected);
}

// A relative path takes the document's folder in front, so "UI/chat.rml" with "chat.rcss" gives
// "UI/chat.rcss". The ".." is kept as written and not folded away. A leading slash, a scheme or a
// drive letter makes the path absolute, and it comes out unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, JoinPath,
    ::testing::Values(JoinCase{"UI/chat.rml", "chat.rcss", "UI/chat.rcss"},
                      JoinCase{"UI/sub/a.rml", "../img/x.png", "UI/sub/../img/x.png"},
                      JoinCase{"UI/chat.rml", "/var/cache/x.png", "/var/cache/x.png"},
                      JoinCase{"UI/login.rml", "inject://cef-splash?v=3",
                               "inject://cef-splash?v=3"},
                      JoinCase{"login.rml", "a.png", "a.png"},
                      JoinCase{"UI/chat.rml", "C:/pics/a.png", "C:/pics/a.png"}),
    [](const auto& info) { return kt::test::ParamName(info.index, info.param.path); });

// The values are compared with plain numbers on purpose: inserting or reordering an enumerator
// shifts the ones after it, and code that holds the number would then read another key.
TEST(RmlInput, NumberingMatchesWhatCallersHardCode) {
    EXPECT_EQ(Rml::Input::KI_RETURN, 72);
    EXPECT_EQ(Rml::Input::KI_NUMPADENTER, 61);
    EXPECT_EQ(Rml::Input::KI_BACK, 69);
    EXPECT_EQ(Rml::Input::KI_ESCAPE, 81);
    EXPECT_EQ(Rml::Input::KI_A, 12);
    EXPECT_EQ(Rml::Input::KI_Z, 37);
    EXPECT_EQ(Rml::Input::KI_0, 2);
    EXPECT_EQ(Rml::Input::KI_NUMPAD0, 51);
    EXPECT_EQ(Rml::Input::KI_LEFT, 90);
    EXPECT_EQ(Rml::Input::KI_DELETE, 99);
    // The four modifiers together fill exactly the low four bits, so they can be combined with a
    // bitwise or and tested one by one.
    EXPECT_EQ(Rml::Input::KM_CTRL | Rml::Input::KM_SHIFT | Rml::Input::KM_ALT | Rml::Input::KM_META,
              15);
}

struct VariantCase {
    Rml::Variant value;
    int as_int;
    float as_float;
    std::string as_string;
    bool as_bool;
};

class VariantConversion : public ::testing::TestWithParam<VariantCase> {};

TEST_P(VariantConversion, ReadsAsEveryKind) {
    const VariantCase& c = GetParam();
    // The fallbacks -7 and "fallback" differ from the values the convertible cases expect, so a
    // failed conversion shows up as the fallback itself.
    EXPECT_EQ(c.value.Get<int>(-7), c.as_int);
    EXPECT_FLOAT_EQ(c.value.Get<float>(-7.0f), c.as_float);
    EXPECT_EQ(c.value.Get<std::string>("fallback"), c.as_string);
    EXPECT_EQ(c.value.Get<bool>(false), c.as_bool);
}

// Numbers are read from text past leading blanks and cut towards zero for int: " 3.5" gives 3 and
// 3.5, while the string keeps its blank. "abc" is no number, so int and float return the fallback,
// but it still reads as a string. An empty variant returns the fallback for every kind.
INSTANTIATE_TEST_SUITE_P(
    Cases, VariantConversion,
    ::testing::Values(VariantCase{Rml::Variant(12), 12, 12.0f, "12", true},
                      VariantCase{Rml::Variant("42"), 42, 42.0f, "42", true},
                      VariantCase{Rml::Variant(" 3.5"), 3, 3.5f, " 3.5", true},
                      VariantCase{Rml::Variant("abc"), -7, -7.0f, "abc", false},
                      VariantCase{Rml::Variant(1.25f), 1, 1.25f, "1.25", true},
                      VariantCase{Rml::Variant(true), 1, 1.0f, "1", true},
                      VariantCase{Rml::Variant(), -7, -7.0f, "fallback", false}),
    [](const auto& info) { return kt::test::ParamName(info.index, info.param.as_string); });

TEST_F(RmlTest, ContextsAndFontFaces) {
    // The fixture already holds a context named "main", so a second one is refused with null and
    // the first stays registered.
    EXPECT_EQ(Rml::CreateContext("main", {10, 10}), nullptr) << "names are unique";
    EXPECT_EQ(Rml::GetContext("main"), context);
    EXPECT_FALSE(Rml::LoadFontFace("tests/rml/data/no-font.ttf"));
    EXPECT_FALSE(Rml::LoadFontFace("tests/rml/data/window.rcss")) << "not a font";
    EXPECT_TRUE(system.Logged(Rml::Log::LT_ERROR));
    EXPECT_TRUE(Rml::LoadFontFace(rml_test::DejaVu("DejaVuSans.ttf"), false,
                                  Rml::Style::FontWeight::Auto, 0));
    // The root element belongs to the context and sits above the documents, so it has a context
    // but no owner document.
    EXPECT_EQ(context->GetRootElement()->GetOwnerDocument(), nullptr);
    EXPECT_EQ(context->GetRootElement()->GetContext(), context);
}

TEST_F(RmlTest, FacesAreChosenByFamilyWeightAndStyle) {
    LoadFonts();
    Rml::ElementDocument* doc =
        Load("<span id='plain'>a</span><b id='bold'>a</b><span id='mono'>a</span>",
             "#mono { font-family: 'DejaVu Sans Mono'; } body { font-family: 'DejaVu Sans'; }");
    // Returns the font chosen for the text inside an element, or null when its first child is not
    // a text element. The check that "plain" has a face comes first, since the inequalities alone
    // could hold with a null among them.
    auto face = [&](const char* id) {
        auto* text = dynamic_cast<Rml::ElementText*>(doc->GetElementById(id)->GetFirstChild());
        return text ? text->font : nullptr;
    };
    ASSERT_NE(face("plain"), nullptr);
    EXPECT_NE(face("plain"), face("bold"));
    EXPECT_NE(face("plain"), face("mono"));
    EXPECT_NE(face("bold"), face("mono"));
}

TEST_F(RmlTest, ShutdownReleasesEverything) {
    LoadFonts();
    // The image is registered under its path with the folder, while the markup names just
    // "pic.png"; the two meet once the source is resolved.
    render.known_images["tests/rml/data/pic.png"] = {4, 4};
    Load(
        "<div "
        "style='width:10px;height:10px;background-color:#fff;border-radius:3px'>text</div><img "
        "src='pic.png'/>");
    context->Render();
    // Both lists must be filled before the shutdown, or finding them empty afterwards would prove
    // nothing.
    EXPECT_FALSE(render.geometry.empty());
    EXPECT_FALSE(render.textures.empty());
    Rml::Shutdown();
    EXPECT_TRUE(render.geometry.empty());
    EXPECT_TRUE(render.textures.empty());
}

}  // namespace
