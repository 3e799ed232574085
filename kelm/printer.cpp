// Rendering forms as Kelm source text; everything appends to one growing string.
#include "kelm/printer.h"

#include "kelm/lexer.h"
#include "kelm/stack_limits.h"

#include <stdexcept>

namespace kelm {

namespace {

enum class RelationShape { Context, LineBlock, List, Plain };

RelationShape shape_of(const Runtime& runtime, Node* relation) {
    if (runtime.pipeline_body(relation) != nullptr) return RelationShape::Context;
    if (runtime.is_line_block(relation)) return RelationShape::LineBlock;
    if (runtime.is_list(relation)) return RelationShape::List;
    return RelationShape::Plain;
}

[[noreturn]] void unknown_kind() {
    throw std::runtime_error("unknown Kelm host kind");
}

void append_form(const Printer& printer, Node* form, std::string& out);
void append_application(const Printer& printer, const RelationCell* first, std::string& out);
void append_canonical(const Printer& printer, Node* form, std::string& out);
void append_canonical_element(const Printer& printer, Node* form, std::string& out);
void append_canonical_relation(const Printer& printer, const RelationCell* first, std::string& out);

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
            continue;
        }
        out.append(bytes.data() + run, i - run);
        out += escape;
        run = i + 1;
    }
    out.append(bytes.data() + run, bytes.size() - run);
    out += '"';
}

void append_cell(const Runtime& runtime, Node* form, const char* prefix, const char* suffix,
                 std::string& out) {
    const Cell* cell = runtime.as_cell(form);
    out += prefix;
    if (cell->symbol != nullptr) {
        append_symbol_name(cell->symbol->text, out);
    } else {
        out += "--()";
    }
    out += suffix;
}

// A line block's statements one to a line, a list's elements blank-separated; the marker head is not shown.
void append_block(const Printer& printer, Node* relation, bool line_block, std::string& out) {
    const Runtime& runtime = printer.runtime;
    out += line_block ? "(\n" : "[";
    bool first = true;
    for (const RelationCell* cell = runtime.as_relation(relation)->next; cell != nullptr; cell = cell->next) {
        Node* element = cell->value;
        if (!line_block && !first) out += ' ';
        first = false;
        if (runtime.is_relation(element) && shape_of(runtime, element) == RelationShape::Plain) {
            if (!line_block) out += '(';
            append_application(printer, runtime.as_relation(element), out);
            if (!line_block) out += ')';
        } else {
            append_form(printer, element, out);
        }
        if (line_block) out += '\n';
    }
    out += line_block ? ")" : "]";
}

void append_relation(const Printer& printer, Node* relation, std::string& out) {
    const Runtime& runtime = printer.runtime;
    switch (shape_of(runtime, relation)) {
    case RelationShape::Context: {
        Node* body = runtime.pipeline_body(relation);
        if (runtime.is_unit(body)) {
            out += "{}";
        } else {
            out += "{ ";
            append_application(printer, runtime.as_relation(body), out);
            out += " }";
        }
        return;
    }
    case RelationShape::LineBlock:
        append_block(printer, relation, true, out);
        return;
    case RelationShape::List:
        append_block(printer, relation, false, out);
        return;
    case RelationShape::Plain:
        append_application(printer, runtime.as_relation(relation), out);
        return;
    }
}

void append_form(const Printer& printer, Node* form, std::string& out) {
    check_source_nesting();
    const Runtime& runtime = printer.runtime;
    switch (runtime.kind_of(form)) {
    case HostKind::Relation:
        append_relation(printer, form, out);
        return;
    case HostKind::Unit:
        out += "()";
        return;
    case HostKind::Symbol:
        out += runtime.as_symbol(form);
        return;
    case HostKind::Name: {
        Node* target = runtime.as_name(form);
        if (runtime.is_symbol(target)) {
            append_symbol_name(runtime.as_symbol(target), out);
        } else if (runtime.is_unit(target)) {
            out += "--()";
        } else {
            out += "--";
            append_canonical(printer, target, out);
        }
        return;
    }
    case HostKind::Literal:
        append_quoted(runtime.as_literal(form), out);
        return;
    case HostKind::Cell:
        append_cell(runtime, form, "@ ", "", out);
        return;
    case HostKind::Anonymous:
        out += '_';
        return;
    case HostKind::Integer:
    case HostKind::Real:
        out += runtime.as_number(form).text;
        return;
    }
    unknown_kind();
}

void append_application(const Printer& printer, const RelationCell* first, std::string& out) {
    check_source_nesting();
    const Runtime& runtime = printer.runtime;
    // Blanks go only between elements of this application, so it can follow text already in out.
    bool empty = true;
    for (const RelationCell* cell = first; cell != nullptr; cell = cell->next) {
        Node* element = cell->value;
        if (runtime.is_unit(element)) {
            // x() body and f() read back as written.
            out += "()";
            empty = false;
            continue;
        }
        if (!empty) out += ' ';
        empty = false;
        if (runtime.is_relation(element) && shape_of(runtime, element) == RelationShape::Plain) {
            out += '(';
            append_application(printer, runtime.as_relation(element), out);
            out += ')';
        } else {
            append_form(printer, element, out);
        }
    }
}

void append_canonical_relation(const Printer& printer, const RelationCell* first, std::string& out) {
    check_source_nesting();
    out += '(';
    for (const RelationCell* cell = first; cell != nullptr; cell = cell->next) {
        append_canonical_element(printer, cell->value, out);
    }
    out += ')';
}

void append_canonical(const Printer& printer, Node* form, std::string& out) {
    check_source_nesting();
    const Runtime& runtime = printer.runtime;
    if (runtime.is_unit(form)) {
        out += "()";
    } else if (runtime.is_relation(form)) {
        switch (shape_of(runtime, form)) {
        case RelationShape::LineBlock:
        case RelationShape::List:
            append_relation(printer, form, out);
            break;
        case RelationShape::Context: {
            Node* body = runtime.pipeline_body(form);
            if (runtime.is_unit(body)) {
                out += "{}";
            } else {
                out += '{';
                for (const RelationCell* cell = runtime.as_relation(body); cell != nullptr;
                     cell = cell->next) {
                    append_canonical_element(printer, cell->value, out);
                }
                out += '}';
            }
            break;
        }
        case RelationShape::Plain:
            append_canonical_relation(printer, runtime.as_relation(form), out);
            break;
        }
    } else if (runtime.is_cell(form)) {
        append_cell(runtime, form, "((@)(", "))", out);
    } else {
        append_canonical_element(printer, form, out);
    }
}

void append_canonical_element(const Printer& printer, Node* form, std::string& out) {
    check_source_nesting();
    const Runtime& runtime = printer.runtime;
    switch (runtime.kind_of(form)) {
    case HostKind::Relation:
        switch (shape_of(runtime, form)) {
        case RelationShape::Context:
            out += '(';
            append_canonical(printer, form, out);
            out += ')';
            return;
        case RelationShape::LineBlock:
        case RelationShape::List:
            append_relation(printer, form, out);
            return;
        case RelationShape::Plain:
            out += '(';
            append_canonical_relation(printer, runtime.as_relation(form), out);
            out += ')';
            return;
        }
        return;
    case HostKind::Unit:
        out += "(())";
        return;
    case HostKind::Symbol:
        out += '(';
        out += runtime.as_symbol(form);
        out += ')';
        return;
    case HostKind::Name: {
        Node* target = runtime.as_name(form);
        if (runtime.is_symbol(target)) {
            out += '(';
            append_symbol_name(runtime.as_symbol(target), out);
            out += ')';
        } else if (runtime.is_unit(target)) {
            out += "(--())";
        } else {
            out += "(--";
            append_canonical(printer, target, out);
            out += ')';
        }
        return;
    }
    case HostKind::Literal:
        out += '(';
        append_quoted(runtime.as_literal(form), out);
        out += ')';
        return;
    case HostKind::Cell:
        append_cell(runtime, form, "((@)(", "))", out);
        return;
    case HostKind::Anonymous:
        out += "(_)";
        return;
    case HostKind::Integer:
    case HostKind::Real:
        out += '(';
        out += runtime.as_number(form).text;
        out += ')';
        return;
    }
    unknown_kind();
}

} // namespace

std::string render_form(const Printer& printer, Node* form) {
    std::string out;
    append_form(printer, form, out);
    return out;
}

std::string render_application(const Printer& printer, const RelationCell* first) {
    std::string out;
    append_application(printer, first, out);
    return out;
}

std::string render_symbol_name(std::string_view text) {
    std::string out;
    append_symbol_name(text, out);
    return out;
}

std::string quote_string(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    append_quoted(bytes, out);
    return out;
}

std::string render_canonical(const Printer& printer, Node* form) {
    std::string out;
    append_canonical(printer, form, out);
    return out;
}

std::string render_canonical_element(const Printer& printer, Node* form) {
    std::string out;
    append_canonical_element(printer, form, out);
    return out;
}

std::string render_canonical_relation(const Printer& printer, const RelationCell* first) {
    std::string out;
    append_canonical_relation(printer, first, out);
    return out;
}

std::string Runtime::to_text(Node* form) const {
    return render_form(printer_, form);
}

} // namespace kelm
