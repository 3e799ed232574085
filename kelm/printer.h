// Forms back into Kelm source: the display text every part shows, and the fully grouped canonical text.
#pragma once

#include "kelm/forms.h"
#include "kelm/runtime.h"

#include <string>
#include <string_view>

namespace kelm {

// Display text by kind; Runtime::to_text is this over the Runtime's printer view.
std::string render_form(const Printer& printer, Node* form);

// The elements of a chain joined as an application, without outer parentheses.
std::string render_application(const Printer& printer, const RelationCell* first);

// The text of a Name whose target is the Symbol with this text (--lt for <, --(lt) for lt).
std::string render_symbol_name(std::string_view text);

// A Literal in double quotes with the five escapes the parser reads back.
std::string quote_string(std::string_view bytes);

// Every element in its own parentheses: the text of a Name of a relation, and what == compares such Names by.
std::string render_canonical(const Printer& printer, Node* form);
std::string render_canonical_element(const Printer& printer, Node* form);
std::string render_canonical_relation(const Printer& printer, const RelationCell* first);

} // namespace kelm
