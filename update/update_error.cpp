// The failure of self-update.
#include "update/update_error.h"

#include <stdexcept>

namespace ostrel {

void update_error(const std::string& message) {
    throw std::runtime_error("update: " + message);
}

} // namespace ostrel
