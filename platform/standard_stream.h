// Writing to the process's own standard output and error.
#pragma once

#include <string_view>

namespace ostrel {

// Writes all bytes straight to the standard handle with WriteFile: the C runtime's stdio drops the escape
// character of VT sequences on a console under Wine. Failures cannot be reported anywhere; the answer is
// false when the stream has no reader any more (a broken or closed pipe), true otherwise.
bool write_standard_output(std::string_view text);
bool write_standard_error(std::string_view text);

} // namespace ostrel
