// Style sheet parsing, selector matching and rule lookup.

#include <algorithm>

#include "rml/element.h"
#include "rml/string_utilities.h"
#include "rml/style.h"
#include "rml/system_interface.h"

namespace Rml {
namespace {

// Bytes from 0x80 up count as name characters, so UTF-8 names pass without being decoded. The cast
// matters: where char is signed, those bytes are negative and the comparison would fail.
bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

String ReadName(const String& s, std::size_t& i) {
    const std::size_t b = i;
    while (i < s.size() && IsNameChar(s[i])) ++i;
    return s.substr(b, i - b);
}

// Parses one compound selector such as div.a#b[c]:hover; false when malformed.
bool ParseSimple(const String& s, std::size_t& i, SimpleSelector& out) {
    const std::size_t start = i;
    if (i < s.size() && s[i] == '*') {
        ++i;
    } else if (i < s.size() && IsNameChar(s[i])) {
        // Tags are folded to lower case here and SimpleMatches compares them exactly, so
        // GetTagName has to give lower case for a match. Ids and classes keep their case.
        out.tag = ToLower(ReadName(s, i));
    }
    while (i < s.size()) {
        const char c = s[i];
        if (c == '#') {
            ++i;
            out.id = ReadName(s, i);
            if (out.id.empty()) return false;
        } else if (c == '.') {
            ++i;
            String name = ReadName(s, i);
            if (name.empty()) return false;
            out.classes.push_back(name);
        } else if (c == '[') {
            const std::size_t close = s.find(']', i);
            if (close == String::npos) return false;
            const String inside = Trim(s.substr(i + 1, close - i - 1));
            i = close + 1;
            const std::size_t eq = inside.find('=');
            if (eq == String::npos) {
                if (inside.empty()) return false;
                // Without '=' the attribute only has to exist; nullopt keeps that apart from
                // [a=""], which asks for an empty value.
                out.attributes.emplace_back(inside, std::nullopt);
            } else {
                String value = Trim(inside.substr(eq + 1));
                // The size test keeps a lone quote from serving as both the opening and the
                // closing one, where size() - 2 would wrap around.
                if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
                    value.back() == value[0])
                    value = value.substr(1, value.size() - 2);
                const String name = Trim(inside.substr(0, eq));
                if (name.empty()) return false;
                out.attributes.emplace_back(name, value);
            }
        } else if (c == ':') {
            ++i;
            const String name = ToLower(ReadName(s, i));
            if (name == "hover")
                out.pseudo |= kPseudoHover;
            else if (name == "active")
                out.pseudo |= kPseudoActive;
            else if (name == "focus")
                out.pseudo |= kPseudoFocus;
            else if (name == "checked")
                out.pseudo |= kPseudoChecked;
            else if (name == "disabled")
                out.pseudo |= kPseudoDisabled;
            else
                return false;
        } else {
            break;
        }
    }
    // On a character such as '+' nothing is consumed; returning false then ends ParseSelector's
    // loop, which would otherwise stay at the same i.
    return i > start;
}

// Splits the text into compounds from left to right, with combinators[k] standing between parts[k]
// and parts[k + 1]. "ul > li a" gives the parts ul, li, a and the combinators '>' and ' '. `out`
// must come in empty, since parts are appended and it is not cleared on failure.
bool ParseSelector(const String& text, Selector& out) {
    const String s = Trim(text);
    std::size_t i = 0;
    char pending = 0;
    int ids = 0, classes = 0, tags = 0;
    while (i < s.size()) {
        if (IsSpace(s[i])) {
            while (i < s.size() && IsSpace(s[i])) ++i;
            // White space counts as a combinator only if nothing is pending, so the space after
            // '>' in "a > b" does not replace it.
            if (pending == 0) pending = ' ';
            continue;
        }
        if (s[i] == '>') {
            if (out.parts.empty()) return false;
            pending = '>';
            ++i;
            continue;
        }
        SimpleSelector part;
        if (!ParseSimple(s, i, part)) return false;
        if (!out.parts.empty()) {
            if (pending == 0) return false;
            out.combinators.push_back(pending);
        }
        pending = 0;
        ids += part.id.empty() ? 0 : 1;
        classes += static_cast<int>(part.classes.size() + part.attributes.size());
        for (std::uint8_t bits = part.pseudo; bits; bits &= bits - 1) ++classes;
        tags += part.tag.empty() ? 0 : 1;
        out.parts.push_back(std::move(part));
    }
    if (out.parts.empty() || pending == '>') return false;
    // "#b div.a:hover" has one id, two class-level parts and one tag: 10000 + 200 + 1 = 10201. The
    // levels stay apart as long as classes and tags each number fewer than 100.
    out.specificity = ids * 10000 + classes * 100 + tags;
    return true;
}

bool SimpleMatches(const SimpleSelector& sel, const Element& e) {
    if (!sel.tag.empty() && sel.tag != e.GetTagName()) return false;
    if (!sel.id.empty() && sel.id != e.GetId()) return false;
    for (const String& c : sel.classes)
        if (!e.IsClassSet(c)) return false;
    for (const auto& [name, value] : sel.attributes) {
        const Variant* v = e.GetAttribute(name);
        if (!v) return false;
        if (value && v->Get<String>() != *value) return false;
    }
    if (sel.pseudo && !e.IsPseudoClassSet(sel.pseudo)) return false;
    return true;
}

// Matches parts[0..index] ending at `e`.
bool MatchFrom(const Selector& sel, int index, const Element* e) {
    if (!SimpleMatches(sel.parts[static_cast<std::size_t>(index)], *e)) return false;
    if (index == 0) return true;
    const char comb = sel.combinators[static_cast<std::size_t>(index - 1)];
    for (const Element* p = e->GetParentNode(); p; p = p->GetParentNode()) {
        // For a descendant combinator a failure higher up is not final: with "a > b c", a b whose
        // parent is not an a is passed over and a b further up is tried.
        if (MatchFrom(sel, index - 1, p)) return true;
        if (comb == '>') return false;
    }
    return false;
}

}  // namespace

// An empty selector matches nothing; the test also keeps an index of -1 out of MatchFrom.
bool SelectorMatches(const Selector& selector, const Element& element) {
    return !selector.parts.empty() &&
           MatchFrom(selector, static_cast<int>(selector.parts.size()) - 1, &element);
}

void StyleSheet::Parse(const String& text, const String& source) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    // Comments go first, so that braces inside them do not count.
    String clean;
    clean.reserve(n);
    while (i < n) {
        if (text.compare(i, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", i + 2);
            i = end == String::npos ? n : end + 2;
            clean += ' ';
            continue;
        }
        clean += text[i++];
    }
    i = 0;
    const std::size_t m = clean.size();
    while (i < m) {
        while (i < m && IsSpace(clean[i])) ++i;
        if (i >= m) break;
        if (clean[i] == '@') {
            // At-rules are not supported: skip up to ';' or past the matching block.
            std::size_t j = i;
            while (j < m && clean[j] != ';' && clean[j] != '{') ++j;
            if (j < m && clean[j] == '{') {
                int depth = 0;
                for (; j < m; ++j) {
                    if (clean[j] == '{') ++depth;
                    // Depth returns to 0 at the brace that closes the first one, so a block with
                    // rules nested inside is skipped as a whole.
                    if (clean[j] == '}' && --depth == 0) break;
                }
            }
            Log::Message(Log::LT_WARNING, source + ": unsupported at-rule skipped");
            i = j < m ? j + 1 : m;
            continue;
        }
        const std::size_t open = clean.find('{', i);
        if (open == String::npos) {
            Log::Message(Log::LT_ERROR, source + ": selector without a block at the end");
            break;
        }
        const std::size_t close = clean.find('}', open);
        const String selectors = clean.substr(i, open - i);
        const String body = clean.substr(open + 1, (close == String::npos ? m : close) - open - 1);
        i = close == String::npos ? m : close + 1;
        // A '}' left over before a selector costs the rule that follows it: in "} p { ... }" the
        // selector text is "} p", and the block is dropped.
        if (selectors.find('}') != String::npos) {
            Log::Message(Log::LT_ERROR, source + ": stray '}'");
            continue;
        }
        PropertyList properties;
        ParseDeclarationBlock(body, properties);
        // Each selector of a comma list becomes a rule of its own with a copy of the properties,
        // so a bad one is dropped without losing the rest.
        for (const String& one : Split(selectors, ',')) {
            StyleRule rule;
            if (!ParseSelector(one, rule.selector)) {
                Log::Message(Log::LT_ERROR, source + ": bad selector '" + Trim(one) + "'");
                continue;
            }
            rule.properties = properties;
            rule.order = static_cast<int>(rules_.size());
            rules_.push_back(std::move(rule));
            Index(rules_.size() - 1);
        }
    }
}

// Adds the other sheet's rules behind this one's and renumbers them, so that `order` stays equal
// to the index in rules_. `other` must be a different sheet, since the loop reads its rules_ while
// this one's grows.
void StyleSheet::Append(const StyleSheet& other) {
    for (const StyleRule& r : other.rules_) {
        rules_.push_back(r);
        rules_.back().order = static_cast<int>(rules_.size() - 1);
        Index(rules_.size() - 1);
    }
}

// Files the rule in one bucket, chosen by its last compound: "div.a.b" goes under class a, "[c]"
// into universal_. An element without that key cannot match, so one bucket is enough. The rule
// must already be in rules_ and have at least one part.
void StyleSheet::Index(std::size_t rule) {
    const auto& parts = rules_[rule].selector.parts;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        for (const String& c : parts[i].classes) ++ancestor_classes_[c];
        for (const auto& a : parts[i].attributes) ++ancestor_attributes_[a.first];
        ancestor_pseudo_ |= parts[i].pseudo;
    }
    const SimpleSelector& key = parts.back();
    if (!key.id.empty())
        by_id_[key.id].push_back(rule);
    else if (!key.classes.empty())
        by_class_[key.classes.front()].push_back(rule);
    else if (!key.tag.empty())
        by_tag_[key.tag].push_back(rule);
    else
        universal_.push_back(rule);
}

// Gathers rule indexes from the buckets that the element's id, classes and tag point to, plus the
// universal ones, then runs the full match on just those. Results are added behind what `out`
// already holds, as pointers into rules_.
void StyleSheet::CandidateRules(const Element& element, std::vector<const StyleRule*>& out) const {
    std::vector<std::size_t> found(universal_);
    auto add = [&](const std::unordered_map<String, std::vector<std::size_t>>& map,
                   const String& key) {
        auto it = map.find(key);
        if (it != map.end()) found.insert(found.end(), it->second.begin(), it->second.end());
    };
    if (!element.GetId().empty()) add(by_id_, element.GetId());
    for (const String& c : element.GetClassList()) add(by_class_, c);
    add(by_tag_, element.GetTagName());
    // Buckets are gathered out of sheet order; sorting by index restores it. Repeats arise if the
    // class list names a class twice, and unique drops them.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (std::size_t index : found)
        if (SelectorMatches(rules_[index].selector, element)) out.push_back(&rules_[index]);
}

const StyleSheet& DefaultStyleSheet() {
    // Built once, on the first call, and shared from then on; the initialisation of a local static
    // is thread-safe.
    static const StyleSheet sheet = [] {
        StyleSheet s;
        s.Parse(R"(
      body, div, p, h1, h2, h3, h4, form, ul, li, table, tr, option, textarea { display: block; }
      head, title, link, style, script { display: none; }
      body { position: absolute; left: 0; top: 0; width: 100%; height: 100%; }
      p { margin-top: 0.5em; margin-bottom: 0.5em; }
      input, select, button, img { display: inline-block; }
      input { width: 150px; height: 1.4em; }
      input[type=checkbox] { width: 1em; height: 1em; }
      input[type=range] { width: 100px; height: 1em; }
      textarea { width: 200px; height: 6em; white-space: pre-wrap; overflow: auto; }
      select { width: 150px; height: 1.4em; }
      select option { display: none; }
      input[type=hidden] { display: none; }
      b, strong { font-weight: bold; }
      i, em { font-style: italic; }
      pre { display: block; white-space: pre; }
    )",
                "[built-in]");
        return s;
    }();
    return sheet;
}

}  // namespace Rml
