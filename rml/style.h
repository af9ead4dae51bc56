#pragma once
// Style properties: their parsed form, the style sheet (selectors and rules) and the values
// computed per element by the cascade.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rml/types.h"

namespace Rml {

enum class PropertyId : std::uint8_t {
    Display,
    Position,
    Left,
    Top,
    Right,
    Bottom,
    Width,
    Height,
    MinWidth,
    MinHeight,
    MaxWidth,
    MaxHeight,
    MarginTop,
    MarginRight,
    MarginBottom,
    MarginLeft,
    PaddingTop,
    PaddingRight,
    PaddingBottom,
    PaddingLeft,
    BorderTopWidth,
    BorderRightWidth,
    BorderBottomWidth,
    BorderLeftWidth,
    BorderTopColor,
    BorderRightColor,
    BorderBottomColor,
    BorderLeftColor,
    BorderTopLeftRadius,
    BorderTopRightRadius,
    BorderBottomRightRadius,
    BorderBottomLeftRadius,
    BackgroundColor,
    Color,
    Opacity,
    Visibility,
    ZIndex,
    OverflowX,
    OverflowY,
    FontFamily,
    FontSize,
    FontWeight,
    FontStyle,
    LineHeight,
    TextAlign,
    WhiteSpace,
    FlexDirection,
    JustifyContent,
    AlignItems,
    FlexGrow,
    FlexShrink,
    FlexBasis,
    RowGap,
    ColumnGap,
    CaretColor,
    Count
};
constexpr std::size_t kPropertyCount = static_cast<std::size_t>(PropertyId::Count);

struct Property {
    enum Unit : std::uint8_t { KEYWORD, NUMBER, PX, DP, EM, REM, PERCENT, COLOUR, STRING };
    Unit unit = KEYWORD;
    float value = 0.0f;  // numbers and lengths
    int keyword = 0;     // KEYWORD: index into the property's keyword list
    Colourb colour;      // COLOUR
    String text;         // STRING (font-family)
    bool operator==(const Property&) const = default;
};

using PropertyList = std::vector<std::pair<PropertyId, Property>>;

// Parses one declaration (shorthands expand to their longhands). False for an unknown name or
// a value the property does not accept; `out` is then unchanged.
bool ParseDeclaration(const String& name, const String& value, PropertyList& out);
// Parses "name: value; name: value" as found in a style attribute.
void ParseDeclarationBlock(const String& text, PropertyList& out);
// Parses a colour: #rgb, #rgba, #rrggbb, #rrggbbaa, rgb(), rgba() or a name.
bool ParseColour(const String& text, Colourb& out);

// Keyword values, in the order each property's keyword list gives them.
enum class Display : std::uint8_t { None, Block, Inline, InlineBlock, Flex };
enum class Position : std::uint8_t { Static, Relative, Absolute, Fixed };
enum class Visibility : std::uint8_t { Visible, Hidden };
enum class Overflow : std::uint8_t { Visible, Hidden, Auto, Scroll };
enum class TextAlign : std::uint8_t { Left, Right, Center, Justify };
enum class WhiteSpace : std::uint8_t { Normal, Nowrap, Pre, PreWrap, PreLine };
enum class FlexDirection : std::uint8_t { Row, RowReverse, Column, ColumnReverse };
enum class JustifyContent : std::uint8_t {
    FlexStart,
    FlexEnd,
    Center,
    SpaceBetween,
    SpaceAround,
    SpaceEvenly
};
enum class AlignItems : std::uint8_t { Stretch, FlexStart, FlexEnd, Center, Baseline };

// A length after the cascade: em and dp are resolved to pixels, percentages wait for layout.
struct Length {
    enum Kind : std::uint8_t { Auto, Px, Percent };
    Kind kind = Px;
    float value = 0.0f;
    static Length AutoValue() { return {Auto, 0.0f}; }
    bool IsAuto() const { return kind == Auto; }
    // Resolves against `base`; `fallback` for auto.
    float Resolve(float base, float fallback = 0.0f) const {
        return kind == Px ? value : kind == Percent ? value * base / 100.0f : fallback;
    }
    bool operator==(const Length&) const = default;
};

struct ComputedValues {
    Display display = Display::Inline;
    Position position = Position::Static;
    Length left = Length::AutoValue(), top = Length::AutoValue(), right = Length::AutoValue(),
           bottom = Length::AutoValue();
    Length width = Length::AutoValue(), height = Length::AutoValue();
    Length min_width, min_height;
    Length max_width = Length::AutoValue(), max_height = Length::AutoValue();  // auto: none
    std::array<Length, 4> margin{};  // top, right, bottom, left
    std::array<Length, 4> padding{};
    std::array<float, 4> border_width{};
    std::array<Colourb, 4> border_color{};
    std::array<float, 4> border_radius{};  // top-left, top-right, bottom-right, bottom-left
    Colourb background_color{0, 0, 0, 0};
    Colourb color{0, 0, 0, 255};
    Colourb caret_color{0, 0, 0, 255};  // the text colour unless caret-color is given
    float opacity = 1.0f;
    Visibility visibility = Visibility::Visible;
    bool z_index_auto = true;
    int z_index = 0;
    Overflow overflow_x = Overflow::Visible;
    Overflow overflow_y = Overflow::Visible;
    String font_family;
    float font_size = 12.0f;
    Style::FontWeight font_weight = Style::FontWeight::Normal;
    Style::FontStyle font_style = Style::FontStyle::Normal;
    float line_height = 14.4f;        // pixels
    float line_height_factor = 1.2f;  // >0: the value was a plain number, inherited as such
    TextAlign text_align = TextAlign::Left;
    WhiteSpace white_space = WhiteSpace::Normal;
    FlexDirection flex_direction = FlexDirection::Row;
    JustifyContent justify_content = JustifyContent::FlexStart;
    AlignItems align_items = AlignItems::Stretch;
    float flex_grow = 0.0f;
    float flex_shrink = 1.0f;
    Length flex_basis = Length::AutoValue();
    float row_gap = 0.0f;
    float column_gap = 0.0f;
    bool operator==(const ComputedValues&) const = default;
};

// Pseudo-classes an element can be in.
enum PseudoClass : std::uint8_t {
    kPseudoHover = 1,
    kPseudoActive = 2,
    kPseudoFocus = 4,
    kPseudoChecked = 8,
    kPseudoDisabled = 16
};

struct SimpleSelector {
    String tag;  // empty: any
    String id;
    std::vector<String> classes;
    std::vector<std::pair<String, std::optional<String>>> attributes;  // [name] or [name=value]
    std::uint8_t pseudo = 0;
};

struct Selector {
    std::vector<SimpleSelector> parts;  // left to right
    std::vector<char> combinators;      // between parts: ' ' descendant, '>' child
    int specificity = 0;
};

struct StyleRule {
    Selector selector;
    PropertyList properties;
    int order = 0;
};

class StyleSheet {
public:
    // Appends the rules of `text`; malformed rules are skipped and logged with `source`.
    void Parse(const String& text, const String& source);
    void Append(const StyleSheet& other);
    const std::vector<StyleRule>& Rules() const { return rules_; }
    // Rules that can match, found by the rightmost part's id, classes, tag or none of these.
    void CandidateRules(const Element& element, std::vector<const StyleRule*>& out) const;
    // Whether a selector tests the class / attribute / pseudo-class on an ancestor of the
    // element it styles, so that changing it restyles the descendants too.
    bool ClassAffectsDescendants(const String& name) const {
        return ancestor_classes_.count(name) != 0;
    }
    bool AttributeAffectsDescendants(const String& name) const {
        return ancestor_attributes_.count(name) != 0;
    }
    bool PseudoAffectsDescendants(std::uint8_t pseudo) const {
        return (ancestor_pseudo_ & pseudo) != 0;
    }

private:
    void Index(std::size_t rule);
    std::vector<StyleRule> rules_;
    std::unordered_map<String, std::vector<std::size_t>> by_id_, by_class_, by_tag_;
    std::vector<std::size_t> universal_;
    std::unordered_map<String, int> ancestor_classes_, ancestor_attributes_;
    std::uint8_t ancestor_pseudo_ = 0;
};

// Whether `selector` matches `element` given its ancestors.
bool SelectorMatches(const Selector& selector, const Element& element);

// The cascade: `rules` sorted by specificity then source order, then the inline properties;
// inherited values come from `parent` (null for a root).
void ComputeValues(const std::vector<const StyleRule*>& rules,
                   const PropertyList& inline_properties, const ComputedValues* parent,
                   ComputedValues& out);

// The built-in sheet every document starts from.
const StyleSheet& DefaultStyleSheet();

}  // namespace Rml
