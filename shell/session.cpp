// The interactive session: banner, startup program and its status file, the read loop, the prompt and the
// wait for a foreground program.
#include "shell/shell.h"

#include "platform/console.h"
#include "platform/environment.h"
#include "platform/host.h"
#include "platform/path.h"
#include "process/exit_request.h"
#include "shell/command_resolution.h"
#include "shell/line_console.h"
#include "shell/line_editor.h"
#include "shell/screen_text.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

namespace ostrel {

namespace {

constexpr std::string_view default_banner =
    "ostrel. `help` lists what's here, `help --kelm` teaches the language, Tab completes.\n\n";
constexpr std::string_view continuation_prompt = ".....> ";

// "ready\n", or "failed\n" and the message; written beside the target and moved over it, so a reader never
// sees half a file.
void write_startup_status(const std::string& status_path, const std::string& message) {
    const std::filesystem::path target = path_from_utf8(status_path);
    std::filesystem::path temporary = target;
    temporary += L".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file) throw std::runtime_error("cannot open " + path_to_utf8(temporary));
        file.exceptions(std::ios::failbit | std::ios::badbit);
        if (message.empty())
            file << "ready\n";
        else
            file << "failed\n" << message;
        file.close();
    }
    std::filesystem::rename(temporary, target);
}

// Tab asks the Shell's completion, which never throws.
LineEditor::Completer completer(Shell& shell) {
    return [&shell](std::string_view text) {
        Completion found = shell.complete(text);
        return LineEditor::Completion{found.replace_from, std::move(found.replacements), std::move(found.labels)};
    };
}

// A variable of the session's own that cannot be read is reported and counts as unset: the shell still starts.
std::string session_setting(Host& host, std::string_view name) {
    try {
        return environment_text(name);
    } catch (const std::exception& failure) {
        host.write_error(std::string("error: ") + failure.what() + "\n");
        return {};
    }
}

} // namespace

int Shell::run() {
    interactive = true;
    const bool terminal = host.is_terminal();

    if (const std::string banner = session_setting(host, "OSTREL_BANNER"); !banner.empty())
        host.write_output(banner + "\n");
    else if (terminal)
        host.write_output(default_banner);

    // Read once and removed, so neither the startup program's children nor a nested shell see them.
    const std::string startup = session_setting(host, "OSTREL_STARTUP");
    const std::string status_path = session_setting(host, "OSTREL_STARTUP_STATUS");
    set_environment("OSTREL_STARTUP", std::nullopt);
    set_environment("OSTREL_STARTUP_STATUS", std::nullopt);

    if (!startup.empty()) {
        std::string message;
        try {
            show(evaluate_script(path_from_utf8(startup), {}, false));
        } catch (const ExitRequest& request) {
            if (request.status != 0)
                message = "startup program exited with status " + std::to_string(request.status);
        } catch (const std::exception& failure) {
            message = failure.what();
            report_error(failure);
        }
        if (!status_path.empty()) {
            try {
                write_startup_status(status_path, message);
            } catch (const std::exception& failure) {
                host.write_error(std::string("startup completion unavailable: ") + failure.what() + "\n");
            }
        }
        if (processes.exit_requested) return processes.exit_status ? *processes.exit_status : last_status;
    }

    SystemLineConsole console(host);
    // The history lives beside the durable vocabulary, and only in memory when there is none.
    const std::filesystem::path history =
        durable_vocabulary ? durable_vocabulary->directory() / L"history" : std::filesystem::path();
    LineEditor editor(host, history, completer(*this), console);
    std::string line;
    while (true) {
        while (processes.foreground_active()) {
            wait_foreground();
            last_status = processes.last_status.load();
        }
        // A Ctrl+C that nothing took (it came after its program had gone, or during a statement that never
        // looks) ends here, so it cannot fall on the next line.
        if (host.take_interrupt()) {
            pending_input.clear();
            last_status = 130;
            if (terminal) host.write_output("^C\n");
        }
        if (terminal) {
            LineEditor::Outcome outcome;
            try {
                outcome = editor.read(prompt(), line);
            } catch (const std::exception& failure) {
                // A failing completer costs the line being typed, not the session.
                host.write_output("\n");
                report_error(failure);
                continue;
            }
            if (outcome == LineEditor::Outcome::end_of_input) break;
            if (outcome == LineEditor::Outcome::interrupted) {
                pending_input.clear();
                continue;
            }
            editor.remember(line);
        } else {
            if (!std::getline(std::cin, line)) break;
            if (host.take_interrupt()) {
                pending_input.clear();
                continue;
            }
        }
        if (!submit_line(line)) break;
    }

    if (!processes.exit_requested && !pending_input.empty()) {
        pending_input.clear();
        report_error(std::runtime_error("incomplete Kelm expression"));
    }

    if (processes.exit_requested && processes.exit_status) return *processes.exit_status;
    return processes.last_status.load();
}

bool Shell::submit_line(std::string_view line) {
    if (processes.foreground_active()) {
        processes.foreground_input(std::string(line) + "\r");
        return true;
    }
    pending_input.append(line);
    pending_input.append("\n");
    if (!pending_input.complete()) return true;
    const std::string statement = pending_input.take();
    evaluate_line(statement);
    return !processes.exit_requested;
}

std::string Shell::prompt() const {
    if (!pending_input.empty()) return std::string(continuation_prompt);
    std::string directory = path_to_utf8(std::filesystem::current_path());
    const std::string home = user_profile();
    if (!home.empty() && directory.starts_with(home) &&
        (directory.size() == home.size() || directory[home.size()] == '\\' || directory[home.size()] == '/'))
        directory = "~" + directory.substr(home.size());
    // A folder name is outside text: control characters in it must not reach the terminal raw.
    directory = visible_text(std::string_view(directory));
    std::string status;
    if (last_status != 0) status = "\033[31m[" + std::to_string(last_status) + "]\033[0m ";
    return status + "\033[36m" + directory + "\033[0m > ";
}

void Shell::wait_foreground() {
    ForegroundIo io;
    io.running = [this] { return processes.foreground_active(); };
    io.write = [this](std::string_view bytes) { return processes.foreground_input(bytes); };
    io.resize = [this](std::uint16_t columns, std::uint16_t rows) {
        processes.foreground_resize(columns, rows);
    };
    io.interrupt = [this] {
        if (processes.foreground_active())
            processes.foreground_interrupt();
        else
            pending_input.clear();
    };
    forward_console_input(host, io);
    processes.foreground_reap();
}

} // namespace ostrel
