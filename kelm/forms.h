// The plain objects behind Kelm forms, and the kind a Runtime records for each of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// An Integer (real is 0.0) or a Real (integer is 0); the text is kept as written. A loop makes a new number at
// every step and keeps it for good, so the object is packed into 24 bytes: the one value its kind uses, and a
// text of up to 15 bytes held in place (a longer one lives in the Runtime's store of long texts).
class NumericLiteral : public Node {
public:
    std::string_view text() const {
        if (text_.bytes[tag_byte] & long_flag) return {text_.spilled.data, text_.spilled.size};
        return {text_.bytes, static_cast<std::size_t>(text_.bytes[tag_byte] & size_mask)};
    }
    std::int64_t integer() const { return is_real() ? 0 : value_.integer; }
    double real() const { return is_real() ? value_.real : 0.0; }

private:
    friend class Runtime;
    static constexpr std::size_t tag_byte = 15;
    static constexpr std::size_t inline_size = 15;
    static constexpr char size_mask = 0x1f;
    static constexpr char long_flag = 0x20;
    static constexpr char real_flag = 0x40;

    bool is_real() const { return (text_.bytes[tag_byte] & real_flag) != 0; }

    // An inline text is copied here; a longer one must already be in storage that outlives the form.
    void set_text(std::string_view text, const std::string* long_text) {
        if (long_text) {
            text_.spilled.data = long_text->data();
            text_.spilled.size = long_text->size();
            text_.bytes[tag_byte] = long_flag;
        } else {
            text.copy(text_.bytes, text.size());
            text_.bytes[tag_byte] = static_cast<char>(text.size());
        }
    }
    void set_integer(std::int64_t value) { value_.integer = value; }
    void set_real(double value) {
        value_.real = value;
        text_.bytes[tag_byte] = static_cast<char>(text_.bytes[tag_byte] | real_flag);
    }

    union {
        std::int64_t integer;
        double real;
    } value_ = {0};
    union {
        char bytes[16];
        struct {
            const char* data;
            std::uint32_t size;
        } spilled;
    } text_ = {};
};

static_assert(sizeof(NumericLiteral) == 24);

} // namespace kelm
