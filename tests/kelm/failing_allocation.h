// Makes one chosen operator new fail, so that tests can see what a failed allocation leaves behind.
#pragma once

namespace kelm_test {

// While it lives, the allocation numbered `countdown` from now (0: the very next one) throws std::bad_alloc;
// later ones succeed again.
class FailingAllocation {
public:
    explicit FailingAllocation(long countdown);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;
    // True once the chosen allocation has been refused.
    bool fired() const;
};

} // namespace kelm_test
