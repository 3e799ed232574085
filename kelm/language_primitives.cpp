// The table of the language's own primitives and their help texts, registered by every Runtime.
#include "kelm/language_primitives.h"

#include "kelm/builtin.h"
#include "kelm/runtime.h"

namespace kelm {

namespace {

// Several rows may share one function, which then finds its operator in the relation it is given:
// the six comparisons go to primitive_compare, && and || to primitive_logic, and + - / * to
// primitive_arithmetic. A new row is therefore not enough for a new operator. A further
// comparison, for example, must also be accepted by is_comparison_operator and get its own branch
// in compare, which would otherwise treat it as >=. The row for _ has a null function and the one
// for (;) has two empty texts, so code that walks the table must allow for both.
constexpr Builtin language_table[] = {
    {"truth", primitive_truth, "truth VALUE\nTests Unit/false/zero/empty values, or a process's exit status.",
     ""},
    {"apply", primitive_apply,
     "apply --PROGRAM --(ARGUMENTS ...)\nInvoke a reified program with a structured argument product. apply "
     "--(exec \"program\") (args) forwards script arguments.",
     ""},
    {"demand", primitive_demand,
     "demand SUBJECT | SUBJECT?\nEvaluate the subject through its provider. A bare callable runs with no "
     "arguments. The answer retains its value type and identity; it is not automatically Boolean.",
     ""},
    {"if", primitive_if,
     "if CONDITION CONSEQUENT [ALTERNATE]\nOnly the chosen branch evaluates. Process success uses exit "
     "status.",
     ""},
    {"&&", primitive_logic,
     "A && B | && A B\nDemand B only if A succeeds. Otherwise retain A, including its process status. Equal "
     "precedence with ||; chains associate left.",
     ""},
    {"||", primitive_logic,
     "A || B | || A B\nRetain successful A; otherwise demand B. Equal precedence with &&; chains associate "
     "left. --or names this Program.",
     ""},
    {"<", primitive_compare, "",
     "A < B | < A B\nStrict ordering of two numbers or two strings. --lt names this Program."},
    {"<=", primitive_compare, "",
     "A <= B | <= A B\nOrdering or equal value of two numbers or two strings. --le names this Program."},
    {">", primitive_compare, "",
     "A > B | > A B\nGreater than, for two numbers or two strings. --gt names this "
     "Program. Output redirection is written inside { }: { PRODUCER > \"file\" }."},
    {">=", primitive_compare, "",
     "A >= B | >= A B\nGreater than or equal, for two numbers or two strings. --ge names this Program."},
    {"==", primitive_compare, "",
     "A == B | == A B\nEqual values: numbers by value, strings by bytes, Names by identity "
     "or structure. Different kinds are unequal, not an error. --eq names this Program."},
    {"!=", primitive_compare, "", "A != B | != A B\nNot equal: the negation of ==. --ne names this Program."},
    {"+", primitive_arithmetic, "",
     "A + B | + A B\nAdd two numbers, or join two strings. Integers stay exact (overflow "
     "fails); any real operand gives a real. Write the operator with spaces: (3 + 3)."},
    {"-", primitive_arithmetic, "",
     "A - B | - A\nSubtract, or negate one number. Attached -3 is a number and --foo a "
     "Name, so (3 - 3) is 0 while (3 -3) is the product 3 -3."},
    {"/", primitive_arithmetic, "",
     "A / B\nDivide. Exact integer division stays an integer; otherwise the quotient is "
     "real. Dividing by zero fails."},
    {">>", primitive_append_redirect, "",
     "{ PRODUCER >> \"file\" }\nAppend output to a file. Only meaningful inside { }."},
    {"=>", primitive_step, "",
     "EXPR => | => EXPR\nOne reduction step: orient |, normalize :, unfold a binding, substitute an "
     "argument into an abstraction, or compute an operator on values. Answers the next form "
     "reified, without evaluating further. Stops before an effect (a Program, process, pipeline, "
     "binding or block) and names it; demand with ? to run it. EXPR => => takes two steps."},
    {"(;)", primitive_line_block, "", ""},
    {"[]", primitive_list, "",
     "[ELEMENT ...]\nA list: each element is evaluated once, like data list. [] is the empty list."},
    {"for", primitive_for,
     "for --ITEM [VALUES ...] BODY\nIterate structured values. The previous ITEM binding is restored, "
     "including on failure.",
     ""},
    {":=", primitive_bind,
     "NAME := EXPRESSION\nBind a retained, lazy program form. EXPRESSION = NAME is its inverse orientation.",
     ""},
    {"|", primitive_pipe, "",
     "PRODUCER | CONSUMER\nReverse application: b | a == a b == a(b). The relation is "
     "oriented and reduced as ordinary Kelm application; a native consumer receives the "
     "producer's completed answer. Live OS pipes are written explicitly as { b | a }."},
    {"=", primitive_bind, "EXPRESSION = NAME\nInverse binding. Equivalent to NAME := EXPRESSION.", ""},
    {":", primitive_abstraction,
     "BODY : BINDER\nEquivalent to BINDER() BODY: an abstraction waiting for an argument. Application "
     "substitutes the argument for free binder occurrences, with intentional capture and no alpha-renaming. "
     "This does not assert a type. Attached --name is a semantic Name and is a different form.",
     ""},
    {"@", primitive_cell, "@ NAME\nInspect the stable binding cell; this does not read its head.", ""},
    {"*", primitive_arithmetic, "",
     "* NAME | A * B\nPrefix: read the binding cell's current head. Infix with spaces: "
     "multiply two numbers."},
    // Syntax, not a primitive: only its help.
    {"_", nullptr,
     "_\nFresh anonymous position. Never a binding, implicit pipe hole, or previous result. As an "
     "abstraction binder it discards the argument.",
     ""},
};

} // namespace

// The span is a view of the constant table, not a copy. The table has static storage, so the span
// and the rows it refers to stay valid for the whole run and need no release. The rows come in the
// order written above, including the one whose function is null, so a caller that wants to invoke
// a row's function has to test it first.
std::span<const Builtin> language_builtins() {
    return language_table;
}

// Hands over the same table that language_builtins exposes, so what is registered and what is
// listed cannot drift apart: a row added above reaches both. The table holds no state of any
// Runtime. The primitives receive the Runtime they work on as their first argument, which lets any
// number of Runtimes register the same constant rows.
void register_language_primitives(Runtime& runtime) {
    runtime.define_all(language_table);
}

} // namespace kelm
