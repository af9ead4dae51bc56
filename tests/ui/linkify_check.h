#pragma once
// The promise of linkified chat markup, checked by reading it back with the document library's
// markup reader: only text and <span class="chat-link"> elements whose data-kgurl is a link the
// dispatcher accepts, each holding text only; without links the text read back is the input.
// Shared by the unit tests and the fuzz target; needs an initialised library.

#include <string>

#include "rml/core.h"
#include "rml/markup.h"
#include "ui/app_url.h"

namespace kt::ui::testing {

// Empty when the markup of `text` keeps the promise, else what breaks it.
inline std::string CheckLinkifiedMarkup(const std::string& text) {
    const std::string markup = LinkifyChatText(text);
    Rml::ElementPtr root = Rml::CreateElement("div");
    if (!Rml::ParseMarkupFragment(markup, root.get())) return "the markup reader reported an error";
    std::string plain;
    int links = 0;
    for (int i = 0; i < root->GetNumChildren(); ++i) {
        Rml::Element* piece = root->GetChild(i);
        if (piece->IsTextNode()) {
            plain += static_cast<Rml::ElementText*>(piece)->GetText();
            continue;
        }
        ++links;
        if (piece->GetTagName() != "span" || piece->GetClassNames() != "chat-link")
            return "element <" + piece->GetTagName() + " class='" + piece->GetClassNames() + "'>";
        if (piece->GetAttributes().size() != 2) return "a link with other attributes";
        const std::string link = piece->GetAttribute<std::string>("data-kgurl", "");
        if (ParseAppUrl(link).kind == AppUrlKind::None) return "a dead link: " + link;
        for (int j = 0; j < piece->GetNumChildren(); ++j)
            if (!piece->GetChild(j)->IsTextNode()) return "a link holds an element";
    }
    if (links == 0 && plain != text) return "the text read back differs: '" + plain + "'";
    return std::string();
}

}  // namespace kt::ui::testing
