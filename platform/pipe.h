// Anonymous pipes: the one place the shell makes them.
#pragma once

#include "platform/unique_handle.h"

#include <windows.h>

namespace ostrel {

struct PipePair {
    UniqueHandle read;
    UniqueHandle write;
};

// Which ends a child may inherit: handle lists decide what a child gets, so inheritable ends are only
// candidates.
enum class PipeInheritance {
    none,           // both ends private (pseudo consoles duplicate what they need)
    both,           // between two stages, or a stage and a feeder
    write_end_only, // a capture pipe: the shell keeps the read end to itself
};

// CreatePipe with the given buffer size (0: the system's default); fails with the Windows error text.
PipePair make_pipe(PipeInheritance inheritance, DWORD size = 0);

} // namespace ostrel
