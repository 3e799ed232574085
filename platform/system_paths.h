// Locations the system reports: the running executable, the system folder and the programs in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace ostrel {

// Full path of the running executable; empty when it cannot be told.
std::wstring executable_path();
std::uint32_t current_process_id();
// The system folder; empty when it cannot be told.
std::wstring system_directory();
// The system folder joined with NAME.exe; empty when the system folder is unknown.
std::filesystem::path system_program_path(const std::string& name);

} // namespace ostrel
