// Writing to the process's own standard output and error.
#include "platform/standard_stream.h"

#include <windows.h>

#include <algorithm>

namespace ostrel {
namespace {

void write_all(DWORD which, std::string_view text) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    while (!text.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
        text.remove_prefix(written);
    }
}

} // namespace

void write_standard_output(std::string_view text) {
    write_all(STD_OUTPUT_HANDLE, text);
}
void write_standard_error(std::string_view text) {
    write_all(STD_ERROR_HANDLE, text);
}

} // namespace ostrel
