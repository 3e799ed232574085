// Fuzz target: world.toml bytes are either accepted or refused with an ordinary error, never anything worse;
// what is accepted decodes to UTF-8 strings and a program without NUL.
#include "shell/world_descriptor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        const ostrel::WorldDescriptor descriptor = ostrel::parse_world_toml(ostrel::checked_world_toml(bytes));
        if (descriptor.program.find('\0') != std::string::npos) std::abort();
        if (ostrel::trim_space(descriptor.name).empty()) std::abort();
    } catch (const std::runtime_error&) {
    }
    try {
        (void)ostrel::decode_toml_string(bytes);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
