// The path the file system itself reports for an existing file.
#pragma once

#include <filesystem>

namespace ostrel {

// The final path of the opened file (links resolved, the system's own spelling), without the \\?\ prefix
// before a drive letter and with \\?\UNC\ turned into \\. A failure is the file-system error named
// "canonical".
std::filesystem::path final_path(const std::filesystem::path& path);

} // namespace ostrel
