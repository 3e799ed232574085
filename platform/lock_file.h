// An exclusive lock file that exists exactly as long as its handle is held.
#pragma once

#include "platform/unique_handle.h"

#include <string>

namespace ostrel {

// True when the lock was taken; the holder then keeps it and closing the holder deletes the file. False when
// another opener holds it (error untouched) or with the Windows error text in error for any other failure.
bool acquire_lock_file(UniqueHandle& holder, const std::wstring& path, std::string& error);

} // namespace ostrel
