// Process entry of ostrel.exe: console set-up, the console Host, OSTREL_HOME,
// the Shell and the command line.
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/host.h"
#include "platform/path.h"
#include "platform/standard_stream.h"
#include "platform/system_paths.h"
#include "platform/text.h"
#include "process/exit_request.h"
#include "shell/shell.h"
#include "update/update.h"

#include <atomic>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view version_text = "0.7.0";

constexpr std::string_view usage_line =
    "usage: ostrel [FILE.kelm [ARGUMENTS ...] | --file FILE [ARGUMENTS ...] | "
    "--eval SOURCE | --update [--check] "
    "| --version | --help]\n";

constexpr std::string_view help_text =
    "With no arguments, starts the interactive shell. A file is UTF-8 Kelm: "
    "each statement runs in\n"
    "turn and the first failure stops it with FILE:LINE and a nonzero status.\n"
    "\n"
    "OSTREL_PATH   more folders to find .kelm commands in\n"
    "OSTREL_STATE  the folder for saved definitions and history; - keeps none\n"
    "\n"
    "--update installs the latest release over this installation; --check only "
    "reports, with status 10 when "
    "one is available.\n"
    "\n"
    "Inside the shell, `help` lists what's there and `help --kelm` teaches the "
    "language.\n";

// The console of the interactive process. write_output is also called from a
// foreground program's output thread; each call is one unbuffered write.
class ConsoleHost final : public ostrel::Host {
public:
    void write_output(std::string_view text) override {
        if (!ostrel::write_standard_output(text)) output_closed_.store(true);
    }
    void write_error(std::string_view text) override { ostrel::write_standard_error(text); }
    // Loops ask at every iteration: a plain load first spares them the locked exchange while nothing is pending.
    bool take_interrupt() override {
        return ostrel::interrupt_requested.load(std::memory_order_relaxed) &&
               ostrel::interrupt_requested.exchange(false);
    }
    bool is_terminal() override { return ostrel::console_is_interactive(); }
    void foreground_changed(bool, int) override {}
    bool output_closed() override { return output_closed_.load(); }

private:
    std::atomic<bool> output_closed_{false};
};

// Child processes find the installation through OSTREL_HOME; a value already
// there, even an empty one, wins.
void export_home_folder() {
    try {
        if (ostrel::get_environment("OSTREL_HOME")) return;
    } catch (const std::runtime_error&) {
        return; // a value is there, even one this process cannot read: children get it as it is
    }
    const std::filesystem::path executable = ostrel::executable_path();
    if (executable.empty()) throw std::runtime_error("cannot locate Ostrel executable");
    ostrel::set_environment("OSTREL_HOME", ostrel::path_to_utf8(executable.parent_path()));
}

// The exit status a mode ends with: an exit or quit that was recorded, else the
// Shell's last status.
int finishing_status(const ostrel::Shell& shell) {
    return shell.processes.exit_status ? *shell.processes.exit_status : shell.last_status;
}

int run_mode(ostrel::Shell& shell, ostrel::Host& host, std::vector<std::string> args) {
    if (args.empty()) return shell.run();
    if (args[0] == "--update")
        return ostrel::run_update(std::vector<std::string>(args.begin() + 1, args.end()), std::string(version_text),
                                  host);
    if (args.size() == 1 && args[0] == "--version") {
        ostrel::write_standard_output("ostrel " + std::string(version_text) + "\n");
        return 0;
    }
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        ostrel::write_standard_output(usage_line);
        ostrel::write_standard_output(help_text);
        return 0;
    }
    if (args[0].empty() || args[0][0] != '-') args.insert(args.begin(), "--file");
    if (args[0] == "--eval" && args.size() == 2) {
        shell.evaluate_line(args[1]);
        // A program the statement started on the console runs to its end, and its
        // status is the answer.
        if (shell.processes.foreground_active()) {
            shell.wait_foreground();
            shell.last_status = shell.processes.last_status.load();
        }
        return finishing_status(shell);
    }
    if (args.size() >= 2 && (args[0] == "--file" || args[0] == "--stream-file")) {
        if (args[0] == "--stream-file") shell.processes.stream_mode = true;
        const std::filesystem::path path = ostrel::path_from_utf8(args[1]);
        shell.run_file(path, std::vector<std::string>(args.begin() + 2, args.end()));
        return finishing_status(shell);
    }
    ostrel::write_standard_error(usage_line);
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    ostrel::init_console();
    ConsoleHost host;
    try {
        export_home_folder();
        ostrel::Shell shell(host);
        std::vector<std::string> args;
        for (int i = 1; i < argc; ++i) {
            try {
                args.push_back(ostrel::cstring_to_utf8(argv[i]));
            } catch (const std::runtime_error& failure) {
                throw std::runtime_error(failure.what() + std::string(" in argument ") + std::to_string(i));
            }
        }
        return run_mode(shell, host, std::move(args));
    } catch (const ostrel::ExitRequest& request) {
        return request.status;
    } catch (const std::exception& failure) {
        ostrel::write_standard_error(std::string("error: ") + failure.what() + "\n");
        return 1;
    }
}
