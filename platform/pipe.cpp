// Anonymous pipes: the one place the shell makes them.
#include "platform/pipe.h"

#include "platform/windows_error.h"

namespace ostrel {

// Creates both ends with the same inheritance, then clears the flag on the read end when only the
// write end may be inherited.
PipePair make_pipe(PipeInheritance inheritance, DWORD size) {
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, inheritance != PipeInheritance::none};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &security, size)) throw_last_error();
    // Owned before the next call, so its failure does not leak the ends.
    PipePair pair{UniqueHandle(read), UniqueHandle(write)};
    if (inheritance == PipeInheritance::write_end_only && !SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0))
        throw_last_error();
    return pair;
}

} // namespace ostrel
