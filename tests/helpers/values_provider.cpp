// A provider program speaking ostrel.values/1, for tests: acts on its first typed argument.
//
// usage: values_provider --values   (one request line on standard input)
//   first argument (a literal) and what the answer is:
//     echo ARGS...        the remaining arguments as a list, exactly as received
//     request             a record {argv: list of the command-line texts, stdin: the raw request text}
//     fail TEXT STATUS    writes TEXT to standard error and exits with STATUS (an integer), no answer
//     raw TEXT            writes TEXT as the whole standard output, exit 0
//     file PATH           writes the bytes of the file PATH as the whole standard output, exit 0
//     flood MIB           writes MIB MiB of blanks before a valid answer
//     deep N              a value nested N levels deep (a name of a name ... of unit)
//     sleep MS            sleeps MS milliseconds, then answers unit
// When VALUES_PROVIDER_LOG names a file, every request line is appended to it.
#include <nlohmann/json.hpp>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

using nlohmann::json;

namespace {

void write_all(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void answer(const json& value) {
    write_all(json{{"protocol", "ostrel.values/1"}, {"value", value}}.dump());
}

json literal(const std::string& text) {
    return json{{"kind", "literal"}, {"value", text}};
}

std::string text_of(const json& arguments, std::size_t index) {
    if (index >= arguments.size()) return {};
    const json& value = arguments[index].at("value");
    return value.is_string() ? value.get<std::string>() : value.dump();
}

} // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (argc != 2 || std::string(argv[1]) != "--values") {
        std::fputs("usage: values_provider --values\n", stderr);
        return 64;
    }
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (const char* log = std::getenv("VALUES_PROVIDER_LOG")) {
        if (FILE* file = std::fopen(log, "ab")) {
            std::fwrite(input.data(), 1, input.size(), file);
            std::fclose(file);
        }
    }
    json request = json::parse(input);
    const json& arguments = request.at("arguments");
    std::string mode = text_of(arguments, 0);

    if (mode == "echo") {
        json items = json::array();
        for (std::size_t i = 1; i < arguments.size(); ++i)
            items.push_back(arguments[i]);
        answer(json{{"kind", "list"}, {"value", items}});
    } else if (mode == "request") {
        json args = json::array();
        for (int i = 1; i < argc; ++i)
            args.push_back(literal(argv[i]));
        answer(json{{"kind", "record"},
                    {"value", {{"argv", {{"kind", "list"}, {"value", args}}}, {"stdin", literal(input)}}}});
    } else if (mode == "fail") {
        std::string message = text_of(arguments, 1);
        std::fwrite(message.data(), 1, message.size(), stderr);
        std::fflush(stderr);
        return std::atoi(text_of(arguments, 2).c_str());
    } else if (mode == "raw") {
        write_all(text_of(arguments, 1));
    } else if (mode == "file") {
        std::ifstream in(text_of(arguments, 1), std::ios::binary);
        write_all(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    } else if (mode == "flood") {
        std::string chunk(1 << 20, ' ');
        int mib = std::atoi(text_of(arguments, 1).c_str());
        for (int i = 0; i < mib; ++i)
            std::fwrite(chunk.data(), 1, chunk.size(), stdout);
        answer(json{{"kind", "unit"}});
    } else if (mode == "deep") {
        int depth = std::atoi(text_of(arguments, 1).c_str());
        json value = json{{"kind", "unit"}};
        for (int i = 0; i < depth; ++i)
            value = json{{"kind", "name"}, {"value", value}};
        answer(value);
    } else if (mode == "sleep") {
        Sleep(static_cast<DWORD>(std::atoi(text_of(arguments, 1).c_str())));
        answer(json{{"kind", "unit"}});
    } else {
        std::fputs(("values_provider: unknown mode " + mode + "\n").c_str(), stderr);
        return 65;
    }
    return 0;
}
