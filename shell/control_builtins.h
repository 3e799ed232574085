// The loop, wait and failure built-ins of the shell: while, sleep, fail and attempt.
#pragma once

#include "kelm/builtin.h"
#include "kelm/forms.h"

#include <span>

namespace kelm {
class Runtime;
}

namespace ostrel {

class Host;

// Registers while, sleep, fail and attempt with itself as their context; the Host is what while and sleep
// poll for interrupt requests. Lives inside the Shell, so its address stays valid as long as the Runtime uses
// it.
class ControlBuiltins {
public:
    ControlBuiltins(kelm::Runtime& runtime, Host& host);
    // while, sleep, fail and attempt, in registration order.
    static std::span<const kelm::Builtin> builtin_table();
    ControlBuiltins(const ControlBuiltins&) = delete;
    ControlBuiltins& operator=(const ControlBuiltins&) = delete;

    static kelm::Node* builtin_while(kelm::Runtime& runtime, kelm::Node* relation, void* context);
    static kelm::Node* builtin_sleep(kelm::Runtime& runtime, kelm::Node* relation, void* context);
    static kelm::Node* builtin_fail(kelm::Runtime& runtime, kelm::Node* relation, void* context);
    static kelm::Node* builtin_attempt(kelm::Runtime& runtime, kelm::Node* relation, void* context);

private:
    Host* host;
};

} // namespace ostrel
