// Shared pieces of the process tests: a recording Host, a Runtime with a ProcessHost, the helper programs.
#pragma once

#include "kelm/runtime.h"
#include "platform/host.h"
#include "process/process_host.h"
#include "tests/helpers/helper_path.h"
#include "tests/helpers/recording_host.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::testing {

using ostrel_test::helpers_folder;
using ostrel_test::RecordingHost;

inline std::string helper_path(const std::string& name) {
    return ostrel_test::helper_program(name);
}

// Puts the helpers first on PATH, once per test program.
inline void put_helpers_on_path() {
    static bool done = false;
    if (done) return;
    done = true;
    std::string path = helpers_folder();
    if (const char* old = std::getenv("PATH")) path += ";" + std::string(old);
    SetEnvironmentVariableA("PATH", path.c_str());
}

// A Kelm string literal of the text.
inline std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A Runtime with strict commands whose command resolver is the ProcessHost's PATH search, as in the shell.
template <class TestHost>
class BasicProcessFixture : public ::testing::Test {
protected:
    BasicProcessFixture() {
        put_helpers_on_path();
        runtime.set_program_resolver(
            [](kelm::Runtime& rt, kelm::Symbol* name, void* context) {
                return ProcessHost::command_primitive(rt, name, static_cast<ProcessHost*>(context));
            },
            &processes);
        runtime.strict_commands = true;
    }

    // Evaluates one statement as the shell does: its own context, then a reduction.
    kelm::Node* eval(std::string_view source) {
        kelm::Node* form = runtime.parse(source);
        if (kelm::Symbol* name = runtime.to_symbol(form); name && !runtime.binding_of(name))
            form = runtime.make_relation({form});
        processes.push_context(form);
        struct Pop {
            ProcessHost& host;
            ~Pop() { host.pop_context(); }
        } pop{processes};
        return runtime.reduce(form);
    }

    // The answer of a statement that must answer one.
    ProcessHost::Answer answer_of(std::string_view source) {
        kelm::Node* result = eval(source);
        ProcessHost::Answer answer;
        EXPECT_TRUE(ProcessHost::read_answer(runtime, result, answer))
            << source << " answered " << (result ? runtime.to_text(result) : "null");
        return answer;
    }

    // The message of the failure a statement must raise.
    std::string failure_of(std::string_view source) {
        try {
            eval(source);
        } catch (const std::exception& failure) {
            return failure.what();
        }
        ADD_FAILURE() << source << " did not fail";
        return std::string();
    }

    kelm::Runtime runtime;
    TestHost host;
    ProcessHost processes{runtime, host};
};

using ProcessFixture = BasicProcessFixture<RecordingHost>;

} // namespace ostrel::testing
