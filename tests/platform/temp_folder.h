// A fresh folder for one test, removed with everything in it at the end.
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace ostrel_test {

// Makes an empty folder under the system's temporary path, lets a test write files into it, and
// removes it when the object goes. The path is built from the name and the process id, so two live
// objects in one process need different names, or the second would empty the first one's folder.
class TempFolder {
public:
    explicit TempFolder(const std::string& name)
        : path_(std::filesystem::temp_directory_path() /
                ("ostrel-" + name + "-" + std::to_string(GetCurrentProcessId()))) {
        // A crashed run whose process id has come round again may have left files here.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        // The overload with an error code does not throw; an exception leaving the destructor
        // would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path write(const std::string& name, const std::string& bytes) const {
        std::filesystem::path file = path_ / name;
        // Binary mode keeps "\n" from becoming "\r\n". The temporary stream closes at the end of
        // the statement, so the file is complete on return.
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

private:
    std::filesystem::path path_;
};

} // namespace ostrel_test
