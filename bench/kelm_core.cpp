// The Kelm core's hot paths: interning symbol texts and reductions that use the whole step budget.
#include "bench/bench.h"

#include "kelm/runtime.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

volatile std::uintptr_t sink; // keeps results alive so the work is not optimised away

std::vector<std::string> symbol_texts(int count) {
    std::vector<std::string> texts;
    texts.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Short names like a session's, and some longer ones past the small-string buffer.
        texts.push_back((i % 4 == 0 ? "script-directory-" : "x") + std::to_string(i));
    }
    return texts;
}

void bench_interning() {
    const int count = 1000000;
    std::vector<std::string> texts = symbol_texts(count);

    double fresh = bench::best_seconds(3, [&] {
        kelm::Runtime rt;
        for (const std::string& text : texts)
            sink = reinterpret_cast<std::uintptr_t>(rt.intern(text));
    });
    double fresh_reference = bench::best_seconds(3, [&] {
        std::unordered_set<std::string> set;
        for (const std::string& text : texts)
            sink = reinterpret_cast<std::uintptr_t>(&*set.insert(text).first);
    });
    bench::report("intern 1M new symbol texts", fresh, "unordered_set<string> inserts", fresh_reference,
                  count, "symbols");

    kelm::Runtime rt;
    std::unordered_set<std::string> set;
    for (const std::string& text : texts) {
        rt.intern(text);
        set.insert(text);
    }
    double again = bench::best_seconds(5, [&] {
        for (const std::string& text : texts)
            sink = reinterpret_cast<std::uintptr_t>(rt.intern(text));
    });
    double again_reference = bench::best_seconds(5, [&] {
        for (const std::string& text : texts)
            sink = reinterpret_cast<std::uintptr_t>(&*set.find(text));
    });
    bench::report("intern 1M known symbol texts", again, "unordered_set<string> finds", again_reference,
                  count, "lookups");
}

// count N steps to count N-1: every step goes through the reducer's rules up to the element scan.
kelm::Node* countdown(kelm::Runtime& rt, kelm::Node* relation, void*) {
    kelm::RelationCell* first = rt.as_relation(relation);
    if (!rt.symbol_is(first->value, "count") || first->next == nullptr) return relation;
    std::int64_t n = rt.as_number(first->next->value).integer();
    if (n == 0) return rt.unit();
    return rt.make_relation({first->value, rt.make_integer(n - 1)});
}

void bench_reduction() {
    const int rounds = 200;
    const int steps = 4095;
    // Forms are never freed before the Runtime goes, so the relation rounds are fewer.
    const int relation_rounds = 50;

    // An alias chain: every change is a Symbol replaced by its binding.
    kelm::Runtime rt;
    for (int i = 0; i < steps; ++i) {
        rt.bind(rt.intern("a" + std::to_string(i)), rt.intern("a" + std::to_string(i + 1)));
    }
    kelm::Node* start = rt.intern("a0");
    double aliases = bench::best_seconds(5, [&] {
        for (int r = 0; r < rounds; ++r)
            sink = reinterpret_cast<std::uintptr_t>(rt.reduce(start));
    });
    std::unordered_map<const void*, const void*> links;
    std::vector<std::unique_ptr<int>> keys;
    for (int i = 0; i <= steps; ++i)
        keys.push_back(std::make_unique<int>(i));
    for (int i = 0; i < steps; ++i)
        links[keys[i].get()] = keys[i + 1].get();
    double aliases_reference = bench::best_seconds(5, [&] {
        for (int r = 0; r < rounds; ++r) {
            const void* at = keys[0].get();
            for (auto found = links.find(at); found != links.end(); found = links.find(at))
                at = found->second;
            sink = reinterpret_cast<std::uintptr_t>(at);
        }
    });
    bench::report("reduce a 4095-link alias chain", aliases, "unordered_map pointer chase", aliases_reference,
                  double(rounds) * steps, "steps");

    // A primitive rewriting the relation 4094 times, then to Unit: the full budget through reduce_step.
    rt.define("count", countdown);
    double relations = bench::best_seconds(3, [&] {
        for (int r = 0; r < relation_rounds; ++r) {
            kelm::Node* form = rt.make_relation({rt.intern("count"), rt.make_integer(steps - 1)});
            sink = reinterpret_cast<std::uintptr_t>(rt.reduce(form));
        }
    });
    // The plain equivalent: a two-element vector and a decimal text made per step, as the relation and the
    // number are.
    double relations_reference = bench::best_seconds(3, [&] {
        std::vector<std::unique_ptr<std::vector<const void*>>> made;
        for (int r = 0; r < relation_rounds; ++r) {
            for (std::int64_t n = steps - 1; n > 0; --n) {
                auto step = std::make_unique<std::vector<const void*>>();
                step->push_back(&links);
                auto text = std::make_unique<std::string>(std::to_string(n - 1));
                step->push_back(text.release());
                made.push_back(std::move(step));
            }
        }
        for (auto& step : made)
            delete static_cast<const std::string*>((*step)[1]);
        sink = made.size();
    });
    bench::report("reduce count 4094 (4095 steps)", relations, "vector+text per step", relations_reference,
                  double(relation_rounds) * steps, "steps");
}

} // namespace

int main() {
    bench_interning();
    bench_reduction();
    return 0;
}
