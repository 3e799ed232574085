// The form store of a Runtime: construction, interning, the form constructors, kind checks and accessors.
#include "kelm/runtime.h"

#include "kelm/language_primitives.h"
#include "kelm/reducer.h"

#include <iterator>
#include <stdexcept>

namespace kelm {

// Builds the store in dependency order: Unit exists before anything else, then the Symbols that
// later code compares by pointer, and last the language primitives, which receive a Runtime whose
// fixed Symbols are already interned. Moving the registration earlier would hand it null Symbol
// members.
Runtime::Runtime() {
    unit_ = allocate_cell();
    // Unit is a cell whose value is itself, but it is registered as Unit rather than Relation.
    // is_relation therefore answers false for it, and code that accepts both has to test is_unit
    // as well.
    unit_->value = unit_;
    register_node(unit_, HostKind::Unit);

    line_block_symbol_ = intern("(;)");
    list_symbol_ = intern("[]");
    pipeline_symbol_ = intern("{}");
    anonymous_symbol_ = intern("_");
    list_name_symbol_ = intern("list");
    true_symbol_ = intern("true");
    false_symbol_ = intern("false");
    // Slot i holds the Symbol of infix_operators[i], the same index that make_symbol stores in
    // Symbol::infix, so both follow the order of that table.
    for (std::size_t i = 0; i < infix_operators.size(); ++i)
        infix_symbols_[i] = intern(infix_operators[i]);
    // 17 is the index of ":", the last of the 18 operators. Reordering or extending the table
    // means changing this index too.
    colon_symbol_ = infix_symbols_[17];
    truth_symbol_ = intern("truth");

    register_language_primitives(*this);
}

Runtime::~Runtime() = default;

RelationCell* Runtime::allocate_cell() {
    return &relation_cells_.add();
}

// Call this only after a failed lookup with the same hash: a second Symbol for one text would
// break every comparison by pointer.
Symbol* Runtime::make_symbol(std::string_view text, std::uint64_t hash) {
    Symbol& symbol = symbols_.add();
    symbol.text.assign(text);
    // No operator is longer than two characters, so longer texts skip the scan. ":=" gets infix 0
    // and ":" gets 17; a text that matches nothing keeps the field's initial value.
    if (text.size() <= 2) {
        for (std::size_t i = 0; i < infix_operators.size(); ++i) {
            if (infix_operators[i] == text) symbol.infix = static_cast<std::int8_t>(i);
        }
    }
    register_node(&symbol, HostKind::Symbol);
    symbol_table_.insert(&symbol, hash);
    return &symbol;
}

// Equal texts give the same Symbol, which is what lets heads be compared by pointer. The hash is
// computed once and serves both the lookup and the insertion.
Symbol* Runtime::intern(const char* data, std::size_t size) {
    const std::string_view text(data, size);
    std::uint64_t hash = SymbolTable::hash(text);
    if (Symbol* found = symbol_table_.find(text, hash)) return found;
    return make_symbol(text, hash);
}

Node* Runtime::make_literal(std::string_view text) {
    Literal& literal = literals_.add();
    literal.text.assign(text);
    register_node(&literal, HostKind::Literal);
    return &literal;
}

Node* Runtime::make_name(Node* target) {
    Name& name = names_.add();
    name.target = target;
    register_node(&name, HostKind::Name);
    return &name;
}

RelationCell* Runtime::new_cell(Node* element) {
    RelationCell* cell = allocate_cell();
    cell->value = element;
    cell->next = nullptr;
    return cell;
}

void Runtime::register_node(const void* pointer, HostKind kind) {
    registry_.insert_fresh(pointer, kind);
}

// Every cell is registered, not just the first, so any tail of the chain is a relation in its own
// right: for a, b, c the second cell is the form (b c).
Node* Runtime::make_relation(std::span<Node* const> elements) {
    if (elements.empty()) return unit_;
    RelationCell* first = nullptr;
    RelationCell* last = nullptr;
    for (Node* element : elements) {
        RelationCell* cell = new_cell(element);
        register_node(cell, HostKind::Relation);
        if (last) {
            last->next = cell;
        } else {
            first = cell;
        }
        last = cell;
    }
    return first;
}

Node* Runtime::make_relation(std::initializer_list<Node*> elements) {
    return make_relation(std::span<Node* const>(elements.begin(), elements.size()));
}

Node* Runtime::relation_from(std::span<Node* const> elements) {
    if (elements.size() == 1) return elements[0];
    return make_relation(elements);
}

Node* Runtime::relation_from(std::initializer_list<Node*> elements) {
    return relation_from(std::span<Node* const>(elements.begin(), elements.size()));
}

// relation_from decides the inner target: no elements store Unit, one stores the element itself,
// more store a relation. product_elements takes these three cases apart again.
Node* Runtime::make_list(std::span<Node* const> elements) {
    return make_name(make_relation({make_name(list_name_symbol_), make_name(relation_from(elements))}));
}

Node* Runtime::make_list(std::initializer_list<Node*> elements) {
    return make_list(std::span<Node* const>(elements.begin(), elements.size()));
}

// Each call makes a distinct cell with a null value, so separate anonymous forms are told apart by
// address, and binder_symbol can return the form itself as the binder.
Node* Runtime::make_anonymous() {
    RelationCell* cell = new_cell(nullptr);
    register_node(cell, HostKind::Relation);
    registry_.insert(cell, HostKind::Anonymous);
    return cell;
}

Node* Runtime::make_boolean(bool value) {
    return make_name(value ? true_symbol_ : false_symbol_);
}

Node* Runtime::shared_boolean(bool value) {
    Node*& shared = shared_booleans_[value ? 1 : 0];
    if (shared == nullptr) shared = make_boolean(value);
    return shared;
}

// A small ring of four entries, matched by the value's address and not by its content. When four
// distinct values are held, a fifth replaces the oldest, as the index runs 0, 1, 2, 3 and back to
// 0.
Node* Runtime::truth_question(Node* value) {
    for (const TruthQuestion& question : truth_questions_) {
        // The relation is tested first because an unused entry has a null value, which a null
        // argument would otherwise match.
        if (question.relation && question.value == value) return question.relation;
    }
    Node* relation = make_relation({truth_symbol_, value});
    truth_questions_[next_truth_question_] = TruthQuestion{value, relation};
    next_truth_question_ = (next_truth_question_ + 1) % std::size(truth_questions_);
    return relation;
}

bool Runtime::is_number(const Node* form) const {
    HostKind kind;
    return registry_.find(form, kind) && (kind == HostKind::Integer || kind == HostKind::Real);
}

bool Runtime::is_value(const Node* form) const {
    HostKind kind;
    if (!registry_.find(form, kind)) return false;
    switch (kind) {
    case HostKind::Integer:
    case HostKind::Real:
    case HostKind::Literal:
    case HostKind::Name:
    case HostKind::Unit:
    case HostKind::Cell:
        return true;
    default:
        return false;
    }
}

bool Runtime::is_line_block(const Node* form) const {
    return is_relation(form) && static_cast<const RelationCell*>(form)->value == line_block_symbol_;
}

bool Runtime::is_list(const Node* form) const {
    return is_relation(form) && static_cast<const RelationCell*>(form)->value == list_symbol_;
}

HostKind Runtime::kind_of(const Node* form) const {
    if (form == nullptr) throw std::invalid_argument("null is not a Kelm form");
    HostKind kind;
    if (!registry_.find(form, kind)) throw std::invalid_argument("pointer is not owned by this Kelm runtime");
    return kind;
}

// Unit is refused here although it is stored in a RelationCell, so callers must handle the empty
// case before asking for cells.
RelationCell* Runtime::as_relation(Node* form) const {
    if (!is_relation(form)) throw std::invalid_argument("not a relation Node");
    return static_cast<RelationCell*>(form);
}

const std::string& Runtime::as_symbol(const Node* form) const {
    if (!is_symbol(form)) throw std::invalid_argument("not a Symbol");
    return static_cast<const Symbol*>(form)->text;
}

Node* Runtime::as_name(const Node* form) const {
    if (!is_name(form)) throw std::invalid_argument("not a Name");
    return static_cast<const Name*>(form)->target;
}

const std::string& Runtime::as_literal(const Node* form) const {
    if (!is_literal(form)) throw std::invalid_argument("not a Literal");
    return static_cast<const Literal*>(form)->text;
}

Cell* Runtime::as_cell(Node* form) const {
    if (!is_cell(form)) throw std::invalid_argument("not a Cell");
    return static_cast<Cell*>(form);
}

const NumericLiteral& Runtime::as_number(const Node* form) const {
    if (!is_number(form)) throw std::invalid_argument("not a numeric literal");
    return *static_cast<const NumericLiteral*>(form);
}

double Runtime::number_value(const Node* form) const {
    const NumericLiteral& number = as_number(form);
    // An Integer beyond 2^53 in magnitude may be rounded: 9007199254740993 becomes
    // 9007199254740992.
    return is_kind(form, HostKind::Integer) ? static_cast<double>(number.integer()) : number.real();
}

// Copies the element pointers, not the forms. It may start at any cell of a chain, and then lists
// only the rest.
std::vector<Node*> Runtime::relation_elements(const RelationCell* first) const {
    std::vector<Node*> elements;
    for (const RelationCell* cell = first; cell; cell = cell->next)
        elements.push_back(cell->value);
    return elements;
}

Node* Runtime::pipeline_body(Node* form) const {
    if (!is_relation(form)) return nullptr;
    auto* first = static_cast<RelationCell*>(form);
    // Exactly two cells are required, the head and one body. A lone head, or a head with two
    // bodies, gives null.
    if (first->value != pipeline_symbol_ || first->next == nullptr || first->next->next != nullptr)
        return nullptr;
    Node* body = first->next->value;
    return is_relation(body) || is_unit(body) ? body : nullptr;
}

Node* Runtime::reified_relation(Node* form) const {
    if (!is_name(form)) return nullptr;
    Node* target = static_cast<Name*>(form)->target;
    return is_relation(target) ? target : nullptr;
}

namespace {

// The kind must be the one registered for this form, since the casts rely on it unchecked. Only
// one Name is looked through: a Name of a Name gives null.
Symbol* identity_of(const Runtime& runtime, Node* form, HostKind kind) {
    switch (kind) {
    case HostKind::Symbol:
        return static_cast<Symbol*>(form);
    case HostKind::Name:
        return runtime.to_symbol(static_cast<Name*>(form)->target);
    case HostKind::Cell:
        return static_cast<Cell*>(form)->symbol;
    default:
        return nullptr;
    }
}

} // namespace

Symbol* Runtime::identity_symbol(Node* form) const {
    HostKind kind;
    return registry_.find(form, kind) ? identity_of(*this, form, kind) : nullptr;
}

Node* Runtime::binder_symbol(Node* form) const {
    HostKind kind;
    if (!registry_.find(form, kind)) return nullptr;
    return kind == HostKind::Anonymous ? form : identity_of(*this, form, kind);
}

// Tries the hook first, then the list form that make_list builds, then a plain Name, and finally
// the form itself. With unwrap_any, a Name of a Symbol yields the Symbol; without it, the Name
// stays as the single element.
std::vector<Node*> Runtime::product_elements(Node* form, bool unwrap_any) {
    std::vector<Node*> elements;
    if (product_hook_ && product_hook_(*this, form, elements, product_hook_context_)) return elements;
    // A hook that declines may already have added elements, which must not mix with those gathered
    // below.
    elements.clear();

    if (Node* pair = reified_relation(form)) {
        auto* first = static_cast<RelationCell*>(pair);
        RelationCell* second = first->next;
        // Only a pair of Names whose first targets the list Symbol counts as a list. Any other
        // named relation falls through, and its own elements are returned.
        if (second && !second->next && is_name(first->value) &&
            static_cast<Name*>(first->value)->target == list_name_symbol_ && is_name(second->value)) {
            Node* items = static_cast<Name*>(second->value)->target;
            if (is_unit(items)) return elements;
            if (is_relation(items)) return relation_elements(static_cast<RelationCell*>(items));
            elements.push_back(items);
            return elements;
        }
    }
    if (is_name(form)) {
        Node* target = static_cast<Name*>(form)->target;
        // Removes a single Name at most, so a Name inside the target is kept as it is.
        if (is_relation(target) || is_unit(target) || unwrap_any) form = target;
    }
    if (is_unit(form)) return elements;
    if (is_relation(form)) return relation_elements(static_cast<RelationCell*>(form));
    elements.push_back(form);
    return elements;
}

// Passing a null resolver also drops the context, so no pointer to the host's data outlives the
// callback. The Runtime only stores the context and does not free it.
void Runtime::set_program_resolver(ProgramResolver resolver, void* context) {
    program_resolver_ = resolver;
    program_resolver_context_ = resolver ? context : nullptr;
}

void Runtime::set_product_hook(ProductHook hook, void* context) {
    product_hook_ = hook;
    product_hook_context_ = hook ? context : nullptr;
}

} // namespace kelm
