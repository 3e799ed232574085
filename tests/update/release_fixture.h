// An installation, a served release and the system the update sees, made fresh for each test: the release's
// executable is the fake_release helper, curl and tar are the helpers' stand-ins, the manifest a file URL.
#pragma once

#include "tests/helpers/helper_path.h"
#include "tests/helpers/recording_host.h"
#include "update/update.h"
#include "values/sha256.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace ostrel_test {

namespace fs = std::filesystem;

// One member of the archive. The type is the ustar flag byte: '0' a regular file, '5' a folder,
// '2' a symbolic link. Folders and links carry no data here.
struct TarEntry {
    std::string name;
    std::string data;
    char type = '0';
};

// A plain ustar archive, as the tar stand-in reads it.
inline std::string ustar(const std::vector<TarEntry>& entries) {
    std::string out;
    for (const TarEntry& entry : entries) {
        // A header is one 512-byte block. Starting from zeros leaves unused fields empty and ends
        // each text field that does not fill its width.
        std::string header(512, '\0');
        // The name field is the first 100 bytes, so a longer name would run into the mode field
        // that starts there.
        header.replace(0, entry.name.size(), entry.name);
        // Writes VALUE as zero-padded octal in WIDTH - 1 digits, lowest digit last, and leaves the
        // field's final byte alone. For example octal(124, 12, 10) writes 00000000012. Digits that
        // do not fit are dropped from the front.
        auto octal = [&](std::size_t at, std::size_t width, unsigned long long value) {
            std::string digits(width - 1, '0');
            for (std::size_t i = width - 1; i-- > 0; value /= 8)
                digits[i] = static_cast<char>('0' + value % 8);
            header.replace(at, width - 1, digits);
        };
        octal(100, 8, entry.type == '5' ? 0755 : 0644);
        octal(108, 8, 0);
        octal(116, 8, 0);
        // The reader finds the next header from this size, so it must be the exact length of the
        // data appended below.
        octal(124, 12, entry.data.size());
        octal(136, 12, 0);
        header[156] = entry.type;
        // The magic includes its NUL, so the length 6 is given; a plain literal would lose it.
        header.replace(257, 6, std::string("ustar\0", 6));
        header.replace(263, 2, "00");
        // The checksum is defined over the header with its own field read as eight spaces, so the
        // spaces go in before summing. Every other field must be final by now, as a later change
        // would make the sum wrong.
        header.replace(148, 8, "        ");
        unsigned sum = 0;
        // Bytes are added as unsigned, so a name with bytes above 127 still gives the standard
        // sum.
        for (unsigned char c : header)
            sum += c;
        octal(148, 7, sum);
        out += header;
        out += entry.data;
        // Pads the data to a whole block: 5 bytes get 507 more. The outer remainder turns 512 into
        // 0, so empty data or an exact block gets no padding.
        out.append((512 - entry.data.size() % 512) % 512, '\0');
    }
    // Two zero blocks mark the end of the archive.
    out.append(1024, '\0');
    return out;
}

// Binary mode keeps the bytes exact for digests. A file that cannot be opened reads as an empty
// string, with no error.
inline std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces an existing file whole and makes the folders above it. The stream is closed when the
// statement ends, so the update can open the file right after.
inline void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string file_url(const fs::path& path) {
    std::string text = path.generic_string();
    return "file:///" + text;
}

// The map yields paths in sorted order, so the same version and files give the same dump byte for
// byte; a test relies on this to predict the digest of the installed receipt. The receipt does not
// list itself.
inline nlohmann::json receipt_document(const std::string& version,
                                       const std::map<std::string, std::string>& files) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [path, bytes] : files)
        list.push_back({{"path", path}, {"size", bytes.size()}, {"sha256", ostrel::sha256_hex(bytes)}});
    return {{"schemaVersion", 1}, {"name", "ostrel"}, {"version", version}, {"files", list}};
}

// relative path -> SHA-256 of every file beneath the folder, to show a tree unchanged.
inline std::map<std::string, std::string> tree_digests(const fs::path& folder) {
    std::map<std::string, std::string> out;
    // Folders give no entry, so an empty folder left behind does not show in the map; tests that
    // care look for it separately.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            out[entry.path().lexically_relative(folder).generic_string()] =
                ostrel::sha256_hex(read_bytes(entry));
    return out;
}

inline std::string fake_release_json(const std::string& version_output,
                                     const std::string& eval_output = "3\n", int status = 0) {
    return nlohmann::json{{"version", version_output},
                          {"eval", eval_output},
                          {"status", status},
                          {"require_surroundings", true}}
        .dump();
}

// A release as the tests publish it: its files (the receipt is made from them), and what to change
// afterwards.
struct Release {
    // Goes into the manifest, and into the receipt too unless receipt_version overrides it.
    std::string version = "0.8.0";
    std::map<std::string, std::string> files;
    std::string receipt_version;                 // empty: version
    std::map<std::string, std::string> unlisted; // in the archive, not in its receipt
    std::vector<std::string> not_packed;         // in the receipt, left out of the archive
    // Appended as they are after the receipt, so they can carry names or types that the path map
    // could not express.
    std::vector<TarEntry> extra_entries;
};

// Everything lives under root_: app is the installation, serve holds the manifest and archive,
// temp is the update's scratch folder. A test calls publish() first, then update() or failure(),
// and compares the installation before and after. system() ties the three folders together for the
// code under test.
class UpdateFixture : public ::testing::Test {
public:
    // Wipes and rebuilds the whole root, so a test may also call it directly to start again. It
    // does not touch host_, whose recorded text carries over.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps test programs that run side by side apart; the test's name does so
        // within one.
        root_ = fs::temp_directory_path() / ("ostrel-update-test-" + std::string(info->name()) + "-" +
                                             std::to_string(GetCurrentProcessId()));
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        fs::create_directories(root_ / "temp");
        fs::create_directories(root_ / "serve");
        executable_bytes_ = read_bytes(helper_program("fake_release"));
        install_ = root_ / "app";
        install({{"ostrel.exe", executable_bytes_},
                 {"fake_release.json", fake_release_json("ostrel 0.7.0\n")},
                 {"Commands/ls.kelm", "ls old"},
                 {"docs/old/notes.txt", "only in the old release"}});
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Installs FILES with their receipt into the install folder.
    void install(const std::map<std::string, std::string>& files, const std::string& version = "0.7.0") {
        for (const auto& [path, bytes] : files)
            write_bytes(install_ / path, bytes);
        // Written after the files and outside FILES, so the receipt names what it covers but not
        // itself.
        write_bytes(install_ / "release.receipt.json", receipt_document(version, files).dump());
    }

    // The usual next release: a new executable reporting 0.8.0, a changed command, a new file.
    Release next_release(const std::string& version = "0.8.0") const {
        Release release;
        release.version = version;
        // Compared with the installed release, docs/old/notes.txt is gone, ls.kelm differs and
        // new.kelm is added, so one update has to remove, replace and create.
        release.files = {{"ostrel.exe", executable_bytes_},
                         {"fake_release.json", fake_release_json("ostrel " + version + "\n")},
                         {"Commands/ls.kelm", "ls new"},
                         {"Commands/new.kelm", "new"}};
        return release;
    }

    // Writes the archive and a manifest naming it; answers the archive's bytes.
    std::string publish(const Release& release, nlohmann::json manifest_changes = nlohmann::json::object()) {
        std::vector<TarEntry> entries;
        std::map<std::string, std::string> packed = release.files;
        // Changes the packed copy and not release.files. The receipt below is made from
        // release.files, so it still names these paths.
        for (const std::string& path : release.not_packed)
            packed.erase(path);
        for (const auto& [path, bytes] : release.unlisted)
            packed[path] = bytes;
        // The last folder that got its own entry. Paths come sorted, so Commands/ls.kelm and
        // Commands/new.kelm share a single Commands/ entry placed before them.
        std::string folder_done;
        for (const auto& [path, bytes] : packed) {
            auto slash = path.rfind('/');
            if (slash != std::string::npos && path.substr(0, slash + 1) != folder_done) {
                folder_done = path.substr(0, slash + 1);
                entries.push_back({folder_done, "", '5'});
            }
            entries.push_back({path, bytes});
        }
        entries.push_back(
            {"release.receipt.json",
             receipt_document(release.receipt_version.empty() ? release.version : release.receipt_version,
                              release.files)
                 .dump()});
        for (const TarEntry& entry : release.extra_entries)
            entries.push_back(entry);
        std::string archive = ustar(entries);
        write_bytes(root_ / "serve" / "release.tar", archive);
        nlohmann::json manifest = {{"schema", "ferrowind.manifest/1"},
                                   {"id", "ostrel"},
                                   {"platform", "windows-x64"},
                                   {"version", release.version},
                                   {"artifact",
                                    {{"url", file_url(root_ / "serve" / "release.tar")},
                                     {"sha256", ostrel::sha256_hex(archive)},
                                     {"bytes", archive.size()}}}};
        // A merge patch works key by key, so {"artifact": {"url": ...}} replaces the address and
        // keeps the right digest and size. It comes last, so a change wins over the values
        // measured from the archive.
        manifest.merge_patch(manifest_changes);
        write_bytes(root_ / "serve" / "manifest.json", manifest.dump());
        return archive;
    }

    ostrel::UpdateSystem system() const {
        ostrel::UpdateSystem out;
        out.executable = install_ / "ostrel.exe";
        out.system_folder = fs::path(helpers_folder());
        out.temp_folder = root_ / "temp";
        out.manifest_location = file_url(root_ / "serve" / "manifest.json");
        return out;
    }

    // The running version is given as 0.7.0 even after a successful update; a test that wants to
    // be the new release calls run_update() itself.
    int update(const std::vector<std::string>& arguments, const ostrel::UpdateSystem& with) {
        return ostrel::run_update(arguments, "0.7.0", host_, with);
    }
    int update(const std::vector<std::string>& arguments = {}) { return update(arguments, system()); }

    // The message of a failing update, "none" when it did not fail.
    std::string failure(const ostrel::UpdateSystem& with) {
        // Takes in every std::exception, so raw filesystem errors come back as text as well. A run
        // that returns a nonzero status without throwing also counts as "none".
        try {
            update({}, with);
        } catch (const std::exception& failure) {
            return failure.what();
        }
        return "none";
    }
    std::string failure() { return failure(system()); }

    // Names in the install folder that an update made for itself.
    std::vector<std::string> update_leftovers() const {
        // The prefix also matches .ostrel-update-lock, so an empty answer means the lock file is
        // gone along with the staging folders.
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(install_))
            if (entry.path().filename().string().starts_with(".ostrel-update-"))
                out.push_back(entry.path().filename().string());
        return out;
    }
    // The folder itself must survive, since is_empty() throws when it is missing.
    bool temp_is_empty() const { return fs::is_empty(root_ / "temp"); }

    fs::path root_;
    fs::path install_;
    std::string executable_bytes_;
    // Tests that run more than one update clear its output in between, so that each comparison
    // sees one run.
    RecordingHost host_;
};

} // namespace ostrel_test
