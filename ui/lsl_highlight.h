#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "services/lsl_syntax.h"

namespace kt::ui {

// The script text as markup for the editor's coloured copy: one div.script-highlight-line per
// source line, comments, strings, numbers and words the syntax knows wrapped in span.tok-* (one
// class per token kind), every other byte copied escaped. Bytes from 0x80 up pass through
// unchanged; the text the markup reads back as, lines joined by newlines, is the input. A single
// forward pass, run on every change of the editor's text.
// With `lineStarts`, also gives where each line element's source begins (the first at 0).
std::string HighlightLsl(const std::string& text, const ScriptSyntax& syntax,
                         std::vector<size_t>* lineStarts = nullptr);

// What an edit changed in the markup: `removed` line elements from index `first` on give way to
// the `added` line elements of `markup`.
struct LslHighlightChange {
    size_t first = 0;
    size_t removed = 0;
    size_t added = 0;
    std::string markup;
};

// The change that takes the markup of `oldText` to the markup of `newText`, colouring only the
// line elements the edit touched, from the one the edit begins in up to where the new line
// elements meet the old ones again (the rest of the text after an opened comment or string).
// `lineStarts` holds where the old text's line elements begin and becomes the new text's.
LslHighlightChange UpdateLslHighlight(std::string_view oldText, std::string_view newText,
                                      const ScriptSyntax& syntax, std::vector<size_t>& lineStarts);

}  // namespace kt::ui
