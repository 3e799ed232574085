// The job cache: one ostrel.job-cache/1 file per cache key, holding the result of a job that succeeded.
//
// Design: a cache file is CACHE_DIRECTORY/DIGEST.json, DIGEST the SHA-256 (lowercase hex) of the compact JSON
// of the key {"arguments", "cwd", "executable", "inputs", "parameters", "revision"}; its content is the
// compact object {"protocol": "ostrel.job-cache/1", "result": RESULT} without a line feed. Writers put the
// text under DIGEST.json.JOB-ID.tmp and move it over the cache file, so a reader sees a whole old file, a
// whole new one, or none; two jobs with one key race harmlessly (the last move wins, both texts are valid).
// Readers trust nothing: a file that cannot be opened, is over 16 MiB, is not one JSON value, nests deeper
// than a job value may, or names another protocol is a miss, never an error.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ostrel {

inline constexpr const char* job_cache_protocol = "ostrel.job-cache/1";
inline constexpr std::uintmax_t job_cache_size_limit = 16u * 1024 * 1024;

// sha256_hex of the key's compact text.
std::string job_cache_digest(const std::string& key_text);

// The cache file of a key inside the (absolute) cache directory.
std::filesystem::path job_cache_file(const std::filesystem::path& directory, const nlohmann::json& key);

// The cached result, or nothing on any failure.
std::optional<nlohmann::json> read_job_cache(const std::filesystem::path& file);

// Writes the result through the temporary file, then moves it into place unless abandoned() answers true by
// then. False when anything failed; the temporary file is then gone as far as it can be removed.
bool publish_job_cache(const std::filesystem::path& file, const std::string& job_id,
                       const nlohmann::json& result, const std::function<bool()>& abandoned);

} // namespace ostrel
