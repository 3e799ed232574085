// Built-ins as the Runtime stores them, and the two callbacks its host lends it.
#pragma once

#include "kelm/forms.h"

#include <vector>

namespace kelm {

class Runtime;

// Answers the next form for the whole relation it was met in; answering the relation itself means it did not
// apply. Answering null ends the statement without a value.
using PrimitiveCallback = Node* (*)(Runtime& runtime, Node* relation, void* context);

struct Primitive {
    PrimitiveCallback callback = nullptr; // null: there is no primitive
    void* context = nullptr;              // given at registration, passed back on every call
    // Fires only as the head or the last element of a relation, never from the reducer's element scan.
    bool positional_only = false;

    explicit operator bool() const { return callback != nullptr; }
};

// Asked for a command name that has no primitive; answers one that runs a program, or an empty record.
using ProgramResolver = Primitive (*)(Runtime& runtime, Symbol* name, void* context);

// Lets the host take its own values apart as products: answering true means it filled elements with the
// form's elements and the Runtime must not look further.
using ProductHook = bool (*)(Runtime& runtime, Node* form, std::vector<Node*>& elements, void* context);

} // namespace kelm
