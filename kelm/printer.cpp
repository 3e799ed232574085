// Rendering forms as Kelm source text; everything appends to one growing string.
#include "kelm/printer.h"

#include "kelm/lexer.h"
#include "kelm/stack_limits.h"

#include <cstdint>
#include <stdexcept>

namespace kelm {

namespace {

// Turns forms into Kelm source in two spellings: display text, which parenthesizes nested plain
// relations, and canonical text, which wraps elements one by one. shape_of classifies a form, and
// the append functions pass that Shape along while they call one another and add to the caller's
// string. Display switches to canonical for the target of a Name that is neither Symbol nor Unit;
// line blocks and lists switch back to display. A Writer made for each render carries the Runtime
// and the depth that Nesting counts.
enum class RelationShape { Context, LineBlock, List, Plain };

// What the printer needs to know of a form, found with one registry lookup (two for a relation headed by a
// Symbol): it decides every choice below, so no form is looked up twice.
struct Shape {
    HostKind kind;
    RelationShape relation = RelationShape::Plain;
};

// A relation stays Plain unless its first element is one of the three marker Symbols, so a
// relation headed by another relation or a Literal needs no further test.
Shape shape_of(const Runtime& runtime, Node* form) {
    Shape shape{runtime.kind_of(form)};
    if (shape.kind != HostKind::Relation) return shape;
    const auto* first = static_cast<const RelationCell*>(form);
    const Symbol* head = runtime.to_symbol(first->value);
    if (head == nullptr) return shape;
    if (head->text == "{}") {
        // Only { BODY } with a relation or Unit as its body is a context; any other relation headed so is
        // plain.
        if (first->next != nullptr && first->next->next == nullptr) {
            Node* body = first->next->value;
            if (runtime.is_relation(body) || runtime.is_unit(body)) shape.relation = RelationShape::Context;
        }
    } else if (head->text == "(;)") {
        shape.relation = RelationShape::LineBlock;
    } else if (head->text == "[]") {
        shape.relation = RelationShape::List;
    }
    return shape;
}

// A relation is represented by its first cell, so the cast holds only for a form already known to
// be a relation.
const RelationCell* chain(Node* relation) {
    return static_cast<const RelationCell*>(relation);
}

// The printer's walk: the Runtime it reads and how deep it is, so that the stack guard runs every few levels
// rather than at every one (each level takes well under a kilobyte of the reserve).
struct Writer {
    const Runtime& runtime;
    std::uint32_t depth = 0;
};

class Nesting {
public:
    explicit Nesting(Writer& writer) : writer_(writer) {
        // The check runs at depths 8, 16, 24 and so on. Display and canonical functions share the
        // count through the Writer, so mixed nesting is counted as one depth.
        if ((++writer_.depth & 7) == 0) check_source_nesting();
    }
    ~Nesting() { --writer_.depth; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

private:
    Writer& writer_;
};

[[noreturn]] void unknown_kind() {
    throw std::runtime_error("unknown Kelm host kind");
}

void append_shaped(Writer& writer, Node* form, Shape shape, std::string& out);
void append_application(Writer& writer, const RelationCell* first, std::string& out);
void append_canonical(Writer& writer, Node* form, std::string& out);
void append_canonical_shaped(Writer& writer, Node* form, Shape shape, std::string& out);
void append_canonical_element(Writer& writer, Node* form, std::string& out);
void append_canonical_relation(Writer& writer, const RelationCell* first, std::string& out);

// Writes the Name of a Symbol so that an operator and a Symbol spelled like its alias stay
// distinct. The operator test must come first, since it returns with the alias bare; a text that
// equals an alias is put in parentheses further down.
void append_symbol_name(std::string_view text, std::string& out) {
    for (const OperatorAlias& alias : operator_aliases) {
        if (text == alias.op) {
            out += "--";
            out += alias.alias;
            return;
        }
    }
    bool protect = text.empty();
    for (const OperatorAlias& alias : operator_aliases) {
        if (text == alias.alias) protect = true;
    }
    // An empty text is already protected here, so text[0] is read only when there is a first byte.
    // That byte alone decides: 9x becomes --(9x), while a name starting with a byte of 0x80 or
    // above stays bare.
    if (!protect) {
        unsigned char first = static_cast<unsigned char>(text[0]);
        bool bare =
            (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first >= 0x80 || first == '_';
        protect = !bare;
    }
    if (protect) {
        out += "--(";
        out += text;
        out += ')';
    } else {
        out += "--";
        out += text;
    }
}

// Copies stretches of ordinary bytes in one go, with run marking where the uncopied stretch
// begins. For a"b, the quote at index 1 flushes a, adds the escape and sets run to 2; the append
// after the loop then adds b.
void append_quoted(std::string_view bytes, std::string& out) {
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char* escape = nullptr;
        switch (bytes[i]) {
        case '\t':
            escape = "\\t";
            break;
        case '\n':
            escape = "\\n";
            break;
        case '\r':
            escape = "\\r";
            break;
        case '"':
            escape = "\\\"";
            break;
        case '\\':
            escape = "\\\\";
            break;
        default:
            // This continues the for loop, not the switch, so an ordinary byte skips the flush
            // below and just lengthens the run.
            continue;
        }
        out.append(bytes.data() + run, i - run);
        out += escape;
        run = i + 1;
    }
    out.append(bytes.data() + run, bytes.size() - run);
    out += '"';
}

// The caller's prefix and suffix choose the spelling. For a Cell with Symbol x, display gives @
// --x and canonical gives ((@)(--x)). A Cell without a Symbol gets --() in the Symbol's place.
void append_cell(Node* form, const char* prefix, const char* suffix, std::string& out) {
    const Cell* cell = static_cast<const Cell*>(form);
    out += prefix;
    if (cell->symbol != nullptr) {
        append_symbol_name(cell->symbol->text, out);
    } else {
        out += "--()";
    }
    out += suffix;
}

// A line block's statements one to a line, a list's elements blank-separated; the marker head is not shown.
void append_block(Writer& writer, Node* relation, bool line_block, std::string& out) {
    // With nothing after the marker, the loop does not run and a list comes out as [], a line
    // block as an opening parenthesis, a line feed and a closing one.
    out += line_block ? "(\n" : "[";
    bool first = true;
    for (const RelationCell* cell = chain(relation)->next; cell != nullptr; cell = cell->next) {
        Node* element = cell->value;
        Shape shape = shape_of(writer.runtime, element);
        if (!line_block && !first) out += ' ';
        first = false;
        // In a line block the line itself groups a plain relation. In a list, parentheses must do
        // it, or [(a b) c] would print like the three-element [a b c].
        if (shape.kind == HostKind::Relation && shape.relation == RelationShape::Plain) {
            if (!line_block) out += '(';
            append_application(writer, chain(element), out);
            if (!line_block) out += ')';
        } else {
            append_shaped(writer, element, shape, out);
        }
        if (line_block) out += '\n';
    }
    out += line_block ? ")" : "]";
}

// A plain relation gets no outer parentheses here; a caller that places it among other elements
// must add them. The Shape has to be the one found for this same form, because the casts below
// rely on it.
void append_shaped(Writer& writer, Node* form, Shape shape, std::string& out) {
    Nesting nesting(writer);
    switch (shape.kind) {
    case HostKind::Relation:
        switch (shape.relation) {
        case RelationShape::Context: {
            // shape_of grants Context only to a relation of exactly two cells with a relation or
            // Unit as body, so next is not null here and a body that is not Unit can be walked as
            // a chain.
            Node* body = chain(form)->next->value;
            if (writer.runtime.is_unit(body)) {
                out += "{}";
            } else {
                out += "{ ";
                append_application(writer, chain(body), out);
                out += " }";
            }
            return;
        }
        case RelationShape::LineBlock:
            append_block(writer, form, true, out);
            return;
        case RelationShape::List:
            append_block(writer, form, false, out);
            return;
        case RelationShape::Plain:
            append_application(writer, chain(form), out);
            return;
        }
        return;
    case HostKind::Unit:
        out += "()";
        return;
    case HostKind::Symbol:
        out += static_cast<const Symbol*>(form)->text;
        return;
    case HostKind::Name: {
        Node* target = static_cast<const Name*>(form)->target;
        Shape target_shape = shape_of(writer.runtime, target);
        if (target_shape.kind == HostKind::Symbol) {
            append_symbol_name(static_cast<const Symbol*>(target)->text, out);
        } else if (target_shape.kind == HostKind::Unit) {
            out += "--()";
        } else {
            out += "--";
            // The target is written canonically, so its grouping is explicit after the dashes: a
            // Name of the relation f x prints as --((f)(x)).
            append_canonical_shaped(writer, target, target_shape, out);
        }
        return;
    }
    case HostKind::Literal:
        append_quoted(static_cast<const Literal*>(form)->text, out);
        return;
    case HostKind::Cell:
        append_cell(form, "@ ", "", out);
        return;
    case HostKind::Anonymous:
        out += '_';
        return;
    case HostKind::Integer:
    case HostKind::Real:
        out += static_cast<const NumericLiteral*>(form)->text();
        return;
    }
    unknown_kind();
}

// Tells append_application whether a following Unit needs a blank before it. The const_cast only
// fits the argument to to_symbol; the form is not changed here.
bool is_prefix_word(const Runtime& runtime, const Node* form) {
    const Symbol* symbol = runtime.to_symbol(const_cast<Node*>(form));
    return symbol != nullptr && (symbol->text == "@" || symbol->text == "*" || symbol->text == "--");
}

// Joins a chain without outer parentheses; a null chain adds nothing. The elements f, Unit, x give
// f() x: Unit attaches to what precedes it, and the next element brings its own blank.
void append_application(Writer& writer, const RelationCell* first, std::string& out) {
    Nesting nesting(writer);
    // Blanks go only between elements of this application, so it can follow text already in out.
    bool empty = true;
    const Node* previous = nullptr;
    for (const RelationCell* cell = first; cell != nullptr; cell = cell->next) {
        Node* element = cell->value;
        Shape shape = shape_of(writer.runtime, element);
        if (shape.kind == HostKind::Unit) {
            // x() body and f() read back as written; but @(), *() and --() would read back as a prefix form
            // or a Name, so Unit keeps its blank after those three words.
            if (previous != nullptr && is_prefix_word(writer.runtime, previous)) out += ' ';
            out += "()";
            empty = false;
            previous = element;
            continue;
        }
        previous = element;
        if (!empty) out += ' ';
        empty = false;
        // Contexts, line blocks and lists carry their own brackets, so among relations only a
        // plain one needs parentheses added here.
        if (shape.kind == HostKind::Relation && shape.relation == RelationShape::Plain) {
            out += '(';
            append_application(writer, chain(element), out);
            out += ')';
        } else {
            append_shaped(writer, element, shape, out);
        }
    }
}

// No blanks are needed between elements, because each arrives with its own delimiters. The
// relation f x becomes ((f)(x)).
void append_canonical_relation(Writer& writer, const RelationCell* first, std::string& out) {
    Nesting nesting(writer);
    out += '(';
    for (const RelationCell* cell = first; cell != nullptr; cell = cell->next) {
        append_canonical_element(writer, cell->value, out);
    }
    out += ')';
}

void append_canonical(Writer& writer, Node* form, std::string& out) {
    append_canonical_shaped(writer, form, shape_of(writer.runtime, form), out);
}

// Writes a form standing alone, as after the dashes of a Name. It differs from
// append_canonical_element where that adds a further pair: Unit is () here and (()) there, and the
// relation f x is ((f)(x)) here and (((f)(x))) there.
void append_canonical_shaped(Writer& writer, Node* form, Shape shape, std::string& out) {
    Nesting nesting(writer);
    switch (shape.kind) {
    case HostKind::Unit:
        out += "()";
        return;
    case HostKind::Relation:
        switch (shape.relation) {
        case RelationShape::LineBlock:
        case RelationShape::List:
            // Line blocks and lists keep their display spelling even in canonical text, so
            // relations nested in them are written in display form too.
            append_shaped(writer, form, shape, out);
            return;
        case RelationShape::Context: {
            Node* body = chain(form)->next->value;
            if (writer.runtime.is_unit(body)) {
                out += "{}";
            } else {
                // The braces replace the relation's own parentheses: a context around f x gives
                // {(f)(x)}, and append_canonical_element puts one more pair around that.
                out += '{';
                for (const RelationCell* cell = chain(body); cell != nullptr; cell = cell->next) {
                    append_canonical_element(writer, cell->value, out);
                }
                out += '}';
            }
            return;
        }
        case RelationShape::Plain:
            append_canonical_relation(writer, chain(form), out);
            return;
        }
        return;
    case HostKind::Cell:
        append_cell(form, "((@)(", "))", out);
        return;
    default:
        // The kinds left over read the same alone and as an element. The two functions cannot
        // bounce one form between them, since the element function passes back only a Context,
        // which is handled above.
        append_canonical_element(writer, form, out);
        return;
    }
}

void append_canonical_element(Writer& writer, Node* form, std::string& out) {
    Nesting nesting(writer);
    Shape shape = shape_of(writer.runtime, form);
    switch (shape.kind) {
    case HostKind::Relation:
        switch (shape.relation) {
        case RelationShape::Context:
            out += '(';
            append_canonical_shaped(writer, form, shape, out);
            out += ')';
            return;
        case RelationShape::LineBlock:
        case RelationShape::List:
            append_shaped(writer, form, shape, out);
            return;
        case RelationShape::Plain:
            // This pair marks the element and append_canonical_relation adds the relation's own
            // pair. For a (f x) the whole text is ((a)(((f)(x)))).
            out += '(';
            append_canonical_relation(writer, chain(form), out);
            out += ')';
            return;
        }
        return;
    case HostKind::Unit:
        out += "(())";
        return;
    case HostKind::Symbol:
        out += '(';
        out += static_cast<const Symbol*>(form)->text;
        out += ')';
        return;
    case HostKind::Name: {
        Node* target = static_cast<const Name*>(form)->target;
        Shape target_shape = shape_of(writer.runtime, target);
        if (target_shape.kind == HostKind::Symbol) {
            out += '(';
            append_symbol_name(static_cast<const Symbol*>(target)->text, out);
            out += ')';
        } else if (target_shape.kind == HostKind::Unit) {
            out += "(--())";
        } else {
            out += "(--";
            append_canonical_shaped(writer, target, target_shape, out);
            out += ')';
        }
        return;
    }
    case HostKind::Literal:
        out += '(';
        append_quoted(static_cast<const Literal*>(form)->text, out);
        out += ')';
        return;
    case HostKind::Cell:
        // The prefix already opens the element's outer parenthesis, so none is added and the text
        // equals that of a Cell standing alone.
        append_cell(form, "((@)(", "))", out);
        return;
    case HostKind::Anonymous:
        out += "(_)";
        return;
    case HostKind::Integer:
    case HostKind::Real:
        out += '(';
        out += static_cast<const NumericLiteral*>(form)->text();
        out += ')';
        return;
    }
    unknown_kind();
}

} // namespace

// A Symbol may end in a backslash, and printed bare at the end of a line it would read back as a line
// continuation; one blank after it keeps it a Symbol. Literals escape their backslashes and lines, so a
// backslash right before a line feed or the end can only be such a Symbol's.
void keep_trailing_backslashes(std::string& out) {
    // Text with no backslash at the end of a line is left untouched, so the usual case costs one
    // search and no copy.
    if (out.find("\\\n") == std::string::npos && (out.empty() || out.back() != '\\')) return;
    std::string kept;
    kept.reserve(out.size() + 8);
    for (std::size_t i = 0; i < out.size(); ++i) {
        kept += out[i];
        // The end test comes first, so out[i + 1] is read only where a byte follows. Of two
        // backslashes before a line feed, only the second gets the blank.
        if (out[i] == '\\' && (i + 1 == out.size() || out[i + 1] == '\n')) kept += ' ';
    }
    out = std::move(kept);
}

std::string render_form(const Printer& printer, Node* form) {
    Writer writer{printer.runtime};
    std::string out;
    append_shaped(writer, form, shape_of(printer.runtime, form), out);
    // This runs over the finished text because a Symbol's writer cannot know yet whether a line
    // feed or the end will follow it.
    keep_trailing_backslashes(out);
    return out;
}

std::string render_application(const Printer& printer, const RelationCell* first) {
    Writer writer{printer.runtime};
    std::string out;
    append_application(writer, first, out);
    return out;
}

std::string render_symbol_name(std::string_view text) {
    std::string out;
    append_symbol_name(text, out);
    return out;
}

std::string quote_string(std::string_view bytes) {
    std::string out;
    // Two extra bytes cover the quotes; escapes take more, and the string grows for them.
    out.reserve(bytes.size() + 2);
    append_quoted(bytes, out);
    return out;
}

std::string render_canonical(const Printer& printer, Node* form) {
    Writer writer{printer.runtime};
    std::string out;
    // Canonical text starts from the standalone spelling, so a Unit comes out as (). Use
    // render_canonical_element for the spelling inside a relation, (()).
    append_canonical(writer, form, out);
    return out;
}

std::string render_canonical_element(const Printer& printer, Node* form) {
    Writer writer{printer.runtime};
    std::string out;
    append_canonical_element(writer, form, out);
    return out;
}

std::string render_canonical_relation(const Printer& printer, const RelationCell* first) {
    Writer writer{printer.runtime};
    std::string out;
    // The chain gets its outer parentheses here, unlike in render_application, and a null chain
    // gives ().
    append_canonical_relation(writer, first, out);
    return out;
}

std::string Runtime::to_text(Node* form) const {
    return render_form(printer_, form);
}

} // namespace kelm
