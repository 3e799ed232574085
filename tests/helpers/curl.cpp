// Stand-in for the system's curl.exe in self-update tests: checks the exact arguments the update passes,
// copies file URLs and fails every other address as an unreachable network would.
#include "tests/helpers/wide_text.h"

#include <windows.h>

#include <shellapi.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using helper::narrow;
using helper::widen;

// Hands the status back instead of exiting, so main can end with `return fail(...)` after the
// message is on standard error.
int fail(int status, const std::string& message) {
    std::fputs(("curl: (" + std::to_string(status) + ") " + message + "\n").c_str(), stderr);
    return status;
}

// file:///Z:/a%20b -> Z:/a b
std::string file_url_path(std::string url) {
    url.erase(0, 7);
    // The slash before a drive letter goes too, giving "Z:/a%20b"; a path without a drive keeps
    // its leading slash.
    if (url.size() >= 3 && url[0] == '/' && url[2] == ':') url.erase(0, 1);
    std::string path;
    for (std::size_t i = 0; i < url.size(); ++i) {
        // Needs two characters after the percent sign, so one nearer the end is copied as it
        // stands.
        if (url[i] == '%' && i + 2 < url.size()) {
            path += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += url[i];
        }
    }
    return path;
}

} // namespace

int main() {
    const std::vector<std::string> args = helper::arguments();
    // Logged before any check, so calls refused below are recorded as well, one JSON array per
    // line.
    if (const char* log = std::getenv("OSTREL_TEST_CURL_LOG"))
        std::ofstream(widen(log).c_str(), std::ios::binary | std::ios::app)
            << nlohmann::json(args).dump() << "\n";

    // Index 5 is left empty because its value may vary and is compared separately; the output path
    // (13) and the URL (14) follow these 13 entries.
    const std::vector<std::string> fixed = {
        "--silent", "--show-error",      "--fail", "--location", "--proto", "",        "--proto-redir",
        "=https",   "--connect-timeout", "30",     "--max-time", "900",     "--output"};
    // The count comes first because it guards every later index into args.
    bool shaped = args.size() == 15;
    for (std::size_t i = 0; shaped && i < fixed.size(); ++i)
        if (i != 5 && args[i] != fixed[i]) shaped = false;
    if (!shaped || (args[5] != "=https" && args[5] != "=https,file")) return fail(2, "unexpected arguments");

    const std::string& url = args[14];
    if (url.rfind("file://", 0) != 0) return fail(6, "Could not resolve host: " + url);
    if (args[5] != "=https,file") return fail(1, "Protocol \"file\" disabled");
    const std::string source = file_url_path(url);
    std::ifstream in(widen(source).c_str(), std::ios::binary);
    if (!in) return fail(37, "Couldn't open file " + source);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(widen(args[13]).c_str(), std::ios::binary);
    // Flushing here makes a failure to write buffered bytes show up as status 23 rather than be
    // lost behind a 0.
    if (!(out << bytes) || !out.flush()) return fail(23, "Failure writing output to destination");
    return 0;
}
