// Typed values: the codec on a large list of records, provider calls, and value files, each against a
// reference.
#include "bench/bench.h"
#include "bench/support.h"

#include "kelm/runtime.h"
#include "platform/host.h"
#include "process/process_host.h"
#include "values/typed_value.h"
#include "values/values.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

using bench::QuietHost;

constexpr int list_items = 100000;

// A structured list of records {id, name, score, tags}.
kelm::Node* make_records(ostrel::Values& values) {
    json plain = json::array();
    for (int i = 0; i < list_items; ++i)
        plain.push_back(
            json{{"id", i}, {"name", "item " + std::to_string(i)}, {"score", i * 0.5}, {"tags", {"a", "b"}}});
    return values.decode(ostrel::to_typed_json(plain), 0);
}

// A text as a Kelm string literal: quotes and backslashes escaped.
std::string kelm_text(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string helper(const char* name) {
    std::string folder = bench::helpers_folder();
    for (char& c : folder)
        if (c == '/') c = '\\';
    return folder + "\\" + name;
}

} // namespace

int main() {
    QuietHost host;
    kelm::Runtime runtime;
    ostrel::ProcessHost processes(runtime, host);
    ostrel::Values values(runtime, processes, host);

    // 1. Forms to typed JSON text and back, the way provider calls and value files go, against the JSON library
    // parsing and dumping that text.
    kelm::Node* records = make_records(values);
    std::string text = values.encode_text(records, 0);
    double codec = bench::best_seconds(3, [&] {
        std::string written = values.encode_text(records, 0);
        values.decode_text(written, 0);
    });
    double library = bench::best_seconds(3, [&] {
        std::string dumped = json::parse(text).dump();
        (void)dumped;
    });
    bench::report("typed JSON round trip, 100k records", codec, "JSON parse+dump", library, list_items,
                  "items");

    // 2. Provider calls against plain captured runs of the same program with the same input.
    std::string provider = helper("values_provider.exe");
    kelm::Node* call = runtime.parse("provide " + kelm_text(provider) + " \"echo\" 1");
    std::string request = json{{"arguments", json::array({json{{"kind", "literal"}, {"value", "echo"}},
                                                          json{{"kind", "integer"}, {"value", "1"}}})},
                               {"protocol", "ostrel.values/1"}}
                              .dump() +
                          "\n";
    constexpr int runs = 1000;
    double provided = bench::seconds([&] {
        for (int i = 0; i < runs; ++i)
            runtime.reduce(call);
    });
    double captured = bench::seconds([&] {
        for (int i = 0; i < runs; ++i)
            processes.run_program(runtime, provider, {runtime.make_literal("--values")},
                                  ostrel::ProcessHost::Answer{request, {}, 0, {}}, true);
    });
    bench::report("provider calls, 1000", provided, "captured runs", captured, runs, "calls");

    // 3. Printing, writing a value file and reading it back, against dumping and parsing the same document.
    std::string path = (std::filesystem::temp_directory_path() / "ostrel_bench_values.json").string();
    kelm::Node* read = runtime.parse("data read " + kelm_text(path));
    double files = bench::best_seconds(3, [&] {
        values.format_value(records);
        ostrel::write_value_file(values, runtime, records, path, false);
        runtime.reduce(read);
    });
    json document = json{{"protocol", "ostrel.values/1"}, {"value", json::parse(text)}};
    double reference = bench::best_seconds(3, [&] {
        std::string dumped = document.dump();
        json parsed = json::parse(dumped);
        (void)parsed;
    });
    bench::report("print, write and data read, 100k records", files, "JSON dump+parse", reference, list_items,
                  "items");
    std::filesystem::remove(path);
    return 0;
}
