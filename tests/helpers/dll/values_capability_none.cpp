// A test library that is no capability: it lacks capability_invoke_v1 but logs its shutdown.
#include "values_capability.h"

VALUES_CAPABILITY_EXPORT void capability_shutdown_v1() {
    values_capability::log_shutdown("values_capability_none");
}
