// Pasting 10 KB into the line editor (the keys already queued) against typing the same text key by key with a
// redraw after each: time, and the bytes and writes sent to the console.
#include "bench.h"

#include "platform/host.h"
#include "shell/line_console.h"
#include "shell/line_editor.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Two key sequences holding the same text and a closing Enter are replayed through a new editor,
// and the host tallies what it sends to the console. The sequences differ in more_pending, set on
// the pasted keys whose successors are text already in the queue. Host, console and editor are
// built inside each timed run, so the tallies start at zero and the printed byte counts belong to
// the last repetition, not to a sum.
class CountingHost : public ostrel::Host {
public:
    void write_output(std::string_view text) override {
        bytes += text.size();
        ++writes;
    }
    void write_error(std::string_view) override {}
    bool take_interrupt() override { return false; }
    bool is_terminal() override { return true; }
    void foreground_changed(bool, int) override {}
    std::size_t bytes = 0;
    std::size_t writes = 0;
};

class QueuedKeys : public ostrel::LineConsole {
public:
    explicit QueuedKeys(const std::vector<ostrel::KeyEvent>& keys) : keys_(keys) {}
    // Never blocks: once the queue is spent it returns false and leaves the event as it was.
    bool read_key(ostrel::KeyEvent& event, bool&, const std::function<void()>&) override {
        if (next_ == keys_.size()) return false;
        event = keys_[next_++];
        return true;
    }
    int width() override { return 120; }
    void enter_raw_mode() override {}
    void leave_raw_mode() override {}

private:
    // Held by reference, so the vector must outlive the console; this also keeps copying 10,241
    // keys out of the timing.
    const std::vector<ostrel::KeyEvent>& keys_;
    std::size_t next_ = 0;
};

struct Run {
    std::size_t bytes = 0;
    std::size_t writes = 0;
};

Run read_line(const std::vector<ostrel::KeyEvent>& keys) {
    CountingHost host;
    QueuedKeys console(keys);
    ostrel::LineEditor editor(host, {}, {}, console);
    std::string line;
    editor.read("\x1b[36m~\x1b[0m > ", line);
    return {host.bytes, host.writes};
}

} // namespace

int main() {
    const std::string text_pattern = "echo the quick brown fox jumps over the lazy dog; ";
    std::vector<ostrel::KeyEvent> pasted, typed;
    while (pasted.size() < 10 * 1024) {
        ostrel::KeyEvent event;
        event.code_point = static_cast<unsigned char>(text_pattern[pasted.size() % text_pattern.size()]);
        // Stored before the flag is set below, so the typed copy keeps the default.
        typed.push_back(event);
        event.more_pending = true;
        pasted.push_back(event);
    }
    // Key 10,240 is the last of the text; clearing its flag ends the burst there, with Enter as a
    // key of its own.
    pasted.back().more_pending = false;
    ostrel::KeyEvent enter;
    enter.code_point = 13;
    pasted.push_back(enter);
    typed.push_back(enter);

    Run paste_run, typed_run;
    const double paste_seconds = bench::best_seconds(5, [&] { paste_run = read_line(pasted); });
    const double typed_seconds = bench::best_seconds(3, [&] { typed_run = read_line(typed); });
    bench::report("paste 10 KB, keys queued", paste_seconds, "typed key by key", typed_seconds, 10 * 1024,
                  "keys");
    std::printf(
        "%-48s %10zu bytes in %zu writes   %8.5fx the bytes typed key by key (%zu bytes in %zu writes)\n",
        "paste 10 KB, console output", paste_run.bytes, paste_run.writes,
        static_cast<double>(paste_run.bytes) / static_cast<double>(typed_run.bytes), typed_run.bytes,
        typed_run.writes);
    std::printf("%-48s %10.3f ms\n", "typed key by key, a redraw each", typed_seconds * 1e3);
    return 0;
}
