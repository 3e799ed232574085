// Small timing and reporting helpers shared by the benchmark programs.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

// Seconds taken by one call of f.
template <typename F>
double seconds(F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of a few runs, which is the least disturbed by the rest of the machine.
template <typename F>
double best_seconds(int runs, F&& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        double s = seconds(f);
        if (s < best) best = s;
    }
    return best;
}

// One figure: the measured time against a reference measured side by side in the same run. A ratio above 1 means
// slower than the reference.
inline void report(const std::string& name, double measured_seconds, const std::string& reference,
                   double reference_seconds, double items = 0, const std::string& item_unit = "") {
    std::printf("%-48s %10.3f ms   %6.2fx %s", name.c_str(), measured_seconds * 1e3,
                measured_seconds / reference_seconds, reference.c_str());
    if (items > 0) std::printf("   (%.3g %s/s)", items / measured_seconds, item_unit.c_str());
    std::printf("\n");
    std::fflush(stdout);
}

// The folder of the test helper programs (bench/run passes it in OSTREL_TEST_HELPERS).
inline std::string helpers_folder() {
    const char* dir = std::getenv("OSTREL_TEST_HELPERS");
    return dir ? dir : "";
}

} // namespace bench
