// The native stack guard shared by the reducer and the recursions over source structure.
#include "kelm/stack_limits.h"

#include <stdexcept>

namespace kelm {

void check_source_nesting() {
    // Half the reducer's reserve: inside a deep reduction the reducer's own guard, met at every reduce, must
    // speak first; a substitution between two reduces would otherwise cross the same line now and then.
    if (native_stack_low(native_stack_reserve / 2)) {
        throw std::runtime_error("Kelm source nested too deeply for the native stack");
    }
}

} // namespace kelm
