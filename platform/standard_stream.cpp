// Writing to the process's own standard output and error.
#include "platform/standard_stream.h"

#include <windows.h>

#include <algorithm>

namespace ostrel {
namespace {

// Wine reports a pipe whose reader has gone as ERROR_PIPE_NOT_CONNECTED, Windows as one of the other two.
bool reader_gone(DWORD code) {
    return code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED;
}

bool write_all(DWORD which, std::string_view text) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
    while (!text.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(handle, text.data(), chunk, &written, nullptr)) return !reader_gone(GetLastError());
        if (written == 0) return true;
        text.remove_prefix(written);
    }
    return true;
}

} // namespace

bool write_standard_output(std::string_view text) {
    return write_all(STD_OUTPUT_HANDLE, text);
}
bool write_standard_error(std::string_view text) {
    return write_all(STD_ERROR_HANDLE, text);
}

} // namespace ostrel
