// Equality and ordering of Kelm values, and the six comparison operators built on them.
#pragma once

#include "kelm/forms.h"

#include <string_view>

namespace kelm {

class Runtime;

// A three-way order (-1, 0, 1), meaningful only when the two values are orderable at all.
struct Ordering {
    int order = 0;
    bool orderable = false;
};

// Numbers against numbers (an Integer against a Real exactly, never through a lossy conversion), and Literals
// bytewise; nothing else is orderable.
Ordering order_values(const Runtime& runtime, Node* left, Node* right);

// Never fails: values of different kinds are unequal; Names of relations compare by canonical text.
bool values_equal(const Runtime& runtime, Node* left, Node* right);

// --true or --false for one of < <= > >= == !=.
Node* compare(Runtime& runtime, std::string_view op, Node* left, Node* right);

} // namespace kelm
