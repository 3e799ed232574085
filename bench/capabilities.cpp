// The linked capabilities: regex match, capture and substitution over large texts against the same PCRE2 calls
// made directly, and listing a folder of 10,000 files against cmd's dir /b.
#include "bench/bench.h"
#include "bench/support.h"

#include "kelm/runtime.h"
#include "platform/file_tree.h"
#include "process/process_host.h"
#include "values/providers/files_capability.h"
#include "values/providers/regex_capability.h"
#include "values/typed_value.h"
#include "values/values.h"

#include <pcre2.h>

#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Four workloads are each timed through Kelm source and, on the same data, by a direct route: the
// PCRE2 helpers here for the first three, a cmd command for the last. main sets up one Runtime
// with the regex and file providers and binds the large texts to symbols, so that the timed source
// lines can name them instead of carrying them. The direct helpers compile, run and free their
// pattern in each call, so their times include the compiling. The first and third workloads share
// one haystack.
constexpr std::size_t ten_mib = 10 * 1024 * 1024;

// The caller owns the result and must free it with pcre2_code_free. PCRE2_UCP makes \d take
// Unicode digits, not just 0 to 9. No JIT step follows, so the references run in PCRE2's
// interpreter.
pcre2_code* compile(const std::string& pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    if (!code) throw std::runtime_error("reference pattern does not compile");
    return code;
}

// Past a limit, pcre2_match gives up with a negative code: direct_match then answers false and
// direct_capture stops with the rows it has. The heap limit counts in KiB, so 65536 is 64 MiB. The
// caller frees the context.
pcre2_match_context* limited_context() {
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context, 1000000);
    pcre2_set_depth_limit(context, 10000);
    pcre2_set_heap_limit(context, 65536);
    return context;
}

// The reference for match: one compiled pattern, one match call.
bool direct_match(const std::string& pattern, const std::string& text) {
    pcre2_code* code = compile(pattern);
    pcre2_match_context* context = limited_context();
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data, context);
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
    pcre2_code_free(code);
    // The match data is sized from the pattern, so a match gives at least 1, not the 0 that means
    // too few slots. No match and errors are both negative.
    return rc > 0;
}

// The reference for capture: every match's groups copied out as texts.
std::size_t direct_capture(const std::string& pattern, const std::string& text) {
    pcre2_code* code = compile(pattern);
    pcre2_match_context* context = limited_context();
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    std::vector<std::vector<std::string>> rows;
    PCRE2_SIZE offset = 0;
    std::uint32_t checked = 0;
    while (offset <= text.size()) {
        int rc = pcre2_match(code, subject, text.size(), offset, checked, data, context);
        // The first call validates the text as UTF-8. It does not change afterwards, so later
        // calls skip the check, which would otherwise be repeated for each of the 50,000 matches.
        checked = PCRE2_NO_UTF_CHECK;
        if (rc < 0) break;
        const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
        std::vector<std::string> groups;
        // rc is one more than the highest group set, so 3 for two groups. For word7 at byte 42 the
        // pairs are 42-47, 42-46 and 46-47: the row becomes "word" and "7", without pair 0, the
        // whole match.
        for (int g = 1; g < rc; ++g)
            groups.push_back(text.substr(vector[2 * g], vector[2 * g + 1] - vector[2 * g]));
        rows.push_back(std::move(groups));
        // An empty match would be found again at the same offset for ever, so the search moves one
        // further. At the end of the text that passes its size and ends the loop.
        offset = vector[1] > vector[0] ? vector[1] : vector[1] + 1;
    }
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
    pcre2_code_free(code);
    return rows.size();
}

// The reference for replace: the sizing pass and the writing pass.
std::size_t direct_replace(const std::string& pattern, const std::string& with, const std::string& text) {
    pcre2_code* code = compile(pattern);
    pcre2_match_context* context = limited_context();
    std::uint32_t options = PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_GLOBAL;
    PCRE2_UCHAR none[1];
    PCRE2_SIZE needed = 0;
    auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    auto replacement = reinterpret_cast<PCRE2_SPTR>(with.data());
    // With a buffer length of 0 this pass writes nothing. The overflow option makes it go on
    // counting and leave in needed the full length, closing zero included.
    pcre2_substitute(code, subject, text.size(), 0, options, nullptr, context, replacement, with.size(), none,
                     &needed);
    std::string output(needed + 1, '\0');
    // written goes in as the capacity and comes back as the length without the closing zero.
    // Turning "or" into "ro" keeps the length, so the haystack of 10,485,784 bytes gives needed
    // 10,485,785 and written 10,485,784.
    PCRE2_SIZE written = output.size();
    pcre2_substitute(code, subject, text.size(), 0, options, nullptr, context, replacement, with.size(),
                     reinterpret_cast<PCRE2_UCHAR*>(output.data()), &written);
    pcre2_match_context_free(context);
    pcre2_code_free(code);
    return written;
}

} // namespace

int main() {
    bench::QuietHost host;
    kelm::Runtime runtime;
    ostrel::ProcessHost processes(runtime, host);
    ostrel::Values values(runtime, processes, host);
    ostrel::install_regex(values);
    ostrel::install_files(values);
    // Parsing is part of each timed run. A pattern passes through two levels of escapes: \\\\d in
    // the C++ source is \\d in Kelm and \d for the regex.
    auto run = [&](const std::string& source) { return runtime.reduce(runtime.parse(source)); };

    // 1. One match that has to scan 10 MiB to find its only occurrence.
    std::string haystack;
    // The phrase has 56 bytes, so the loop stops after 187,246 copies, at 10,485,776 bytes, and
    // the needle starts there.
    while (haystack.size() < ten_mib)
        haystack += "lorem ipsum dolor sit amet, consectetur adipiscing elit ";
    haystack += "needle42";
    runtime.bind(runtime.intern("haystack"), runtime.make_literal(haystack));
    double ours = bench::best_seconds(3, [&] { run("provide --regex \"match\" \"needle\\\\d+\" haystack"); });
    double direct = bench::best_seconds(3, [&] { direct_match("needle\\d+", haystack); });
    bench::report("regex match over 10 MiB", ours, "PCRE2 directly", direct, haystack.size() / 1048576.0, "MiB");

    // 2. A capture of 50,000 matches of two groups each, answered as a relation value.
    std::string words;
    for (int i = 0; i < 50000; ++i)
        words += "word" + std::to_string(i) + " ";
    runtime.bind(runtime.intern("words"), runtime.make_literal(words));
    ours = bench::best_seconds(3, [&] { run("provide --regex \"capture\" \"([a-z]+)(\\\\d+)\" words"); });
    direct = bench::best_seconds(3, [&] { direct_capture("([a-z]+)(\\d+)", words); });
    bench::report("regex capture of 50,000 matches", ours, "PCRE2 directly", direct, 50000, "matches");
    // The same capture answered by the handler alone, before the answer becomes Kelm values.
    std::vector<nlohmann::json> arguments = {ostrel::to_typed_json("capture"),
                                             ostrel::to_typed_json("([a-z]+)(\\d+)"), ostrel::to_typed_json(words)};
    // The typed arguments are made once, outside the timing, and no Kelm source is parsed. The
    // reference is the direct capture time from above.
    double handler = bench::best_seconds(3, [&] { ostrel::regex_provider(arguments); });
    bench::report("  the handler alone", handler, "PCRE2 directly", direct, 50000, "matches");

    // 3. A global substitution over 10 MiB.
    ours = bench::best_seconds(3, [&] { run("provide --regex \"replace\" \"(o)(r)\" \"$2$1\" haystack"); });
    direct = bench::best_seconds(3, [&] { direct_replace("(o)(r)", "$2$1", haystack); });
    bench::report("regex global replace over 10 MiB", ours, "PCRE2 directly", direct, haystack.size() / 1048576.0,
                  "MiB");

    // 4. Listing a folder of 10,000 files.
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("ostrel-bench-list-" + std::to_string(GetCurrentProcessId()));
    ostrel::make_directories(folder);
    for (int i = 0; i < 10000; ++i) {
        std::filesystem::path file = folder / ("file-" + std::to_string(i) + ".txt");
        HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    std::string path = folder.string();
    std::string quoted;
    // The path goes into a Kelm string, where a backslash starts an escape, so C:\Temp is written
    // C:\\Temp. The cmd line below takes the path as it is.
    for (char c : path) {
        if (c == '\\') quoted += '\\';
        quoted += c;
    }
    ours = bench::best_seconds(3, [&] { run("provide --files \"list\" \"" + quoted + "\""); });
    double cmd = bench::best_seconds(3, [&] { bench::run_cmd("dir /b \"" + path + "\""); });
    bench::report("list a folder of 10,000 files", ours, "cmd dir /b", cmd, 10000, "entries");
    ostrel::remove_tree(folder);
    return 0;
}
