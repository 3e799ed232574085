// The primitives table and help texts: registration by name, lookup by Symbol, and the program resolver.
#include "kelm/runtime.h"

#include <stdexcept>

namespace kelm {

// Files callbacks and help texts under interned Symbols, so one name leads to the same entry
// however it is registered. Both define and define_all go through define_primitive, while
// resolve_primitive turns to the host's program resolver only when the Symbol has no primitive.
void Runtime::define(std::string_view name, PrimitiveCallback callback, void* context) {
    define_primitive(name, Primitive{callback, context, false});
}

void Runtime::define_primitive(std::string_view name, Primitive primitive) {
    if (primitive.callback == nullptr) throw std::invalid_argument("define requires a program");
    Symbol* symbol = intern(name);
    Primitive& entry = primitives_[symbol];
    entry = primitive;
    // The Symbol points at the table entry itself, so entries must keep their address as the table
    // grows. Defining a name again overwrites the entry in place.
    symbol->primitive = &entry;
}

void Runtime::define_all(std::span<const Builtin> table, void* context) {
    for (const Builtin& row : table) {
        // A row without a callback is skipped rather than refused, so it can carry help text
        // alone.
        if (row.callback) define_primitive(row.name, Primitive{row.callback, context, row.positional_only});
        if (!row.description.empty()) describe(row.name, row.description);
    }
}

void Runtime::describe(std::string_view name, std::string_view text) {
    help_texts_[intern(name)] = text;
}

std::string Runtime::description(const Symbol* symbol) const {
    auto found = help_texts_.find(symbol);
    return found == help_texts_.end() ? std::string() : found->second;
}

Primitive Runtime::positional_primitive(const Node* form) const {
    if (!is_symbol(form)) return {};
    Primitive primitive = primitive_of(static_cast<const Symbol*>(form));
    return primitive.positional_only ? primitive : Primitive{};
}

Primitive Runtime::resolve_primitive(Symbol* symbol) {
    if (symbol == nullptr) return {};
    if (Primitive primitive = primitive_of(symbol)) return primitive;
    if (program_resolver_) {
        if (Primitive resolved = program_resolver_(*this, symbol, program_resolver_context_)) return resolved;
    }
    return {};
}

} // namespace kelm
