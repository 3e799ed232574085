// Number texts: reading Integers and Reals, the overflow rule, the hint, and the texts of computed numbers.
#include "kelm/runtime.h"

#include "tests/kelm/form_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using kelm::HostKind;
using kelm_test::error_of;

namespace {

// Goes directly behind the refused text, so the leading space belongs to it: the message for 2*3
// ends in "number: 2*3 (arithmetic needs spaces: 1 + 2)".
const std::string hint = " (arithmetic needs spaces: 1 + 2)";

} // namespace

// Both value fields are checked for every text. The one that does not belong to the kind must read
// zero: 42 has real 0.0 and 1.5 has integer 0.
TEST(KelmNumbers, ReadsNumberTexts) {
    struct Case {
        const char* text;
        HostKind kind;
        std::int64_t integer;
        double real;
    };
    // Leading zeros do not count towards the range, so 0009223372036854775807 still fits. The
    // negative side reaches one further than the positive one. A minus on zero is lost for an
    // Integer, where -0 is 0, but kept for a Real, where -0.0 has its sign bit set.
    const std::vector<Case> cases = {
        {"0", HostKind::Integer, 0, 0.0},
        {"42", HostKind::Integer, 42, 0.0},
        {"-7", HostKind::Integer, -7, 0.0},
        {"-0", HostKind::Integer, 0, 0.0},
        {"007", HostKind::Integer, 7, 0.0},
        {"9223372036854775807", HostKind::Integer, INT64_MAX, 0.0},
        {"-9223372036854775808", HostKind::Integer, INT64_MIN, 0.0},
        {"-9223372036854775807", HostKind::Integer, -INT64_MAX, 0.0},
        {"0009223372036854775807", HostKind::Integer, INT64_MAX, 0.0},
        {"-0009223372036854775808", HostKind::Integer, INT64_MIN, 0.0},
        {"9223372036854775799", HostKind::Integer, 9223372036854775799, 0.0},
        {"922337203685477580", HostKind::Integer, 922337203685477580, 0.0},
        {"1.5", HostKind::Real, 0, 1.5},
        {"1.", HostKind::Real, 0, 1.0},
        {".5", HostKind::Real, 0, 0.5},
        {"-.5", HostKind::Real, 0, -0.5},
        {"1E3", HostKind::Real, 0, 1000.0},
        {"2e3", HostKind::Real, 0, 2000.0},
        {"1e-3", HostKind::Real, 0, 0.001},
        {"1.5e+2", HostKind::Real, 0, 150.0},
        {"0.30000000000000004", HostKind::Real, 0, 0.1 + 0.2},
        {"-0.0", HostKind::Real, 0, -0.0},
        {"1.7976931348623157e308", HostKind::Real, 0, std::numeric_limits<double>::max()},
    };
    kelm::Runtime rt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        kelm::Node* number = rt.make_number(c.text);
        EXPECT_EQ(rt.kind_of(number), c.kind);
        const kelm::NumericLiteral& n = rt.as_number(number);
        EXPECT_EQ(n.text(), c.text); // kept verbatim
        EXPECT_EQ(n.integer(), c.integer);
        EXPECT_EQ(n.real(), c.real);
        // The comparison above takes 0.0 and -0.0 as equal, so only the sign bit tells them apart.
        EXPECT_EQ(std::signbit(n.real()), std::signbit(c.real));
        // number_value gives a double for either kind. For an Integer that is the nearest double,
        // so INT64_MAX comes back as 9223372036854775808.0.
        EXPECT_EQ(rt.number_value(number),
                  c.kind == HostKind::Integer ? static_cast<double>(c.integer) : c.real);
    }
}

// The whole message is compared, including the refused text as it was written, so a change of
// wording or a missing hint fails here.
TEST(KelmNumbers, RefusesTextsThatAreNoNumber) {
    struct Case {
        const char* text;
        bool with_hint;
    };
    // A leading minus alone does not earn the hint: -1e999 and - go without it. A minus further in
    // does, as in 1-2 and --5, and so does +, * or / in these texts. Among the large values,
    // 18446744073709551616 is 2 to the power 64, which would wrap round to 0 in unsigned 64-bit
    // arithmetic, and 92233720368547758070 is ten times INT64_MAX.
    const std::vector<Case> cases = {
        {"9223372036854775808", false},
        {"-9223372036854775809", false},
        {"99999999999999999999999", false},
        {"18446744073709551615", false},
        {"18446744073709551616", false},
        {"-18446744073709551616", false},
        {"92233720368547758070", false},
        {"9223372036854775808x", false},
        {"12abc", false},
        {"1e999", false},
        {"-1e999", false},
        {"inf", false},
        {"nan", false},
        {"infinity", false},
        {"nan(e)", false},
        {"0x10", false},
        {"0x1p3", false},
        {" 1.5", false},
        {"1.5 ", false},
        {"", false},
        {"-", false},
        {".", false},
        {"1e", false},
        {"e5", false},
        {"2*3", true},
        {"1-2", true},
        {"+5", true},
        {"6/3", true},
        {"1.5-2", true},
        {"--5", true},
    };
    kelm::Runtime rt;
    // Counted before the loop and compared once after it, so a form left behind by any one of the
    // refusals shows up.
    std::size_t forms = rt.registered_forms();
    for (const Case& c : cases) {
        std::string expected =
            std::string("invalid or out-of-range number: ") + c.text + (c.with_hint ? hint : "");
        EXPECT_EQ(error_of<std::runtime_error>([&] { rt.make_number(c.text); }), expected) << c.text;
    }
    EXPECT_EQ(rt.registered_forms(), forms); // a failed number registers nothing
}

// Texts made from a value have to show their kind and keep the value exactly. This covers finite
// Reals, the refusal of the others, and Integers at both ends of the range.
TEST(KelmNumbers, TextsOfComputedNumbers) {
    struct Case {
        double value;
        const char* text;
    };
    // A whole value written without an exponent gets .0, so 2.0 does not look like the Integer 2.
    // With an exponent nothing is added: 1e+100. The shorter spelling is expected: 0.0001 becomes
    // 1e-04, five characters against six, while 0.001 is no longer than 1e-03 and stays as it is.
    const std::vector<Case> cases = {
        {2.0, "2.0"},
        {3.0, "3.0"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e100, "1e+100"},
        {1e21, "1e+21"},
        {0.0001, "1e-04"},
        {0.001, "0.001"},
        {3.5, "3.5"},
        {-2.5, "-2.5"},
        {123456789012.0, "123456789012.0"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    kelm::Runtime rt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        kelm::Node* number = rt.make_real(c.value);
        EXPECT_EQ(rt.kind_of(number), HostKind::Real);
        EXPECT_EQ(rt.as_number(number).text(), c.text);
        EXPECT_EQ(rt.as_number(number).real(), c.value);
        EXPECT_EQ(std::signbit(rt.as_number(number).real()), std::signbit(c.value));
    }
    // make_number refuses the texts inf and nan, and make_real refuses the values, so neither way
    // gives a number that is not finite.
    for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(error_of<std::runtime_error>([&] { rt.make_real(bad); }),
                  "arithmetic result is not a finite number");
    }

    struct IntegerCase {
        std::int64_t value;
        const char* text;
    };
    // INT64_MIN has no positive counterpart in 64 bits, so its digits cannot be had by negating
    // the value first.
    for (IntegerCase c :
         {IntegerCase{INT64_MIN, "-9223372036854775808"}, IntegerCase{INT64_MAX, "9223372036854775807"},
          IntegerCase{0, "0"}, IntegerCase{-42, "-42"}}) {
        kelm::Node* number = rt.make_integer(c.value);
        EXPECT_EQ(rt.kind_of(number), HostKind::Integer);
        EXPECT_EQ(rt.as_number(number).text(), c.text);
        EXPECT_EQ(rt.as_number(number).integer(), c.value);
    }
}

// Small integers are made once and handed out again; either side of that range every call makes its own.
TEST(KelmNumbers, IntegersOfComputedValues) {
    struct Case {
        std::int64_t value;
        const char* text;
    };
    // The pairs -257, -256 and 4095, 4096 are neighbours, so a step wrong by one at an edge of the
    // shared range there would give a wrong text or value.
    const std::vector<Case> cases = {
        {0, "0"},          {1, "1"},       {-1, "-1"},       {-256, "-256"},
        {-257, "-257"},    {4095, "4095"}, {4096, "4096"},   {100000, "100000"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    kelm::Runtime rt;
    // The second round asks the same Runtime for the same values, so an integer that is handed out
    // again must still carry its first text and value.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            kelm::Node* number = rt.make_integer(c.value);
            EXPECT_EQ(rt.kind_of(number), HostKind::Integer);
            EXPECT_EQ(rt.as_number(number).text(), c.text);
            EXPECT_EQ(rt.as_number(number).integer(), c.value);
            // real() stays 0.0 for an Integer whatever its value; number_value is the way to get
            // it as a double.
            EXPECT_EQ(rt.as_number(number).real(), 0.0);
            EXPECT_EQ(rt.number_value(number), static_cast<double>(c.value));
        }
    }
    // Numbers read from source keep their own text and are never shared.
    kelm::Node* written = rt.make_number("007");
    EXPECT_EQ(rt.as_number(written).text(), "007");
    // Both have the value 7, but sharing one form would lose the text 007.
    EXPECT_NE(written, rt.make_integer(7));
    EXPECT_NE(rt.make_number("7"), rt.make_number("7"));
}

// A number's text sits in its form up to 15 bytes and in the Runtime's store beyond; either way it must stay
// whole while many more numbers are made.
TEST(KelmNumbers, TextsOfEveryLengthStayWhole) {
    kelm::Runtime rt;
    struct Made {
        std::string text;
        kelm::Node* number;
    };
    std::vector<Made> made;
    // Lengths run past the 15-byte limit on both sides. The integer text has digits + 1 bytes and
    // reaches 15 at digits = 14; the real text has digits + 5 and reaches it at 10.
    for (std::size_t digits = 1; digits <= 40; ++digits) {
        // At most 18 sevens are used, so the value fits in 64 bits however long the text gets.
        std::string integer = "-" + std::string(digits > 18 ? 18 : digits, '7');
        // The rest of the length is zeros put in after the minus: digits = 20 gives -00 and then
        // eighteen sevens.
        integer.insert(1, digits > 18 ? digits - 18 : 0, '0');
        std::string real = "1." + std::string(digits, '5') + "e-3";
        // The text is kept in a string of the test's own, so the later comparison does not depend
        // on the Runtime's storage.
        made.push_back({integer, rt.make_number(integer)});
        made.push_back({real, rt.make_number(real)});
    }
    // These 380,000 bytes of digits arrive after the texts under test were stored and before they
    // are checked. A store that moved or reused its memory while growing would spoil the earlier
    // texts.
    for (int i = 0; i < 20000; ++i)
        rt.make_integer(1000000000000000000 + i); // 19 digits: every one spills into the store
    for (const Made& m : made) {
        SCOPED_TRACE(m.text);
        const kelm::NumericLiteral& number = rt.as_number(m.number);
        EXPECT_EQ(number.text(), m.text);
        if (rt.kind_of(m.number) == HostKind::Integer) {
            // std::stoll reads base 10 unless told otherwise, so the padding zeros do not make the
            // text octal.
            EXPECT_EQ(number.integer(), std::stoll(m.text));
            EXPECT_EQ(number.real(), 0.0);
        } else {
            EXPECT_EQ(number.integer(), 0);
            EXPECT_EQ(number.real(), std::stod(m.text));
        }
    }
    // Asks once more for the last value of the loop, 1000000000000000000 + 19999, now that the
    // store has grown.
    EXPECT_EQ(rt.as_number(rt.make_integer(1000000000000019999)).text(), "1000000000000019999");
}
