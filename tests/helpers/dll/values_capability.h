// The behaviour shared by the test capability libraries: one answer per request, chosen by its first
// argument.
//
//   entry               the literal "cancellable" or "plain": which export was called
//   echo ARGS...        the remaining arguments as a list, exactly as received
//   fail TEXT           an "error" answer with TEXT
//   both TEXT           an "error" answer with TEXT that also carries a "value"
//   raw TEXT            TEXT as the whole response (so "" gives a response of length 0)
//   file PATH           the bytes of the file PATH as the whole response
//   null                a null response
//   oversize            a response whose length is one byte above 16 MiB
//   length              the request's length as an integer, when a NUL byte follows it
//   poll N              asks the cancellation callback up to N times, 1 ms apart; answers the integer count
//   of
//                       asks when one answered 1, else the literal "not cancelled"
// When VALUES_CAPABILITY_LOG names a file, the shutdown export appends one line "shutdown NAME" to it.
#pragma once

#include <nlohmann/json.hpp>

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#define VALUES_CAPABILITY_EXPORT extern "C" __declspec(dllexport)

namespace values_capability {

using nlohmann::json;
using CancelCallback = int (*)(void*);

inline std::string response; // valid until the next call, as the interface allows

inline std::string text_of(const json& arguments, std::size_t index) {
    if (index >= arguments.size()) return {};
    const json& value = arguments[index].at("value");
    return value.is_string() ? value.get<std::string>() : value.dump();
}

inline const char* set_response(std::string text, std::size_t* length) {
    response = std::move(text);
    *length = response.size();
    return response.data();
}

inline const char* value_answer(const json& value, std::size_t* length) {
    return set_response(json{{"protocol", "ostrel.values/1"}, {"value", value}}.dump(), length);
}

inline json literal(const std::string& text) {
    return json{{"kind", "literal"}, {"value", text}};
}
inline json integer(std::size_t value) {
    return json{{"kind", "integer"}, {"value", std::to_string(value)}};
}

inline const char* invoke(const char* request, std::size_t request_length, std::size_t* length,
                          CancelCallback should_cancel, void* context) {
    json parsed = json::parse(request, request + request_length);
    const json& arguments = parsed.at("arguments");
    std::string mode = text_of(arguments, 0);
    if (mode == "entry") return value_answer(literal(should_cancel ? "cancellable" : "plain"), length);
    if (mode == "echo") {
        json items = json::array();
        for (std::size_t i = 1; i < arguments.size(); ++i)
            items.push_back(arguments[i]);
        return value_answer(json{{"kind", "list"}, {"value", items}}, length);
    }
    if (mode == "fail")
        return set_response(json{{"error", text_of(arguments, 1)}, {"protocol", "ostrel.values/1"}}.dump(),
                            length);
    if (mode == "both")
        return set_response(json{{"error", text_of(arguments, 1)},
                                 {"protocol", "ostrel.values/1"},
                                 {"value", {{"kind", "unit"}}}}
                                .dump(),
                            length);
    if (mode == "raw") return set_response(text_of(arguments, 1), length);
    if (mode == "file") {
        std::ifstream in(text_of(arguments, 1), std::ios::binary);
        return set_response(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                            length);
    }
    if (mode == "null") return nullptr;
    if (mode == "oversize") {
        const char* data = set_response("{}", length);
        *length = 16777217;
        return data;
    }
    if (mode == "length") {
        if (request[request_length] != '\0')
            return set_response("{\"error\":\"request not terminated\"}", length);
        return value_answer(integer(request_length), length);
    }
    if (mode == "poll") {
        if (!should_cancel) return value_answer(literal("no callback"), length);
        long limit = std::atol(text_of(arguments, 1).c_str());
        for (long i = 1; i <= limit; ++i) {
            if (should_cancel(context) == 1)
                return value_answer(integer(static_cast<std::size_t>(i)), length);
            Sleep(1);
        }
        return value_answer(literal("not cancelled"), length);
    }
    return set_response(
        json{{"error", "values_capability: unknown mode " + mode}, {"protocol", "ostrel.values/1"}}.dump(),
        length);
}

// Every failure of this helper is itself an error answer, so that nothing unwinds across the C interface.
inline const char* guarded_invoke(const char* request, std::size_t request_length, std::size_t* length,
                                  CancelCallback should_cancel, void* context) {
    try {
        return invoke(request, request_length, length, should_cancel, context);
    } catch (const std::exception& failure) {
        return set_response(json{{"error", std::string("values_capability: ") + failure.what()},
                                 {"protocol", "ostrel.values/1"}}
                                .dump(),
                            length);
    }
}

inline void log_shutdown(const char* name) {
    char path[MAX_PATH];
    DWORD size = GetEnvironmentVariableA("VALUES_CAPABILITY_LOG", path, MAX_PATH);
    if (size == 0 || size >= MAX_PATH) return;
    if (FILE* file = std::fopen(path, "ab")) {
        std::fprintf(file, "shutdown %s\n", name);
        std::fclose(file);
    }
}

} // namespace values_capability
