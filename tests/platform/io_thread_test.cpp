// The one way blocking writers run: a thread whose blocked I/O its owner cancels; and the pipe maker.
#include "platform/io_thread.h"
#include "platform/pipe.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace ostrel {
namespace {

// Nobody reads the pipe, so the write blocks until it is cancelled.
TEST(IoThread, JoinCancelsABlockedWrite) {
    PipePair pipe = make_pipe(PipeInheritance::none, 4096);
    std::atomic<DWORD> error{0};
    IoThread writer([&] {
        std::string block(1 << 20, 'x');
        DWORD written = 0;
        while (
            WriteFile(pipe.write.get(), block.data(), static_cast<DWORD>(block.size()), &written, nullptr)) {
        }
        error.store(GetLastError());
    });
    EXPECT_TRUE(writer.joinable());
    writer.join_cancelling();
    EXPECT_FALSE(writer.joinable());
    EXPECT_TRUE(writer.finished());
    EXPECT_EQ(error.load(), DWORD(ERROR_OPERATION_ABORTED));
    // Joining again, and destroying a joined or empty thread, does nothing.
    writer.join_cancelling();
    IoThread empty;
    EXPECT_FALSE(empty.joinable());
}

TEST(IoThread, ABodyThatEndsByItselfIsJoined) {
    int runs = 0;
    {
        IoThread once([&] { ++runs; });
    }
    EXPECT_EQ(runs, 1);
}

TEST(Pipe, InheritanceOfEachEnd) {
    struct Case {
        PipeInheritance inheritance;
        bool read_inherited;
        bool write_inherited;
    };
    const Case cases[] = {
        {PipeInheritance::none, false, false},
        {PipeInheritance::both, true, true},
        {PipeInheritance::write_end_only, false, true},
    };
    auto inherited = [](const UniqueHandle& handle) {
        DWORD flags = 0;
        EXPECT_TRUE(GetHandleInformation(handle.get(), &flags));
        return (flags & HANDLE_FLAG_INHERIT) != 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.inheritance));
        PipePair pipe = make_pipe(c.inheritance);
        EXPECT_EQ(inherited(pipe.read), c.read_inherited);
        EXPECT_EQ(inherited(pipe.write), c.write_inherited);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(pipe.write.get(), "ab", 2, &written, nullptr));
        char buffer[2];
        DWORD got = 0;
        ASSERT_TRUE(ReadFile(pipe.read.get(), buffer, 2, &got, nullptr));
        EXPECT_EQ(std::string(buffer, got), "ab");
    }
}

} // namespace
} // namespace ostrel
