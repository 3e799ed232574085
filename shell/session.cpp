// The interactive session: banner, startup program and its status file, the read loop, the prompt and the
// wait for a foreground program.
#include "shell/shell.h"

#include "platform/console.h"
#include "platform/environment.h"
#include "platform/host.h"
#include "platform/path.h"
#include "process/exit_request.h"
#include "shell/command_resolution.h"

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

} // namespace

int Shell::run() {
    interactive = true;
    const bool terminal = host.is_terminal();

    if (const std::string banner = environment_text("OSTREL_BANNER"); !banner.empty())
        host.write_output(banner + "\n");
    else if (terminal)
        host.write_output(default_banner);

    // Read once and removed, so neither the startup program's children nor a nested shell see them.
    const std::string startup = environment_text("OSTREL_STARTUP");
    const std::string status_path = environment_text("OSTREL_STARTUP_STATUS");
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

    // Until the line editor exists, a console is read as plain lines too; only it may touch the history file,
    // and only on a console.
    std::string line;
    while (true) {
        while (processes.foreground_active()) {
            wait_foreground();
            last_status = processes.last_status.load();
        }
        if (terminal) host.write_output(prompt());
        if (!std::getline(std::cin, line)) {
            if (terminal && host.take_interrupt()) {
                // Ctrl+C abandons the line being typed, and with it an unfinished statement.
                std::cin.clear();
                pending_input.clear();
                host.write_output("\n");
                continue;
            }
            break;
        }
        if (host.take_interrupt()) {
            pending_input.clear();
            continue;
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
