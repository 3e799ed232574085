// The plain objects behind Kelm forms, and the kind a Runtime records for each of them.
#pragma once

#include <cstdint>
#include <string>

namespace kelm {

// The kind byte kept for every form in its Runtime's registry; the objects themselves carry no tag.
enum class HostKind : std::uint8_t {
    Relation = 0,
    Unit = 1,
    Symbol = 2,
    Name = 3,
    Literal = 4,
    Cell = 5,
    Anonymous = 6,
    Integer = 7,
    Real = 8,
};

// The opaque handle of a form. Every form object derives from it without adding anything, so a Node pointer
// is the object's address; only the owning Runtime can tell what it points at (Runtime::kind_of).
struct Node {};

struct Cell;
struct Primitive;

// One cell of a relation chain. Unit is a cell whose value is itself; an anonymous _ is a cell with neither
// value nor next. Every tail of a relation is itself a relation.
struct RelationCell : Node {
    Node* value = nullptr;
    RelationCell* next = nullptr;
};

// Interned text: equal texts give the same Symbol, so Symbols compare by pointer.
struct Symbol : Node {
    std::string text;
    // The binding cell, once one exists: the Runtime's map from Symbol to cell, kept here so that the
    // reducer's lookup is a load.
    Cell* cell = nullptr;
    // Its entry in the Runtime's primitives table, once one exists (entries are never removed or moved), so
    // that the reducer's many lookups are a load.
    const Primitive* primitive = nullptr;
    // Position of the text in infix_operators, or -1.
    std::int8_t infix = -1;
};

// --target
struct Name : Node {
    Node* target = nullptr;
};

// "text", never shared between two make_literal calls.
struct Literal : Node {
    std::string text;
};

// An Integer (real is 0.0) or a Real (integer is 0); the text is kept as written.
struct NumericLiteral : Node {
    std::string text;
    std::int64_t integer = 0;
    double real = 0.0;
};

} // namespace kelm
