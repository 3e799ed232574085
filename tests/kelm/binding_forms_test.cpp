// := and =, the abstraction :, the cell @, apply, and | with the orientation the pipeline context reuses.
#include "kelm/language_primitives.h"

#include "kelm/runtime.h"
#include "tests/kelm/evaluation.h"

#include <gtest/gtest.h>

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

// Shows the retained head without demanding it, so x := 1 + 2 reads as 1 + 2 and not 3. A null
// from binding_of becomes the word unbound, which keeps a failed lookup readable in the test
// output.
std::string head_text(Runtime& rt, const char* name) {
    Node* head = rt.binding_of(rt.intern(name));
    return head ? rt.to_text(head) : "unbound";
}

} // namespace

TEST(KelmBindingForms, BindingRetainsTheExpression) {
    // result is what the statement answers, while head is what the named cell holds afterwards;
    // the two differ whenever the expression still has something to compute.
    struct BindRow {
        const char* source;
        const char* result;
        const char* name;
        const char* head; // the retained head afterwards
    };
    // a := (b := c) appears twice because a row inspects one name. The cell of a keeps the inner
    // binding as an expression, and demanding that expression for the result is what binds b to c.
    // With = the name stands on the right, so x = --y binds y.
    const BindRow rows[] = {
        {"x := 1 + 2", "3", "x", "1 + 2"}, {"1 + 2 = x", "3", "x", "1 + 2"},
        {"--x := 5", "5", "x", "5"},       {"x = --y", "x", "y", "x"},
        {"x := y z", "y z", "x", "y z"},   {"a := (b := c)", "c", "a", "b := c"},
        {"a := (b := c)", "c", "b", "c"},  {"x := x () x * 2", "x() x * 2", "x", "x() x * 2"},
    };
    for (const BindRow& row : rows) {
        // A new Runtime for each row, since the rows share names: x = --y answers x because
        // nothing has bound x yet.
        Runtime rt;
        EXPECT_EQ(outcome(rt, row.source), row.result) << row.source;
        EXPECT_EQ(head_text(rt, row.name), row.head) << row.source;
    }
}

// The rows fall into three groups: a destination that is no name, a form with too few or too many
// parts around the operator, and two binding operators at one level, which are refused instead of
// being grouped by a guess.
TEST(KelmBindingForms, ErrorsChangeNothing) {
    const Row rows[] = {
        {"5 := x", "error: binding destination must be an identity"},
        {"_ := 1", "error: binding destination must be an identity"},
        {"\"x\" := 1", "error: binding destination must be an identity"},
        {"(a b) := 1", "error: binding destination must be an identity"},
        {"1 = 2", "error: binding destination must be an identity"},
        {"x :=", "error: binding requires name := expression or expression = name"},
        {":= x 1", "error: binding requires name := expression or expression = name"},
        {"a b := c", "error: binding requires name := expression or expression = name"},
        {"x =", "error: binding requires name := expression or expression = name"},
        {"= x", "error: binding requires name := expression or expression = name"},
        {"1 = x y", "error: binding requires name := expression or expression = name"},
        {"x := 1 = y", "error: group nested bindings explicitly"},
        {"a := b := c", "error: group nested bindings explicitly"},
        {"a = b = c", "error: group nested bindings explicitly"},
    };
    for (const Row& row : rows) {
        Runtime rt;
        // Gives x a known head first, so that a failing form which cleared or replaced it would be
        // noticed.
        ASSERT_EQ(outcome(rt, "x := 7"), "7");
        // The head's text alone would miss a second bind to an equal value. The revision rises
        // with every bind, so an unchanged number shows that none took place.
        std::uint64_t revision = rt.cell(rt.intern("x"))->revision;
        EXPECT_EQ(outcome(rt, row.source), row.expected) << row.source;
        EXPECT_EQ(head_text(rt, "x"), "7") << row.source;
        EXPECT_EQ(rt.cell(rt.intern("x"))->revision, revision) << row.source;
        // These names also occur in the failing sources, where a form processed halfway could have
        // bound one before the error was found.
        for (const char* other : {"a", "b", "y"})
            EXPECT_EQ(rt.binding_of(rt.intern(other)), nullptr) << row.source;
    }
}

// add and twice are bound first in the one shared Runtime, because rows further down call them.
TEST(KelmBindingForms, AbstractionCellApplyAndPipe) {
    Runtime rt;
    ASSERT_EQ(outcome(rt, "add := a () b () a + b"), "a() b() a + b");
    ASSERT_EQ(outcome(rt, "twice := x () x * 2"), "x() x * 2");
    // Arguments beyond the binders stay behind the result, so (x : x) 1 2 gives 1 2. apply puts
    // the contents of its second product after the program: --add with --(3 4) runs add 3 4 and
    // gives 7. A pipe adds the producer as the last argument, so x | f y becomes f y x, and 2 |
    // add 1 | twice goes through 3 to 6.
    const Row rows[] = {
        {"x + 1 : x", "x() (x + 1)"},
        {"x : x", "x() x"},
        {"1 : _", "_() 1"},
        {"x + 1 : --x", "x() (x + 1)"},
        {"(x + 1 : x) 3", "4"},
        {"(x : x) 1 2", "1 2"},
        {"(_ () 5) 1", "5"},
        {"(x () \"doubles\" (x * 2)) 4", "8"},
        {": x", ": x"},

        {"@ x", "@ --x"},
        {"@ --x", "@ --x"},
        {"@ _", "error: anonymous _ has no binding cell"},
        {"@ (f x)", "@ (f x)"},
        {"@ x y", "@ x y"},

        {"apply --f --(1 2)", "f 1 2"},
        {"apply --(g 1) --()", "g 1"},
        {"apply --(+ 1) --(2)", "3"},
        {"apply --add --(3 4)", "7"},
        {"apply --(x () x * 2) --(21)", "42"},
        {"apply --twice [4]", "8"},
        {"apply --f --x", "f x"},
        {"apply --f 3", "error: apply requires reified program and argument products"},
        {"apply f --(1)", "error: apply requires reified program and argument products"},
        {"apply --f", "error: usage: apply --PROGRAM --(ARGUMENTS ...)"},
        {"apply --f --(1) --(2)", "error: usage: apply --PROGRAM --(ARGUMENTS ...)"},

        {"b | a", "a b"},
        {"x | f y", "f y x"},
        {"c | b | a", "a (b c)"},
        {"10 | add 3", "13"},
        {"3 | twice", "6"},
        {"4 | (x () x * x)", "16"},
        {"2 | add 1 | twice", "6"},
        {"| a", "error: empty producer before |"},
        {"a | | b", "error: empty producer before |"},
        {"a |", "error: empty consumer after |"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(outcome(rt, row.source), row.expected) << row.source;

    // @ answers the one cell of the Symbol, created on first use and never read.
    Node* cell = rt.demand(rt.parse("@ fresh"));
    ASSERT_TRUE(rt.is_cell(cell));
    // Compared by address: both spellings of @ and the lookup must lead to one and the same cell.
    EXPECT_EQ(cell, rt.find_cell(rt.intern("fresh")));
    EXPECT_EQ(rt.demand(rt.parse("@ --fresh")), cell);
    EXPECT_EQ(rt.binding_of(rt.intern("fresh")), nullptr);

    // A relation with both : and := is no abstraction.
    Node* mixed =
        rt.make_relation({rt.intern("y"), rt.intern(":="), rt.intern("x"), rt.intern(":"), rt.intern("z")});
    // The relation is built by hand and passed straight to the primitive. Getting the same node
    // back means that the primitive declined it.
    EXPECT_EQ(kelm::primitive_abstraction(rt, mixed, nullptr), mixed);
}

TEST(KelmBindingForms, OrientPipeStages) {
    struct PipeRow {
        const char* source;
        const char* oriented;
        std::vector<std::string> stages;
    };
    // Stages are listed in source order, while the oriented form nests the other way: the last
    // stage becomes the outermost call and the first the innermost argument.
    const PipeRow rows[] = {
        {"a b | c | d e", "d e (c (a b))", {"a b", "c", "d e"}},
        {"x | f", "f x", {"x", "f"}},
        {"a b c", "a b c", {}},
    };
    Runtime rt;
    for (const PipeRow& row : rows) {
        Node* relation = rt.parse(row.source);
        // The unit placed here would show up as an extra () in the texts if orient_pipe appended
        // without clearing.
        std::vector<Node*> stages{rt.unit()}; // cleared first
        Node* oriented = rt.orient_pipe(relation, stages);
        EXPECT_EQ(rt.to_text(oriented), row.oriented) << row.source;
        if (row.stages.empty()) {
            // Without a pipe the very same node must come back, not an equal copy, hence the
            // comparison by address.
            EXPECT_EQ(oriented, relation) << row.source;
        }
        std::vector<std::string> texts;
        for (Node* stage : stages)
            texts.push_back(rt.to_text(stage));
        EXPECT_EQ(texts, row.stages) << row.source;
    }
}
