// The release receipt.
#include "update/receipt.h"

#include "update/release_files.h"
#include "update/update_error.h"
#include "values/sha256.h"

#include <nlohmann/json.hpp>

#include <array>
#include <system_error>

namespace ostrel {

namespace {

// Only the ASCII letters change; the bytes of longer UTF-8 characters pass through, so "Ä" and "ä"
// stay different names.
std::string folded(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Names Windows opens as devices in any folder and with any extension.
bool is_device_name(std::string_view segment) {
    // Everything from the first dot on is cut, then the blanks at the end: "NUL .tar.gz" becomes
    // "nul " and then "nul".
    std::string base = folded(segment.substr(0, segment.find('.')));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    static constexpr std::array<std::string_view, 6> fixed = {"con", "prn",    "aux",
                                                              "nul", "conin$", "conout$"};
    for (std::string_view name : fixed)
        if (base == name) return true;
    // Exactly four characters ending in 1 to 9: "com1" and "lpt9" match, "com0" and "com10" do
    // not.
    return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '1' &&
           base[3] <= '9';
}

bool is_unsafe(std::string_view path) {
    if (path.empty() || path.back() == '/') return true;
    // The explicit length 3 keeps the NUL in the set; without it the view would end before it. The
    // colon covers both "C:/x" and a stream name such as "a:b".
    if (path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return true;
    // Tested on the start of the whole path, so it concerns the top level, where run_update puts
    // its staging folder and lock file.
    if (folded(path).starts_with(update_name_prefix)) return true;
    // Walks the segments between slashes: "bin/x.dll" gives "bin", then start is 4 and "x.dll" is
    // the last one. "/x" and "a//b" fail through their empty segment.
    std::size_t start = 0;
    while (true) {
        std::size_t end = path.find('/', start);
        std::string_view segment = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (segment.empty() || segment == "." || segment == "..") return true;
        // Windows drops trailing dots and blanks, so "a." would be written as "a".
        if (segment.back() == '.' || segment.back() == ' ') return true;
        if (is_device_name(segment)) return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

// Like the library's get<int>, without its undefined conversion of numbers outside int's range.
bool is_schema_version_one(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>();
    // This must precede the next test, since is_number_integer is also true for unsigned numbers
    // and would turn 1 away.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() == 1;
    if (value.is_number_integer()) return false;
    if (value.is_number_float()) {
        double number = value.get<double>();
        // Truncation to int would make 1 of every number in this range, so 1.9 passes; comparing
        // as double needs no conversion.
        return number >= 1.0 && number < 2.0;
    }
    return value.get<int>() == 1; // raises the library's type error
}

std::uint64_t listed_size(const nlohmann::json& file) {
    const nlohmann::json& size = file.at("size");
    if (size.is_number() && !size.is_number_unsigned())
        update_error("the receipt is malformed: a file's size is not a whole number of bytes");
    return size.get<std::uint64_t>();
}

void verify_file(const nlohmann::json& file, const std::string& path, const std::filesystem::path& folder) {
    const std::filesystem::path full = folder / text_to_path(path);
    std::error_code error;
    const std::uintmax_t actual = std::filesystem::file_size(full, error);
    if (error) read_file_bytes(full); // reports "cannot read PATH"
    const std::uint64_t size = listed_size(file);
    // The size is checked before the file is read into memory.
    const std::string mismatch = "the archive's " + path + " does not match its receipt";
    if (!error && actual != size) update_error(mismatch);
    const std::string bytes = read_file_bytes(full);
    // Checked again on the bytes themselves, since the file may have changed after file_size, or
    // that call may have failed.
    if (bytes.size() != size) update_error(mismatch);
    if (file.at("sha256").get<std::string>() != sha256_hex(bytes)) update_error(mismatch);
}

} // namespace

// The swap moves the receipt in steps of its own, so a receipt that lists itself would have it
// moved twice.
void check_receipt_path(const std::string& path) {
    if (is_unsafe(path) || folded(path) == receipt_file_name)
        update_error("the receipt names an unsafe path: " + path);
}

void check_archive_name(const std::string& name) {
    std::string_view rest = name;
    // "././bin/" becomes "bin/" and then "bin"; "./" becomes empty, the archive's own top folder,
    // and passes. Only one trailing slash goes, so "bin//" is still refused.
    while (rest.starts_with("./"))
        rest.remove_prefix(2);
    if (rest.ends_with('/')) rest.remove_suffix(1);
    if (rest.empty() || rest == ".") return;
    if (is_unsafe(rest)) update_error("the archive holds an unsafe path: " + name);
}

bool same_file_name(std::string_view a, std::string_view b) {
    return folded(a) == folded(b);
}

bool receipt_names(const Receipt& receipt, const std::string& path) {
    if (receipt.files.contains(path)) return true;
    for (const std::string& file : receipt.files)
        if (same_file_name(file, path)) return true;
    return false;
}

Receipt read_receipt(const std::filesystem::path& folder, bool verify) {
    const std::filesystem::path file = folder / text_to_path(std::string(receipt_file_name));
    return parse_receipt(read_file_bytes(file), folder, verify);
}

Receipt parse_receipt(const std::string& text, const std::filesystem::path& folder, bool verify) {
    Receipt receipt;
    try {
        const nlohmann::json document = nlohmann::json::parse(text, nullptr, true, false);
        if (!is_schema_version_one(document.at("schemaVersion")) ||
            document.at("name").get<std::string>() != "ostrel")
            update_error("the receipt does not describe ostrel");
        receipt.version = document.at("version").get<std::string>();
        const nlohmann::json& files = document.at("files");
        if (!files.is_array()) update_error("the receipt is malformed: \"files\" is not an array");
        std::set<std::string> seen; // folded, since Windows names differ only in case as one file
        for (const nlohmann::json& file : files) {
            std::string path = file.at("path").get<std::string>();
            // Comes before verify_file, so that no file is opened under a path that fails the
            // check.
            check_receipt_path(path);
            // "Readme" and "README" both fold to "readme", so the second insert fails. If both
            // were kept, the swap would try to move one file in twice.
            if (!seen.insert(folded(path)).second) update_error("the receipt names a file twice: " + path);
            if (verify) verify_file(file, path, folder);
            receipt.files.insert(std::move(path));
        }
    } catch (const nlohmann::json::exception& failure) {
        update_error(std::string("the receipt is malformed: ") + failure.what());
    }
    return receipt;
}

} // namespace ostrel
