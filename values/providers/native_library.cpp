// Loading a native capability library and calling it through capability_invoke_v1 or its cancellable form.
#include "values/providers/native_library.h"

#include "platform/host.h"
#include "platform/path.h"
#include "platform/windows_error.h"
#include "values/typed_value.h"

#include <stdexcept>

namespace ostrel {

using nlohmann::json;

namespace {

// Loads a capability library, looks up its C entry points and exchanges JSON envelopes with it.
// The constructor fills Handles, invoke sends a request through them and checks the reply, and
// release shuts the library down before unloading it. The size limit holds for both directions,
// and exactly 16 MiB is still accepted.
constexpr std::size_t envelope_limit = 16u * 1024 * 1024;

// The library's own dependencies come from its folder and the system's, never the working directory or PATH.
constexpr DWORD library_search_flags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

// The shutdown function lives in the module, so it must run before FreeLibrary. Clearing module
// makes a second call do nothing.
void release(NativeLibrary::Handles& handles) {
    if (!handles.module) return;
    if (handles.shutdown) handles.shutdown();
    FreeLibrary(handles.module);
    handles.module = nullptr;
}

// Gives null for a missing export, which is how the optional entry points are recognised.
template <typename Function>
Function export_of(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

// context is the Host that invoke passes along with this callback; a nonzero answer asks the
// library to stop.
extern "C" int native_should_cancel(void* context) {
    return static_cast<Host*>(context)->take_interrupt() ? 1 : 0;
}

std::filesystem::path NativeLibrary::absolute_path_of(const std::string& path) {
    return std::filesystem::absolute(path_from_utf8(path)).lexically_normal();
}

NativeLibrary::NativeLibrary(const std::string& path)
    : handles_(std::make_unique<Handles>()), absolute_path_(absolute_path_of(path)) {
    // The search flag for the library's own folder requires a fully qualified path, hence
    // absolute_path_.
    handles_->module = LoadLibraryExW(absolute_path_.c_str(), nullptr, library_search_flags);
    if (!handles_->module)
        throw std::runtime_error("cannot load capability library: " + windows_error_text(GetLastError()));
    handles_->invoke = export_of<Invoke>(handles_->module, "capability_invoke_v1");
    handles_->invoke_cancellable =
        export_of<InvokeCancellable>(handles_->module, "capability_invoke_cancellable_v1");
    handles_->shutdown = export_of<Shutdown>(handles_->module, "capability_shutdown_v1");
    if (!handles_->invoke) {
        // A constructor that throws never reaches its destructor, so the module has to be released
        // here.
        release(*handles_);
        throw std::runtime_error("library does not export capability_invoke_v1");
    }
}

NativeLibrary::~NativeLibrary() {
    release(*handles_);
}

// The cancellable entry is preferred when exported. The response is checked for null and size
// before it is viewed, and an "error" member wins over any "value".
json NativeLibrary::invoke(const Handles& handles, const std::vector<json>& arguments, Host& host) {
    std::string request = json{{"arguments", arguments}, {"protocol", values_protocol}}.dump();
    if (request.size() > envelope_limit) throw std::runtime_error("capability request exceeds 16 MiB");
    std::size_t length = 0;
    const char* response = handles.invoke_cancellable
                               ? handles.invoke_cancellable(request.c_str(), request.size(), &length,
                                                            &native_should_cancel, &host)
                               : handles.invoke(request.c_str(), request.size(), &length);
    if (!response || length > envelope_limit)
        throw std::runtime_error("invalid capability library response size");
    json reply = parse_envelope_json(std::string_view(response, length));
    const json& protocol = reply.at("protocol");
    if (!protocol.is_string() || protocol.get_ref<const std::string&>() != values_protocol)
        throw std::runtime_error("capability library protocol mismatch");
    if (reply.contains("error")) throw std::runtime_error(reply.at("error").get<std::string>());
    return reply.at("value");
}

} // namespace ostrel
