// The table of the language's own primitives and their help texts, registered by every Runtime.
#include "kelm/language_primitives.h"

#include "kelm/runtime.h"

namespace kelm {

void register_language_primitives(Runtime& runtime) {
    runtime.define("truth", primitive_truth);
    runtime.define("apply", primitive_apply);
    runtime.define("demand", primitive_demand);
    runtime.define("if", primitive_if);
    runtime.define("&&", primitive_logic);
    runtime.define("||", primitive_logic);
    runtime.define("<", primitive_compare);
    runtime.define("<=", primitive_compare);
    runtime.define(">", primitive_compare);
    runtime.define(">=", primitive_compare);
    runtime.define("==", primitive_compare);
    runtime.define("!=", primitive_compare);
    runtime.describe(
        "<", "A < B | < A B\nStrict ordering of two numbers or two strings. --lt names this Program.");
    runtime.describe(
        "<=",
        "A <= B | <= A B\nOrdering or equal value of two numbers or two strings. --le names this Program.");
    runtime.describe(">", "A > B | > A B\nGreater than, for two numbers or two strings. --gt names this "
                          "Program. Output redirection is written inside { }: { PRODUCER > \"file\" }.");
    runtime.describe(
        ">=",
        "A >= B | >= A B\nGreater than or equal, for two numbers or two strings. --ge names this Program.");
    runtime.describe("==",
                     "A == B | == A B\nEqual values: numbers by value, strings by bytes, Names by identity "
                     "or structure. Different kinds are unequal, not an error. --eq names this Program.");
    runtime.describe("!=", "A != B | != A B\nNot equal: the negation of ==. --ne names this Program.");
    runtime.define("+", primitive_arithmetic);
    runtime.define("-", primitive_arithmetic);
    runtime.define("/", primitive_arithmetic);
    runtime.define(">>", primitive_append_redirect);
    runtime.describe(">>", "{ PRODUCER >> \"file\" }\nAppend output to a file. Only meaningful inside { }.");
    runtime.describe("+",
                     "A + B | + A B\nAdd two numbers, or join two strings. Integers stay exact (overflow "
                     "fails); any real operand gives a real. Write the operator with spaces: (3 + 3).");
    runtime.describe("-", "A - B | - A\nSubtract, or negate one number. Attached -3 is a number and --foo a "
                          "Name, so (3 - 3) is 0 while (3 -3) is the product 3 -3.");
    runtime.describe("/", "A / B\nDivide. Exact integer division stays an integer; otherwise the quotient is "
                          "real. Dividing by zero fails.");
    runtime.define("=>", primitive_step);
    runtime.describe(
        "=>", "EXPR => | => EXPR\nOne reduction step: orient |, normalize :, unfold a binding, substitute an "
              "argument into an abstraction, or compute an operator on values. Answers the next form "
              "reified, without evaluating further. Stops before an effect (a Program, process, pipeline, "
              "binding or block) and names it; demand with ? to run it. EXPR => => takes two steps.");
    runtime.define("(;)", primitive_line_block);
    runtime.define("[]", primitive_list);
    runtime.describe(
        "[]", "[ELEMENT ...]\nA list: each element is evaluated once, like data list. [] is the empty list.");
    runtime.define("for", primitive_for);
    runtime.define(":=", primitive_bind);
    runtime.define("|", primitive_pipe);
    runtime.describe("|", "PRODUCER | CONSUMER\nReverse application: b | a == a b == a(b). The relation is "
                          "oriented and reduced as ordinary Kelm application; a native consumer receives the "
                          "producer's completed answer. Live OS pipes are written explicitly as { b | a }.");
    runtime.define("=", primitive_bind);
    runtime.define(":", primitive_abstraction);
    runtime.define("@", primitive_cell);
    runtime.define("*", primitive_arithmetic);
    runtime.describe("*", "* NAME | A * B\nPrefix: read the binding cell's current head. Infix with spaces: "
                          "multiply two numbers.");
}

} // namespace kelm
