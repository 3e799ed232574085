// A fresh fixture folder per test, with files, read-only entries, links to folders and denied folders made at
// run time. Under Wine a link is a Unix link (Wine's own link call creates nothing), made with /bin/ln.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel_test {

class FileTreeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("ostrel-tree-") + info->test_suite_name() + "-" + info->name() + "-" +
                           std::to_string(GetCurrentProcessId());
        root_ = std::filesystem::temp_directory_path() / name;
        wipe(root_);
        std::filesystem::create_directories(root_);
        if (std::filesystem::is_directory(L"Z:\\dev\\shm") && wine()) other_ = std::filesystem::path(L"Z:\\dev\\shm") / name;
    }
    void TearDown() override {
        for (const std::wstring& link : mapped_)
            run_unix(L"rm -f " + quoted(link), L"Z:\\");
        wipe(root_);
        if (!other_.empty()) wipe(other_);
    }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path at(const std::string& relative) const { return root_ / relative; }

    std::filesystem::path file(const std::string& relative, const std::string& bytes) const {
        std::filesystem::path path = at(relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    void folder(const std::string& relative) const { std::filesystem::create_directories(at(relative)); }
    void read_only(const std::string& relative) const {
        std::filesystem::path path = at(relative);
        SetFileAttributesW(path.c_str(), GetFileAttributesW(path.c_str()) | FILE_ATTRIBUTE_READONLY);
    }
    std::string contents(const std::string& relative) const {
        std::ifstream in(at(relative), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A link named link (relative to the root) to a folder given relative to the link's own folder; false
    // where links cannot be made.
    bool link_folder(const std::string& target, const std::string& link) const {
        std::filesystem::path path = at(link);
        if (wine()) {
            std::string unix_target = target;
            for (char& c : unix_target)
                if (c == '\\') c = '/';
            run_unix(L"ln -s " + quoted(widen(unix_target)) + L" " + quoted(path.filename().wstring()), path.parent_path());
        } else {
            std::filesystem::path full = (path.parent_path() / target).lexically_normal();
            CreateSymbolicLinkW(path.c_str(), full.c_str(),
                                SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
        }
        DWORD attributes = GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }

    // Under Wine only, a Unix link named link to a file given relative to the link's own folder; Wine shows it
    // as a plain file, so false where no such link can be made.
    bool link_file(const std::string& target, const std::string& link) const {
        if (!wine()) return false;
        std::filesystem::path path = at(link);
        std::string unix_target = target;
        for (char& c : unix_target)
            if (c == '\\') c = '/';
        run_unix(L"ln -s " + quoted(widen(unix_target)) + L" " + quoted(path.filename().wstring()), path.parent_path());
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    // Takes away every permission on a folder; false when the folder can still be listed (an administrator's
    // account reads everything).
    bool deny_reading(const std::string& relative) const {
        if (!wine()) return false;
        run_unix(L"chmod 000 " + quoted(unix_path(at(relative))), root_);
        WIN32_FIND_DATAW data;
        HANDLE handle = FindFirstFileW((at(relative) / L"*").c_str(), &data);
        if (handle == INVALID_HANDLE_VALUE) return true;
        FindClose(handle);
        return false;
    }

    // Makes a drive letter (such as L"r:") stand for a fixture folder, for tests of drive roots that must never
    // reach a real drive; false where drives cannot be mapped so.
    bool map_drive(const std::wstring& letter, const std::string& relative) {
        if (!wine()) return false;
        std::wstring c_drive = unix_path(L"C:\\");
        std::size_t at_devices = c_drive.rfind(L"/dosdevices/");
        if (at_devices == std::wstring::npos) at_devices = c_drive.rfind(L"/drive_c");
        if (at_devices == std::wstring::npos) return false;
        std::wstring link = c_drive.substr(0, at_devices) + L"/dosdevices/" + letter;
        run_unix(L"rm -f " + quoted(link) + L"; ln -s " + quoted(unix_path(at(relative))) + L" " + quoted(link), root_);
        mapped_.push_back(link);
        return GetFileAttributesW((letter + L"\\").c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    // A fresh folder on another volume than the root, or empty.
    std::filesystem::path other_volume() const {
        if (other_.empty()) return {};
        std::filesystem::create_directories(other_);
        return other_;
    }

    static bool wine() {
        return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    }

private:
    static std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

    // A word for the Unix shell.
    static std::wstring quoted(const std::wstring& word) { return L"'" + word + L"'"; }

    static std::wstring unix_path(const std::filesystem::path& path) {
        using Convert = char*(CDECL*)(LPCWSTR);
        auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        if (!convert) return {};
        char* text = convert(path.c_str());
        if (!text) return {};
        std::wstring out = widen(text);
        HeapFree(GetProcessHeap(), 0, text);
        return out;
    }

    // Runs a Unix shell command, which Wine starts like a Windows program. Wine gives no handle to wait on, so
    // the command ends by making a marker file, and its appearance is the end of the command.
    static void run_unix(const std::wstring& script, const std::filesystem::path& cwd) {
        static int serial = 0;
        std::filesystem::path marker = std::filesystem::temp_directory_path() /
                                       ("ostrel-unix-done-" + std::to_string(GetCurrentProcessId()) + "-" +
                                        std::to_string(++serial));
        std::wstring command = L"sh -c \"" + script + L"; touch " + quoted(unix_path(marker)) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(L"Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd.c_str(),
                            &startup, &process))
            return;
        if (process.hThread) CloseHandle(process.hThread);
        if (process.hProcess) CloseHandle(process.hProcess);
        for (int i = 0; i < 20000 && GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
            Sleep(1);
        DeleteFileW(marker.c_str());
    }

    // Removes a fixture folder without following its links: Unix rm under Wine.
    static void wipe(const std::filesystem::path& path) {
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return;
        if (wine()) {
            std::wstring unix = unix_path(path);
            if (unix.size() > 8) {
                run_unix(L"chmod -R u+rwx " + quoted(unix) + L"; rm -rf " + quoted(unix), L"Z:\\");
            }
            return;
        }
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }

    std::filesystem::path root_;
    std::filesystem::path other_;
    std::vector<std::wstring> mapped_;
};

} // namespace ostrel_test
