// The reducer: rule order, unfolding, abstractions, demand, and the three guards with the depth they restore.
#include "kelm/reducer.h"
#include "kelm/runtime.h"
#include "kelm/stack_limits.h"
#include "kelm/stepper.h"

#include "tests/kelm/form_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using kelm::Node;
using kelm::Primitive;
using kelm::Runtime;
using kelm_test::error_of;
using kelm_test::FormBuilder;

namespace {

// A primitive that writes "NAME@HEAD" to a log and answers a fixed form, or declines when it has none.
struct Recorder {
    std::string name;
    // Recorders in one test share this log, so it shows the order in which different primitives
    // were offered a relation.
    std::vector<std::string>* log;
    // Null stands for declining: record then hands the relation back.
    Node* answer = nullptr;
};

// context is the Recorder passed at definition, held by pointer, so it has to stay alive as long
// as reductions may call the primitive. A head that is not a Symbol is logged as "?".
Node* record(Runtime& rt, Node* relation, void* context) {
    auto* recorder = static_cast<Recorder*>(context);
    Node* head = rt.as_relation(relation)->value;
    recorder->log->push_back(recorder->name + "@" + (rt.is_symbol(head) ? rt.as_symbol(head) : "?"));
    // Returning the very relation that came in means "not mine", and the reducer goes on to other
    // rules. Any other pointer counts as a step.
    return recorder->answer ? recorder->answer : relation;
}

// A op B on two Integers, for + and -; anything else is declined.
Node* integer_arithmetic(Runtime& rt, Node* relation, void*) {
    std::vector<Node*> e = rt.elements(relation);
    if (e.size() != 3 || !rt.is_kind(e[0], kelm::HostKind::Integer) ||
        !rt.is_kind(e[2], kelm::HostKind::Integer)) {
        // Declining leaves forms such as x + 1 as they are until a number has taken the place of
        // x.
        return relation;
    }
    std::int64_t a = rt.as_number(e[0]).integer(), b = rt.as_number(e[2]).integer();
    if (rt.symbol_is(e[1], "+")) return rt.make_integer(a + b);
    if (rt.symbol_is(e[1], "-")) return rt.make_integer(a - b);
    return relation;
}

// count N steps to count N-1, and count 0 to the Literal done.
Node* countdown(Runtime& rt, Node* relation, void*) {
    std::vector<Node*> e = rt.elements(relation);
    // An ordinary primitive can be offered a relation in which its name is not the head, so the
    // head is checked here before the argument is read.
    if (e.size() != 2 || !rt.symbol_is(e[0], "count")) return relation;
    std::int64_t n = rt.as_number(e[1]).integer();
    if (n == 0) return rt.make_literal("done");
    // Every step makes a new relation, so count 2 goes to count 1, count 0 and then done: three
    // changes, or N + 1 in general.
    return rt.make_relation({e[0], rt.make_integer(n - 1)});
}

// deep: reduces deep again from inside the primitive, recording the depth it ran at.
Node* recurse(Runtime& rt, Node* relation, void* context) {
    *static_cast<int*>(context) = rt.reduction_depth;
    // The depth is written before this nested call, so the last value left in context is the
    // deepest level at which the primitive ran. The rebuilt relation has the same head and no
    // arguments, so the recursion has no end of its own.
    return rt.reduce(rt.make_relation({rt.as_relation(relation)->value}));
}

struct Foreign {}; // derives from nothing, like the shell's exit request

Node* throw_foreign(Runtime&, Node*, void*) {
    throw Foreign{};
}
Node* answer_null(Runtime&, Node*, void*) {
    // Null is an answer too: it differs from the relation, so it counts as a change and not as
    // declining.
    return nullptr;
}

} // namespace

// Checks which primitives are offered a relation, and in what order, by reading the shared log
// after each reduction. Recorders with an answer end the search, and those without one let it go
// on.
TEST(KelmReducer, RuleOrder) {
    std::vector<std::string> log;
    struct Case {
        const char* what;
        std::vector<kelm_test::Item> relation;
        std::vector<std::string> expected_log;
        bool changed;
    };
    Runtime rt;
    FormBuilder b(rt);
    Recorder plus{"+", &log, b.lit("plus")};
    Recorder equal{"==", &log};
    Recorder bind{":=", &log, b.lit("bound")};
    Recorder pipe{"|", &log};
    Recorder command{"cmd", &log};
    Recorder probe{"probe", &log, b.lit("probed")};
    Recorder help{"help", &log, b.lit("helped")};
    Recorder list{"[]", &log, b.lit("list")};
    rt.define("+", record, &plus);
    rt.define("==", record, &equal);
    rt.define(":=", record, &bind);
    rt.define("|", record, &pipe);
    rt.define("cmd", record, &command);
    rt.define("probe", record, &probe);
    rt.define("[]", record, &list);
    // The true in the last field makes help positional: it is looked for at the head and at the
    // last place, and not in between.
    rt.define_primitive("help", Primitive{record, &help, true});
    // Because the bound relation has one element, f probe unfolds to g probe, which is why the log
    // shows probe@g.
    rt.bind(b.sym("f"), b.rel({"g"})); // a program: unfolding splices it in

    // In a == b + c the == recorder is asked first and declines, then + answers, giving ==@a and
    // +@a. The colon case changes the relation with an empty log, since that rewriting needs no
    // primitive. The cases past the first eight put the deciding element in tenth place, so a scan
    // that stopped at eight would miss it.
    const std::vector<Case> cases = {
        {"infix before the head's primitive", {"cmd", "a", "+", "b"}, {"+@cmd"}, true},
        {"operators in table order", {"a", "==", "b", "+", "c"}, {"==@a", "+@a"}, true},
        {":= comes first", {"x", ":=", "1", "+", "2"}, {":=@x"}, true},
        {"marker head before operators", {"[]", "a", "+", "b"}, {"[]@[]"}, true},
        {"positional head", {"help", "x"}, {"help@help"}, true},
        {"positional last element", {"x", "help"}, {"help@x"}, true},
        {"positional in the middle is never offered", {"x", "help", "y"}, {}, false},
        {"positional name piped goes to the operator", {"help", "x", "|", "y"}, {"|@help"}, false},
        {"ordinary primitive after unfolding", {"f", "probe"}, {"probe@g"}, true},
        {"declining ordinary head", {"cmd", "x"}, {"cmd@cmd"}, false},
        {"element scan past the first eight",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "probe"},
         {"probe@a"},
         true},
        {"positional last past the first eight",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "help"},
         {"help@a"},
         true},
        {"infix past the first eight",
         {"cmd", "b", "c", "d", "e", "f", "g", "h", "i", "+", "j"},
         {"+@cmd"},
         true},
        {"colon past the first eight", {"a", "b", "c", "d", "e", "f", "g", "h", "i", ":", "x"}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log is shared by every case, so entries of the one before would otherwise be counted
        // again.
        log.clear();
        std::vector<Node*> elements;
        for (const auto& item : c.relation)
            elements.push_back(b.form(item));
        Node* relation = rt.make_relation(elements);
        Node* result = rt.reduce(relation);
        EXPECT_EQ(log, c.expected_log);
        // Pointers are compared because reduce answers the same relation when no rule applies,
        // even if a primitive was asked and declined.
        EXPECT_EQ(result != relation, c.changed);
    }
}

TEST(KelmReducer, AbstractionsAndApplication) {
    Runtime rt;
    FormBuilder b(rt);
    rt.define("+", integer_arithmetic);
    rt.define("-", integer_arithmetic);
    Node* u = b.unit();

    // f 3 puts 3 in the place of x, and 3 + 1 gives 4.
    rt.bind(b.sym("f"), b.rel({"x", u, "x", "+", 1}));
    EXPECT_EQ(rt.as_number(rt.reduce(b.rel({"f", 3}))).integer(), 4);
    // A Literal between Unit and the rest of the body is a description and takes no part in the
    // result, so g 3 is 4 as well.
    rt.bind(b.sym("g"), b.rel({"x", u, b.lit("adds one"), "x", "+", 1}));
    EXPECT_EQ(rt.as_number(rt.reduce(b.rel({"g", 3}))).integer(), 4);
    // The first argument turns the form into y () 10 - y, and the second gives 10 - 3 = 7.
    // Subtraction would show swapped arguments as -7.
    Node* curried = b.rel({"x", u, b.rel({"y", u, "x", "-", "y"})});
    EXPECT_EQ(rt.as_number(rt.reduce(b.rel({curried, 10, 3}))).integer(), 7);

    // An abstraction is a value; BODY : BINDER normalises to BINDER () BODY and then stays.
    Node* abstraction = b.rel({"x", u, "x", "+", 1});
    // The same pointer comes back, so an abstraction without arguments costs no copy and ends the
    // reduction.
    EXPECT_EQ(rt.reduce(abstraction), abstraction);
    Node* normal = rt.reduce(b.rel({"x", "+", 1, ":", "x"}));
    std::vector<Node*> e = rt.elements(normal);
    // The size is asserted because the next checks index the elements.
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0], b.sym("x"));
    EXPECT_EQ(e[1], u);
    EXPECT_EQ(rt.elements(e[2]).size(), 3u);
    EXPECT_TRUE(rt.is_abstraction(normal));

    // A head relation that reduces to something else gets the arguments applied.
    rt.bind(b.sym("p"), b.sym("q"));
    // The head (p) reduces to q, and the argument 5 is then applied to that, giving q 5, which no
    // rule changes further.
    std::vector<Node*> applied = rt.elements(rt.reduce(b.rel({b.rel({"p"}), 5})));
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[0], b.sym("q"));
    EXPECT_EQ(rt.as_number(applied[1]).integer(), 5);

    // Symbols: bound ones reduce to their head's normal form, unbound ones to themselves.
    rt.bind(b.sym("five"), b.rel({2, "+", 3}));
    // five is bound to the relation 2 + 3 and not to a number, so reducing the Symbol has to go on
    // through the operator.
    EXPECT_EQ(rt.as_number(rt.reduce(b.sym("five"))).integer(), 5);
    EXPECT_EQ(rt.reduce(b.sym("free")), b.sym("free"));
    // Null is passed through, while a pointer from another runtime is refused below.
    EXPECT_EQ(rt.reduce(nullptr), nullptr);
    rt.define("nothing", answer_null);
    // A null answer ends the reduction and is handed on as it is.
    EXPECT_EQ(rt.reduce(b.rel({"nothing"})), nullptr);

    kelm::Runtime other;
    EXPECT_EQ(error_of<std::invalid_argument>([&] { rt.reduce(other.intern("x")); }),
              "pointer is not owned by this Kelm runtime");
    EXPECT_EQ(error_of<std::invalid_argument>([&] { rt.demand(other.intern("x")); }),
              "pointer is not owned by this Kelm runtime");
    EXPECT_EQ(rt.demand(nullptr), nullptr);
    EXPECT_EQ(rt.demand(u), u);
}

TEST(KelmReducer, SubstituteAndApply) {
    Runtime rt;
    FormBuilder b(rt);
    Node* u = b.unit();
    Node* x = b.sym("x");
    Node* a = b.lit("A");
    auto text = [&](Node* form) {
        // A small structural rendering, so the test does not depend on the printer.
        std::function<std::string(Node*)> show = [&](Node* f) -> std::string {
            if (rt.is_unit(f)) return "()";
            if (rt.is_symbol(f)) return rt.as_symbol(f);
            if (rt.is_literal(f)) return "\"" + rt.as_literal(f) + "\"";
            if (rt.is_name(f)) return "--" + show(rt.as_name(f));
            if (rt.is_anonymous(f)) return "_";
            if (rt.is_number(f)) return std::string(rt.as_number(f).text());
            std::string out = "(";
            // out starts as "(", so a size above 1 means an element is already written and a blank
            // must separate the next.
            for (Node* element : rt.elements(f))
                out += (out.size() > 1 ? " " : "") + show(element);
            return out + ")";
        };
        return show(form);
    };
    struct Case {
        const char* what;
        Node* body;
        Node* binder;
        std::string expected; // empty: the body itself, unchanged
    };
    // Shadowed binders stop the replacement: in x () x the inner x belongs to its own binder. A
    // form written BODY : BINDER comes back as BINDER () BODY, so x + 1 : y becomes y () ("A" +
    // 1). Where expected is empty, nothing may be replaced and the body itself must be returned.
    const std::vector<Case> cases = {
        {"the binder itself", x, x, "\"A\""},
        {"shadowed", b.rel({"x", u, "x"}), x, ""},
        {"under another binder", b.rel({"y", u, "x", "+", "y"}), x, "(y () (\"A\" + y))"},
        {"colon shape rebuilt as binder first", b.rel({"x", "+", 1, ":", "y"}), x, "(y () (\"A\" + 1))"},
        {"names are not entered", b.name(x), x, ""},
        {"nothing to replace", b.rel({"f", "y", b.rel({"g", "z"})}), x, ""},
        {"nested", b.rel({"f", b.rel({"g", "x"}), "x"}), x, "(f (g \"A\") \"A\")"},
        {"anonymous binder drops the argument", b.rel({"f", "x"}), rt.make_anonymous(), ""},
        {"other kinds unchanged", b.lit("x"), x, ""},
        {"first element, the rest after it", b.rel({"x", "<", 2}), x, "(\"A\" < 2)"},
        {"middle element", b.rel({"f", "x", "y", b.rel({"g", "z"})}), x, "(f \"A\" y (g z))"},
        {"colon body ends before the colon", b.rel({"x", "+", b.rel({"x"}), 1, ":", "y"}), x,
         "(y () (\"A\" + (\"A\") 1))"},
        {"in the last element only", b.rel({"f", "y", b.rel({"x", "-", 1})}), x, "(f y (\"A\" - 1))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The text is taken before the call, so a change made in place would show up afterwards.
        const std::string before = text(c.body);
        Node* result = rt.substitute(c.body, c.binder, a);
        if (c.expected.empty()) {
            // Identity and not just equal text: a body without the binder must not be copied.
            EXPECT_EQ(result, c.body);
        } else {
            EXPECT_EQ(text(result), c.expected);
        }
        EXPECT_EQ(text(c.body), before); // the body itself never changes
    }

    EXPECT_EQ(text(rt.apply(b.rel({"f", "x"}), a)), "(f x \"A\")");
    // An abstraction is wrapped and not extended; adding the argument at the end would make it
    // part of the body.
    EXPECT_EQ(text(rt.apply(b.rel({"x", u, "x"}), a)), "((x () x) \"A\")");
    EXPECT_EQ(text(rt.apply(x, a)), "(x \"A\")");
    EXPECT_EQ(text(rt.apply(u, a)), "(() \"A\")");

    // apply_all is apply with each argument in turn, also where the growing relation becomes an abstraction.
    struct ApplyCase {
        const char* what;
        Node* form;
        std::vector<Node*> arguments;
        std::string expected;
    };
    const Node* colon = b.sym(":");
    // The shape is judged again after each argument. x takes Unit and then "A", which makes x ()
    // "A" an abstraction, so z is applied to it from outside. With truth as the head the same
    // shape is a call, so y is simply appended.
    const std::vector<ApplyCase> applied = {
        {"none", b.rel({"f", "x"}), {}, "(f x)"},
        {"relation extended", b.rel({"f", "x"}), {a, b.sym("y")}, "(f x \"A\" y)"},
        {"abstraction wrapped", b.rel({"x", u, "x"}), {a, a}, "((x () x) \"A\" \"A\")"},
        {"Unit wrapped", u, {a}, "(() \"A\")"},
        {"becomes BINDER () BODY", x, {u, a, b.sym("z")}, "((x () \"A\") z)"},
        {"becomes BODY : BINDER",
         b.sym("f"),
         {const_cast<Node*>(colon), b.sym("y"), b.sym("z")},
         "((f : y) z)"},
        {"a primitive's name stays a call", b.sym("truth"), {u, x, b.sym("y")}, "(truth () x y)"},
        {"a binding rules out BODY : BINDER",
         b.rel({"a", "=", "b"}),
         {const_cast<Node*>(colon), x, b.sym("y")},
         "(a = b : x y)"},
    };
    for (const ApplyCase& c : applied) {
        SCOPED_TRACE(c.what);
        // This is the reference result: apply is run once per argument, and each call starts from
        // the answer of the one before.
        Node* one_by_one = c.form;
        for (Node* argument : c.arguments)
            one_by_one = rt.apply(one_by_one, argument);
        // The arguments travel as a chain of cells, and an empty list becomes a null chain.
        Node* chain = c.arguments.empty() ? nullptr : rt.make_relation(c.arguments);
        EXPECT_EQ(text(one_by_one), c.expected);
        EXPECT_EQ(text(rt.apply_all(c.form, rt.is_relation(chain) ? rt.as_relation(chain) : nullptr)),
                  c.expected);
    }

    // A binder that names a primitive makes BINDER () BODY a call; := or = rules out BODY : BINDER.
    EXPECT_FALSE(rt.is_abstraction(b.rel({"truth", u, "x"})));
    EXPECT_FALSE(rt.is_abstraction(b.rel({"a", "=", "b", ":", "x"})));
    // Binder and Unit without a body are not enough.
    EXPECT_FALSE(rt.is_abstraction(b.rel({"x", u})));
    // A Literal with nothing after it is the body, not a description.
    EXPECT_TRUE(rt.is_abstraction(b.rel({"x", u, b.lit("body")})));
    EXPECT_FALSE(rt.is_abstraction(b.rel({b.lit("not a binder"), u, "x"})));
    // Slices of a chain: Unit, the element itself, or fresh cells.
    Node* abc = b.rel({"a", "b", "c"});
    // A range is half open: it starts at the first cell and stops before the second. A null end
    // runs to the end of the chain.
    kelm::RelationCell* first = rt.as_relation(abc);
    EXPECT_EQ(rt.slice({first, first}), u);
    EXPECT_EQ(rt.slice({nullptr, nullptr}), u);
    EXPECT_EQ(rt.slice({first->next->next, nullptr}), b.sym("c"));
    EXPECT_EQ(rt.slice({first, first->next}), b.sym("a"));
    Node* ab = rt.slice({first, first->next->next});
    EXPECT_EQ(text(ab), "(a b)");
    // Fresh cells are needed because the slice has to end after b, while the b cell of the source
    // links on to c.
    EXPECT_NE(rt.as_relation(ab), first);
    EXPECT_EQ(rt.as_relation(abc)->next->next->next, nullptr); // the source chain is untouched

    // Shared slices: equal to slice, and a range with the same start but another end is another relation.
    Node* abcd = b.rel({"a", "b", "c", "d"});
    kelm::RelationCell* a_cell = rt.as_relation(abcd);
    kelm::RelationCell* c_cell = a_cell->next->next;
    struct SliceCase {
        kelm::CellRange range;
        std::string expected;
    };
    // The range for (a b) comes again after (a b c), which starts at the same cell. An answer
    // remembered by its start alone would be wrong here.
    const SliceCase shared[] = {
        {{a_cell, c_cell}, "(a b)"},    {{a_cell, c_cell->next}, "(a b c)"},
        {{a_cell, c_cell}, "(a b)"},    {{a_cell->next, nullptr}, "(b c d)"},
        {{c_cell->next, nullptr}, "d"}, {{a_cell, a_cell}, "()"},
    };
    // The second round asks for every range once more, now that each has been answered before.
    for (int round = 0; round < 2; ++round) {
        for (const SliceCase& c : shared)
            EXPECT_EQ(text(rt.shared_slice(c.range)), c.expected);
    }
    EXPECT_EQ(text(abcd), "(a b c d)");

    Node* binder = nullptr;
    Node* body = nullptr;
    ASSERT_TRUE(rt.abstraction_of(b.rel({b.name(x), u, "x"}), binder, body));
    // The binder was written as the Name --x, and the Symbol inside it is what comes back.
    EXPECT_EQ(binder, x);
    EXPECT_EQ(body, x);
    EXPECT_FALSE(rt.abstraction_of(b.rel({"f", "x"}), binder, body));
}

TEST(KelmReducer, DemandRunsCommandsAndMethodCalls) {
    Runtime rt;
    FormBuilder b(rt);
    std::vector<std::string> log;
    // The resolver is passed as a captureless lambda, which can reach a static local but not an
    // automatic one. The log is automatic, so its address is set anew on each run.
    static Recorder known{"known", nullptr};
    known.log = &log;
    known.answer = b.lit("ran");
    // An empty Primitive tells the runtime that no program has this name.
    rt.set_program_resolver(
        [](Runtime&, kelm::Symbol* name, void*) {
            return name->text == "known" ? Primitive{record, &known, false} : Primitive{};
        },
        nullptr);
    EXPECT_EQ(rt.as_literal(rt.demand(b.sym("known"))), "ran");
    // A demanded Symbol is run as a command: the primitive receives a relation headed by the name.
    EXPECT_EQ(log, std::vector<std::string>{"known@known"});
    EXPECT_EQ(rt.demand(b.sym("unknown")), b.sym("unknown"));

    // Static for the same reason as known: the primitive below has no captures.
    static std::vector<Node*> seen;
    rt.define("f", [](Runtime& r, Node* relation, void*) -> Node* {
        seen = r.elements(relation);
        return r.make_literal("called");
    });
    Node* xs = b.sym("xs");
    Node* y = b.lit("y");
    EXPECT_EQ(rt.as_literal(rt.demand(b.rel({xs, b.name(b.sym("f")), y}))), "called");
    // xs --f "y" is a method call: the named function moves to the head and the receiver becomes
    // its first argument.
    EXPECT_EQ(seen, (std::vector<Node*>{b.sym("f"), xs, y}));
    rt.bind(b.sym("five"), rt.make_integer(5));
    EXPECT_EQ(rt.as_number(rt.demand(b.sym("five"))).integer(), 5);
    // evaluate resolves the program too, here in a relation that carries an argument.
    EXPECT_EQ(rt.as_literal(rt.evaluate(b.rel({"known", 1}))), "ran");
}

TEST(KelmReducer, StepBudget) {
    Runtime rt;
    FormBuilder b(rt);
    // An alias chain of n links takes n changes.
    auto chain = [&](const std::string& prefix, int links) {
        // Link i points to name i + 1, so the last name stays unbound and ends the chain. Each use
        // needs a prefix of its own, or the second chain would add to the first.
        for (int i = 0; i < links; ++i)
            rt.bind(b.sym(prefix + std::to_string(i)), b.sym(prefix + std::to_string(i + 1)));
        return b.sym(prefix + "0");
    };
    // 4095 changes are accepted and 4096 are not, so the two chains test both sides of the limit.
    EXPECT_EQ(rt.reduce(chain("ok", 4095)), b.sym("ok4095"));
    EXPECT_EQ(error_of<std::runtime_error>([&] { rt.reduce(chain("long", 4096)); }),
              "Kelm reduction exceeded step budget");

    rt.define("count", countdown);
    EXPECT_EQ(rt.as_literal(rt.reduce(b.rel({"count", 4094}))), "done"); // 4094 steps and the last to done
    // One more count makes 4095 steps and the last to done, 4096 changes in all, which is one too
    // many.
    EXPECT_EQ(error_of<std::runtime_error>([&] {
                  rt.reduce(b.rel({"count", 4095}));
              }),
              "Kelm reduction exceeded step budget");
    // The budget error also unwinds through reduce, and the depth must not stay raised.
    EXPECT_EQ(rt.reduction_depth, 0);

    // Nested reductions have budgets of their own.
    rt.define("twice", [](Runtime& r, Node* relation, void*) -> Node* {
        if (!r.symbol_is(r.as_relation(relation)->value, "twice")) return relation;
        // Each inner reduction uses 4095 changes, so together they make 8190, far more than one
        // shared budget would allow.
        for (int i = 0; i < 2; ++i)
            r.reduce(r.make_relation({r.intern("count"), r.make_integer(4094)}));
        return r.make_literal("both");
    });
    EXPECT_EQ(rt.as_literal(rt.reduce(b.rel({"twice"}))), "both");
}

TEST(KelmReducer, UnfoldingGuard) {
    Runtime rt;
    FormBuilder b(rt);
    // Links a0 to a63 are bound here, which makes 64 names to unfold before the unbound a64.
    for (int i = 0; i < 64; ++i)
        rt.bind(b.sym("a" + std::to_string(i)), b.sym("a" + std::to_string(i + 1)));
    std::vector<Node*> unfolded = rt.elements(rt.reduce(b.rel({"a0", 1})));
    ASSERT_EQ(unfolded.size(), 2u);
    EXPECT_EQ(unfolded[0], b.sym("a64")); // 64 names unfold

    // The chain now has 65 links and still no cycle. The guard works by counting, and its message
    // names the Symbol it had reached after 64 unfoldings.
    rt.bind(b.sym("a64"), b.sym("a65"));
    EXPECT_EQ(error_of<std::runtime_error>([&] {
                  rt.reduce(b.rel({"a0", 1}));
              }),
              "cyclic callable binding: a64");

    // Two names that point at each other change places at every unfolding, so after an even 64 the
    // head is p again and p is the name reported.
    rt.bind(b.sym("p"), b.sym("q"));
    rt.bind(b.sym("q"), b.sym("p"));
    EXPECT_EQ(error_of<std::runtime_error>([&] {
                  rt.reduce(b.rel({"p", 1}));
              }),
              "cyclic callable binding: p");

    // Programs are spliced in at the head.
    rt.bind(b.sym("ll"), b.rel({"ls", b.lit("-l")}));
    std::vector<Node*> spliced = rt.elements(rt.resolve_callable(b.rel({"ll", b.lit("dir")})));
    ASSERT_EQ(spliced.size(), 3u);
    EXPECT_EQ(spliced[0], b.sym("ls"));
    // No unfolding where an operator stands.
    Node* with_operator = b.rel({"ll", "+", 1});
    EXPECT_EQ(rt.resolve_callable(with_operator), with_operator);
}

TEST(KelmReducer, UnfoldingShapes) {
    Runtime rt;
    FormBuilder b(rt);
    Node* u = b.unit();
    rt.bind(b.sym("inc"), b.rel({"x", u, "x", "+", 1}));
    rt.bind(b.sym("plus"), b.sym("inc"));
    rt.bind(b.sym("alias"), b.sym("free"));
    rt.bind(b.sym("ll"), b.rel({"ls", b.lit("-l")}));
    rt.bind(b.sym("la"), b.sym("ll"));
    rt.bind(b.sym("twice"), b.rel({"la", b.lit("-a")}));
    // loop unfolds to back 1 and back to loop again. The relation grows by an argument each time
    // round, so the cycle cannot be seen by comparing whole relations.
    rt.bind(b.sym("loop"), b.rel({"back", 1}));
    rt.bind(b.sym("back"), b.sym("loop"));
    auto text = [&](Node* form) { return rt.to_text(form); };
    struct Case {
        const char* what;
        std::vector<kelm_test::Item> relation;
        std::string expected; // the display text, or "error: " and the message
    };
    // twice "dir" unfolds to la "-a" "dir", then ll "-a" "dir", then ls "-l" "-a" "dir": what a
    // program brings along is placed before the arguments already there.
    const std::vector<Case> cases = {
        {"alias to an abstraction", {"plus", 3, 4}, "(x() x + 1) 3 4"},
        {"alone, an alias answers its target", {"alias"}, "free"},
        {"program spliced after an alias", {"la", b.lit("dir")}, "ls \"-l\" \"dir\""},
        {"program inside a program", {"twice", b.lit("dir")}, "ls \"-l\" \"-a\" \"dir\""},
        {"cycle through a program", {"loop", 2}, "error: cyclic callable binding: loop"},
        {"unbound head", {"free", 1}, "free 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Node*> elements;
        for (const auto& item : c.relation)
            elements.push_back(b.form(item));
        Node* relation = rt.make_relation(elements);
        const std::string before = text(relation);
        // The error text goes into the same string as a result, so one expected column serves both
        // outcomes.
        std::string outcome;
        try {
            outcome = text(rt.resolve_callable(relation));
        } catch (const std::runtime_error& error) {
            outcome = std::string("error: ") + error.what();
        }
        EXPECT_EQ(outcome, c.expected);
        // Unfolding must build new cells: the relation that was passed in still reads as before,
        // even after an error.
        EXPECT_EQ(text(relation), before);
    }
}

TEST(KelmReducer, StrictCommands) {
    Runtime rt;
    FormBuilder b(rt);
    Node* call = b.rel({"nosuch", 1});
    EXPECT_EQ(rt.reduce(call), call);
    // The flag stays set for the rest of the test, so the later calls show what counts as found.
    rt.strict_commands = true;
    EXPECT_EQ(error_of<std::runtime_error>([&] { rt.reduce(call); }), "program not found: nosuch");
    rt.bind(b.sym("nosuch"), rt.make_integer(5));
    // A bound name is not missing, even when its value is a number and the call cannot go further.
    EXPECT_EQ(rt.reduce(call), call);

    rt.define("declines", [](Runtime&, Node* relation, void*) { return relation; });
    Node* declined = b.rel({"declines", 1});
    // A defined primitive that declines is also found, so the relation comes back without an
    // error.
    EXPECT_EQ(rt.reduce(declined), declined);

    rt.set_program_resolver(
        [](Runtime&, kelm::Symbol* name, void*) {
            if (name->text != "prog") return Primitive{};
            return Primitive{[](Runtime& r, Node*, void*) { return r.make_literal("resolved"); }, nullptr,
                             false};
        },
        nullptr);
    EXPECT_EQ(rt.as_literal(rt.reduce(b.rel({"prog", 1}))), "resolved");
    // With a resolver in place the error appears only for a name it does not know either.
    EXPECT_EQ(error_of<std::runtime_error>([&] { rt.reduce(b.rel({"other"})); }), "program not found: other");
    EXPECT_EQ(rt.reduction_depth, 0);
}

namespace {

// Recursion through a primitive until the stack guard stops it; answers the error text and the depth seen.
void run_away(std::string& message, int& deepest, std::int32_t& depth_after, std::int32_t start_depth) {
    Runtime rt;
    int depth = 0;
    // The primitive writes through this pointer, so depth has to live in the same frame as the
    // runtime that uses it.
    rt.define("deep", recurse, &depth);
    // The start depth is set before the reduction to show that the old value is restored, and to
    // bring the fixed depth limit within reach.
    rt.reduction_depth = start_depth;
    message = error_of<std::runtime_error>([&] { rt.reduce(rt.make_relation({rt.intern("deep")})); });
    deepest = depth;
    depth_after = rt.reduction_depth;
}

} // namespace

TEST(KelmReducer, NativeStackGuardRestoresTheDepth) {
    // The main thread starts at 7 and the worker at 0, so resetting the count to zero instead of
    // restoring it would be noticed.
    for (bool on_thread : {false, true}) {
        SCOPED_TRACE(on_thread ? "std::thread" : "main thread");
        std::string message;
        int deepest = 0;
        std::int32_t after = -1;
        if (on_thread) {
            std::thread worker([&] { run_away(message, deepest, after, 0); });
            worker.join();
        } else {
            run_away(message, deepest, after, 7);
        }
        EXPECT_GT(deepest, 20);
        // The reported number is the depth at which the primitive last ran; the nested call that
        // was refused is not counted.
        EXPECT_EQ(message, "Kelm evaluation nested too deeply for the native stack (reduction depth " +
                               std::to_string(deepest) + "); repeat with while or for instead of recursion");
        EXPECT_EQ(after, on_thread ? 0 : 7);
    }

    // The limit is the thread's own: plenty is left here, and no thread has a terabyte.
    for (bool on_thread : {false, true}) {
        // Both start with the wrong answer, so a probe that did not run would fail the checks.
        bool small_low = true, huge_low = false;
        auto probe = [&] {
            small_low = kelm::native_stack_low(4096);
            // The 1 is widened before the shift because 40 places exceed a 32-bit integer.
            huge_low = kelm::native_stack_low(std::size_t(1) << 40);
        };
        if (on_thread) {
            std::thread(probe).join();
        } else {
            probe();
        }
        EXPECT_FALSE(small_low);
        EXPECT_TRUE(huge_low);
    }

    // Each thread's own reservation: below the frame, within what a thread reserves, and apart per thread.
    std::uintptr_t limits[2] = {};
    std::uintptr_t frames[2] = {};
    auto read = [&](int i) {
        // The address of a local variable stands for the current position in this thread's stack.
        int local = 0;
        frames[i] = reinterpret_cast<std::uintptr_t>(&local);
        limits[i] = kelm::thread_stack_low_limit();
    };
    read(0);
    std::thread([&] { read(1); }).join();
    for (int i : {0, 1}) {
        // The stack grows downwards, so its limit has to lie below the frame, and the distance
        // must stay under 1 GiB.
        EXPECT_LT(limits[i], frames[i]);
        EXPECT_LT(frames[i] - limits[i], std::uintptr_t(1) << 30);
    }
    EXPECT_NE(limits[0], limits[1]);

    // Exceptions that derive from nothing pass through with the depth restored.
    Runtime rt;
    rt.define("boom", throw_foreign);
    rt.reduction_depth = 3;
    // Foreign has no base class, so restoring the depth cannot depend on catching std::exception.
    EXPECT_THROW(rt.reduce(rt.make_relation({rt.intern("boom")})), Foreign);
    EXPECT_EQ(rt.reduction_depth, 3);
}

// An application with many arguments is rebuilt once per step, not once per argument: the forms one step
// makes grow with the relation, not with its square.
TEST(KelmReducer, ApplicationStepsBuildTheRelationOnce) {
    Runtime rt;
    FormBuilder b(rt);
    // The head is an abstraction whose body uses its binder three times, followed by 2000
    // arguments.
    std::vector<Node*> elements{rt.parse("x () x x x")};
    for (int i = 0; i < 2000; ++i)
        elements.push_back(b.sym("arg"));
    Node* application = rt.make_relation(elements);
    struct Stepper {
        const char* what;
        std::function<Node*()> step;
    };
    const Stepper steppers[] = {
        {"reducer", [&] { return kelm::reduce_step(rt.reducer(), application); }},
        {"stepper", [&] { return kelm::describe_step(rt, application).next; }},
    };
    for (const Stepper& stepper : steppers) {
        SCOPED_TRACE(stepper.what);
        // The difference between this count and the one after the step is the number of forms the
        // step made.
        const std::size_t before = rt.registered_forms();
        Node* next = stepper.step();
        // The first argument replaces x three times, and the other 1999 follow the body in the
        // same relation, 2002 elements in all.
        EXPECT_EQ(rt.elements(next).size(), 3u + 1999u);
        // The bound is 3 * 2001 = 6003 forms. Copying the relation again for each argument would
        // take about two million.
        EXPECT_LT(rt.registered_forms() - before, 3u * elements.size());
    }
}

TEST(KelmReducer, NestedReductionsStopAtAFixedDepthWhateverTheStack) {
    std::string message;
    int deepest = 0;
    std::int32_t after = -1;
    // Starting at 4090 leaves only a few levels up to 4096, so the fixed limit is met while the
    // native stack is almost unused.
    run_away(message, deepest, after, 4090);
    EXPECT_EQ(deepest, 4096);
    EXPECT_EQ(message,
              "Kelm evaluation nested too deeply for the native stack (reduction depth 4096); repeat "
              "with while or for instead of recursion");
    EXPECT_EQ(after, 4090);
}

TEST(KelmReducer, DeepSourceFailsInOrder) {
    Runtime rt;
    FormBuilder b(rt);
    Node* nested = b.sym("x");
    // The form is built in a loop, from the inside out, so making it needs no deep stack; only
    // substitute has to go down to the innermost x.
    for (int i = 0; i < 400000; ++i)
        nested = rt.make_relation({nested, b.sym("z")});
    EXPECT_EQ(error_of<std::runtime_error>([&] { rt.substitute(nested, b.sym("x"), b.lit("A")); }),
              "Kelm source nested too deeply for the native stack");
    // Not deep enough to matter: substituted as usual.
    Node* shallow = b.sym("x");
    for (int i = 0; i < 200; ++i)
        shallow = rt.make_relation({shallow, b.sym("z")});
    // A different pointer shows that the x at the bottom was reached and replaced.
    EXPECT_NE(rt.substitute(shallow, b.sym("x"), b.lit("A")), shallow);
}

TEST(KelmReducer, PositionalOperatorLookup) {
    Runtime rt;
    FormBuilder b(rt);
    rt.define_primitive("help", Primitive{[](Runtime&, Node* r, void*) { return r; }, nullptr, true});
    struct Case {
        const char* what;
        Node* relation;
        bool found;
    };
    // Next to a pipe or redirection the operand decides: after a Symbol, Name or cell the operator
    // takes the relation, while with a Literal operand help keeps it. Line blocks and lists have a
    // marker as their head, so help in last place does not count there.
    const std::vector<Case> cases = {
        {"head", b.rel({"help", "x"}), true},
        {"head alone", b.rel({"help"}), true},
        {"last", b.rel({"x", "help"}), true},
        {"middle", b.rel({"x", "help", "y"}), false},
        {"head before a pipe", b.rel({"help", "x", "|", "y"}), false},
        {"head before a redirection", b.rel({"help", b.name(b.sym("x")), ">", "y"}), false},
        {"head before an append", b.rel({"help", rt.cell(b.sym("x")), ">>", "y"}), false},
        {"head, literal before a pipe", b.rel({"help", b.lit("x"), "|", "y"}), true},
        {"line block", b.rel({"(;)", "help"}), false},
        {"list", b.rel({"[]", "help"}), false},
        {"not a relation", b.sym("help"), false},
        {"ordinary primitive", b.rel({"truth", "x"}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<bool>(kelm::primitive_operator(rt, c.relation)), c.found) << c.what;
    EXPECT_TRUE(kelm::is_infix_operator(":="));
    EXPECT_TRUE(kelm::is_infix_operator(":"));
    EXPECT_FALSE(kelm::is_infix_operator("help"));
    // @ is written with symbols too, but it is not an infix operator.
    EXPECT_FALSE(kelm::is_infix_operator("@"));
}
