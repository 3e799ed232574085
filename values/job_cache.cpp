// Reading and publishing job cache files.
#include "values/job_cache.h"

#include "values/job_json.h"
#include "values/sha256.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace ostrel {

using nlohmann::json;

std::string job_cache_digest(const std::string& key_text) {
    return sha256_hex(key_text);
}

// The JSON library keeps object keys sorted by default, so keys built in a different insertion
// order still give the same file name.
std::filesystem::path job_cache_file(const std::filesystem::path& directory, const json& key) {
    return directory / (job_cache_digest(key.dump()) + ".json");
}

std::optional<json> read_job_cache(const std::filesystem::path& file) {
    try {
        std::ifstream stream(file, std::ios::binary);
        if (!stream) return std::nullopt;
        stream.seekg(0, std::ios::end);
        std::streamoff size = stream.tellg();
        // Checked before the allocation below; a negative size is caught first, before the cast
        // could turn it into a huge number. The throws in this block only lead to the catch, which
        // reports a miss.
        if (size < 0 || static_cast<std::uintmax_t>(size) > job_cache_size_limit)
            throw std::runtime_error("oversized cache");
        stream.seekg(0, std::ios::beg);
        std::string text(static_cast<std::size_t>(size), '\0');
        if (!stream.read(text.data(), size)) throw std::runtime_error("invalid cache");
        // One value with nothing but blanks after it.
        json value = parse_job_json(text);
        if (!value.is_object() || value.at("protocol") != job_cache_protocol)
            throw std::runtime_error("invalid cache");
        return value.at("result");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool publish_job_cache(const std::filesystem::path& file, const std::string& job_id, const json& result,
                       const std::function<bool()>& abandoned) {
    std::filesystem::path temporary = file;
    // The job id keeps jobs with the same key from writing to one temporary file. Staying in the
    // target's directory keeps the move within one file system.
    temporary += "." + job_id + ".tmp";
    try {
        std::string text = json{{"protocol", job_cache_protocol}, {"result", result}}.dump();
        {
            std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
            stream.write(text.data(), static_cast<std::streamsize>(text.size()));
            // Closing flushes buffered data, so the test after it also catches late write errors,
            // as well as a failed open.
            stream.close();
            if (!stream) throw std::runtime_error("cache write failed");
        }
        // Asked after the write, just before the move. An abandoned job counts as success,
        // although nothing is published.
        if (abandoned()) {
            std::filesystem::remove(temporary);
            return true;
        }
        std::filesystem::rename(temporary, file);
        return true;
    } catch (const std::exception&) {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the handler.
        std::filesystem::remove(temporary, ignored);
        return false;
    }
}

} // namespace ostrel
