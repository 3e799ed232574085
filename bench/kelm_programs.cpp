// Small Kelm programs through the whole language: a recursive definition and a for over a 10,000-item list.
#include "bench/bench.h"

#include "kelm/language_primitives.h"
#include "kelm/runtime.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

// Every allocation of the program is counted, so a figure can say how many bytes one step costs.
static std::uint64_t allocated_bytes = 0;

void* operator new(std::size_t size) {
    allocated_bytes += size;
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace {

volatile std::uintptr_t sink; // keeps results alive so the work is not optimised away

// The language's own primitives: a step is counted when one of them answers a new form.
constexpr std::string_view language_names[] = {
    "truth", "apply", "demand", "if", "&&",  "||", "<",   "<=", ">", ">=", "==", "!=", "+",
    "-",     "/",     ">>",     "=>", "(;)", "[]", "for", ":=", "|", "=",  ":",  "@",  "*"};

struct CountedPrimitive {
    kelm::Primitive original;
    std::uint64_t* steps;
};

kelm::Node* counting(kelm::Runtime& rt, kelm::Node* relation, void* context) {
    auto* counted = static_cast<CountedPrimitive*>(context);
    kelm::Node* next = counted->original.callback(rt, relation, counted->original.context);
    if (next != relation) ++*counted->steps;
    return next;
}

struct Measured {
    std::uint64_t steps = 0; // primitive steps: operators and forms that answered a new form
    std::uint64_t bytes = 0;
    std::size_t forms = 0;
};

// Runs a program once with counting primitives: how many steps it takes and what they allocate.
template <typename Program>
Measured measure(Program&& program) {
    kelm::Runtime rt;
    Measured measured;
    std::deque<CountedPrimitive> counted; // addresses stay put: they are primitive contexts
    for (std::string_view name : language_names) {
        counted.push_back({rt.primitive_of(rt.intern(name)), &measured.steps});
        rt.define(name, counting, &counted.back());
    }
    std::size_t forms_before = rt.registered_forms();
    std::uint64_t bytes_before = allocated_bytes;
    program(rt);
    measured.bytes = allocated_bytes - bytes_before;
    measured.forms = rt.registered_forms() - forms_before;
    return measured;
}

void report_costs(const char* name, const Measured& measured, int rounds) {
    double steps = double(measured.steps);
    std::printf("%-48s %10.0f steps a run, %.1f bytes and %.2f forms a step\n", name, steps / rounds,
                double(measured.bytes) / steps, double(measured.forms) / steps);
}

// The plain equivalent of one step: a small node and a decimal text made for it. It is timed once, before any
// Runtime exists: after the Kelm runs its time depended on the heap they left behind, by up to 1.8x between
// two builds of the same reference.
double reference_seconds_per_step() {
    const std::uint64_t steps = 100000;
    double seconds = bench::best_seconds(3, [&] {
        std::vector<std::unique_ptr<std::string>> made;
        made.reserve(steps);
        for (std::uint64_t i = 0; i < steps; ++i)
            made.push_back(std::make_unique<std::string>(std::to_string(i)));
        sink = made.size();
    });
    return seconds / double(steps);
}

// Times the program in a fresh Runtime against the reference for as many steps; then prints what a step
// allocates.
template <typename Program>
void run_figure(const char* name, const char* costs_name, int rounds, double reference_per_step,
                Program& program) {
    Measured measured = measure(program);
    double kelm_seconds = bench::best_seconds(3, [&] {
        kelm::Runtime rt;
        program(rt);
    });
    bench::report(name, kelm_seconds, "node+text per step", reference_per_step * double(measured.steps),
                  double(measured.steps), "steps");
    report_costs(costs_name, measured, rounds);
}

kelm::Node* evaluate(kelm::Runtime& rt, const char* source) {
    return rt.demand(rt.parse(source));
}

// Call by name: the argument forms are substituted unevaluated, so n is a growing chain of (n - 1) the
// reducer evaluates again at every use. The figure measures the reducer on that real workload.
void bench_recursion(double reference_per_step) {
    const int rounds = 5;
    auto program = [&](kelm::Runtime& rt) {
        evaluate(rt, "fib := n () (if (n < 2) n ((fib (n - 1)) + (fib (n - 2))))");
        for (int r = 0; r < rounds; ++r)
            sink = reinterpret_cast<std::uintptr_t>(evaluate(rt, "fib 14"));
    };
    run_figure("recursive fib 14, 5 times", "  fib 14", rounds, reference_per_step, program);
}

// The domain is a list value made once; the loop binds each item in turn and demands the body.
void bench_for_loop(double reference_per_step) {
    const int items = 10000;
    const int rounds = 20;
    auto program = [&](kelm::Runtime& rt) {
        std::vector<kelm::Node*> values;
        values.reserve(items);
        for (int i = 0; i < items; ++i)
            values.push_back(rt.make_integer(i));
        rt.bind(rt.intern("xs"), rt.make_list(values));
        kelm::Node* loop = rt.parse("for i xs (if (i < 5000) (i * 2 + 1) (i - 1))");
        for (int r = 0; r < rounds; ++r)
            sink = reinterpret_cast<std::uintptr_t>(rt.demand(loop));
    };
    run_figure("for over 10,000 items, 20 times", "  for over 10,000 items", rounds, reference_per_step,
               program);
}

} // namespace

int main() {
    const double reference_per_step = reference_seconds_per_step();
    bench_recursion(reference_per_step);
    bench_for_loop(reference_per_step);
    return 0;
}
