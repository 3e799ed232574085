// Sole owner of one pseudo-console handle.
#include "platform/pseudo_console.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace ostrel {
namespace {

COORD clamped_size(std::uint16_t columns, std::uint16_t rows) {
    // COORD holds signed 16-bit SHORTs, so a count above 32767 would come out negative from the
    // cast. A count of 0 becomes 1, 80 stays 80 and 40000 becomes 32767.
    auto clamp = [](std::uint16_t n) { return static_cast<SHORT>(n == 0 ? 1 : n > 32767 ? 32767 : n); };
    return COORD{clamp(columns), clamp(rows)};
}

} // namespace

PseudoConsole::PseudoConsole(std::uint16_t columns, std::uint16_t rows, HANDLE input, HANDLE output) {
    HRESULT result = CreatePseudoConsole(clamped_size(columns, rows), input, output, 0, &console_);
    if (FAILED(result)) {
        console_ = nullptr;
        throw std::runtime_error("CreatePseudoConsole failed (HRESULT " +
                                 std::to_string(static_cast<long>(result)) + ")");
    }
}

PseudoConsole::PseudoConsole(PseudoConsole&& other) noexcept
    : console_(std::exchange(other.console_, nullptr)) {}

PseudoConsole& PseudoConsole::operator=(PseudoConsole&& other) noexcept {
    // Without this check an object moved onto itself would close its own console. For any other
    // source the console held so far is closed first, which may wait for its output to drain.
    if (this != &other) {
        close();
        console_ = std::exchange(other.console_, nullptr);
    }
    return *this;
}

void PseudoConsole::close() {
    // The member is emptied before the call, so the destructor after an explicit close finds null
    // and does nothing.
    if (HPCON console = std::exchange(console_, nullptr)) ClosePseudoConsole(console);
}

void PseudoConsole::resize(std::uint16_t columns, std::uint16_t rows) {
    if (console_) ResizePseudoConsole(console_, clamped_size(columns, rows));
}

} // namespace ostrel
