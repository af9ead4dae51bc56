// The cascade: specified values to computed values.

#include <array>

#include "rml/style.h"

namespace Rml {
namespace {

// The enumerators double as array positions, so each real property's value must stay below
// kPropertyCount.
constexpr std::size_t Index(PropertyId id) { return static_cast<std::size_t>(id); }

// Resolves the units that depend only on a font size and leaves percentages for whoever knows the
// size they refer to. With a font size of 16, 1.5em becomes 24 px, while 50% stays 50 percent.
Length ToLength(const Property& p, float font_size) {
    switch (p.unit) {
        // A dp and a bare number count as one pixel each; no display scale is applied here.
        case Property::PX:
        case Property::DP:
        case Property::NUMBER:
            return {Length::Px, p.value};
        case Property::EM:
            return {Length::Px, p.value * font_size};
        case Property::REM:
            // A rem is a fixed 12 px and does not follow the root element's font size, so 2rem is
            // 24 px. The 12 matches the fallback parent font size in ComputeValues.
            return {Length::Px, p.value * 12.0f};
        case Property::PERCENT:
            return {Length::Percent, p.value};
        // Keywords land here, as does any unit not listed above, and become auto.
        default:
            return Length::AutoValue();
    }
}

// For fields that hold plain pixels and have no way to store a percentage or auto: both of those
// come out as 0.
float ToPixels(const Property& p, float font_size) {
    const Length l = ToLength(p, font_size);
    return l.kind == Length::Px ? l.value : 0.0f;
}

}  // namespace

// Works in four steps: pick the winning declaration per property, copy the inherited values from
// the parent, resolve the font size, then convert the rest. Values that depend on other computed
// values are filled in after the loop. The parent must already be computed, because its results
// are read as they stand; a null parent means there is nothing to inherit.
void ComputeValues(const std::vector<const StyleRule*>& rules,
                   const PropertyList& inline_properties, const ComputedValues* parent,
                   ComputedValues& out) {
    // A null entry means nobody specified the property. The entries point into the rules and the
    // inline list, so neither may change during the call.
    std::array<const Property*, kPropertyCount> specified{};
    // The last writer wins, so the rules must arrive from weakest to strongest. If two rules give
    // a width of 100px and then 50px, the element gets 50px.
    for (const StyleRule* rule : rules)
        for (const auto& [id, property] : rule->properties) specified[Index(id)] = &property;
    // Inline properties go in last and so override every rule.
    for (const auto& [id, property] : inline_properties) specified[Index(id)] = &property;

    ComputedValues v;
    // Only these properties inherit. Everything else, such as margins, opacity or background,
    // starts from the ComputedValues defaults for each element.
    if (parent) {
        v.color = parent->color;
        v.font_family = parent->font_family;
        v.font_size = parent->font_size;
        v.font_weight = parent->font_weight;
        v.font_style = parent->font_style;
        v.line_height = parent->line_height;
        v.line_height_factor = parent->line_height_factor;
        v.text_align = parent->text_align;
        v.white_space = parent->white_space;
        v.visibility = parent->visibility;
    }
    const float parent_font_size = parent ? parent->font_size : 12.0f;
    // Font size is relative to the parent's font size, not the element's own. With a parent at 16,
    // both 1.5em and 150% give 24. The percentage needs its own branch because ToPixels would turn
    // it into 0.
    if (const Property* p = specified[Index(PropertyId::FontSize)]) {
        if (p->unit == Property::EM)
            v.font_size = p->value * parent_font_size;
        else if (p->unit == Property::PERCENT)
            v.font_size = p->value * parent_font_size / 100.0f;
        else
            v.font_size = ToPixels(*p, parent_font_size);
        if (v.font_size < 0.0f) v.font_size = 0.0f;
    }
    // Fixed before the loop because em lengths of the other properties use the element's own font
    // size, wherever FontSize stands in the enum.
    const float fs = v.font_size;

    for (std::size_t i = 0; i < kPropertyCount; ++i) {
        const Property* p = specified[i];
        if (!p) continue;
        const auto id = static_cast<PropertyId>(i);
        const int kw = p->keyword;
        // Keyword numbers are cast straight to the enums below with no translation, so whoever
        // fills in the keyword must use the enumerators' own values.
        switch (id) {
            case PropertyId::Display:
                v.display = static_cast<Display>(kw);
                break;
            case PropertyId::Position:
                v.position = static_cast<Position>(kw);
                break;
            case PropertyId::Left:
                v.left = ToLength(*p, fs);
                break;
            case PropertyId::Top:
                v.top = ToLength(*p, fs);
                break;
            case PropertyId::Right:
                v.right = ToLength(*p, fs);
                break;
            case PropertyId::Bottom:
                v.bottom = ToLength(*p, fs);
                break;
            case PropertyId::Width:
                v.width = ToLength(*p, fs);
                break;
            case PropertyId::Height:
                v.height = ToLength(*p, fs);
                break;
            case PropertyId::MinWidth:
                v.min_width = ToLength(*p, fs);
                break;
            case PropertyId::MinHeight:
                v.min_height = ToLength(*p, fs);
                break;
            case PropertyId::MaxWidth:
                v.max_width = ToLength(*p, fs);
                break;
            case PropertyId::MaxHeight:
                v.max_height = ToLength(*p, fs);
                break;
            case PropertyId::MarginTop:
                // Four-sided arrays run top, right, bottom, left.
                v.margin[0] = ToLength(*p, fs);
                break;
            case PropertyId::MarginRight:
                v.margin[1] = ToLength(*p, fs);
                break;
            case PropertyId::MarginBottom:
                v.margin[2] = ToLength(*p, fs);
                break;
            case PropertyId::MarginLeft:
                v.margin[3] = ToLength(*p, fs);
                break;
            case PropertyId::PaddingTop:
                v.padding[0] = ToLength(*p, fs);
                break;
            case PropertyId::PaddingRight:
                v.padding[1] = ToLength(*p, fs);
                break;
            case PropertyId::PaddingBottom:
                v.padding[2] = ToLength(*p, fs);
                break;
            case PropertyId::PaddingLeft:
                v.padding[3] = ToLength(*p, fs);
                break;
            case PropertyId::BorderTopWidth:
                // Border widths are stored as plain pixels, so a percentage here becomes 0, unlike
                // for margins and padding.
                v.border_width[0] = ToPixels(*p, fs);
                break;
            case PropertyId::BorderRightWidth:
                v.border_width[1] = ToPixels(*p, fs);
                break;
            case PropertyId::BorderBottomWidth:
                v.border_width[2] = ToPixels(*p, fs);
                break;
            case PropertyId::BorderLeftWidth:
                v.border_width[3] = ToPixels(*p, fs);
                break;
            case PropertyId::BorderTopColor:
                v.border_color[0] = p->colour;
                break;
            case PropertyId::BorderRightColor:
                v.border_color[1] = p->colour;
                break;
            case PropertyId::BorderBottomColor:
                v.border_color[2] = p->colour;
                break;
            case PropertyId::BorderLeftColor:
                v.border_color[3] = p->colour;
                break;
            case PropertyId::BorderTopLeftRadius:
                // Corners run clockwise from the top left: top left, top right, bottom right,
                // bottom left.
                v.border_radius[0] = ToPixels(*p, fs);
                break;
            case PropertyId::BorderTopRightRadius:
                v.border_radius[1] = ToPixels(*p, fs);
                break;
            case PropertyId::BorderBottomRightRadius:
                v.border_radius[2] = ToPixels(*p, fs);
                break;
            case PropertyId::BorderBottomLeftRadius:
                v.border_radius[3] = ToPixels(*p, fs);
                break;
            case PropertyId::BackgroundColor:
                v.background_color = p->colour;
                break;
            case PropertyId::Color:
                v.color = p->colour;
                break;
            case PropertyId::Opacity:
                // Clamped to 0..1, so 1.4 becomes 1 and -0.2 becomes 0.
                v.opacity = p->value < 0 ? 0 : p->value > 1 ? 1 : p->value;
                break;
            case PropertyId::Visibility:
                v.visibility = static_cast<Visibility>(kw);
                break;
            case PropertyId::ZIndex:
                // Any keyword counts as auto and stores index 0; the flag tells it apart from an
                // explicit 0. Numbers lose their fraction, so 2.7 becomes 2.
                v.z_index_auto = p->unit == Property::KEYWORD;
                v.z_index = v.z_index_auto ? 0 : static_cast<int>(p->value);
                break;
            case PropertyId::OverflowX:
                v.overflow_x = static_cast<Overflow>(kw);
                break;
            case PropertyId::OverflowY:
                v.overflow_y = static_cast<Overflow>(kw);
                break;
            case PropertyId::FontFamily:
                v.font_family = p->text;
                break;
            // Already resolved above, against the parent's font size.
            case PropertyId::FontSize:
                break;
            case PropertyId::FontWeight:
                // The weight is taken from the numeric value, not from the keyword field.
                v.font_weight = static_cast<Style::FontWeight>(static_cast<int>(p->value));
                break;
            case PropertyId::FontStyle:
                v.font_style = static_cast<Style::FontStyle>(kw);
                break;
            case PropertyId::LineHeight:
                if (p->unit == Property::NUMBER) {
                    // Only the factor is stored here; the pixel height follows after the loop.
                    // Children inherit the factor and apply it to their own font size: with 1.5, a
                    // parent at 12 gets 18 px and a child at 20 gets 30 px.
                    v.line_height_factor = p->value;
                } else if (p->unit == Property::PERCENT) {
                    // A percentage or a length is fixed in pixels here. Clearing the factor stops
                    // an inherited one from overwriting the height after the loop, and children
                    // then inherit the pixels: 150% at font size 20 hands down 30 px.
                    v.line_height_factor = 0.0f;
                    v.line_height = p->value * fs / 100.0f;
                } else {
                    v.line_height_factor = 0.0f;
                    v.line_height = ToPixels(*p, fs);
                }
                break;
            case PropertyId::TextAlign:
                v.text_align = static_cast<TextAlign>(kw);
                break;
            case PropertyId::WhiteSpace:
                v.white_space = static_cast<WhiteSpace>(kw);
                break;
            case PropertyId::FlexDirection:
                v.flex_direction = static_cast<FlexDirection>(kw);
                break;
            case PropertyId::JustifyContent:
                v.justify_content = static_cast<JustifyContent>(kw);
                break;
            case PropertyId::AlignItems:
                v.align_items = static_cast<AlignItems>(kw);
                break;
            case PropertyId::FlexGrow:
                // Negative grow and shrink factors are treated as 0.
                v.flex_grow = p->value < 0 ? 0 : p->value;
                break;
            case PropertyId::FlexShrink:
                v.flex_shrink = p->value < 0 ? 0 : p->value;
                break;
            case PropertyId::FlexBasis:
                v.flex_basis = ToLength(*p, fs);
                break;
            case PropertyId::RowGap:
                v.row_gap = ToPixels(*p, fs);
                break;
            case PropertyId::ColumnGap:
                v.column_gap = ToPixels(*p, fs);
                break;
            case PropertyId::CaretColor:
                v.caret_color = p->colour;
                break;
            // Not a real property. The switch has no default, so a compiler that warns about
            // unhandled enumerators can point out a newly added property.
            case PropertyId::Count:
                break;
        }
    }
    // Waits until the loop is done so that the element's final text colour is used. The caret
    // colour is not inherited: a child without one takes its own text colour, not the parent's
    // caret colour.
    if (!specified[Index(PropertyId::CaretColor)]) v.caret_color = v.color;
    // The default border colour is the text colour.
    for (std::size_t side = 0; side < 4; ++side) {
        // Same side order as border_color, so one index serves both arrays.
        static const PropertyId colour_ids[4] = {
            PropertyId::BorderTopColor, PropertyId::BorderRightColor, PropertyId::BorderBottomColor,
            PropertyId::BorderLeftColor};
        if (!specified[Index(colour_ids[side])]) v.border_color[side] = v.color;
    }
    // Runs for inherited factors too, which is how a child with a different font size gets its own
    // line height. With a factor of 0 the pixel height stays as it was set or inherited.
    if (v.line_height_factor > 0.0f) v.line_height = v.line_height_factor * fs;
    // Written only once everything is resolved, so nothing from the previous contents of out
    // survives.
    out = v;
}

}  // namespace Rml
