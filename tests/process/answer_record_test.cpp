// The answer record: making it, and reading exactly the six- and eight-element shapes.
#include "process/process_host.h"

#include "process_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

// Makes answer records, both through make_answer and by hand, and reads them back with
// read_answer. The fixture's small builders produce the nodes, all from the one runtime that
// belongs to the test, so nodes can be combined freely within it. The first test shows that made
// records read back unchanged; the second changes one thing at a time in a good record to show
// which shapes are refused.
class AnswerRecord : public ::testing::Test {
protected:
    kelm::Node* option(const char* name) { return runtime.make_name(runtime.intern(name)); }
    kelm::Node* text(const std::string& value) { return runtime.make_literal(value); }
    // Names and values alternate, so the status text is element 5 and the stages text element 7.
    // Null stages give six elements, while an empty text still gives eight, with nothing in the
    // last.
    kelm::Node* record(const std::string& status, const char* stages = nullptr) {
        std::vector<kelm::Node*> elements = {option("stdout"), text("out"),      option("stderr"),
                                             text("err"),      option("status"), text(status)};
        if (stages) {
            elements.push_back(option("stages"));
            elements.push_back(text(stages));
        }
        return runtime.make_relation(elements);
    }
    kelm::Runtime runtime;
};

// Checks the printed texts as well as the values read back, so a matching mistake in making and
// reading would still be noticed.
TEST_F(AnswerRecord, MakeAndReadRoundTrip) {
    struct Case {
        std::int32_t status;
        std::vector<std::int32_t> stages;
        std::string printed_status;
        std::string printed_stages;
    };
    // The statuses include both ends of the 32-bit range. The lowest is written as a subtraction
    // because 2147483648 does not fit an int before the minus is applied.
    const Case cases[] = {
        {0, {}, "0", ""},
        {-1, {}, "-1", ""},
        {2147483647, {}, "2147483647", ""},
        {-2147483647 - 1, {}, "-2147483648", ""},
        {141, {0, 141}, "141", "0 141"},
        {-1073741819, {141, 0, -1073741819}, "-1073741819", "141 0 -1073741819"},
    };
    for (const Case& c : cases) {
        // The output holds a NUL and the error text a "\r\n"; both must come back byte for byte.
        kelm::Node* form =
            ProcessHost::make_answer(runtime, std::string("a\nb\0c", 5), "e\r\n", c.status, c.stages);
        std::vector<kelm::Node*> elements = runtime.elements(form);
        // An assertion, not an expectation, because the lines below index up to element 7.
        ASSERT_EQ(elements.size(), c.stages.empty() ? 6u : 8u);
        EXPECT_EQ(runtime.as_literal(elements[5]), c.printed_status);
        // Without stages the record has no elements 6 and 7 to look at.
        if (!c.stages.empty()) {
            EXPECT_TRUE(is_option_named(runtime, elements[6], "stages"));
            EXPECT_EQ(runtime.as_literal(elements[7]), c.printed_stages);
        }
        ProcessHost::Answer answer;
        ASSERT_TRUE(ProcessHost::read_answer(runtime, form, answer));
        EXPECT_EQ(answer.stdout_text, std::string("a\nb\0c", 5));
        EXPECT_EQ(answer.stderr_text, "e\r\n");
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.stages, c.stages);
    }
}

TEST_F(AnswerRecord, ReadsOnlyTheExactShape) {
    struct Case {
        const char* what;
        kelm::Node* form;
        bool accepted;
        std::vector<std::int32_t> stages;
    };
    // A stages option with no value after it.
    std::vector<kelm::Node*> seven = runtime.elements(record("0"));
    seven.push_back(option("stages"));
    std::vector<kelm::Node*> swapped = runtime.elements(record("0"));
    // Names and values are swapped together, so each option keeps its own value and only the order
    // is wrong.
    std::swap(swapped[0], swapped[2]);
    std::swap(swapped[1], swapped[3]);
    std::vector<kelm::Node*> integer_status = runtime.elements(record("0"));
    // The status must be text; an integer node of the same value is refused.
    integer_status[5] = runtime.make_integer(0);
    std::vector<kelm::Node*> symbol_option = runtime.elements(record("0"));
    // The symbol itself, without the name node that option() puts around it.
    symbol_option[0] = runtime.intern("stdout");
    // Numbers may have leading zeros and a minus sign, but no plus sign, blank or trailing letter.
    // They must fit 32 signed bits: 2147483648 is one too many. In stages one blank ends a number,
    // so "0 1 " reads as 0 and 1, while a leading or doubled blank is refused.
    const Case cases[] = {
        {"six elements", record("0"), true, {}},
        {"leading zeros", record("007"), true, {}},
        {"seven elements", runtime.make_relation(seven), false, {}},
        {"options in another order", runtime.make_relation(swapped), false, {}},
        {"status as an integer form", runtime.make_relation(integer_status), false, {}},
        {"option as a bare symbol", runtime.make_relation(symbol_option), false, {}},
        {"empty status", record(""), false, {}},
        {"status with a leading blank", record(" 0"), false, {}},
        {"status with a plus sign", record("+1"), false, {}},
        {"status with a trailing letter", record("1x"), false, {}},
        {"lone minus sign", record("-"), false, {}},
        {"status above 32 bits", record("2147483648"), false, {}},
        {"status below 32 bits", record("-2147483649"), false, {}},
        {"empty stages", record("0", ""), true, {}},
        {"stages with a trailing blank", record("0", "0 1 "), true, {0, 1}},
        {"stages with a leading blank", record("0", " 0"), false, {}},
        {"stages with two blanks", record("0", "0  1"), false, {}},
        {"stage above 32 bits", record("0", "0 4294967296"), false, {}},
        {"not a relation", text("--stdout"), false, {}},
        {"unit", runtime.unit(), false, {}},
    };
    for (const Case& c : cases) {
        ProcessHost::Answer answer;
        EXPECT_EQ(ProcessHost::read_answer(runtime, c.form, answer), c.accepted) << c.what;
        // Stages are compared only after acceptance, so nothing is required of the answer's
        // content when reading fails.
        if (c.accepted) {
            EXPECT_EQ(answer.stages, c.stages) << c.what;
        }
    }
}

} // namespace
} // namespace ostrel
