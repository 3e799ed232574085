// Binding cells: creation, bind with its metadata, snapshots and their restore.
#include "kelm/equal_text.h"
#include "kelm/runtime.h"

#include <algorithm>
#include <stdexcept>

namespace kelm {

namespace {

// Levels of nested abstractions the metadata walk looks into.
constexpr int metadata_levels = 64;

} // namespace

// Returns the Symbol's one cell, creating and registering it on first use. The Symbol keeps the
// cell's address, so elements of cells_ must not move when more are added.
Cell* Runtime::cell(Symbol* symbol) {
    if (symbol == nullptr || symbol == anonymous_symbol_)
        throw std::invalid_argument("anonymous _ has no binding cell");
    if (symbol->cell) return symbol->cell;
    Cell& cell = cells_.add();
    cell.symbol = symbol;
    register_node(&cell, HostKind::Cell);
    symbol->cell = &cell;
    return &cell;
}

// Never creates a cell: null means the Symbol is null or has none yet.
Cell* Runtime::find_cell(const Symbol* symbol) const {
    return symbol ? symbol->cell : nullptr;
}

Node* Runtime::binding_of(const Symbol* symbol) const {
    return cell_head(find_cell(symbol));
}

// Stores the form unevaluated and raises the revision, by one of two paths. Plain values share one
// cached metadata record; null, Symbols and relations get a record of their own, because it
// describes their content.
void Runtime::bind(Symbol* symbol, Node* form) {
    HostKind kind = HostKind::Relation;
    const bool known = registry_.find(form, kind);
    // A form the registry does not know also takes this path and is recorded as a value.
    if (form != nullptr && !(known && (kind == HostKind::Symbol || kind == HostKind::Relation))) {
        // Metadata is never changed once made, so equal metadata can be shared, and a loop binding values
        // then allocates nothing here.
        if (!value_metadata_ || !equal_text(value_metadata_->origin, binding_origin) ||
            !equal_text(value_metadata_->origin_location, binding_origin_location)) {
            auto metadata = std::make_shared<BindingMetadata>();
            metadata->kind = "value";
            metadata->origin = binding_origin;
            metadata->origin_location = binding_origin_location;
            value_metadata_ = std::move(metadata);
        }
        Cell* target = cell(symbol);
        target->head = form;
        ++target->revision;
        // A loop rebinding its item already holds this metadata: copying it again is two atomic updates.
        if (target->metadata != value_metadata_) target->metadata = value_metadata_;
        return;
    }
    auto metadata = std::make_shared<BindingMetadata>();
    metadata->origin = binding_origin;
    metadata->origin_location = binding_origin_location;

    // The end of a range is exclusive, and a null end means the rest of the chain.
    auto range_is_empty = [](CellRange range) { return range.start == nullptr || range.start == range.end; };
    auto range_has_two = [&](CellRange range) {
        return !range_is_empty(range) && range.start->next != nullptr && range.start->next != range.end;
    };
    // An element that is not a Symbol leaves the program name empty.
    auto set_program_name = [&](Node* element) {
        if (is_symbol(element)) metadata->program_name = static_cast<Symbol*>(element)->text;
    };

    if (form == nullptr) {
        metadata->kind = "unbound";
    } else if (is_symbol(form)) {
        metadata->kind = "alias";
        metadata->alias_target = static_cast<Symbol*>(form)->text;
    } else if (is_relation(form)) {
        metadata->kind = "program";
        CellRange range{static_cast<RelationCell*>(form), nullptr};
        std::vector<CellRange> visited;
        // Each round peels one abstraction: it records the binder, then continues in the body
        // until a program name is found or nothing is left. Binders nested deeper than the limit
        // are not recorded.
        for (int level = 0; level < metadata_levels; ++level) {
            // Relations can be reached again through their own elements; meeting the same range
            // twice ends the walk.
            bool seen = std::any_of(visited.begin(), visited.end(), [&](const CellRange& r) {
                return r.start == range.start && r.end == range.end;
            });
            if (seen) break;
            visited.push_back(range);
            AbstractionMatch match = match_abstraction(range);
            // What is left is no abstraction, so its first element names the program.
            if (!match.matched) {
                set_program_name(range.start->value);
                break;
            }
            metadata->kind = "abstraction";
            metadata->binders.push_back(
                is_anonymous(match.binder) ? std::string("_") : static_cast<Symbol*>(match.binder)->text);
            range = match.body;
            if (range_has_two(range) && match_abstraction(range).matched) continue;
            // A body that is one bracketed relation is opened. Even if it is no abstraction, range
            // now covers its elements, so a description inside the brackets is found too.
            if (!range_is_empty(range) && !range_has_two(range) && is_relation(range.start->value)) {
                range = CellRange{static_cast<RelationCell*>(range.start->value), nullptr};
                if (match_abstraction(range).matched) continue;
            }
            // A text at the start of a body is its description; the outermost one wins. For the
            // body "Doubles n" mul n 2 the description is Doubles n, and after skipping it the
            // program name is mul.
            if (!range_is_empty(range) && is_literal(range.start->value)) {
                if (metadata->description.empty())
                    metadata->description = static_cast<Literal*>(range.start->value)->text;
                range.start = range.start->next;
            }
            // A body made of just a text ends here, with a description but no program name.
            if (range_is_empty(range)) break;
            if (range_has_two(range)) {
                set_program_name(range.start->value);
                break;
            }
            Node* single = range.start->value;
            // After a description has been skipped, a single relation may still be an abstraction,
            // so the next round examines it.
            if (is_relation(single)) {
                range = CellRange{static_cast<RelationCell*>(single), nullptr};
                continue;
            }
            set_program_name(single);
            break;
        }
        const auto& binders = metadata->binders;
        // A name that is also a binder stands for a parameter, not a program: binder f with body f
        // 1 records no program name.
        if (std::find(binders.begin(), binders.end(), metadata->program_name) != binders.end()) {
            metadata->program_name.clear();
        }
    } else {
        metadata->kind = "value";
    }

    // cell throws for a null or anonymous Symbol before any binding has been changed. The revision
    // rises even when the same form is bound again or the form is null.
    Cell* target = cell(symbol);
    target->head = form;
    ++target->revision;
    target->metadata = std::move(metadata);
}

// Cells are copied by value, but head is only a pointer: the forms themselves are not duplicated.
BindingSnapshot Runtime::snapshot_bindings() const {
    BindingSnapshot snapshot;
    snapshot.cells.reserve(cells_.size());
    for (std::size_t i = 0; i < cells_.size(); ++i)
        snapshot.cells.push_back(cells_[i]);
    return snapshot;
}

void Runtime::restore_bindings(const BindingSnapshot& snapshot) {
    // Every cell is emptied first, so one created after the snapshot ends up unbound. It still
    // exists and keeps its revision, and pointers to it stay usable.
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        cells_[i].head = nullptr;
        cells_[i].metadata.reset();
    }
    for (const Cell& saved : snapshot.cells) {
        Cell* target = cell(saved.symbol);
        target->symbol = saved.symbol;
        target->head = saved.head;
        // The revision returns to its saved number instead of rising as it does in bind.
        target->revision = saved.revision;
        target->metadata = saved.metadata;
    }
}

} // namespace kelm
