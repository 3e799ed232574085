// Binding cells of Symbols, the metadata every bind records, and snapshots of all bindings.
#pragma once

#include "kelm/forms.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelm {

// Made fresh by every bind and never changed afterwards, so cells and snapshots share it.
struct BindingMetadata {
    std::string kind; // "unbound", "alias", "program", "abstraction" or "value"
    std::string description;
    std::vector<std::string> binders; // outermost first; an anonymous binder is "_"
    std::string alias_target;
    std::string program_name;
    std::string origin;
    std::string origin_location;
};

// The binding cell of a Symbol (HostKind Cell). The head is retained unevaluated; the revision rises with
// every bind.
struct Cell : Node {
    Symbol* symbol = nullptr;
    Node* head = nullptr;
    std::uint64_t revision = 0;
    std::shared_ptr<const BindingMetadata> metadata; // empty before the first bind
};

// A copy of every binding cell (plain Cell values, not registered forms), metadata shared with the cells.
struct BindingSnapshot {
    std::vector<Cell> cells;
};

} // namespace kelm
