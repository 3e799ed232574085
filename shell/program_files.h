// Shapes shared by the program-file runner and the program built-ins.
#pragma once

#include "kelm/runtime.h"

#include <vector>

namespace ostrel {

// The value of args: the Name of Unit for no argument, otherwise the Name of the relation of the arguments
// (also for a single one, so that iterating over args always gives the arguments themselves).
kelm::Node* program_arguments(kelm::Runtime& runtime, const std::vector<kelm::Node*>& arguments);

} // namespace ostrel
