// Parsing of property values, shorthands and colours.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "rml/string_utilities.h"
#include "rml/style.h"

namespace Rml {
namespace {

// The grammar a property's value follows, which selects the branch in ParseValue. LengthAuto and
// LengthNone are lengths that also accept one word, "auto" or "none".
enum class Kind {
    Keyword,
    Length,
    LengthAuto,
    LengthNone,
    Number,
    Colour,
    ZIndex,
    FontFamily,
    LineHeight,
    FontWeight
};

// What a longhand name maps to. `keywords` is filled only for Kind::Keyword, and a word's position
// in it becomes Property::keyword. That order has to stay in step with the matching enum in
// style.h: a word inserted in the middle would shift the meaning of those after it.
struct PropertyInfo {
    PropertyId id;
    Kind kind;
    std::vector<const char*> keywords;
};

// Built once, on the first call. Lookups are exact, so the names are in lower case and callers
// must lower theirs first. Shorthands are not listed here because ParseDeclaration expands them
// itself.
const std::unordered_map<String, PropertyInfo>& PropertyTable() {
    using P = PropertyId;
    static const std::unordered_map<String, PropertyInfo> table = {
        {"display",
         {P::Display, Kind::Keyword, {"none", "block", "inline", "inline-block", "flex"}}},
        {"position", {P::Position, Kind::Keyword, {"static", "relative", "absolute", "fixed"}}},
        {"left", {P::Left, Kind::LengthAuto, {}}},
        {"top", {P::Top, Kind::LengthAuto, {}}},
        {"right", {P::Right, Kind::LengthAuto, {}}},
        {"bottom", {P::Bottom, Kind::LengthAuto, {}}},
        {"width", {P::Width, Kind::LengthAuto, {}}},
        {"height", {P::Height, Kind::LengthAuto, {}}},
        {"min-width", {P::MinWidth, Kind::Length, {}}},
        {"min-height", {P::MinHeight, Kind::Length, {}}},
        {"max-width", {P::MaxWidth, Kind::LengthNone, {}}},
        {"max-height", {P::MaxHeight, Kind::LengthNone, {}}},
        {"margin-top", {P::MarginTop, Kind::LengthAuto, {}}},
        {"margin-right", {P::MarginRight, Kind::LengthAuto, {}}},
        {"margin-bottom", {P::MarginBottom, Kind::LengthAuto, {}}},
        {"margin-left", {P::MarginLeft, Kind::LengthAuto, {}}},
        {"padding-top", {P::PaddingTop, Kind::Length, {}}},
        {"padding-right", {P::PaddingRight, Kind::Length, {}}},
        {"padding-bottom", {P::PaddingBottom, Kind::Length, {}}},
        {"padding-left", {P::PaddingLeft, Kind::Length, {}}},
        {"border-top-width", {P::BorderTopWidth, Kind::Length, {}}},
        {"border-right-width", {P::BorderRightWidth, Kind::Length, {}}},
        {"border-bottom-width", {P::BorderBottomWidth, Kind::Length, {}}},
        {"border-left-width", {P::BorderLeftWidth, Kind::Length, {}}},
        {"border-top-color", {P::BorderTopColor, Kind::Colour, {}}},
        {"border-right-color", {P::BorderRightColor, Kind::Colour, {}}},
        {"border-bottom-color", {P::BorderBottomColor, Kind::Colour, {}}},
        {"border-left-color", {P::BorderLeftColor, Kind::Colour, {}}},
        {"border-top-left-radius", {P::BorderTopLeftRadius, Kind::Length, {}}},
        {"border-top-right-radius", {P::BorderTopRightRadius, Kind::Length, {}}},
        {"border-bottom-right-radius", {P::BorderBottomRightRadius, Kind::Length, {}}},
        {"border-bottom-left-radius", {P::BorderBottomLeftRadius, Kind::Length, {}}},
        {"background-color", {P::BackgroundColor, Kind::Colour, {}}},
        {"color", {P::Color, Kind::Colour, {}}},
        {"caret-color", {P::CaretColor, Kind::Colour, {}}},
        {"opacity", {P::Opacity, Kind::Number, {}}},
        {"visibility", {P::Visibility, Kind::Keyword, {"visible", "hidden"}}},
        {"z-index", {P::ZIndex, Kind::ZIndex, {}}},
        {"overflow-x", {P::OverflowX, Kind::Keyword, {"visible", "hidden", "auto", "scroll"}}},
        {"overflow-y", {P::OverflowY, Kind::Keyword, {"visible", "hidden", "auto", "scroll"}}},
        {"font-family", {P::FontFamily, Kind::FontFamily, {}}},
        {"font-size", {P::FontSize, Kind::Length, {}}},
        {"font-weight", {P::FontWeight, Kind::FontWeight, {}}},
        {"font-style", {P::FontStyle, Kind::Keyword, {"normal", "italic"}}},
        {"line-height", {P::LineHeight, Kind::LineHeight, {}}},
        {"text-align", {P::TextAlign, Kind::Keyword, {"left", "right", "center", "justify"}}},
        {"white-space",
         {P::WhiteSpace, Kind::Keyword, {"normal", "nowrap", "pre", "pre-wrap", "pre-line"}}},
        {"flex-direction",
         {P::FlexDirection, Kind::Keyword, {"row", "row-reverse", "column", "column-reverse"}}},
        {"justify-content",
         {P::JustifyContent,
          Kind::Keyword,
          {"flex-start", "flex-end", "center", "space-between", "space-around", "space-evenly"}}},
        {"align-items",
         {P::AlignItems,
          Kind::Keyword,
          {"stretch", "flex-start", "flex-end", "center", "baseline"}}},
        {"flex-grow", {P::FlexGrow, Kind::Number, {}}},
        {"flex-shrink", {P::FlexShrink, Kind::Number, {}}},
        {"flex-basis", {P::FlexBasis, Kind::LengthAuto, {}}},
        {"row-gap", {P::RowGap, Kind::Length, {}}},
        {"column-gap", {P::ColumnGap, Kind::Length, {}}},
    };
    return table;
}

// Reads a leading number and hands back whatever follows as `unit`, so "12px" gives 12 and "px",
// and "1em" gives 1 and "em" because an "e" without digits is no exponent. The unit is neither
// checked nor lowered; that is left to the caller.
bool ParseNumber(const String& text, float& value, String& unit) {
    const char* b = text.data();
    const char* e = b + text.size();
    // std::from_chars does not accept a leading plus sign.
    if (b < e && *b == '+') ++b;
    auto r = std::from_chars(b, e, value);
    // std::from_chars also reads "inf" and "nan", which must not get into layout values.
    if (r.ec != std::errc() || !std::isfinite(value)) return false;
    unit.assign(r.ptr, e);
    return true;
}

// Only attaches the unit; em, dp and percentages are resolved later. A bare number counts as
// pixels, or only a bare zero does when `allow_unitless` is false. `out` is already overwritten
// when an unknown unit is refused, so callers that need the old value must pass a scratch
// Property.
bool ParseLength(const String& text, Property& out, bool allow_unitless = true) {
    float v = 0.0f;
    String unit;
    if (!ParseNumber(text, v, unit)) return false;
    out = Property{};
    out.value = v;
    if (unit == "px")
        out.unit = Property::PX;
    else if (unit == "dp")
        out.unit = Property::DP;
    else if (unit == "em")
        out.unit = Property::EM;
    else if (unit == "rem")
        out.unit = Property::REM;
    else if (unit == "%")
        out.unit = Property::PERCENT;
    else if (unit.empty() && (allow_unitless || v == 0.0f))
        out.unit = Property::PX;
    else
        return false;
    return true;
}

Property Keyword(int index) {
    Property p;
    p.unit = Property::KEYWORD;
    p.keyword = index;
    return p;
}

// Turns one value into a Property by the grammar of `info.kind`. The value should arrive trimmed,
// as ParseDeclaration passes it, since the keyword and number branches do not skip white space.
bool ParseValue(const PropertyInfo& info, const String& value, Property& out) {
    switch (info.kind) {
        case Kind::Keyword: {
            String v = ToLower(value);
            // The short words are rewritten before the lookup, so "start" and "flex-start" store
            // the same index, 0.
            if (info.id == PropertyId::JustifyContent) {
                if (v == "start") v = "flex-start";
                if (v == "end") v = "flex-end";
            }
            for (std::size_t i = 0; i < info.keywords.size(); ++i) {
                if (v == info.keywords[i]) {
                    out = Keyword(static_cast<int>(i));
                    return true;
                }
            }
            return false;
        }
        case Kind::LengthAuto:
            // "auto" is stored as keyword 0. The KEYWORD unit is what tells it from a length of
            // zero, which has unit PX.
            if (ToLower(value) == "auto") {
                out = Keyword(0);
                return true;
            }
            return ParseLength(value, out);
        case Kind::LengthNone:
            // "none" is stored as keyword 1, so it differs from the 0 that stands for "auto" in
            // the other length grammar.
            if (ToLower(value) == "none") {
                out = Keyword(1);
                return true;
            }
            return ParseLength(value, out);
        case Kind::Length:
            return ParseLength(value, out);
        case Kind::Number: {
            float v = 0.0f;
            String unit;
            if (!ParseNumber(value, v, unit)) return false;
            // A percentage becomes a fraction: "50%" is stored as 0.5. Any other unit is refused.
            if (unit == "%")
                v /= 100.0f;
            else if (!unit.empty())
                return false;
            out = Property{};
            out.unit = Property::NUMBER;
            out.value = v;
            return true;
        }
        case Kind::Colour: {
            Colourb c;
            if (!ParseColour(value, c)) return false;
            out = Property{};
            out.unit = Property::COLOUR;
            out.colour = c;
            return true;
        }
        case Kind::ZIndex: {
            if (ToLower(value) == "auto") {
                out = Keyword(0);
                return true;
            }
            int z = 0;
            const char* b = value.data();
            const char* e = b + value.size();
            if (b < e && *b == '+') ++b;
            auto r = std::from_chars(b, e, z);
            // The whole text must be an integer: "1.5" stops at the point and is refused, as is a
            // number too large for int.
            if (r.ec != std::errc() || r.ptr != e) return false;
            out = Property{};
            out.unit = Property::NUMBER;
            out.value = static_cast<float>(z);
            return true;
        }
        case Kind::FontFamily: {
            String family = Trim(value);
            // Only the first family of a list is kept. The list is cut at the comma before the
            // quotes come off, so a value of "My Font", serif ends as my font, in lower case.
            const std::size_t comma = family.find(',');
            if (comma != String::npos) family = Trim(family.substr(0, comma));
            // The size check keeps a lone quote character from being taken as both the opening and
            // the closing one.
            if (family.size() >= 2 && (family.front() == '"' || family.front() == '\'') &&
                family.back() == family.front())
                family = family.substr(1, family.size() - 2);
            if (family.empty()) return false;
            out = Property{};
            out.unit = Property::STRING;
            out.text = ToLower(family);
            return true;
        }
        case Kind::LineHeight: {
            if (ToLower(value) == "normal") {
                out = Property{};
                out.unit = Property::NUMBER;
                // The same factor that ComputedValues starts with, stored as a plain number so
                // that it acts as a multiple of the font size.
                out.value = 1.2f;
                return true;
            }
            float v = 0.0f;
            String unit;
            if (!ParseNumber(value, v, unit)) return false;
            // This must come before ParseLength, which would read a bare "1.5" as 1.5 pixels. The
            // NUMBER unit keeps it apart as a factor, which is inherited as such.
            if (unit.empty()) {
                out = Property{};
                out.unit = Property::NUMBER;
                out.value = v;
                return true;
            }
            return ParseLength(value, out);
        }
        case Kind::FontWeight: {
            String v = ToLower(value);
            out = Property{};
            out.unit = Property::NUMBER;
            if (v == "normal") {
                out.value = 400;
                return true;
            }
            if (v == "bold") {
                out.value = 700;
                return true;
            }
            int w = 0;
            auto r = std::from_chars(v.data(), v.data() + v.size(), w);
            // Accepts whole numbers from 1 to 1000 with nothing behind them. `out` has been reset
            // by now, so a refused weight still leaves it changed.
            if (r.ec != std::errc() || r.ptr != v.data() + v.size() || w < 1 || w > 1000)
                return false;
            out.value = static_cast<float>(w);
            return true;
        }
    }
    return false;
}

// Looks up a longhand by its lower-case name and parses the value by that entry's grammar. `id` is
// set as soon as the name is found, even if the value is then refused, and stays unset for an
// unknown name.
bool ParseSingle(const String& name, const String& value, Property& out, PropertyId& id) {
    const auto& table = PropertyTable();
    auto it = table.find(name);
    if (it == table.end()) return false;
    id = it->second.id;
    return ParseValue(it->second, value, out);
}

// Expands a one-to-four value box shorthand (top, right, bottom, left).
bool ParseBox(const char* longhand_format, const std::vector<String>& values, PropertyList& out) {
    // Row 0 of the table below is only a filler, since an empty list is turned away here.
    if (values.empty() || values.size() > 4) return false;
    static const char* const sides[4] = {"top", "right", "bottom", "left"};
    // pick[n][side] is the index of the value a side takes when n values are given. With "1px 2px"
    // the row is 0, 1, 0, 1, so top and bottom get 1px, right and left 2px.
    static const int pick[5][4] = {
        {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
    // Sides are collected apart and appended together, so a bad value on a later side leaves `out`
    // as it was.
    PropertyList result;
    for (int side = 0; side < 4; ++side) {
        char name[64];
        // The format holds one %s for the side, giving for example "border-top-width".
        std::snprintf(name, sizeof(name), longhand_format, sides[side]);
        Property p;
        PropertyId id;
        if (!ParseSingle(name, values[pick[values.size()][side]], p, id)) return false;
        result.emplace_back(id, p);
    }
    out.insert(out.end(), result.begin(), result.end());
    return true;
}

}  // namespace

// Tries the hex form, then the function form, then the names, on a trimmed lower-case copy. `out`
// is written only on success.
bool ParseColour(const String& input, Colourb& out) {
    const String text = ToLower(Trim(input));
    if (text.empty()) return false;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    if (text[0] == '#') {
        const String h = text.substr(1);
        for (char c : h)
            if (hex(c) < 0) return false;
        // Alpha starts opaque and is replaced only when a fourth component is given.
        std::uint8_t v[4] = {0, 0, 0, 255};
        if (h.size() == 3 || h.size() == 4) {
            // One digit stands for the same digit twice: 8 * 17 is 136, or 0x88, and f gives 255.
            for (std::size_t i = 0; i < h.size(); ++i)
                v[i] = static_cast<std::uint8_t>(hex(h[i]) * 17);
        } else if (h.size() == 6 || h.size() == 8) {
            for (std::size_t i = 0; i < h.size() / 2; ++i)
                v[i] = static_cast<std::uint8_t>(hex(h[2 * i]) * 16 + hex(h[2 * i + 1]));
        } else {
            return false;
        }
        out = Colourb(v[0], v[1], v[2], v[3]);
        return true;
    }
    if (StartsWith(text, "rgb(") || StartsWith(text, "rgba(")) {
        const std::size_t open = text.find('(');
        if (text.back() != ')') return false;
        // Takes the text between the parentheses. Both function names accept three or four
        // components, so alpha is decided by the count and not by the name.
        std::vector<String> parts = Split(text.substr(open + 1, text.size() - open - 2), ',');
        if (parts.size() != 3 && parts.size() != 4) return false;
        float v[4] = {0, 0, 0, 255};
        for (std::size_t i = 0; i < parts.size(); ++i) {
            String unit;
            if (!ParseNumber(Trim(parts[i]), v[i], unit)) return false;
            // Percentages are of 255. A bare alpha up to 1 is a fraction, so "1" means opaque,
            // while a larger one is taken on the 0 to 255 scale.
            if (unit == "%")
                v[i] = v[i] * 255.0f / 100.0f;
            else if (!unit.empty())
                return false;
            else if (i == 3 && v[i] <= 1.0f)
                v[i] *= 255.0f;  // alpha as 0..1
            // The clamp has to come before the casts below, because converting an out-of-range
            // float to an integer type is undefined.
            v[i] = v[i] < 0 ? 0 : v[i] > 255 ? 255 : v[i];
        }
        // Adding a half rounds to the nearest integer: an alpha of 0.5 becomes 127.5 and then 128.
        out =
            Colourb(static_cast<std::uint8_t>(v[0] + 0.5f), static_cast<std::uint8_t>(v[1] + 0.5f),
                    static_cast<std::uint8_t>(v[2] + 0.5f), static_cast<std::uint8_t>(v[3] + 0.5f));
        return true;
    }
    static const std::unordered_map<String, Colourb> names = {
        {"transparent", {0, 0, 0, 0}},  {"black", {0, 0, 0}},
        {"white", {255, 255, 255}},     {"red", {255, 0, 0}},
        {"green", {0, 128, 0}},         {"lime", {0, 255, 0}},
        {"blue", {0, 0, 255}},          {"yellow", {255, 255, 0}},
        {"cyan", {0, 255, 255}},        {"aqua", {0, 255, 255}},
        {"magenta", {255, 0, 255}},     {"fuchsia", {255, 0, 255}},
        {"gray", {128, 128, 128}},      {"grey", {128, 128, 128}},
        {"silver", {192, 192, 192}},    {"maroon", {128, 0, 0}},
        {"olive", {128, 128, 0}},       {"navy", {0, 0, 128}},
        {"purple", {128, 0, 128}},      {"teal", {0, 128, 128}},
        {"orange", {255, 165, 0}},      {"darkgray", {169, 169, 169}},
        {"lightgray", {211, 211, 211}}, {"darkgrey", {169, 169, 169}},
        {"lightgrey", {211, 211, 211}},
    };
    auto it = names.find(text);
    if (it == names.end()) return false;
    out = it->second;
    return true;
}

// Shorthands are tested first and split into longhands; any other name goes to the property table
// at the end. Every branch parses into locals and appends to `out` only when nothing can fail any
// more, which is what keeps `out` unchanged on failure. A new shorthand has to do the same.
bool ParseDeclaration(const String& raw_name, const String& raw_value, PropertyList& out) {
    const String name = ToLower(Trim(raw_name));
    const String value = Trim(raw_value);
    if (value.empty()) return false;
    // The value is trimmed and not empty, so there is at least one entry. The flex branch relies
    // on this when it reads values[0].
    const std::vector<String> values = SplitValues(value);
    if (name == "margin") return ParseBox("margin-%s", values, out);
    if (name == "padding") return ParseBox("padding-%s", values, out);
    if (name == "border-width") return ParseBox("border-%s-width", values, out);
    if (name == "border-color") return ParseBox("border-%s-color", values, out);
    if (name == "border-radius") {
        if (values.empty() || values.size() > 4) return false;
        static const char* const corners[4] = {"border-top-left-radius", "border-top-right-radius",
                                               "border-bottom-right-radius",
                                               "border-bottom-left-radius"};
        // Corners run clockwise from the top left, so with two values the first goes to top-left
        // and bottom-right and the second to the other two.
        static const int pick[5][4] = {
            {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
        PropertyList result;
        for (int i = 0; i < 4; ++i) {
            Property p;
            PropertyId id;
            if (!ParseSingle(corners[i], values[pick[values.size()][i]], p, id)) return false;
            result.emplace_back(id, p);
        }
        out.insert(out.end(), result.begin(), result.end());
        return true;
    }
    if (name == "border" || name == "border-top" || name == "border-right" ||
        name == "border-bottom" || name == "border-left") {
        // Width and colour in any order; a style keyword is accepted and "none" means no border.
        Property width;
        // The width starts at 0 pixels, so a border given by colour or style alone gets no
        // thickness.
        width.unit = Property::PX;
        Property colour;
        bool have_colour = false;
        // Each word is tried as a style, then as a length, then as a colour, and one that is none
        // of these refuses the declaration. "2px solid red" sets the width to 2 pixels, skips
        // "solid" and stores red.
        for (const String& v : values) {
            Property p;
            Colourb c;
            const String lv = ToLower(v);
            if (lv == "none" || lv == "hidden") {
                width.value = 0;
                continue;
            }
            if (lv == "solid" || lv == "dashed" || lv == "dotted" || lv == "double") continue;
            if (ParseLength(v, p)) {
                width = p;
                continue;
            }
            if (ParseColour(v, c)) {
                colour.unit = Property::COLOUR;
                colour.colour = c;
                have_colour = true;
                continue;
            }
            return false;
        }
        // Dropping the 7 characters of "border-" leaves the side, so "border-top" gives "top".
        const std::vector<String> sides =
            name == "border" ? std::vector<String>{"top", "right", "bottom", "left"}
                             : std::vector<String>{name.substr(7)};
        PropertyId id;
        Property ignored;
        for (const String& side : sides) {
            // These calls serve only to get the property's id; "0" and "black" are sure to parse
            // and the parsed value is thrown away.
            ParseSingle("border-" + side + "-width", "0", ignored, id);
            out.emplace_back(id, width);
            // Without a colour in the value no colour longhand is appended, so one set by another
            // declaration still counts.
            if (have_colour) {
                ParseSingle("border-" + side + "-color", "black", ignored, id);
                out.emplace_back(id, colour);
            }
        }
        return true;
    }
    if (name == "border-style") return true;  // only solid borders are drawn
    if (name == "background") {
        Property p;
        PropertyId id;
        // Only a single colour is accepted. "rgb(1, 2, 3)" passes the size check because
        // SplitValues keeps it whole.
        if (values.size() != 1 || !ParseSingle("background-color", values[0], p, id)) return false;
        out.emplace_back(id, p);
        return true;
    }
    if (name == "overflow") {
        if (values.empty() || values.size() > 2) return false;
        Property x, y;
        PropertyId idx, idy;
        // With one value, front and back are the same entry, so it serves both axes; with two, the
        // first is for x.
        if (!ParseSingle("overflow-x", values[0], x, idx) ||
            !ParseSingle("overflow-y", values.back(), y, idy))
            return false;
        out.emplace_back(idx, x);
        out.emplace_back(idy, y);
        return true;
    }
    if (name == "gap") {
        if (values.empty() || values.size() > 2) return false;
        Property r, c;
        PropertyId idr, idc;
        // The first value is the row gap and the last the column gap, so a single value sets both.
        if (!ParseSingle("row-gap", values[0], r, idr) ||
            !ParseSingle("column-gap", values.back(), c, idc))
            return false;
        out.emplace_back(idr, r);
        out.emplace_back(idc, c);
        return true;
    }
    if (name == "flex") {
        Property grow, shrink, basis;
        PropertyId gid, sid, bid;
        // Starts from 0 1 auto. These calls also fill in the three ids, which are needed below
        // whichever values are given.
        ParseSingle("flex-grow", "0", grow, gid);
        ParseSingle("flex-shrink", "1", shrink, sid);
        ParseSingle("flex-basis", "auto", basis, bid);
        const String first = ToLower(values[0]);
        if (values.size() == 1 && first == "none") {
            // "none" gives 0 0 auto: the item neither grows nor shrinks.
            shrink.value = 0;
        } else if (values.size() == 1 && first == "auto") {
            // "auto" gives 1 1 auto.
            grow.value = 1;
        } else {
            if (values.size() > 3 || !ParseSingle("flex-grow", values[0], grow, gid)) return false;
            std::size_t next = 1;
            // The second value may be the shrink factor or already the basis. In "1 200px" the
            // number grammar refuses "200px" without touching `shrink`, which keeps its 1, and
            // `next` stays put so that the value is read as the basis.
            if (values.size() > next && ParseSingle("flex-shrink", values[next], shrink, sid))
                ++next;
            if (values.size() > next) {
                if (!ParseSingle("flex-basis", values[next], basis, bid)) return false;
                ++next;
            } else {
                // A basis left out after a grow factor is zero and not auto, so "flex: 1" gives 1
                // 1 0px.
                ParseSingle("flex-basis", "0px", basis, bid);
            }
            // Refuses values left over: in "1 200px 3" the basis is taken from the second, and the
            // third has no place.
            if (next != values.size()) return false;
        }
        out.emplace_back(gid, grow);
        out.emplace_back(sid, shrink);
        out.emplace_back(bid, basis);
        return true;
    }
    Property p;
    PropertyId id;
    // Longhands get the unsplit value, so a font family with spaces in its name stays in one
    // piece.
    if (!ParseSingle(name, value, p, id)) return false;
    out.emplace_back(id, p);
    return true;
}

// Appends in source order, so a repeated property appears again after its earlier entry. A
// declaration that has no colon or fails to parse is passed over and the ones after it are still
// read.
void ParseDeclarationBlock(const String& text, PropertyList& out) {
    for (const String& declaration : SplitOutsideQuotes(text, ';')) {
        // The first colon ends the name; later ones belong to the value.
        const std::size_t colon = declaration.find(':');
        if (colon == String::npos) continue;
        String value = declaration.substr(colon + 1);
        // The marker and all that follows it are cut off so that the value can parse; the priority
        // itself is not recorded. ParseDeclaration trims the space left before it.
        const std::size_t important = value.find("!important");
        if (important != String::npos) value.erase(important);
        ParseDeclaration(declaration.substr(0, colon), value, out);
    }
}

}  // namespace Rml
