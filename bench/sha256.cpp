// SHA-256 of a file read whole into memory; prints the best in-process time in seconds for bench/sha256.py.
#include "values/sha256.h"

#include "bench/bench.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        // Run by the generic loop of bench/run: the comparison with sha256sum lives in bench/sha256.py.
        return 0;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string digest;
    double best = bench::best_seconds(3, [&] { digest = ostrel::sha256_hex(bytes); });
    std::printf("%s %.6f\n", digest.c_str(), best);
    return 0;
}
