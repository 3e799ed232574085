// The language's own primitives, which every Runtime registers on construction.
#pragma once

#include "kelm/forms.h"

namespace kelm {

class Runtime;

Node* primitive_truth(Runtime& runtime, Node* relation, void* context);
Node* primitive_apply(Runtime& runtime, Node* relation, void* context);
Node* primitive_demand(Runtime& runtime, Node* relation, void* context);
Node* primitive_if(Runtime& runtime, Node* relation, void* context);
// && and ||
Node* primitive_logic(Runtime& runtime, Node* relation, void* context);
// < <= > >= == !=
Node* primitive_compare(Runtime& runtime, Node* relation, void* context);
// + - / and *
Node* primitive_arithmetic(Runtime& runtime, Node* relation, void* context);
Node* primitive_append_redirect(Runtime& runtime, Node* relation, void* context);
// =>
Node* primitive_step(Runtime& runtime, Node* relation, void* context);
// (;)
Node* primitive_line_block(Runtime& runtime, Node* relation, void* context);
// []
Node* primitive_list(Runtime& runtime, Node* relation, void* context);
Node* primitive_for(Runtime& runtime, Node* relation, void* context);
// := and =
Node* primitive_bind(Runtime& runtime, Node* relation, void* context);
// |
Node* primitive_pipe(Runtime& runtime, Node* relation, void* context);
// :
Node* primitive_abstraction(Runtime& runtime, Node* relation, void* context);
// @
Node* primitive_cell(Runtime& runtime, Node* relation, void* context);

// The constructor's table: the 26 registrations and their help texts, in their fixed order.
void register_language_primitives(Runtime& runtime);

} // namespace kelm
