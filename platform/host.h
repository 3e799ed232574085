// The console of a session as every subsystem sees it.
#pragma once

#include <string_view>

namespace ostrel {

// Implemented by the interactive console and by background job workers. write_output and foreground_changed may
// also be called from a foreground program's threads; every other operation comes from the Runtime's thread.
class Host {
public:
    virtual ~Host() = default;
    virtual void write_output(std::string_view text) = 0;
    virtual void write_error(std::string_view text) = 0;
    // True once after an interrupt request (the console); a worker may answer true for as long as it is cancelled.
    virtual bool take_interrupt() = 0;
    // Standard input and output are both consoles.
    virtual bool is_terminal() = 0;
    // A foreground program started (true, 0), or ended with a status (false, status).
    virtual void foreground_changed(bool started, int status) = 0;
    // True once a write of standard output failed because nothing reads it any more; a live run then ends.
    virtual bool output_closed() { return false; }
};

} // namespace ostrel
