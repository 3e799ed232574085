// truth, if, && and ||, demand, the Runtime's line block, lists, for with its restore, and the >> guard.
#include "kelm/control_forms.h"

#include "kelm/runtime.h"
#include "tests/kelm/evaluation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

using kelm::Node;
using kelm::Runtime;
using kelm_test::outcome;

namespace {

struct Row {
    const char* source;
    const char* expected; // the display text of the result, or "error: " and the message
};

// Counts its calls and answers 1, so a row can show that an operand was never evaluated.
Node* count_and_answer_one(Runtime& rt, Node* relation, void* context) {
    if (!rt.symbol_is(rt.as_relation(relation)->value, "probe")) return relation;
    ++*static_cast<int*>(context);
    return rt.make_integer(1);
}

// An exception that derives from nothing, as the shell's exit request does.
struct Escape {};

Node* escape(Runtime& rt, Node* relation, void*) {
    if (!rt.symbol_is(rt.as_relation(relation)->value, "escape")) return relation;
    throw Escape{};
}

} // namespace

TEST(KelmTruth, Rule) {
    Runtime rt;
    struct TruthRow {
        Node* value;
        bool expected;
    };
    Node* target_false = rt.make_name(rt.intern("false"));
    const TruthRow rows[] = {
        {nullptr, false},
        {rt.unit(), false},
        {rt.make_integer(0), false},
        {rt.make_number("-0"), false},
        {rt.make_number("0.0"), false},
        {rt.make_number("-0.0"), false},
        {rt.make_literal(""), false},
        {rt.make_literal("0"), false},
        {rt.make_literal("false"), false},
        {rt.make_boolean(false), false},
        {rt.make_name(rt.unit()), false},
        {rt.intern("false"), false},
        {rt.make_integer(1), true},
        {rt.make_integer(-1), true},
        {rt.make_number("0.5"), true},
        {rt.make_number("5e-324"), true},
        {rt.make_literal("00"), true},
        {rt.make_literal("true"), true},
        {rt.make_literal("False"), true},
        {rt.make_boolean(true), true},
        {rt.make_name(rt.intern("x")), true},
        {rt.make_name(target_false), true}, // a Name of a Name: only the Symbol false is false
        {rt.make_name(rt.make_literal("")), true},
        {rt.intern("x"), true},
        {rt.make_relation({rt.intern("f"), rt.intern("x")}), true},
        {rt.cell(rt.intern("x")), true},
        {rt.make_anonymous(), true},
    };
    for (const TruthRow& row : rows)
        EXPECT_EQ(rt.truth(row.value), row.expected) << (row.value ? rt.to_text(row.value) : "null");
}

TEST(KelmControlForms, Rows) {
    Runtime rt;
    int calls = 0;
    rt.define("probe", count_and_answer_one, &calls);
    const Row rows[] = {
        {"truth 0", "()"},
        {"truth 0.0", "()"},
        {"truth \"\"", "()"},
        {"truth \"0\"", "()"},
        {"truth \"false\"", "()"},
        {"truth --false", "()"},
        {"truth ()", "()"},
        {"truth 2", "--true"},
        {"truth --x", "--true"},
        {"truth \"no\"", "--true"},
        {"truth (0 + 0)", "()"},
        {"truth", "error: truth expects one value"},
        {"truth 1 2", "error: truth expects one value"},

        {"if 1 10 (1 / 0)", "10"},
        {"if 0 (1 / 0) 20", "20"},
        {"if 0 10", "()"},
        {"if (1 < 2) \"yes\" \"no\"", "\"yes\""},
        {"if --false 1 2", "2"},
        {"if \"\" 1 2", "2"},
        {"if (2 - 2) 1 (3 * 3)", "9"},
        {"if 1", "error: if expects condition, consequent, and optional alternate"},
        {"if 1 2 3 4", "error: if expects condition, consequent, and optional alternate"},

        {"0 && (1 / 0)", "0"},
        {"1 && 2", "2"},
        {"0 || 5", "5"},
        {"3 || (1 / 0)", "3"},
        {"--false && 1", "--false"}, // the deciding left value, unchanged
        {"\"\" || \"x\"", "\"x\""},
        {"0 && 1 || 7", "7"}, // (0 && 1) || 7
        {"1 || 0 && 0", "0"}, // (1 || 0) && 0, not 1 || (0 && 0)
        {"1 + 1 && 2 + 2", "4"},
        {"&& 1 2", "2"},
        {"|| 0 4", "4"},
        {"1 &&", "error: && / || require both operands"},
        {"&& 1", "error: && / || expect two grouped operands"},
        {"&& 1 2 3", "error: && / || expect two grouped operands"},

        {"demand", "()"},
        {"demand 1 + 2", "3"},
        {"(2 * 3)?", "6"},

        {"(\n\"what it does\"\n1\n2 + 3\n)", "5"},
        {"(\n1 / 0\n2\n)", "error: division by zero"},

        {"[1 (1 + 1) x]", "--((--list)(--((1)(2)(x))))"},
        {"[]", "--((--list)(--()))"},
        {"[5]", "--((--list)(--(5)))"},

        {"for --i [1 2 3] (i * 10)", "--((10)(20)(30))"},
        {"for i [] (i)", "--()"},
        {"for i [7] (i + 1)", "--(8)"},
        {"for i --(1 2) (i)", "--((1)(2))"},
        {"for i 5 (i * i)", "--(25)"},
        {"for i [[1 2] [3]] (for j i (j + 1))", "--((--((2)(3)))(--(4)))"},
        {"for _ [1] x", "error: for binding must be a Symbol or Name"},
        {"for 5 [1] x", "error: for binding must be a Symbol or Name"},
        {"for i [1]", "error: for expects a binding identity, finite domain, and body"},
        {"for i [1] x y", "error: for expects a binding identity, finite domain, and body"},

        {"a >> b", "error: >> appends output only inside { }: { PRODUCER >> \"file\" }"},
        {">> b", "error: >> appends output only inside { }: { PRODUCER >> \"file\" }"},

        // Only the chosen branch and the deciding operands run.
        {"if 0 (probe) 2", "2"},
        {"0 && (probe)", "0"},
        {"1 || (probe)", "1"},
        {"for i [] (probe)", "--()"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(outcome(rt, row.source), row.expected) << row.source;
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(outcome(rt, "(probe) && (probe)"), "1");
    EXPECT_EQ(calls, 2);
}

// The Runtime's own line block, built directly: the parser turns a one-statement block into the statement.
TEST(KelmControlForms, LineBlockShapes) {
    Runtime rt;
    Node* block = rt.intern("(;)");
    EXPECT_EQ(rt.to_text(rt.reduce(rt.make_relation({block}))), "()");
    EXPECT_EQ(rt.to_text(rt.reduce(rt.make_relation({block, rt.make_literal("only")}))), "\"only\"");
    EXPECT_EQ(rt.to_text(rt.reduce(rt.make_relation({block, rt.make_literal("doc"), rt.make_integer(4)}))),
              "4");
}

// The conditions of if, && and || are judged by whatever truth is registered now.
TEST(KelmControlForms, ConditionsUseTheRegisteredTruth) {
    Runtime rt;
    rt.define("truth", [](Runtime& r, Node* relation, void*) -> Node* {
        if (!r.symbol_is(r.as_relation(relation)->value, "truth")) return relation;
        // Every value is false except the Literal "ok".
        Node* value = r.as_relation(relation)->next->value;
        return r.make_boolean(r.is_literal(value) && r.as_literal(value) == "ok");
    });
    EXPECT_EQ(outcome(rt, "if 1 2 3"), "3");
    EXPECT_EQ(outcome(rt, "if \"ok\" 2 3"), "2");
    EXPECT_EQ(outcome(rt, "1 && 2"), "1");
    EXPECT_EQ(outcome(rt, "1 || 2"), "2");
}

// A condition asked again, after other conditions and with truth replaced between, is judged afresh each time.
TEST(KelmControlForms, RepeatedConditionsAreJudgedEachTime) {
    Runtime rt;
    const char* conditions[] = {"1", "0", "(1 < 2)", "(2 < 1)", "\"a\"", "()", "(1 == 1)", "--false"};
    const char* expected[] = {"\"yes\"", "\"no\"", "\"yes\"", "\"no\"",
                              "\"yes\"", "\"no\"", "\"yes\"", "\"no\""};
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < std::size(conditions); ++i) {
            SCOPED_TRACE(conditions[i]);
            std::string source = std::string("if ") + conditions[i] + " \"yes\" \"no\"";
            EXPECT_EQ(outcome(rt, source), expected[i]);
        }
    }
    int asked = 0;
    rt.define(
        "truth",
        [](Runtime& r, Node* relation, void* context) -> Node* {
            if (!r.symbol_is(r.as_relation(relation)->value, "truth")) return relation;
            ++*static_cast<int*>(context);
            return r.unit(); // nothing holds
        },
        &asked);
    for (int round = 0; round < 3; ++round) {
        for (const char* condition : conditions)
            EXPECT_EQ(outcome(rt, std::string("if ") + condition + " \"yes\" \"no\""), "\"no\"");
    }
    EXPECT_EQ(asked, 3 * static_cast<int>(std::size(conditions)));
}

// Parsed once and evaluated again and again under new bindings, as a loop body is: the operands split off
// each form must be read anew every time.
TEST(KelmControlForms, RepeatedFormsSeeNewBindings) {
    struct Case {
        const char* source;
        const char* expected[3]; // for x bound to 1, 5 and 20
    };
    const Case cases[] = {
        {"x * 2 + 1", {"3", "11", "41"}},
        {"x * 2 + x * 3 - 1", {"4", "24", "99"}},
        {"10 - x - 1", {"8", "4", "-11"}},
        {"x * 2 < 10", {"--true", "--false", "--false"}},
        {"x + 1 < 3 && x + 1 > 1", {"--true", "--false", "--false"}},
        {"x - 1 == 0 || x * 2 == 40", {"--true", "--false", "--true"}},
        {"if (x * 2 < 10) (x * 2 + 1) (x - 1)", {"3", "4", "19"}},
    };
    Runtime rt;
    kelm::Symbol* x = rt.intern("x");
    std::vector<Node*> forms;
    for (const Case& c : cases)
        forms.push_back(rt.parse(c.source));
    const std::int64_t values[] = {1, 5, 20};
    for (int round = 0; round < 2; ++round) {
        for (std::size_t v = 0; v < std::size(values); ++v) {
            rt.bind(x, rt.make_integer(values[v]));
            for (std::size_t i = 0; i < std::size(cases); ++i) {
                SCOPED_TRACE(std::string(cases[i].source) + " with x = " + std::to_string(values[v]));
                EXPECT_EQ(rt.to_text(rt.demand(forms[i])), cases[i].expected[v]);
            }
        }
    }
}

// The loop binding comes back on every way out, and the revision rises by one per element and one for the
// restore.
TEST(KelmControlForms, ForRestoresItsItem) {
    struct RestoreRow {
        const char* before; // how x is bound first, or null for never
        const char* loop;
        const char* result;
        const char* head_after;  // the display text of x's head afterwards, or null for unbound
        std::uint64_t revisions; // binds the loop made
        const char* kind_after;  // the kind in the restored binding's metadata
    };
    const RestoreRow rows[] = {
        {"x := 9", "for x [1 2 3] (x * 2)", "--((2)(4)(6))", "9", 4, "value"},
        {nullptr, "for x [1 2 3] (x * 2)", "--((2)(4)(6))", nullptr, 4, "unbound"},
        {"x := 9", "for x [] (x)", "--()", "9", 1, "value"},
        {"x := 9", "for x [1 2 3] (10 / (x - 2))", "error: division by zero", "9", 3, "value"},
        {"x := a b", "for --x [3 2] (10 / (x - 2))", "error: division by zero", "a b", 3, "program"},
        {"x := 9", "for (@ x) [1 2] (x)", "error: for binding must be a Symbol or Name", "9", 0, "value"},
    };
    for (const RestoreRow& row : rows) {
        Runtime rt;
        kelm::Symbol* x = rt.intern("x");
        if (row.before) outcome(rt, row.before);
        std::uint64_t revision = rt.cell(x)->revision;
        EXPECT_EQ(outcome(rt, row.loop), row.result) << row.loop;
        Node* head = rt.binding_of(x);
        EXPECT_EQ(head ? rt.to_text(head) : "unbound", row.head_after ? row.head_after : "unbound")
            << row.loop;
        EXPECT_EQ(rt.cell(x)->revision - revision, row.revisions) << row.loop;
        ASSERT_NE(rt.cell(x)->metadata, nullptr) << row.loop;
        EXPECT_EQ(rt.cell(x)->metadata->kind, row.kind_after) << row.loop;
    }

    // An exception that derives from nothing passes through, and the item is still restored.
    Runtime rt;
    rt.define("escape", escape);
    outcome(rt, "x := 9");
    EXPECT_THROW(rt.demand(rt.parse("for x [1 2] (escape)")), Escape);
    ASSERT_NE(rt.binding_of(rt.intern("x")), nullptr);
    EXPECT_EQ(rt.to_text(rt.binding_of(rt.intern("x"))), "9");
    EXPECT_EQ(rt.reduction_depth, 0);
}
