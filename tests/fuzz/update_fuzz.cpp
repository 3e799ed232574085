// Fuzz target: manifests, receipts, archive names and version texts from the network or a release are accepted
// or refused with an ordinary error; an accepted receipt names only paths that pass the path rules.
#include "update/manifest.h"
#include "update/receipt.h"
#include "update/version.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

template <typename F>
void refused_or_fine(F&& f) {
    try {
        f();
    } catch (const std::exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    refused_or_fine([&] { (void)ostrel::parse_manifest(text, true); });
    refused_or_fine([&] { (void)ostrel::parse_manifest(text, false); });
    refused_or_fine([&] {
        const ostrel::Receipt receipt = ostrel::parse_receipt(text, ".", false);
        for (const std::string& path : receipt.files) {
            try {
                ostrel::check_receipt_path(path);
            } catch (const std::exception&) {
                std::abort(); // a receipt was accepted with a path its own rules refuse
            }
        }
    });
    refused_or_fine([&] { ostrel::check_archive_name(text); });
    refused_or_fine([&] { ostrel::check_download_address(text, true); });
    refused_or_fine([&] {
        const ostrel::Version version = ostrel::parse_version(text);
        if (version != ostrel::parse_version(std::to_string(version.major) + "." +
                                             std::to_string(version.minor) + "." +
                                             std::to_string(version.patch)))
            std::abort();
    });
    return 0;
}
