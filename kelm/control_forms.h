// What decides evaluation: the truth rule, the short-circuit operators, and the guard that restores a
// binding.
#pragma once

#include "kelm/forms.h"

namespace kelm {

class Runtime;

// The Symbol && or the Symbol ||.
bool is_logic_operator(const Runtime& runtime, const Node* form);

// Demands left and judges it through the registered truth: when && finds it true (|| false) the answer is the
// demanded right, otherwise the left value itself, unchanged.
Node* short_circuit(Runtime& runtime, Symbol* op, Node* left, Node* right);

// Binds a Symbol back to a saved head (none unbinds) when it is left without release(): also for exceptions
// that derive from nothing, which is why this is a destructor and not a catch.
class RestoreBindingGuard {
public:
    RestoreBindingGuard(Runtime& runtime, Symbol* symbol, Node* saved_head)
        : runtime_(runtime), symbol_(symbol), saved_head_(saved_head) {}
    ~RestoreBindingGuard();
    RestoreBindingGuard(const RestoreBindingGuard&) = delete;
    RestoreBindingGuard& operator=(const RestoreBindingGuard&) = delete;

    // Restores now, and no more on leaving.
    void restore();

private:
    Runtime& runtime_;
    Symbol* symbol_;
    Node* saved_head_;
    bool armed_ = true;
};

} // namespace kelm
