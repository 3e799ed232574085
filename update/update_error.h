// The failure of self-update: every message the user sees starts with "update: ".
#pragma once

#include <string>

namespace ostrel {

[[noreturn]] void update_error(const std::string& message);

} // namespace ostrel
