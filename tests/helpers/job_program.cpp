// A background-job program for tests: reads the ostrel.jobs/1 request line, then acts on each argument in
// order. Usage: job_program ACTION ...   (see README.md)
#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

namespace {

void write(HANDLE handle, const std::string& text) {
    DWORD written = 0;
    WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void out(const std::string& text) {
    write(GetStdHandle(STD_OUTPUT_HANDLE), text);
}

std::string read_line() {
    std::string line;
    char c = 0;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1) {
        line += c;
        if (c == '\n') break;
    }
    return line;
}

nlohmann::json message(const nlohmann::json& request, const char* kind) {
    return {{"kind", kind}, {"protocol", "ostrel.jobs/1"}, {"request_id", request.value("request_id", "")}};
}

} // namespace

int main(int argc, char** argv) {
    std::string line = read_line();
    nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::string action = argv[i];
        std::size_t equals = action.find('=');
        std::string name = action.substr(0, equals);
        std::string value = equals == std::string::npos ? "" : action.substr(equals + 1);
        if (name == "request") { // the request line exactly as read
            out(line);
        } else if (name == "echo") { // a result holding the request
            nlohmann::json m = message(request, "result");
            m["value"] = request;
            out(m.dump() + "\n");
        } else if (name == "progress" || name == "result") {
            nlohmann::json m = message(request, name.c_str());
            m["value"] = nlohmann::json::parse(value);
            out(m.dump() + "\n");
        } else if (name == "error") {
            nlohmann::json m = message(request, "error");
            m["message"] = value;
            out(m.dump() + "\n");
        } else if (name == "kind") { // a message of another kind
            out(message(request, value.c_str()).dump() + "\n");
        } else if (name == "raw") { // the text and a line feed
            out(value + "\n");
        } else if (name == "stderr") {
            write(GetStdHandle(STD_ERROR_HANDLE), value + "\n");
        } else if (name == "deep") { // a result line whose arrays and objects nest N deep, the line counted
            long n = std::strtol(value.c_str(), nullptr, 10);
            std::string id = request.value("request_id", "");
            out("{\"kind\":\"result\",\"protocol\":\"ostrel.jobs/1\",\"request_id\":\"" + id +
                "\",\"value\":" + std::string(n - 1, '[') + std::string(n - 1, ']') + "}\n");
        } else if (name == "bytes") { // N bytes of x, no line feed
            out(std::string(std::strtoul(value.c_str(), nullptr, 10), 'x'));
        } else if (name == "sleep") {
            Sleep(std::strtoul(value.c_str(), nullptr, 10));
        } else if (name == "wait-file") { // until the file exists
            std::wstring path(value.begin(), value.end());
            while (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
                Sleep(5);
        } else if (name == "touch") { // creates the file
            std::wstring path(value.begin(), value.end());
            CloseHandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        } else if (name == "exit") {
            status = std::atoi(value.c_str());
        }
    }
    return status;
}
