// The release manifest.
#include "update/manifest.h"

#include "update/update_error.h"
#include "update/version.h"

#include <nlohmann/json.hpp>

namespace ostrel {

namespace {

// The length goes first: 32 digest bytes make 64 hex digits. Capitals are refused because
// check_archive compares the digest as text, where letter case counts.
bool is_lower_hex_digest(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Only text is folded, so prefix must be given in lower case: the 'H' of "HTTPS" becomes 'h' and
// matches, while a capital in prefix could never match.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

} // namespace

// at() raises for a missing key, where operator[] on a const value would be undefined behaviour.
std::string required_string(const nlohmann::json& value, const char* key) {
    return value.at(key).get<std::string>();
}

Manifest parse_manifest(const std::string& text, bool check_origin) {
    Manifest manifest;
    try {
        const nlohmann::json document = nlohmann::json::parse(text, nullptr, true, false);
        const std::string schema = required_string(document, "schema");
        // The id is looked up only when the schema matches, so a manifest of another schema gets
        // this message even if it has no id.
        if (schema != "ferrowind.manifest/1" || required_string(document, "id") != "ostrel")
            update_error("the manifest does not describe ostrel");
        const std::string platform = required_string(document, "platform");
        if (platform != "windows-x64") update_error("the manifest is for " + platform + ", not windows-x64");
        const nlohmann::json& artifact = document.at("artifact");
        manifest.version = required_string(document, "version");
        manifest.url = required_string(artifact, "url");
        manifest.sha256 = required_string(artifact, "sha256");
        const nlohmann::json& bytes = artifact.at("bytes");
        // The library would turn -1 into 2^64 - 1 and 1.5 into 1: a size is a whole, non-negative number.
        if (bytes.is_number() && !bytes.is_number_unsigned())
            update_error("the manifest is malformed: the artifact's bytes is not a whole number of bytes");
        manifest.bytes = bytes.get<std::uint64_t>();
    } catch (const nlohmann::json::exception& failure) {
        update_error(std::string("the manifest is malformed: ") + failure.what());
    }
    // The result is dropped here; run_update parses the text again to compare versions. Outside
    // the try, a failure keeps its own wording.
    parse_version(manifest.version);
    if (!is_lower_hex_digest(manifest.sha256)) update_error("the manifest's sha256 is malformed");
    // The prefix ends in a slash, so a host name that merely begins with the same letters does not
    // match.
    if (check_origin && !manifest.url.starts_with(official_download_prefix))
        update_error("the manifest names an archive outside " + std::string(official_download_prefix));
    return manifest;
}

// run_update calls this with the same flag for the manifest's location and for the archive's url,
// each before its download.
void check_download_address(const std::string& url, bool allow_file) {
    if (starts_with_ascii_nocase(url, "https://")) return;
    if (allow_file && starts_with_ascii_nocase(url, "file://")) return;
    update_error("cannot download " + url + ": only " + (allow_file ? "https and file" : "https") +
                 " addresses are allowed");
}

} // namespace ostrel
