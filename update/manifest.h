// The release manifest the maker publishes: the newest release and its one archive.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

// The maker's download server; archives named by the built-in manifest must lie under it.
inline constexpr std::string_view official_download_prefix = "https://releases.ferrowind.dev/";
inline constexpr std::string_view official_manifest_path = "ostrel/manifest.json";

struct Manifest {
    std::string version;
    std::string url;
    std::string sha256;
    std::uint64_t bytes = 0;
};

// The string under KEY; the JSON library's own errors for a non-object, a missing key or another type.
std::string required_string(const nlohmann::json& value, const char* key);

// check_origin: the manifest came from the built-in location, so its archive must lie under the official
// prefix.
Manifest parse_manifest(const std::string& text, bool check_origin);

// An address handed to curl must be https (or, when allow_file, a file URL), so that it can never be read as
// one of curl's options or fetched over a protocol nobody asked for.
void check_download_address(const std::string& url, bool allow_file);

} // namespace ostrel
