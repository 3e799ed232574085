// One Kelm evaluation context: it owns every form it makes, the bindings, the primitives and the reducer.
#pragma once

#include "kelm/binding.h"
#include "kelm/builtin.h"
#include "kelm/chunked_store.h"
#include "kelm/forms.h"
#include "kelm/kind_registry.h"
#include "kelm/primitive.h"
#include "kelm/symbol_table.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelm {

class Runtime;
struct HeadSymbols; // the reducer's own (kelm/reducer.cpp)

// Where the parser stands in the text it reads; kept in the Runtime, overwritten by every parse
// (kelm/parser.h).
struct ParserState {
    std::string_view text;
    std::size_t length = 0;
    std::size_t position = 0;
};

// The printer's and the reducer's view of their Runtime (kelm/printer.h, kelm/reducer.h).
struct Printer {
    const Runtime& runtime;
};
struct Reducer {
    Runtime& runtime;
};

// A run of cells of one chain: from start up to, not including, end; a null end is the end of the chain.
struct CellRange {
    RelationCell* start = nullptr;
    RelationCell* end = nullptr;
};

enum class AbstractionShape : std::uint8_t {
    BinderUnitBody,  // BINDER () BODY
    BodyColonBinder, // BODY : BINDER
};

// What the reducer's innermost step found of its relation's elements, kept for the primitives it calls: the
// Symbol of each element, null for any other form. Only a relation short enough to be recorded whole has one.
struct StepElements {
    static constexpr std::size_t capacity = 8;
    const RelationCell* relation = nullptr;
    Symbol* symbols[capacity];
};

struct AbstractionMatch {
    bool matched = false;
    Node* binder = nullptr; // binder_symbol of the binder element: a Symbol or an anonymous _
    CellRange body;
    AbstractionShape shape = AbstractionShape::BinderUnitBody;
};

class Runtime {
public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // ---- Constructors of forms. Each registers what it makes; the Runtime owns it until it is destroyed.

    // Windows passes a text view by value through memory, and the callee's one 16-byte load of the caller's
    // two 8-byte stores stalls: the view goes on in two registers.
    Symbol* intern(std::string_view text) { return intern(text.data(), text.size()); }
    Symbol* intern_text(const std::string& text) { return intern(std::string_view(text)); }
    Node* make_literal(std::string_view text);
    Node* make_name(Node* target);
    // An Integer or a Real from source text; fails with "invalid or out-of-range number: " and the text.
    Node* make_number(std::string_view text);
    Node* make_integer(std::int64_t value);
    // Shortest round-trip text; fails with "arithmetic result is not a finite number".
    Node* make_real(double value);
    // A fresh cell that is not registered yet.
    RelationCell* new_cell(Node* element);
    // Records the kind of an object that was never registered before.
    void register_node(const void* pointer, HostKind kind);
    // Fresh registered cells, one per element; Unit for none.
    Node* make_relation(std::span<Node* const> elements);
    Node* make_relation(std::initializer_list<Node*> elements);
    // Unit for none, the element itself for one, a relation for more.
    Node* relation_from(std::span<Node* const> elements);
    Node* relation_from(std::initializer_list<Node*> elements);
    // --(--list --ELEMENTS)
    Node* make_list(std::span<Node* const> elements);
    Node* make_list(std::initializer_list<Node*> elements);
    Node* make_anonymous();
    // A new Name of the Symbol true or false on every call.
    Node* make_boolean(bool value);
    // The same --true or --false on every call, for answers that nothing else holds on to: forms never
    // change, so one boolean serves every comparison.
    Node* shared_boolean(bool value);
    // The relation (truth VALUE); the last few questions are kept and asked again, since a loop's condition
    // keeps answering the same value.
    Node* truth_question(Node* value);
    Node* unit() const { return unit_; }

    // ---- Kind predicates: never fail; null and pointers this Runtime does not own answer false.

    bool is_kind(const Node* form, HostKind kind) const {
        HostKind found;
        return registry_.find(form, found) && found == kind;
    }
    // The kind of a form in one lookup, for code that asks several questions of it; false for null and for
    // pointers this Runtime does not own.
    bool find_kind(const Node* form, HostKind& kind) const { return registry_.find(form, kind); }
    bool is_relation(const Node* form) const { return is_kind(form, HostKind::Relation); }
    bool is_unit(const Node* form) const { return is_kind(form, HostKind::Unit); }
    bool is_symbol(const Node* form) const { return is_kind(form, HostKind::Symbol); }
    bool is_name(const Node* form) const { return is_kind(form, HostKind::Name); }
    bool is_literal(const Node* form) const { return is_kind(form, HostKind::Literal); }
    bool is_cell(const Node* form) const { return is_kind(form, HostKind::Cell); }
    bool is_anonymous(const Node* form) const { return is_kind(form, HostKind::Anonymous); }
    bool is_number(const Node* form) const;
    // A number, a Literal, a Name, Unit or a Cell.
    bool is_value(const Node* form) const;
    // Inline, so that a comparison with a literal text needs no call.
    bool symbol_is(const Node* form, std::string_view text) const {
        return is_symbol(form) && std::string_view(static_cast<const Symbol*>(form)->text) == text;
    }
    bool is_line_block(const Node* form) const;
    // The head Symbols "(;)" and "[]", and "{}", as the reducer compares them at every step.
    bool is_block_or_list_head(const Symbol* symbol) const {
        return symbol && (symbol == line_block_symbol_ || symbol == list_symbol_);
    }
    bool is_pipeline_head(const Symbol* symbol) const { return symbol && symbol == pipeline_symbol_; }
    bool is_list(const Node* form) const;
    // A relation headed by the Symbol with this text. The relation being stepped is answered from the step's
    // record, without a lookup.
    bool head_is(const Node* form, std::string_view text) const {
        if (const StepElements* step = step_elements(form))
            return step->symbols[0] && std::string_view(step->symbols[0]->text) == text;
        return is_relation(form) && symbol_is(static_cast<const RelationCell*>(form)->value, text);
    }
    // The Symbol heading a relation, or null.
    Symbol* head_symbol(Node* form) const {
        return is_relation(form) ? to_symbol(static_cast<RelationCell*>(form)->value) : nullptr;
    }
    // The form as a Symbol, or null when it is not one (never fails).
    Symbol* to_symbol(Node* form) const { return is_symbol(form) ? static_cast<Symbol*>(form) : nullptr; }

    // ---- Checked accessors: invalid-argument errors, also for null and foreign pointers.

    // "null is not a Kelm form", "pointer is not owned by this Kelm runtime"
    HostKind kind_of(const Node* form) const;
    RelationCell* as_relation(Node* form) const;             // "not a relation Node"
    const std::string& as_symbol(const Node* form) const;    // "not a Symbol"
    Node* as_name(const Node* form) const;                   // "not a Name"
    const std::string& as_literal(const Node* form) const;   // "not a Literal"
    Cell* as_cell(Node* form) const;                         // "not a Cell"
    const NumericLiteral& as_number(const Node* form) const; // "not a numeric literal"
    double number_value(const Node* form) const;             // "not a numeric literal"

    // ---- Structure queries.

    // The elements of a chain in order; none for a null cell.
    std::vector<Node*> relation_elements(const RelationCell* first) const;
    // The elements of a relation (as_relation, then relation_elements).
    std::vector<Node*> elements(Node* relation) const { return relation_elements(as_relation(relation)); }
    // The body of { BODY }, or null.
    Node* pipeline_body(Node* form) const;
    // The target of a Name of a relation (not Unit), or null.
    Node* reified_relation(Node* form) const;
    // The Symbol an identity names (a Symbol, a Name of a Symbol, a Cell), or null.
    Symbol* identity_symbol(Node* form) const;
    // An anonymous _ answers itself; anything else as identity_symbol.
    Node* binder_symbol(Node* form) const;
    std::vector<Node*> product_elements(Node* form, bool unwrap_any);

    // ---- Primitives, help texts and the host's hooks.

    // Replaces any earlier entry, positional_only clear; "define requires a program" for a null callback.
    void define(std::string_view name, PrimitiveCallback callback, void* context = nullptr);
    void define_primitive(std::string_view name, Primitive primitive);
    // Every row in order, each with the given context; a row without a callback registers only its text.
    void define_all(std::span<const Builtin> table, void* context = nullptr);
    void describe(std::string_view name, std::string_view text);
    // The help text, empty when none.
    std::string description(const Symbol* symbol) const;
    const std::unordered_map<const Symbol*, std::string>& help_texts() const { return help_texts_; }
    // The table entry, or the empty record. The Symbol must be this Runtime's own.
    Primitive primitive_of(const Symbol* symbol) const {
        return symbol && symbol->primitive ? *symbol->primitive : Primitive{};
    }
    // The entry of a Symbol whose entry has positional_only set; the empty record otherwise.
    Primitive positional_primitive(const Node* form) const;
    // The table entry, else the program resolver's answer, else the empty record.
    Primitive resolve_primitive(Symbol* symbol);
    void set_program_resolver(ProgramResolver resolver, void* context);
    void set_product_hook(ProductHook hook, void* context);

    // ---- Bindings. The Symbols given here must be this Runtime's own (each Symbol knows its cell).

    // Created on first use; "anonymous _ has no binding cell" for null and for the Symbol _.
    Cell* cell(Symbol* symbol);
    Cell* find_cell(const Symbol* symbol) const;
    // The head of its cell; null when there is no cell or it is unbound.
    Node* binding_of(const Symbol* symbol) const;
    Node* cell_head(const Cell* cell) const { return cell ? cell->head : nullptr; }
    // Binds (or with null unbinds) with fresh metadata and a raised revision.
    void bind(Symbol* symbol, Node* form);
    BindingSnapshot snapshot_bindings() const;
    void restore_bindings(const BindingSnapshot& snapshot);

    // ---- Reduction.

    // The normal form (null for null), under the step budget and the native stack guard.
    Node* reduce(Node* form);
    // A demanded form: a bare command name runs with no arguments, A --f B ... becomes f A B ...
    Node* demand(Node* form);
    // demand that also tells the kind of a non-null answer, so that the caller need not look it up again.
    Node* demand(Node* form, HostKind& kind);
    Node* evaluate(Node* form) { return demand(form); }
    // The form with alias and program bindings at its head unfolded, or the form itself.
    Node* resolve_callable(Node* form);
    // resolve_callable of a relation already known to be no abstraction and to have no positional primitive.
    Node* unfold_callable(Node* form);
    AbstractionMatch match_abstraction(const CellRange& range) const;
    // For an abstraction: true, its binder and its body as a form.
    bool abstraction_of(Node* form, Node*& binder, Node*& body);
    bool is_abstraction(const Node* form) const;
    // Unit for an empty range, the element for one, a fresh relation for more.
    Node* slice(const CellRange& range);
    // slice, but a range sliced recently answers the relation made then: cells never change, so it is equal
    // to a fresh one. For operands split off a relation that is evaluated again and again.
    Node* shared_slice(const CellRange& range);
    Node* substitute(Node* body, Node* binder, Node* argument);
    // F with the argument appended.
    Node* apply(Node* form, Node* argument);
    // apply with each argument of the chain in turn, in one pass: the work grows with the result, not with
    // its square.
    Node* apply_all(Node* form, RelationCell* arguments);

    // ---- Defined by the control and binding forms (kelm/language_primitives.cpp and the files beside it).

    bool truth(Node* value) const;
    // The oriented application of PRODUCER | CONSUMER ..., or the relation unchanged; stages gets the
    // segments.
    Node* orient_pipe(Node* relation, std::vector<Node*>& stages);
    // * NAME: the current head of a binding cell.
    Node* read_cell_head(Node* relation);

    // ---- Defined by the parser and the printer (kelm/parser.cpp, kelm/printer.cpp).

    // Unit for a text with no forms, the form for one, a relation of all of them for more.
    Node* parse(std::string_view source);
    std::string to_text(Node* form) const;
    ParserState& parser_state() { return parser_; }
    const Printer& printer() const { return printer_; }
    Reducer& reducer() { return reducer_; }

    // ---- Introspection of the form store (tests and benchmarks).

    std::size_t registered_forms() const { return registry_.size(); }
    std::size_t registry_capacity() const { return registry_.capacity(); }

private:
    Symbol* intern(const char* text, std::size_t size);
    Node* reduce(Node* form, HostKind& kind);
    // Sets kind to the answer's kind; known, when given, holds what the caller found of the first elements.
    Node* reduce_from(Node* form, HostKind& kind, const HeadSymbols* known = nullptr);
    RelationCell* allocate_cell();
    Symbol* make_symbol(std::string_view text, std::uint64_t hash);
    // A number object holding this text, neither valued nor registered yet.
    NumericLiteral& new_number(std::string_view text);

    // Declared first, so that it goes last: the stores below may keep their forms in it.
    SpareMemory spare_;
    ChunkedStore<RelationCell> relation_cells_{&spare_}; // zero-filled chunks of 256 cells
    ChunkedStore<Symbol> symbols_;
    ChunkedStore<Name> names_{&spare_};
    ChunkedStore<Literal> literals_;
    ChunkedStore<NumericLiteral> numbers_{&spare_};
    ChunkedStore<std::string, 64> long_number_texts_; // number texts too long to sit in their form
    ChunkedStore<Cell> cells_; // with Symbol::cell, the map from Symbol to binding cell
    SymbolTable symbol_table_;
    KindRegistry registry_{&spare_};
    RelationCell* unit_ = nullptr;
    std::unordered_map<const Symbol*, Primitive> primitives_;
    std::unordered_map<const Symbol*, std::string> help_texts_;
    ParserState parser_;
    Printer printer_{*this};
    Reducer reducer_{*this};
    ProgramResolver program_resolver_ = nullptr;
    ProductHook product_hook_ = nullptr;
    void* product_hook_context_ = nullptr;

public:
    // Reductions active on this Runtime; the ProcessHost compares it with a statement's own depth.
    std::int32_t reduction_depth = 0;
    // The record of the innermost step in progress, null when its relation is too long to be recorded whole
    // (kelm/reducer.cpp sets it for as long as the step lasts).
    const StepElements* current_step = nullptr;
    // The element Symbols of this relation when it is the one being stepped, else null: forms never change,
    // so what the step found holds for every primitive it calls.
    const StepElements* step_elements(const Node* relation) const {
        return current_step && current_step->relation == relation ? current_step : nullptr;
    }
    // A command head that neither a primitive nor the resolver answers fails with program_not_found.
    bool strict_commands = false;

private:
    void* program_resolver_context_ = nullptr;

public:
    // Copied into the metadata of every new binding.
    std::string binding_origin = "runtime";
    std::string binding_origin_location;

private:
    // Symbols the reducer compares by pointer, interned by the constructor.
    Symbol* line_block_symbol_ = nullptr;
    Symbol* list_symbol_ = nullptr;
    Symbol* pipeline_symbol_ = nullptr;
    Symbol* anonymous_symbol_ = nullptr;
    Symbol* list_name_symbol_ = nullptr;
    Symbol* true_symbol_ = nullptr;
    Symbol* false_symbol_ = nullptr;
    Symbol* colon_symbol_ = nullptr;
    Symbol* infix_symbols_[18] = {};
    Symbol* truth_symbol_ = nullptr;
    Node* shared_booleans_[2] = {};
    // Integers from small_integer_low up to small_integer_high are made once, on first use.
    static constexpr std::int64_t small_integer_low = -256;
    static constexpr std::int64_t small_integer_high = 4095;
    std::unique_ptr<Node*[]> small_integers_;
    struct TruthQuestion {
        Node* value = nullptr;
        Node* relation = nullptr;
    };
    TruthQuestion truth_questions_[4];
    struct SharedSlice {
        RelationCell* start = nullptr;
        RelationCell* end = nullptr;
        Node* relation = nullptr;
    };
    SharedSlice shared_slices_[64];
    // The metadata of the last bind to a plain value: the same for every such bind with the same origin.
    std::shared_ptr<const BindingMetadata> value_metadata_;
    unsigned next_truth_question_ = 0;
};

// The failure of a command name that nothing runs: this prefix and the name. The shell's error report finds
// the name after the prefix.
inline constexpr std::string_view program_not_found_prefix = "program not found: ";
std::runtime_error program_not_found(std::string_view name);

// The predicates the line readers use before they parse (kelm/parser.cpp).
bool source_is_complete(std::string_view text);
bool source_has_content(std::string_view text);
bool source_continues_pipe(std::string_view text);

} // namespace kelm
