// Listing PATH folders for the command cache; network folders get a bounded wait on their own thread.
#include "shell/completion_path.h"

#include "platform/path.h"
#include "platform/program_search.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// One that cannot be opened gives nothing; an error ends the walk.
std::vector<std::string> executable_stems(const fs::path& folder) {
    std::vector<std::string> stems;
    std::error_code error;
    fs::directory_iterator entries(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        // The catch sits inside the loop, so a bad name costs only its own entry.
        try {
            if (std::string stem = executable_stem(*entries); !stem.empty()) stems.push_back(std::move(stem));
        } catch (const std::exception&) {
            // A name that is not valid UTF-16 cannot be typed either.
        }
    }
    return stems;
}

} // namespace

// Shared by list and one worker thread; the mutex guards done and stems. Each side holds a
// shared_ptr, so the record outlives whichever lets go first.
struct PathLister::Listing {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::vector<std::string> stems;
};

// The text alone decides: \\server\share counts, while a mapped drive letter such as Z: does not
// and is listed without a time limit.
bool is_network_folder(const std::string& folder) {
    auto slash = [](char c) { return c == '\\' || c == '/'; };
    return folder.size() >= 2 && slash(folder[0]) && slash(folder[1]);
}

// These joins wait without a limit; destroying a std::thread that is still joinable would end the
// process.
PathLister::~PathLister() {
    for (Abandoned& abandoned : abandoned_)
        abandoned.thread.join();
}

void PathLister::join_finished() {
    for (auto it = abandoned_.begin(); it != abandoned_.end();) {
        bool done = false;
        {
            std::lock_guard lock(it->listing->mutex);
            done = it->listing->done;
        }
        // The lock is released by now, as erase may destroy the listing and its mutex. The join
        // comes first because erase moves later threads over this one, and assigning to a joinable
        // std::thread ends the process.
        if (done) {
            it->thread.join();
            it = abandoned_.erase(it);
        } else {
            ++it;
        }
    }
}

std::vector<std::string> PathLister::list(const std::string& path_text) {
    join_finished();
    std::set<std::string> names;
    // Network folders are all started first and share one deadline, so that several unreachable ones cost
    // no more than one.
    std::vector<Abandoned> network;
    std::vector<fs::path> local;
    std::size_t start = 0;
    while (start <= path_text.size()) {
        std::size_t end = path_text.find(';', start);
        if (end == std::string::npos) end = path_text.size();
        const std::string piece = path_text.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        fs::path folder;
        try {
            folder = path_from_utf8(piece);
        } catch (const std::exception&) {
            continue;
        }
        if (!is_network_folder(piece)) {
            local.push_back(std::move(folder));
            continue;
        }
        auto listing = std::make_shared<Listing>();
        // Both captures are copies, because the thread may outlive this call.
        std::thread thread([listing, folder] {
            // The folder is read before the lock is taken: a held mutex would keep the waiting
            // side from returning at its deadline.
            std::vector<std::string> stems = executable_stems(folder);
            std::lock_guard lock(listing->mutex);
            listing->stems = std::move(stems);
            listing->done = true;
            listing->finished.notify_all();
        });
        network.push_back({std::move(listing), std::move(thread)});
    }
    // The clock also runs while the local folders are read: with a wait of 1 s and 0.4 s spent on
    // them, 0.6 s remain.
    const auto deadline = std::chrono::steady_clock::now() + network_wait_;
    for (const fs::path& folder : local)
        for (std::string& stem : executable_stems(folder))
            names.insert(std::move(stem));
    for (Abandoned& started : network) {
        std::unique_lock lock(started.listing->mutex);
        // The predicate is checked before any waiting, so a result that is already there is taken
        // even after the deadline.
        if (started.listing->finished.wait_until(lock, deadline, [&] { return started.listing->done; })) {
            names.insert(started.listing->stems.begin(), started.listing->stems.end());
            lock.unlock();
            started.thread.join();
        } else {
            lock.unlock();
            // The thread is still joinable and must not be destroyed with network; a later call or
            // the destructor joins it.
            abandoned_.push_back(std::move(started));
        }
    }
    return {names.begin(), names.end()};
}

} // namespace ostrel
