#pragma once

#include <string>

#include "services/lsl_syntax.h"

namespace kt::ui {

// The script text as markup for the editor's coloured copy: one div.script-highlight-line per
// source line, comments, strings, numbers and words the syntax knows wrapped in span.tok-* (one
// class per token kind), every other byte copied escaped. Bytes from 0x80 up pass through
// unchanged; the text the markup reads back as, lines joined by newlines, is the input. A single
// forward pass, run on every change of the editor's text.
std::string HighlightLsl(const std::string& text, const ScriptSyntax& syntax);

}  // namespace kt::ui
