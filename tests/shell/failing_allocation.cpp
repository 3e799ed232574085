// The replaced allocation functions of the Kelm tests, linked into this test program as well.
#include "tests/kelm/failing_allocation.cpp"
