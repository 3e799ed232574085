// The native command names of PATH for completion and suggestions, without letting a network folder stall
// them.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ostrel {

// A network folder (\\server\share) is listed on a thread of its own and left out when it has not answered
// within the wait, one deadline for all of them; the threads given up on are joined once they end, and at the
// latest by the destructor.
class PathLister {
public:
    explicit PathLister(std::chrono::milliseconds network_wait = std::chrono::seconds(1))
        : network_wait_(network_wait) {}
    ~PathLister();
    PathLister(const PathLister&) = delete;
    PathLister& operator=(const PathLister&) = delete;

    // Every executable stem of the folders of a PATH text, sorted and without repeats; a folder that cannot
    // be listed adds nothing.
    std::vector<std::string> list(const std::string& path_text);

private:
    struct Listing;
    struct Abandoned {
        std::shared_ptr<Listing> listing;
        std::thread thread;
    };
    void join_finished();

    std::chrono::milliseconds network_wait_;
    std::vector<Abandoned> abandoned_;
};

// Two leading slashes or backslashes: a folder on another machine.
bool is_network_folder(const std::string& folder);

} // namespace ostrel
