// The text of a Windows error code, as every message about a failed system call shows it.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

// The system's message without its trailing line break, or "Windows error " and the code in decimal.
std::string windows_error_text(std::uint32_t code);
// windows_error_text of the calling thread's last error.
std::string last_error_text();

} // namespace ostrel
