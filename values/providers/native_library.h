// A native capability library: a Windows DLL loaded by absolute path and called through its C exports.
#pragma once

#include <nlohmann/json.hpp>

#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ostrel {

class Host;

// Answers 1 once an interrupt request has arrived since it was last asked (asking consumes it); the context
// is the shell's Host.
extern "C" int native_should_cancel(void* context);

// Shut down and unloaded by the destructor, so it is shared by whoever may still call it (the registry entry,
// its handler and a call in progress).
class NativeLibrary {
public:
    using Invoke = const char* (*)(const char* request, std::size_t length, std::size_t* response_length);
    using InvokeCancellable = const char* (*)(const char* request, std::size_t length,
                                              std::size_t* response_length, int (*should_cancel)(void*),
                                              void* context);
    using Shutdown = void (*)();

    struct Handles {
        HMODULE module = nullptr;
        Invoke invoke = nullptr; // capability_invoke_v1, required
        InvokeCancellable invoke_cancellable = nullptr;
        Shutdown shutdown = nullptr;
    };

    // Loads the library at the path (made absolute against the working directory); its own dependencies are
    // searched in its folder and the system's, never in the working directory or along PATH.
    explicit NativeLibrary(const std::string& path);
    ~NativeLibrary();
    NativeLibrary(const NativeLibrary&) = delete;
    NativeLibrary& operator=(const NativeLibrary&) = delete;

    // One call: the request envelope of the arguments in, the answer's "value" out.
    static nlohmann::json invoke(const Handles& handles, const std::vector<nlohmann::json>& arguments,
                                 Host& host);

    const Handles& handles() const { return *handles_; }
    const std::filesystem::path& absolute_path() const { return absolute_path_; }
    // The path a library at this text would be loaded from now.
    static std::filesystem::path absolute_path_of(const std::string& path);

private:
    std::unique_ptr<Handles> handles_;
    std::filesystem::path absolute_path_;
};

} // namespace ostrel
