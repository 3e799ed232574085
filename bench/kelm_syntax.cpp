// Speed of the Kelm reader and printer: a 1 MiB source, a statement of many lines, and the text of a large
// nested form.
#include "bench.h"

#include "kelm/pending_statement.h"
#include "kelm/runtime.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A mix of what program files hold: calls, strings with escapes, numbers, names, lists, line blocks, { }
// pipelines, comments and continuations.
const char* const statements = R"KELM(# Build the report from every log of the day.
logs := files list --path "C:\\logs" --pattern "*.log"
count = 0
for log logs (
    size := data get log --size
    if (size > 1048576) (print "large: " log "\n") (count = count + 1)
)
{ type "report.txt" | findstr /i "error" > "errors.txt" }
total := [1 2.5 -3 4e3 "five" --six (seven 8) [nine ten]]
check x () "Tells whether x is positive." x > 0 && x != 7 || x == -1
answer? >> "answers.txt"
#[ a bracket #[ nested ] comment ]
long command with many arguments \
    continued on the next line --flag --(lt) --pipe
)KELM";

std::string make_source(std::size_t at_least) {
    std::string source;
    while (source.size() < at_least)
        source += statements;
    return source;
}

std::uint32_t checksum(const std::string& bytes) {
    std::uint32_t sum = 0;
    for (unsigned char byte : bytes)
        sum = sum * 31 + byte;
    return sum;
}

// A balanced tree of relations, Names of relations, lists and { } contexts over Literals and numbers.
kelm::Node* make_tree(kelm::Runtime& runtime, int depth, int& serial) {
    if (depth == 0) {
        ++serial;
        if (serial % 3 == 0) return runtime.make_literal("leaf \"" + std::to_string(serial) + "\"\n");
        if (serial % 3 == 1) return runtime.make_integer(serial);
        return runtime.intern("leaf" + std::to_string(serial % 97));
    }
    kelm::Node* left = make_tree(runtime, depth - 1, serial);
    kelm::Node* right = make_tree(runtime, depth - 1, serial);
    switch (depth % 4) {
    case 0:
        return runtime.make_relation({runtime.intern("f"), left, right});
    case 1:
        return runtime.make_name(runtime.make_relation({left, right}));
    case 2:
        return runtime.make_relation({runtime.intern("[]"), left, right});
    default:
        return runtime.make_relation({runtime.intern("{}"), runtime.make_relation({left, right})});
    }
}

} // namespace

int main() {
    const int runs = 7;
    volatile std::uint32_t sink = 0;

    const std::string source = make_source(1 << 20);
    double read_seconds = bench::best_seconds(runs, [&] { sink = sink + checksum(source); });
    std::size_t forms = 0;
    // The parse alone, each into a fresh Runtime; then the same with the Runtime's making and release, whose
    // cost is mostly returning the memory of every form.
    double parse_seconds = 1e300;
    double whole_seconds_of_parse = bench::best_seconds(runs, [&] {
        kelm::Runtime runtime;
        kelm::Node* all = nullptr;
        parse_seconds = std::min(parse_seconds, bench::seconds([&] { all = runtime.parse(source); }));
        forms = runtime.elements(all).size();
    });
    const double mebibytes = static_cast<double>(source.size()) / (1 << 20);
    bench::report("parse 1 MiB Kelm source", parse_seconds, "byte checksum of the source", read_seconds,
                  mebibytes, "MiB");
    bench::report("  with a new Runtime made and released", whole_seconds_of_parse, "byte checksum of the source",
                  read_seconds, mebibytes, "MiB");

    // A line reader appends line after line of one open list; against one scan of the whole text, the ratio
    // stays flat as the statement grows only when each line is scanned once.
    std::vector<std::string> lines{"big := [\n"};
    for (int i = 0; i < 40000; ++i)
        lines.push_back("  \"item " + std::to_string(i) + "\" (nested [1 2]) # note\n");
    lines.push_back("]\n");
    std::string whole;
    for (const std::string& line : lines)
        whole += line;
    bool complete = false;
    double lines_seconds = bench::best_seconds(runs, [&] {
        kelm::PendingStatement pending;
        for (const std::string& line : lines)
            pending.append(line);
        complete = pending.complete();
    });
    double whole_seconds =
        bench::best_seconds(runs, [&] { complete = complete && kelm::source_is_complete(whole); });
    bench::report("read a 40,000-line statement line by line", lines_seconds, "one scan of the whole text",
                  whole_seconds, static_cast<double>(lines.size()), "lines");
    sink = sink + (complete ? 1 : 0);

    kelm::Runtime runtime;
    int serial = 0;
    kelm::Node* tree = make_tree(runtime, 17, serial);
    std::string text;
    double print_seconds = bench::best_seconds(runs, [&] { text = runtime.to_text(tree); });
    double text_seconds = bench::best_seconds(runs, [&] { sink = sink + checksum(text); });
    bench::report("print nested form (" + std::to_string(serial) + " leaves)", print_seconds,
                  "byte checksum of its text", text_seconds, static_cast<double>(text.size()) / (1 << 20),
                  "MiB");

    std::printf("(%zu top-level forms, %zu bytes of printed text, checksum %u)\n", forms, text.size(),
                static_cast<unsigned>(sink));
    return 0;
}
