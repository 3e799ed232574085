// An exclusive lock file that exists exactly as long as its handle is held.
#include "platform/lock_file.h"

#include "platform/windows_error.h"

namespace ostrel {

bool acquire_lock_file(UniqueHandle& holder, const std::wstring& path, std::string& error) {
    holder.reset(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (holder) return true;
    DWORD code = GetLastError();
    if (code != ERROR_SHARING_VIOLATION) error = windows_error_text(code);
    return false;
}

} // namespace ostrel
