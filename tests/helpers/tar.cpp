// Stand-in for the system's tar.exe in self-update tests: lists (-tf ARCHIVE) and unpacks (-xf ARCHIVE -C
// DIR) plain ustar archives of files and folders, refusing absolute names and "..".
#include "tests/helpers/wide_text.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using helper::narrow;
using helper::widen;

// Loads the whole archive into memory as a list of entries before it lists or writes anything, so
// a damaged archive yields no names and no files. Listing prints the entry names as stored.
// Unpacking goes through the entries in archive order, checks each name, turns it into a Windows
// path under the target folder and makes a folder or a file. Errors end in fail(), whose result
// becomes the exit status 1.
int fail(const std::string& message) {
    std::fputs(("tar: " + message + "\n").c_str(), stderr);
    return 1;
}

struct Entry {
    std::string name;
    char type;
    std::string data;
};

// A field ends at its first zero byte; one that fills its whole width has none, and find's npos
// then keeps all of it.
std::string field(const std::string& block, std::size_t at, std::size_t size) {
    std::string text = block.substr(at, size);
    return text.substr(0, text.find('\0'));
}

bool read_archive(const std::string& path, std::vector<Entry>& entries, std::string& error) {
    std::ifstream in(widen(path).c_str(), std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    while (at + 512 <= bytes.size()) {
        std::string header = bytes.substr(at, 512);
        // One block of zeros ends the archive. Running out of bytes without meeting one counts as
        // truncation.
        if (header == std::string(512, '\0')) return true;
        if (field(header, 257, 6) != "ustar") {
            error = "not a ustar archive";
            return false;
        }
        std::string name = field(header, 0, 100);
        std::string prefix = field(header, 345, 155);
        // Longer paths are split over two fields: prefix "a/b" and name "c.txt" give "a/b/c.txt".
        if (!prefix.empty()) name = prefix + "/" + name;
        // The size is octal text; the leading "0" lets an empty field read as 0 instead of making
        // stoull throw.
        std::size_t size = std::stoull("0" + field(header, 124, 12), nullptr, 8);
        at += 512;
        if (at + size > bytes.size()) {
            error = "truncated archive";
            return false;
        }
        entries.push_back({name, header[156], bytes.substr(at, size)});
        // Data is padded to whole blocks: a size of 1000 advances 1024, 512 advances 512 and 0
        // advances nothing.
        at += (size + 511) / 512 * 512;
    }
    error = "truncated archive";
    return false;
}

bool unsafe(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos) return true;
    // Compares whole path components, so "a/../b" is refused while "a..b" passes.
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

} // namespace

int main() {
    const std::vector<std::string> args = helper::arguments();
    bool list = args.size() == 2 && args[0] == "-tf";
    bool extract = args.size() == 4 && args[0] == "-xf" && args[2] == "-C";
    if (!list && !extract) return fail("unexpected arguments");
    std::vector<Entry> entries;
    std::string error;
    if (!read_archive(args[1], entries, error)) return fail(error);
    if (list) {
        for (const Entry& entry : entries)
            std::fputs((entry.name + "\n").c_str(), stdout);
        return 0;
    }
    for (const Entry& entry : entries) {
        if (unsafe(entry.name)) return fail("refusing unsafe name " + entry.name);
        std::wstring target = widen(args[3] + "/" + entry.name);
        for (wchar_t& c : target)
            if (c == L'/') c = L'\\';
        // Folder names may end in a slash, which is dropped here.
        while (!target.empty() && target.back() == L'\\')
            target.pop_back();
        if (entry.type == '5') {
            CreateDirectoryW(target.c_str(), nullptr);
        } else if (entry.type == '0' || entry.type == '\0') {
            // Parent folders come from their own entries or are made here, as tar does.
            for (std::size_t at = target.find(L'\\', 3); at != std::wstring::npos;
                 at = target.find(L'\\', at + 1))
                CreateDirectoryW(target.substr(0, at).c_str(), nullptr);
            std::ofstream out(target.c_str(), std::ios::binary);
            // Flushing here brings out write errors that the destructor would swallow.
            if (!(out << entry.data) || !out.flush()) return fail("cannot write " + entry.name);
        } else {
            return fail("unsupported entry type for " + entry.name);
        }
    }
    return 0;
}
