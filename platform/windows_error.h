// The text of a Windows error code, as every message about a failed system call shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

// The system's message without its trailing line break, or "Windows error " and the code in decimal. A
// message with inserts (%1 ...) gets the subject in their place, or, without a subject, loses them.
std::string windows_error_text(std::uint32_t code, std::string_view subject = {});
// windows_error_text of the calling thread's last error.
std::string last_error_text();

// Raise a std::runtime_error whose message is windows_error_text of the code (or of the last error).
[[noreturn]] void throw_windows_error(std::uint32_t code);
[[noreturn]] void throw_last_error();

// The message's inserts (%1 to %99) replaced by the subject; an empty subject removes each insert with the
// blank before it (or, at the start, after it).
std::string fill_inserts(std::string_view message, std::string_view subject);

} // namespace ostrel
