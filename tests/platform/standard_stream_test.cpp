// Writing to the shell's own standard output: the bytes arrive whole, and a reader that has gone is told
// apart.
#include "platform/standard_stream.h"

#include "platform/pipe.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

// Standard output is a pipe for the test's length, then what it was.
class OwnOutput : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, pipe_.write.get())); }
    void TearDown() override { SetStdHandle(STD_OUTPUT_HANDLE, saved_); }
    HANDLE saved_ = GetStdHandle(STD_OUTPUT_HANDLE);
    PipePair pipe_ = make_pipe(PipeInheritance::none, 65536);
};

TEST_F(OwnOutput, WritesWholeAndNoticesAGoneReader) {
    EXPECT_TRUE(write_standard_output("first\x1b[31m\n"));
    char buffer[64];
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(pipe_.read.get(), buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "first\x1b[31m\n");
    pipe_.read.reset();
    EXPECT_FALSE(write_standard_output("nobody reads this"));
    EXPECT_FALSE(write_standard_output("nor this"));
    // Without a standard output there is nothing to lose.
    ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, nullptr));
    EXPECT_TRUE(write_standard_output("dropped"));
}

} // namespace
} // namespace ostrel
