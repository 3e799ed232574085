// A Runtime, ProcessHost and Values over a recording Host, and small helpers to evaluate Kelm text in tests.
#pragma once

#include "kelm/runtime.h"
#include "platform/host.h"
#include "process/process_host.h"
#include "values/values.h"
#include "tests/helpers/helper_path.h"
#include "tests/helpers/recording_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace ostrel::testing {

using ostrel_test::RecordingHost;
using ostrel_test::helpers_folder;

// Kelm source of a text, quoted with the five escapes the parser reads.
inline std::string kelm_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

// An expected text that ends in "..." matches every text that begins with the rest of it.
inline void expect_text(const std::string& text, const std::string& expected, const std::string& context) {
    if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0)
        EXPECT_EQ(text.substr(0, expected.size() - 3), expected.substr(0, expected.size() - 3)) << context;
    else
        EXPECT_EQ(text, expected) << context;
}

class ValuesTest : public ::testing::Test {
protected:
    // Like the Shell, a lone unbound built-in name is a call with no arguments.
    kelm::Node* eval(std::string_view source) {
        kelm::Node* form = runtime.parse(source);
        kelm::Symbol* symbol = runtime.to_symbol(form);
        if (symbol && !runtime.binding_of(symbol) && runtime.primitive_of(symbol))
            form = runtime.make_relation({form});
        return runtime.reduce(form);
    }
    // The shown text of a statement's value.
    std::string shown(std::string_view source) { return values.format_value(eval(source)); }
    // The shown value, or the message of the failure the statement raises.
    std::string outcome(std::string_view source) {
        try {
            return shown(source);
        } catch (const std::exception& failure) {
            return failure.what();
        }
    }
    // The message of the failure the statement raises, or "no failure".
    std::string failure_of(std::string_view source) {
        try {
            eval(source);
        } catch (const std::exception& failure) {
            return failure.what();
        }
        return "no failure";
    }

    RecordingHost host;
    kelm::Runtime runtime;
    ProcessHost processes{runtime, host};
    Values values{runtime, processes, host};
};

} // namespace ostrel::testing
