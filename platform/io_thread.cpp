// A thread whose blocking I/O its owner can cancel.
#include "platform/io_thread.h"

#include <windows.h>

#include <pthread.h>

#include <utility>

namespace ostrel {

IoThread::IoThread(std::function<void()> body) : finished_(std::make_shared<std::atomic<bool>>(false)) {
    thread_ = std::thread([flag = finished_, run = std::move(body)] {
        struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag.store(true); }
        } done{*flag};
        run();
    });
}

IoThread::~IoThread() {
    join_cancelling();
}

IoThread& IoThread::operator=(IoThread&& other) noexcept {
    if (this != &other) {
        join_cancelling();
        finished_ = std::move(other.finished_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

void IoThread::join_cancelling() {
    if (!thread_.joinable()) return;
    // std::thread's native handle is a winpthreads one; the Win32 handle comes from it.
    auto handle = static_cast<HANDLE>(pthread_gethandle(thread_.native_handle()));
    while (!finished_->load()) {
        CancelSynchronousIo(handle);
        WaitForSingleObject(handle, 10);
    }
    thread_.join();
}

} // namespace ostrel
