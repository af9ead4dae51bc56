#pragma once
// The highlighter's promise, checked by reading its markup back with the document library's
// markup reader: only line divs and token spans, and the text they hold, lines joined by
// newlines, is the input. Shared by the unit tests and the fuzz target; needs an initialised
// library.

#include <set>
#include <string>

#include "rml/core.h"
#include "rml/markup.h"
#include "ui/lsl_highlight.h"

namespace kt::ui::testing {

// Empty when the markup of `text` keeps the promise, else what breaks it.
inline std::string CheckHighlightMarkup(const std::string& text, const ScriptSyntax& syntax) {
    static const std::set<std::string> kTokenClasses = {"tok-comment", "tok-string", "tok-number",
                                                        "tok-keyword", "tok-type",   "tok-event",
                                                        "tok-const",   "tok-func"};
    const std::string markup = HighlightLsl(text, syntax);
    Rml::ElementPtr root = Rml::CreateElement("div");
    if (!Rml::ParseMarkupFragment(markup, root.get())) return "the markup reader reported an error";
    if (root->GetNumChildren() == 0) return "no line element";
    std::string joined;
    for (int i = 0; i < root->GetNumChildren(); ++i) {
        Rml::Element* line = root->GetChild(i);
        if (line->IsTextNode() || line->GetTagName() != "div" ||
            line->GetClassNames() != "script-highlight-line")
            return "line " + std::to_string(i) + " is not a div.script-highlight-line";
        if (i > 0) joined += '\n';
        for (int j = 0; j < line->GetNumChildren(); ++j) {
            Rml::Element* piece = line->GetChild(j);
            if (piece->IsTextNode()) {
                joined += static_cast<Rml::ElementText*>(piece)->GetText();
                continue;
            }
            if (piece->GetTagName() != "span" || !kTokenClasses.count(piece->GetClassNames()))
                return "line " + std::to_string(i) + " holds <" + piece->GetTagName() + " class='" +
                       piece->GetClassNames() + "'>";
            if (piece->GetNumChildren() != 1 || !piece->GetChild(0)->IsTextNode())
                return "a token span holds something other than one text";
            const std::string& token =
                static_cast<Rml::ElementText*>(piece->GetChild(0))->GetText();
            if (token.empty()) return "an empty token span";
            joined += token;
        }
    }
    if (joined != text) return "the text read back differs from the input: '" + joined + "'";
    return std::string();
}

}  // namespace kt::ui::testing
