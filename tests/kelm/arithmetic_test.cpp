// The operators + - * / and the comparisons: 64-bit edges, reals, texts, mixed ordering and equality.
#include "kelm/arithmetic.h"
#include "kelm/comparison.h"

#include "kelm/runtime.h"
#include "tests/kelm/evaluation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>

using kelm::Runtime;
using kelm_test::outcome;

namespace {

// The expected column holds errors as well as values, so a changed message fails a row in the same
// way as a wrong result.
struct Row {
    const char* source;
    const char* expected; // the display text of the result, or "error: " and the message
};

// One Runtime serves the whole list, in the order written, so a row that bound a name would change
// what later rows mean. The rows passed here bind nothing. A case that needs a binding builds its
// own Runtime, as CellRead does. EXPECT rather than ASSERT lets the remaining rows run after a
// failure, and the source is printed to tell which row it was.
void check_rows(std::initializer_list<Row> rows) {
    Runtime rt;
    for (const Row& row : rows)
        EXPECT_EQ(outcome(rt, row.source), row.expected) << row.source;
}

} // namespace

// Integers run from -2^63 to 2^63 - 1, and a result outside that range must be reported, never
// wrapped. The pairs of rows sit on either side of the limit: 3037000499 squared is
// 9223372030926249001 and fits, while 3037000500 squared is 9223372037000250000 and does not. The
// negative end reaches one further, so -4611686018427387904 * 2 lands exactly on the minimum, but
// the positive product is one too large, as is the minimum divided or multiplied by -1. An exact
// quotient stays an integer and any other becomes a real.
TEST(KelmArithmetic, IntegerEdges) {
    check_rows({
        {"9223372036854775807 + 1", "error: integer overflow"},
        {"9223372036854775807 + 0", "9223372036854775807"},
        {"-9223372036854775807 - 1", "-9223372036854775808"},
        {"-9223372036854775808 - 1", "error: integer overflow"},
        {"-9223372036854775808 + -1", "error: integer overflow"},
        {"9223372036854775807 - -1", "error: integer overflow"},
        {"-9223372036854775808 - -9223372036854775808", "0"},
        {"- -9223372036854775808", "error: integer overflow"},
        {"- -9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808 / -1", "error: integer overflow"},
        {"-9223372036854775807 / -1", "9223372036854775807"},
        {"-9223372036854775808 / 1", "-9223372036854775808"},
        {"-9223372036854775808 / 2", "-4611686018427387904"},
        {"-9223372036854775808 * -1", "error: integer overflow"},
        {"-1 * -9223372036854775808", "error: integer overflow"},
        {"-9223372036854775808 * 1", "-9223372036854775808"},
        {"4611686018427387904 * 2", "error: integer overflow"},
        {"-4611686018427387904 * 2", "-9223372036854775808"},
        {"3037000499 * 3037000499", "9223372030926249001"},
        {"3037000500 * 3037000500", "error: integer overflow"},
        {"-3037000500 * 3037000500", "error: integer overflow"},
        {"0 * -9223372036854775808", "0"},
        {"-9223372036854775808 * 0", "0"},
        {"7 / 2", "3.5"},
        {"-7 / 2", "-3.5"},
        {"6 / 3", "2"},
        {"-6 / 3", "-2"},
        {"9223372036854775807 / 9223372036854775807", "1"},
        {"1 / 0", "error: division by zero"},
        {"0 / 0", "error: division by zero"},
        {"-9223372036854775808 / 0", "error: division by zero"},
    });
}

// One real operand makes the result real, and the display keeps its decimal point: 2.0 * 3 gives
// 6.0. The largest integer plus 1.0 is therefore no overflow but the real 2^63. A zero divisor is
// an error in every spelling, -0.0 included, and so is a result too large for a double. + also
// joins two texts, but never a text with a number.
TEST(KelmArithmetic, RealsTextsAndShapes) {
    // The grouping rows use operators whose wrong grouping would show: 12 / 2 / 3 is (12 / 2) / 3
    // = 2, where grouping from the right would give 18. In prefix position the operand count
    // matters: - 5 negates, - 7 2 subtracts to give 5, but + 5 and / 5 come back as they were
    // written, and so does 1 + with its right side absent.
    check_rows({
        {"1 + 1.5", "2.5"},
        {"2.0 * 3", "6.0"},
        {"0.1 + 0.2", "0.30000000000000004"},
        {"1.5 - 1.5", "0.0"},
        {"1.5 / 0", "error: division by zero"},
        {"1 / 0.0", "error: division by zero"},
        {"1 / -0.0", "error: division by zero"},
        {"1 / 4.0", "0.25"},
        {"1e308 * 10", "error: arithmetic result is not a finite number"},
        {"9223372036854775807 + 1.0", "9223372036854775808.0"},
        {"1e20 * 100", "1e+22"},
        {"- 1.5", "-1.5"},
        {"- 0.0", "-0.0"},
        {"\"a\" + \"b\"", "\"ab\""},
        {"\"\" + \"\"", "\"\""},
        {"\"a\" + 1", "error: + requires two numbers or two strings"},
        {"1 + \"a\"", "error: + requires two numbers or two strings"},
        {"\"a\" - \"b\"", "error: - requires two numbers"},
        {"\"a\" * 2", "error: * requires two numbers"},
        {"4 / \"a\"", "error: / requires two numbers"},
        {"- \"a\"", "error: - negates a number"},
        {"--x + 1", "error: + requires two numbers or two strings"},
        // Left association, and * / binding tighter than + -.
        {"1 - 2 - 3", "-4"},
        {"12 / 2 / 3", "2"},
        {"2 * 3 + 4 * 5", "26"},
        {"10 - 2 * 3", "4"},
        {"1 + - 2", "-1"},
        {"(1 + 2) * 3", "9"},
        // Prefix forms; an operator in the last place is no binary operator.
        {"- 5", "-5"},
        {"- 7 2", "5"},
        {"/ 6 3", "2"},
        {"+ 1 2", "3"},
        {"+ 5", "+ 5"},
        {"/ 5", "/ 5"},
        {"1 +", "1 +"},
        {"1 *", "1 *"},
        {"1 + 2 < 4", "--true"},
    });
}

// The reducer hands a short relation's element Symbols to the operators it calls, and a longer one's it does
// not: splitting must come out the same on both sides of that length.
TEST(KelmArithmetic, SplitsAlikeAtEveryRelationLength) {
    // The counts take operands and operators together: five numbers joined by four minus signs
    // make 9 elements. Rows of 7 and 8 elements stand beside rows of 9 to 13, so a change to just
    // one way of splitting shows up as a difference. 10 - 2 * 3 + 1 must group as (10 - 6) + 1 =
    // 5; taking the last sum first would give 3. The misuse rows cross the same length, with 8 and
    // then 9 elements ending in a bare comparison.
    check_rows({
        {"10 - 2 * 3 + 1", "5"},                   // 7 elements
        {"- 1 + 2 + 3 + 4", "8"},                  // 8
        {"1 - 2 - 3 - 4 - 5", "-13"},              // 9
        {"2 * 3 + 4 * 5 - 6", "20"},               // 9
        {"1 + 2 * 3 - 4 / 2", "5"},                // 9
        {"1 + 2 + 3 + 4 < 11", "--true"},          // 9
        {"1 + 2 + 3 < 4 + 5 + 6", "--true"},       // 11
        {"1 < 2 + 3 + 4 + 5 + 6", "--true"},       // 11
        {"1 + 2 + 3 + 4 + 5 + 6 > 1", "--true"},   // 13
        {"1 + 2 + 3 + 4 + 5 + 6 == 21", "--true"}, // 13
        {"1 < 2 < 3", "error: chained comparisons are not supported; join them with && or ||"},
        {"1 + 2 < 3 < 4 + 5", "error: chained comparisons are not supported; join them with && or ||"},
        {"1 2 3 4 5 6 7 <", "error: comparison requires both operands: A < B or < A B"},
        {"1 2 3 4 5 6 7 8 <", "error: comparison requires both operands: A < B or < A B"},
        {"if (1 + 2 + 3 + 4 + 5 > 2) 1 2", "1"},
    });
}

// * NAME answers the retained head, unevaluated (the reducer then goes on with it, so x's value shows as a
// statement).
TEST(KelmArithmetic, CellRead) {
    Runtime rt;
    // The statement answers 3, but the cell keeps the expression 1 + 2, which the rows below read
    // back. ASSERT stops the test here because those rows mean nothing without the binding.
    ASSERT_EQ(outcome(rt, "x := 1 + 2"), "3");
    // The first three rows reach one cell through its name, its reified name and the cell itself.
    // An unbound name reads as unit instead of failing, while the anonymous _ is an error because
    // it can have no cell.
    const Row rows[] = {
        {"* x", "1 + 2"},
        {"* --x", "1 + 2"},
        {"* (@ x)", "1 + 2"},
        {"* nothing", "()"},
        {"* _", "error: anonymous _ has no binding head"},
        {"* 2 3", "2 3"},
        {"* (2 + 3)", "5"},
        {"*", "*"},
    };
    // read_cell_head is called directly on the parsed form, not through outcome, because reducing
    // the form would carry on into the head and show 3 where the row wants 1 + 2.
    for (const Row& row : rows) {
        std::string read;
        try {
            read = rt.to_text(rt.read_cell_head(rt.parse(row.source)));
        } catch (const std::exception& error) {
            // Builds the same "error: " text that the expected column uses, so failures and values
            // go through one comparison.
            read = std::string("error: ") + error.what();
        }
        EXPECT_EQ(read, row.expected) << row.source;
    }
    // find_cell is the right question here: rt.cell would make the missing cell and so hide
    // whether the read had made one.
    EXPECT_EQ(rt.find_cell(rt.intern("nothing")), nullptr); // looked up, never created
    EXPECT_EQ(outcome(rt, "* x"), "3");
    EXPECT_EQ(outcome(rt, "* 4"), "4");
}

// An operand whose primitive answers null (a statement that ends without a value) is no value of any kind.
TEST(KelmArithmetic, OperandWithoutAValue) {
    Runtime rt;
    // A lambda without captures converts to the plain function pointer that define takes. Its null
    // result stands for a missing value, which the operators have to check before they look at an
    // operand's kind.
    rt.define("nothing", [](Runtime&, kelm::Node*, void*) -> kelm::Node* { return nullptr; });
    // Arithmetic and ordering reject the missing operand with the message they give for a wrong
    // kind. Equality has no failing case: null against 1 is false, and null against null is true.
    const Row rows[] = {
        {"(nothing) + 1", "error: + requires two numbers or two strings"},
        {"2 * (nothing)", "error: * requires two numbers"},
        {"- (nothing)", "error: - negates a number"},
        {"(nothing) < 1",
         "error: ordering requires two numbers or two strings; domain ordering belongs to its "
         "provider"},
        {"(nothing) == 1", "--false"},
        {"(nothing) == (nothing)", "--true"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(outcome(rt, row.source), row.expected) << row.source;
}

// Ordering accepts two numbers or two strings and fails on other pairs, while equality answers for
// every pair. Numbers compare by value across kinds, so 1 == 1.0 is true, but that does not carry
// into lists: [1] == [1.0] is false. A change to how numbers compare must leave both rows
// standing.
TEST(KelmComparison, OrderingAndEquality) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; converted, it would round to 2^53
    // and wrongly equal 9007199254740992.0. In the text rows, \xc3 is 195 as an unsigned byte and
    // sorts after z at 122; read as a signed char it would be -61 and sort before it.
    check_rows({
        {"1 < 2", "--true"},
        {"2 < 1", "--false"},
        {"1 <= 1", "--true"},
        {"2 <= 1", "--false"},
        {"2 > 1", "--true"},
        {"1 >= 2", "--false"},
        {"1 >= 1", "--true"},
        {"5 != 5", "--false"},
        {"5 != 6", "--true"},
        {"< 1 2", "--true"},
        {">= 1 2", "--false"},
        {"1 == 1.0", "--true"},
        {"1.0 == 1.00", "--true"},
        {"0 == -0.0", "--true"},
        {"3 < 3.5", "--true"},
        {"-3 < -2.5", "--true"},
        {"-2 < -2.5", "--false"},
        {"-2 > -2.5", "--true"},
        {"2.5 > 2", "--true"},
        {"2.5 < 3", "--true"},
        {"-1 < -0.5", "--true"},
        {"0 > -0.5", "--true"},
        {"0 < 0.5", "--true"},
        // Exact at the ends of the 64-bit range, where converting the Integer to double would round it.
        {"9223372036854775807 < 9223372036854775808.0", "--true"},
        {"9223372036854775807 == 9223372036854775808.0", "--false"},
        {"9223372036854775808.0 > 9223372036854775807", "--true"},
        {"-9223372036854775808 == -9223372036854775808.0", "--true"},
        {"-9223372036854775808 > -9223372036854777856.0", "--true"},
        {"-9223372036854777856.0 < -9223372036854775808", "--true"},
        {"9007199254740993 > 9007199254740992.0", "--true"},
        {"9007199254740993 == 9007199254740992.0", "--false"},
        {"9007199254740992.0 < 9007199254740993", "--true"},
        {"1e300 > 9223372036854775807", "--true"},
        {"-1e300 < -9223372036854775808", "--true"},
        // Texts: bytewise, unsigned, a common prefix puts the shorter first.
        {"\"abc\" < \"abd\"", "--true"},
        {"\"ab\" < \"abc\"", "--true"},
        {"\"abc\" < \"ab\"", "--false"},
        {"\"\" < \"a\"", "--true"},
        {"\"\xc3\xa9\" > \"z\"", "--true"},
        {"\"a\" == \"a\"", "--true"},
        {"\"a\" != \"A\"", "--true"},
        // Equality never fails.
        {"\"1\" == 1", "--false"},
        {"--a == --a", "--true"},
        {"--a == --b", "--false"},
        {"--a == \"a\"", "--false"},
        {"--(f x) == --(f x)", "--true"},
        {"--(f x) == --(f y)", "--false"},
        {"--(1) == --(1)", "--false"},
        {"[1 2] == [1 2]", "--true"},
        {"[1] == [1.0]", "--false"},
        {"x == x", "--true"},
        {"x == y", "--false"},
        {"() == ()", "--true"},
        {"() != 0", "--true"},
        // Misuse.
        {"1 < \"2\"",
         "error: ordering requires two numbers or two strings; domain ordering belongs to its provider"},
        {"--a < --b",
         "error: ordering requires two numbers or two strings; domain ordering belongs to its provider"},
        {"1 < 2 < 3", "error: chained comparisons are not supported; join them with && or ||"},
        {"1 == 1 == 1", "error: chained comparisons are not supported; join them with && or ||"},
        {"1 <", "error: comparison requires both operands: A < B or < A B"},
        {"< 1", "error: comparison requires both operands: A < B or < A B"},
        {"(1 < 2) == (2 > 1)", "--true"}, // two Names of the one Symbol true
    });
}

// Every pair of edge values, both ways round, against the exact order in a wider type.
TEST(KelmComparison, IntegerAgainstRealIsExact) {
    // The expected order is computed in long double, so that type must hold 64-bit integers
    // without rounding. Where long double is no wider than double, as with MSVC, the build stops
    // here instead of producing expectations that are themselves rounded.
    static_assert(std::numeric_limits<long double>::digits >= 64, "needs a type holding every int64 exactly");
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // The values gather where a conversion to double goes wrong: just past 2^53 in both
    // directions, where doubles begin to skip integers, and at the two ends of the range.
    const std::int64_t integers[] = {
        min, min + 1, -(std::int64_t(1) << 53) - 1, -(std::int64_t(1) << 53),    -1,
        0,   1,       std::int64_t(1) << 53,        (std::int64_t(1) << 53) + 1, max - 1,
        max};
    // ldexp gives exact powers of two. 2^63 is one more than the largest int64, whereas -2^63 is
    // exactly the smallest.
    const double two63 = std::ldexp(1.0, 63), two53 = std::ldexp(1.0, 53);
    // nextafter supplies the closest doubles on both sides of the range ends: 2^63 - 1024 is still
    // inside, and -2^63 - 2048 is already outside. The halves catch a comparison that truncates
    // the real: -0.5 cut to 0 would seem equal to the integer 0. 2^53 + 2 is the double that
    // follows 2^53, so the integer 2^53 + 1 falls between two listed reals.
    const double reals[] = {-1e300,
                            std::nextafter(-two63, -1e300),
                            -two63,
                            std::nextafter(-two63, 0.0),
                            -two53,
                            -1.5,
                            -0.5,
                            -0.0,
                            0.0,
                            0.5,
                            1.0,
                            1.5,
                            two53,
                            two53 + 2,
                            std::nextafter(two63, 0.0),
                            two63,
                            1e300};
    Runtime rt;
    for (std::int64_t i : integers) {
        for (double r : reals) {
            // Both conversions are exact, so the three-way result below can be relied on. For the
            // largest integer against 2^63 it gives -1; in double both would be 2^63 and the
            // answer would be 0.
            long double exact_i = i, exact_r = r;
            int expected = exact_i < exact_r ? -1 : (exact_i > exact_r ? 1 : 0);
            kelm::Node* integer = rt.make_integer(i);
            kelm::Node* real = rt.make_real(r);
            // Both argument orders are tried because the integer can stand on either side, and the
            // two answers must be exact negatives of each other.
            kelm::Ordering forwards = kelm::order_values(rt, integer, real);
            kelm::Ordering backwards = kelm::order_values(rt, real, integer);
            EXPECT_TRUE(forwards.orderable && backwards.orderable);
            // The order is compared as a number, not by its sign, so order_values has to answer
            // exactly -1, 0 or 1 for these pairs.
            EXPECT_EQ(forwards.order, expected) << i << " against " << rt.to_text(real);
            EXPECT_EQ(backwards.order, -expected) << rt.to_text(real) << " against " << i;
            // Equality is a separate function and must agree with an order of 0, including for 0
            // against -0.0.
            EXPECT_EQ(kelm::values_equal(rt, integer, real), expected == 0)
                << i << " == " << rt.to_text(real);
        }
    }
}

namespace {

// The context must point to an int that lives as long as the Runtime may call this. Answering the
// relation it was given leaves the count as its one effect.
kelm::Node* count_calls(Runtime&, kelm::Node* relation, void* context) {
    ++*static_cast<int*>(context);
    return relation;
}

} // namespace

// Shape errors come before any operand is demanded, and operands are demanded left first.
TEST(KelmComparison, ShapeErrorsBeforeOperands) {
    Runtime rt;
    int calls = 0;
    // The address of calls goes in as the context and comes back to count_calls on each run, so
    // one counter covers both probes in both sources below.
    rt.define("probe", count_calls, &calls);
    EXPECT_EQ(outcome(rt, "(probe 1) < (probe 2) < 3"),
              "error: chained comparisons are not supported; join them with && or ||");
    EXPECT_EQ(outcome(rt, "(probe 1) <"), "error: comparison requires both operands: A < B or < A B");
    // Checked after both failing forms: had either one demanded an operand before looking at its
    // shape, a probe would have run and the count would be above 0.
    EXPECT_EQ(calls, 0);
}
