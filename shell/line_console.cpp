// The line editor's view of the process console.
#include "shell/line_console.h"

namespace ostrel {

bool SystemLineConsole::read_key(KeyEvent& event, bool& interrupted, const std::function<void()>& on_resize) {
    return read_console_key(event, interrupted, host_, on_resize);
}

int SystemLineConsole::width() {
    return static_cast<int>(console_size() & 0xFFFF);
}

} // namespace ostrel
