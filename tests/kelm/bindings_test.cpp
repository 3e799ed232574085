// The primitives table, help texts, binding cells with their metadata, and snapshots.
#include "kelm/runtime.h"

#include "tests/kelm/form_builder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using kelm::Node;
using kelm::Primitive;
using kelm::Runtime;
using kelm_test::error_of;
using kelm_test::FormBuilder;

namespace {

// The table tests compare this function by address and never run it; the same holds for
// answer_two.
Node* answer_one(Runtime& rt, Node*, void*) {
    return rt.make_integer(1);
}
Node* answer_two(Runtime& rt, Node*, void*) {
    return rt.make_integer(2);
}

// An empty Primitive, which tests as false, is how a resolver says that it does not know a name.
// For known it passes its own context on, so the test can tell that the context reached it.
Primitive resolve_known(Runtime&, kelm::Symbol* name, void* context) {
    if (name->text != "known") return {};
    return Primitive{answer_two, context, false};
}

} // namespace

// Follows one name through replacement, then the positional flag, the rejected definitions, and
// the order in which table and resolver are consulted. The steps build on each other: known has to
// be resolved before it is defined, or the resolver's answer could not be seen.
TEST(KelmPrimitiveTable, DefineReplacesAndResolves) {
    Runtime rt;
    FormBuilder b(rt);
    int context_a = 0, context_b = 0;
    // A second define under the same name replaces the callback and the context together, so a
    // mixture of old and new would be caught below.
    rt.define("p", answer_one, &context_a);
    rt.define("p", answer_two, &context_b);
    Primitive p = rt.primitive_of(b.sym("p"));
    EXPECT_EQ(p.callback, answer_two);
    EXPECT_EQ(p.context, &context_b);
    EXPECT_FALSE(p.positional_only);

    // define_primitive stores the flag it is given, whereas define has no parameter for it.
    // positional_primitive answers for flagged entries and gives an empty Primitive for other
    // names, for a literal with the same spelling, and for null.
    rt.define_primitive("help", Primitive{answer_one, &context_a, true});
    EXPECT_TRUE(rt.primitive_of(b.sym("help")).positional_only);
    EXPECT_EQ(rt.positional_primitive(b.sym("help")).callback, answer_one);
    rt.define("help", answer_one);
    EXPECT_FALSE(rt.primitive_of(b.sym("help")).positional_only); // define clears the flag
    EXPECT_FALSE(rt.positional_primitive(b.sym("help")));
    EXPECT_FALSE(rt.positional_primitive(b.sym("truth"))); // the language's truth is not positional
    EXPECT_FALSE(rt.positional_primitive(b.lit("help")));
    EXPECT_FALSE(rt.positional_primitive(nullptr));

    EXPECT_EQ(error_of<std::invalid_argument>([&] { rt.define("q", nullptr); }), "define requires a program");
    EXPECT_EQ(error_of<std::invalid_argument>([&] {
                  rt.define_primitive("q", Primitive{nullptr, &context_a, true});
              }),
              "define requires a program");
    // The rejected calls must leave no entry behind.
    EXPECT_FALSE(rt.primitive_of(b.sym("q")));

    // The table wins over the resolver; the resolver is asked only for names without an entry.
    int resolver_context = 0;
    // Before a resolver is set, a name outside the table resolves to nothing.
    EXPECT_FALSE(rt.resolve_primitive(b.sym("known")));
    rt.set_program_resolver(resolve_known, &resolver_context);
    Primitive known = rt.resolve_primitive(b.sym("known"));
    EXPECT_EQ(known.callback, answer_two);
    EXPECT_EQ(known.context, &resolver_context);
    EXPECT_FALSE(rt.primitive_of(b.sym("known"))); // resolving does not register
    EXPECT_EQ(rt.resolve_primitive(b.sym("p")).callback, answer_two);
    // Now both sources know the name. The answer changes from answer_two to answer_one because the
    // table is consulted first.
    rt.define("known", answer_one);
    EXPECT_EQ(rt.resolve_primitive(b.sym("known")).callback, answer_one);
    EXPECT_FALSE(rt.resolve_primitive(b.sym("unknown")));
    EXPECT_FALSE(rt.resolve_primitive(nullptr));
    rt.set_program_resolver(nullptr, nullptr);
    EXPECT_FALSE(rt.resolve_primitive(b.sym("other")));

    rt.describe("p", "first");
    // Describing a name again replaces its text instead of adding to it.
    rt.describe("p", "P\nsecond");
    EXPECT_EQ(rt.description(b.sym("p")), "P\nsecond");
    EXPECT_EQ(rt.description(b.sym("nothing")), "");
}

// A new Runtime already carries the language's forms. They are registered with no context and
// without the positional flag.
TEST(KelmPrimitiveTable, ConstructorRegistersTheLanguage) {
    Runtime rt;
    FormBuilder b(rt);
    const char* names[] = {"truth", "apply", "demand", "if", "&&", "||", "<",  "<=", ">",
                           ">=",    "==",    "!=",     "+",  "-",  "/",  ">>", "=>", "(;)",
                           "[]",    "for",   ":=",     "|",  "=",  ":",  "@",  "*"};
    for (const char* name : names) {
        Primitive p = rt.primitive_of(b.sym(name));
        EXPECT_TRUE(p) << name;
        EXPECT_FALSE(p.positional_only) << name;
        EXPECT_EQ(p.context, nullptr) << name;
    }
    // Operators of one family share a callback, and their context is null, so the callback has to
    // tell from the call itself which operator it is serving.
    EXPECT_EQ(rt.primitive_of(b.sym("&&")).callback, rt.primitive_of(b.sym("||")).callback);
    EXPECT_EQ(rt.primitive_of(b.sym(":=")).callback, rt.primitive_of(b.sym("=")).callback);
    EXPECT_EQ(rt.primitive_of(b.sym("+")).callback, rt.primitive_of(b.sym("*")).callback);
    EXPECT_EQ(rt.primitive_of(b.sym("<")).callback, rt.primitive_of(b.sym("!=")).callback);
    const char* described[] = {"<", "<=", ">", ">=", "==", "!=", ">>", "+", "-", "/", "=>", "[]", "|", "*"};
    for (const char* name : described)
        EXPECT_NE(rt.description(b.sym(name)), "") << name;
    // A primitive without a help text gives an empty string, the same answer that an undefined
    // name gets, so an empty description does not show that a name is free.
    for (const char* name : {"truth", "if", ":=", "=", ":", "@", "apply", "for", "demand", "(;)", "&&"}) {
        EXPECT_EQ(rt.description(b.sym(name)), "") << name;
    }
    // The text is compared in full because its newline matters: the usage stands on the first line
    // and the explanation follows.
    EXPECT_EQ(rt.description(b.sym("/")),
              "A / B\nDivide. Exact integer division stays an integer; otherwise the "
              "quotient is real. Dividing by zero fails.");
    EXPECT_EQ(rt.binding_origin, "runtime");
    EXPECT_EQ(rt.binding_origin_location, "");
    EXPECT_FALSE(rt.strict_commands);
    EXPECT_EQ(rt.reduction_depth, 0);
}

TEST(KelmBindings, CellsAreMadeOnceAndNeverForAnonymous) {
    Runtime rt;
    FormBuilder b(rt);
    EXPECT_EQ(rt.find_cell(b.sym("x")), nullptr);
    EXPECT_EQ(rt.binding_of(b.sym("x")), nullptr);
    kelm::Cell* cell = rt.cell(b.sym("x"));
    EXPECT_TRUE(rt.is_cell(cell));
    EXPECT_EQ(rt.as_cell(cell), cell);
    EXPECT_EQ(cell->symbol, b.sym("x"));
    EXPECT_EQ(cell->head, nullptr);
    EXPECT_EQ(cell->revision, 0u);
    EXPECT_EQ(cell->metadata, nullptr);
    EXPECT_EQ(rt.cell(b.sym("x")), cell);
    EXPECT_EQ(rt.find_cell(b.sym("x")), cell);
    EXPECT_EQ(rt.cell_head(nullptr), nullptr);

    // Null and the anonymous Symbol get the same error from both calls. The cast gives the two
    // list elements one type, without which the loop's list could not be deduced.
    for (kelm::Symbol* bad : {b.sym("_"), static_cast<kelm::Symbol*>(nullptr)}) {
        EXPECT_EQ(error_of<std::invalid_argument>([&] { rt.cell(bad); }), "anonymous _ has no binding cell");
        EXPECT_EQ(error_of<std::invalid_argument>([&] { rt.bind(bad, rt.unit()); }),
                  "anonymous _ has no binding cell");
    }
    // The refused calls above must not have created a cell on their way to the error.
    EXPECT_EQ(rt.find_cell(b.sym("_")), nullptr);
}

TEST(KelmBindings, BindRecordsMetadata) {
    Runtime rt;
    FormBuilder b(rt);
    // A unit right after a name marks that name as a binder, so x () body is an abstraction over
    // x. The cases below build that shape by hand.
    Node* u = b.unit();
    // what labels the failure trace and form is what gets bound; the other fields are the metadata
    // expected from it.
    struct Case {
        const char* what;
        Node* form;
        std::string kind;
        std::vector<std::string> binders;
        std::string description, program, alias;
    };
    // A lone Symbol is an alias, null is unbound, and a relation is a program unless it has the
    // shape of an abstraction. For nested ones the walk collects binders from the outside in: x ()
    // "outer" (y () "inner" ls -l) gives x and y, the description outer and the program ls. The
    // program name stays empty when the head is a literal or one of the binders. truth () x counts
    // as a call of truth, because a primitive's name cannot be a binder.
    const std::vector<Case> cases = {
        {"alias", b.sym("ls"), "alias", {}, "", "", "ls"},
        {"unbound", nullptr, "unbound", {}, "", "", ""},
        {"program", b.rel({"ls", b.lit("-l")}), "program", {}, "", "ls", ""},
        {"lone literal", b.rel({b.lit("only")}), "program", {}, "", "", ""},
        {"value", rt.make_integer(5), "value", {}, "", "", ""},
        {"literal value", b.lit("5"), "value", {}, "", "", ""},
        {"unit value", u, "value", {}, "", "", ""},
        {"name value", b.name(b.sym("x")), "value", {}, "", "", ""},
        {"described abstraction",
         b.rel({"x", u, b.lit("D"), "x", "+", 1}),
         "abstraction",
         {"x"},
         "D",
         "",
         ""},
        {"nested abstraction",
         b.rel({"x", u, b.rel({"y", u, "y", "+", "x"})}),
         "abstraction",
         {"x", "y"},
         "",
         "",
         ""},
        {"outermost description wins",
         b.rel({"x", u, b.lit("outer"), b.rel({"y", u, b.lit("inner"), "ls", "-l"})}),
         "abstraction",
         {"x", "y"},
         "outer",
         "ls",
         ""},
        {"flat nested binders",
         b.rel({"x", u, "y", u, "grep", "x"}),
         "abstraction",
         {"x", "y"},
         "",
         "grep",
         ""},
        {"colon shape", b.rel({"ls", "-l", ":", "x"}), "abstraction", {"x"}, "", "ls", ""},
        {"anonymous binder", b.rel({rt.make_anonymous(), u, "ls"}), "abstraction", {"_"}, "", "ls", ""},
        {"binder as Name",
         b.rel({b.name(b.sym("x")), u, b.rel({"run", "x"})}),
         "abstraction",
         {"x"},
         "",
         "run",
         ""},
        {"body is only a literal", b.rel({"x", u, b.lit("D")}), "abstraction", {"x"}, "D", "", ""},
        {"program head is a binder", b.rel({"f", u, "f", "1"}), "abstraction", {"f"}, "", "", ""},
        {"primitive name is no binder", b.rel({"truth", u, "x"}), "program", {}, "", "truth", ""},
        {"colon with a binding is no abstraction",
         b.rel({"a", ":=", "b", ":", "x"}),
         "program",
         {},
         "",
         "a",
         ""},
    };
    // The origin has to be set before the loop, since bind records whatever these fields hold at
    // that moment.
    rt.binding_origin = "Kelm program";
    rt.binding_origin_location = "C:\\work\\prog.kelm";
    kelm::Symbol* target = b.sym("target");
    std::uint64_t revision = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rt.bind(target, c.form);
        kelm::Cell* cell = rt.find_cell(target);
        // ASSERT, because the lines below dereference the cell; the metadata gets the same guard.
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->head, c.form);
        // One target serves all cases, so the expected revision counts up by one per bind. Binding
        // null counts too: it clears the head but is still a change.
        EXPECT_EQ(cell->revision, ++revision);
        ASSERT_NE(cell->metadata, nullptr);
        const kelm::BindingMetadata& m = *cell->metadata;
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_EQ(m.binders, c.binders);
        EXPECT_EQ(m.description, c.description);
        EXPECT_EQ(m.program_name, c.program);
        EXPECT_EQ(m.alias_target, c.alias);
        EXPECT_EQ(m.origin, "Kelm program");
        EXPECT_EQ(m.origin_location, "C:\\work\\prog.kelm");
    }
}

// Rebinding one name to plain values, as a loop does, with the origin changing between: each bind records
// the origin of its own moment and raises the revision.
TEST(KelmBindings, RebindingValuesFollowsTheOrigin) {
    Runtime rt;
    FormBuilder b(rt);
    struct Case {
        const char* origin;
        Node* form;
        const char* kind;
    };
    // The third row changes the origin but not the kind, and the two text rows likewise differ
    // just in origin. Metadata carried over from the previous bind of a plain value would
    // therefore show a stale origin.
    const Case cases[] = {
        {"runtime", b.form(1), "value"},
        {"runtime", b.form(2), "value"},
        {"session", b.form(3), "value"},
        {"session", b.rel({"ls", "-l"}), "program"},
        {"session", b.lit("text"), "value"},
        {"runtime", b.lit("text"), "value"},
        {"durable vocabulary", nullptr, "unbound"},
    };
    kelm::Symbol* item = b.sym("item");
    std::uint64_t revision = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.origin) + " " + c.kind);
        rt.binding_origin = c.origin;
        rt.bind(item, c.form);
        const kelm::Cell* cell = rt.find_cell(item);
        EXPECT_EQ(cell->head, c.form);
        // The revision must rise even when a value of the same kind replaces another, since that
        // is how a reader of the cell notices the change.
        EXPECT_EQ(cell->revision, ++revision);
        ASSERT_NE(cell->metadata, nullptr);
        EXPECT_EQ(cell->metadata->kind, c.kind);
        EXPECT_EQ(cell->metadata->origin, c.origin);
    }
}

TEST(KelmBindings, MetadataWalkStopsAfter64Levels) {
    Runtime rt;
    FormBuilder b(rt);
    Node* body = b.rel({"ls", "-l"});
    // Built from the inside out: the loop wraps v70 around the body first and v1 last, which
    // leaves v1 outermost.
    for (int level = 70; level > 0; --level)
        body = b.rel({"v" + std::to_string(level), b.unit(), body});
    rt.bind(b.sym("deep"), body);
    // The reference points into the metadata held by the cell, so the name must not be bound again
    // while m is in use.
    const kelm::BindingMetadata& m = *rt.find_cell(b.sym("deep"))->metadata;
    EXPECT_EQ(m.kind, "abstraction");
    // Binders v1 to v64 are recorded, and v65 to v70 are dropped without an error. The body ls -l
    // lies below level 70 and is not reached, which is why the program name stays empty.
    EXPECT_EQ(m.binders.size(), 64u);
    EXPECT_EQ(m.binders.front(), "v1");
    EXPECT_EQ(m.binders.back(), "v64");
    EXPECT_EQ(m.program_name, "");
}

TEST(KelmBindings, FailingBindChangesNothing) {
    Runtime rt;
    FormBuilder b(rt);
    kelm::Symbol* anonymous = b.sym("_");
    Node* x = b.sym("x");
    // Counted after both Symbols have been obtained, so that a difference afterwards can come only
    // from the failing bind.
    std::size_t forms = rt.registered_forms();
    EXPECT_THROW(rt.bind(anonymous, x), std::invalid_argument);
    EXPECT_EQ(rt.find_cell(anonymous), nullptr);
    EXPECT_EQ(rt.registered_forms(), forms);
}

// A restore has three cases to handle: a cell that was bound when the snapshot was taken, one that
// existed without a head, and one made later. a and b, then d, then c play these parts.
TEST(KelmBindings, SnapshotAndRestore) {
    Runtime rt;
    FormBuilder b(rt);
    kelm::Symbol* a = b.sym("a");
    kelm::Symbol* c = b.sym("c");
    kelm::Symbol* d = b.sym("d");
    Node* one = rt.make_integer(1);
    rt.bind(a, one);
    // The head is the Symbol a itself, which makes b an alias; after the restore its kind must
    // still say so.
    rt.bind(b.sym("b"), b.sym("a"));
    rt.cell(d); // a cell that was never bound
    // Keeps hold of the metadata from the first bind, so that the restored cell can be compared
    // with it by identity.
    auto a_metadata = rt.find_cell(a)->metadata;

    kelm::BindingSnapshot snapshot = rt.snapshot_bindings();
    // a, b and d. The unbound d counts because it has a cell, while c has merely been interned.
    EXPECT_EQ(snapshot.cells.size(), 3u);

    rt.bind(a, rt.make_integer(3));
    // Brings a to revision 3 with no head, so the restore has to bring back both the value and the
    // lower number.
    rt.bind(a, nullptr);
    rt.bind(c, rt.make_integer(4));
    rt.bind(d, rt.make_integer(5));
    EXPECT_EQ(rt.find_cell(a)->revision, 3u);
    std::uint64_t c_revision = rt.find_cell(c)->revision;

    rt.restore_bindings(snapshot);
    EXPECT_EQ(rt.binding_of(a), one);
    // The revision goes back along with the head, from 3 to 1, so it does not only rise over the
    // life of a cell. Code that remembers a revision must allow for a restore.
    EXPECT_EQ(rt.find_cell(a)->revision, 1u);
    EXPECT_EQ(rt.find_cell(a)->metadata, a_metadata); // shared, not copied
    EXPECT_EQ(rt.binding_of(b.sym("b")), b.sym("a"));
    EXPECT_EQ(rt.find_cell(b.sym("b"))->metadata->kind, "alias");
    // Made after the snapshot: unbound, revision kept.
    EXPECT_EQ(rt.binding_of(c), nullptr);
    // The cell of c is not removed, and its number stays where the later bind left it. That
    // differs from d, whose cell the snapshot did contain and which returns to 0.
    EXPECT_EQ(rt.find_cell(c)->revision, c_revision);
    EXPECT_EQ(rt.find_cell(c)->metadata, nullptr);
    // Unbound when taken: back to no head, revision 0, no metadata.
    EXPECT_EQ(rt.binding_of(d), nullptr);
    EXPECT_EQ(rt.find_cell(d)->revision, 0u);
    EXPECT_EQ(rt.find_cell(d)->metadata, nullptr);

    // A snapshot is a value: restoring it again gives the same state.
    rt.bind(a, rt.make_integer(9));
    // The first restore and the bind after it must not have altered the snapshot, so the same
    // object brings a back to 1 once more.
    rt.restore_bindings(snapshot);
    EXPECT_EQ(rt.binding_of(a), one);
    EXPECT_EQ(rt.find_cell(a)->revision, 1u);
}
