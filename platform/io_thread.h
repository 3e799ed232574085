// A thread whose blocking I/O its owner can cancel: the one way the shell runs a blocking writer.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace ostrel {

// Runs one body. join_cancelling cancels the body's synchronous I/O (CancelSynchronousIo) every 10 ms until
// the body has returned, then joins; a body must treat ERROR_OPERATION_ABORTED as its end or go round again
// to look at its stop condition. Destruction joins the same way.
class IoThread {
public:
    IoThread() = default;
    // Fails with std::system_error when the thread cannot start.
    explicit IoThread(std::function<void()> body);
    ~IoThread();
    IoThread(IoThread&&) noexcept = default;
    IoThread& operator=(IoThread&& other) noexcept;
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    bool joinable() const { return thread_.joinable(); }
    bool finished() const { return !finished_ || finished_->load(); }
    void join_cancelling();

private:
    std::shared_ptr<std::atomic<bool>> finished_;
    std::thread thread_;
};

} // namespace ostrel
