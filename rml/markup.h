#pragma once
// The markup reader: an XML-like syntax with HTML's void elements, entities in text and
// attribute values, and raw text inside <style> and <textarea>.

#include "rml/element.h"

namespace Rml {

// Deepest nesting the reader builds; deeper markup is cut off with an error.
constexpr int kMaxMarkupDepth = 200;

// What a document's <head> asks for, in document order.
struct DocumentHead {
    String title;
    struct Sheet {
        bool is_link = false;
        String text;  // the href of a link, the contents of a <style>
    };
    std::vector<Sheet> sheets;
};

// Parses `rml` and appends what it builds to `parent`. Errors are logged with `source`; the
// part read before an error stays. Returns false when there was an error.
bool ParseMarkupFragment(const String& rml, Element* parent, const String& source = "[inner rml]");

// Parses a whole document: the attributes and children of <body> go to `body`, the head to
// `head`. False (with a logged error) when the markup has no <body>.
bool ParseDocumentMarkup(const String& rml, const String& source, Element* body,
                         DocumentHead& head);

}  // namespace Rml
