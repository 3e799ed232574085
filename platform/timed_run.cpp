// A synchronous run of a program with a time limit.
#include "platform/timed_run.h"

#include "platform/attribute_list.h"
#include "platform/command_line.h"
#include "platform/job.h"
#include "platform/path.h"
#include "platform/process_creation.h"
#include "platform/unique_handle.h"
#include "platform/windows_error.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ostrel {

TimedRunResult run_with_time_limit(const std::filesystem::path& program,
                                   const std::vector<std::string>& arguments,
                                   const std::filesystem::path& output_file, std::uint32_t milliseconds) {
    std::string output_name = path_to_utf8(output_file.generic_wstring());
    std::string program_name = path_to_utf8(program.generic_wstring());

    // TRUE makes the handles opened with this structure inheritable, which a process handle list
    // requires of its entries.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // CREATE_ALWAYS empties a file left by an earlier run, so its old content cannot appear in the
    // result.
    UniqueHandle output(CreateFileW(output_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!output) throw std::runtime_error("cannot open " + output_name + ": " + last_error_text());
    UniqueHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!input) throw std::runtime_error("cannot open " + output_name + ": " + last_error_text());

    std::wstring command_line = build_command_line(program.wstring(), arguments);
    KillOnCloseJob job;
    // The child inherits exactly its two handles, whatever else the shell holds inheritable at the moment.
    HANDLE inherited[] = {input.get(), output.get()};
    // The attribute list keeps a pointer to the array, not a copy, so the array must outlive the
    // list; declaring it first ensures that.
    AttributeList attributes(1);
    attributes.update(PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited);

    STARTUPINFOEXW startup{};
    // The size is that of the extended structure. Together with EXTENDED_STARTUPINFO_PRESENT it
    // makes CreateProcessW read the attribute list behind the plain startup fields.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    // Both outputs share one handle and so one file position; their texts follow each other in the
    // order written instead of overwriting.
    startup.StartupInfo.hStdError = output.get();
    startup.lpAttributeList = attributes.get();
    PROCESS_INFORMATION info{};
    // The program starts suspended so that it is in the job before it runs its first instruction;
    // a child started earlier would stay outside the job. The command line is passed as a writable
    // buffer because CreateProcessW may modify it.
    if (!create_process(program.c_str(), command_line.data(), TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED, nullptr,
                        &startup.StartupInfo, &info))
        throw std::runtime_error("cannot run " + program_name + ": " +
                                 windows_error_text(GetLastError(), program_name));
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    // ResumeThread returns the previous suspend count, and -1 on failure.
    if (!AssignProcessToJobObject(job.get(), process.get()) ||
        ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        // The text is taken first because TerminateProcess may overwrite the last error. The
        // process is ended directly, since it may not have reached the job.
        std::string error = last_error_text();
        TerminateProcess(process.get(), 1);
        throw std::runtime_error("cannot run " + program_name + ": " + error);
    }
    thread.reset();
    input.reset();

    // A failed wait is treated like a timeout. A limit of 0xFFFFFFFF is INFINITE and waits without
    // end.
    if (WaitForSingleObject(process.get(), milliseconds) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 1);
        job.terminate(1);
        // Termination completes asynchronously; this wait holds the exception back until the
        // process has really ended.
        WaitForSingleObject(process.get(), INFINITE);
        throw std::runtime_error(program_name + " did not finish in time");
    }
    TimedRunResult result;
    DWORD code = 1;
    if (!GetExitCodeProcess(process.get(), &code)) code = 1;
    // Codes from 0x80000000 up turn negative: 0xC0000005 becomes -1073741819.
    result.exit_code = static_cast<std::int32_t>(code);
    // Whatever the program left running must not keep writing into the file being read.
    job.close();
    output.reset();
    std::ifstream in(output_file, std::ios::binary);
    result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
}

} // namespace ostrel
