// Exits with the given status: decimal, negative, or hexadecimal after 0x (such as an NTSTATUS code).
// Usage: exit_status STATUS
#include <cstdlib>

int main(int argc, char** argv) {
    return argc > 1 ? static_cast<int>(std::strtoll(argv[1], nullptr, 0)) : 0;
}
