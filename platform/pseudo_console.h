// Sole owner of one pseudo-console handle.
#pragma once

#include <windows.h>

#include <cstdint>

namespace ostrel {

// Closing is the only way to end the console's output pipe, and it waits until that output has been drained:
// keep a reader running until close returns.
class PseudoConsole {
public:
    PseudoConsole() = default;
    // CreatePseudoConsole over the read end of its input and the write end of its output, which it
    // duplicates; fails with "CreatePseudoConsole failed (HRESULT N)". A size of 0 counts as 1.
    PseudoConsole(std::uint16_t columns, std::uint16_t rows, HANDLE input, HANDLE output);
    ~PseudoConsole() { close(); }
    PseudoConsole(PseudoConsole&& other) noexcept;
    PseudoConsole& operator=(PseudoConsole&& other) noexcept;
    PseudoConsole(const PseudoConsole&) = delete;
    PseudoConsole& operator=(const PseudoConsole&) = delete;

    HPCON get() const { return console_; }
    explicit operator bool() const { return console_ != nullptr; }
    // Idempotent.
    void close();
    // Failures are ignored: Wine answers E_NOTIMPL.
    void resize(std::uint16_t columns, std::uint16_t rows);

private:
    HPCON console_ = nullptr;
};

} // namespace ostrel
