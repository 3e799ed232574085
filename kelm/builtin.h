// One row of a family's table of built-ins: its name, its callback and its help texts, registered together.
#pragma once

#include "kelm/primitive.h"

#include <span>
#include <string_view>

namespace kelm {

struct Builtin {
    std::string_view name;
    // Null for a name that is syntax rather than a primitive: the row then carries only its help.
    PrimitiveCallback callback = nullptr;
    // The built-in help table's text, empty when the name has none there.
    std::string_view table_help;
    // The Runtime's own help text (Runtime::describe), empty when none.
    std::string_view description;
    bool positional_only = false;
};

// The language's own table, in registration order (kelm/language_primitives.cpp).
std::span<const Builtin> language_builtins();

} // namespace kelm
