// The value-file writer behind { VALUE > "FILE" } and { VALUE >> "FILE" }.
#include "values/values.h"

#include "kelm/runtime.h"
#include "platform/path.h"
#include "process/process_host.h"

#include <fstream>
#include <stdexcept>

namespace ostrel {

void write_value_file(Values& values, kelm::Runtime& runtime, kelm::Node* value, const std::string& path,
                      bool append) {
    std::string text;
    ProcessHost::Answer answer;
    if (ProcessHost::read_answer(runtime, value, answer)) {
        text = std::move(answer.stdout_text);
    } else if (runtime.is_literal(value)) {
        text = runtime.as_literal(value);
    } else {
        // Encoded before the file is touched: a value that cannot travel leaves the file as it was.
        text = R"({"protocol":")";
        text += values_protocol;
        text += R"(","value":)";
        if (values.append_encoded(value, 0, text))
            text += '}';
        else // the tree's serialisation names the text that is not UTF-8
            text = nlohmann::json{{"protocol", values_protocol}, {"value", values.encode(value, 0)}}.dump();
        text += '\n';
    }
    std::ofstream file(path_from_utf8(path), std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (file) file.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (file) file.flush();
    if (file) file.close();
    if (!file) throw std::runtime_error("cannot write output destination: " + path);
}

} // namespace ostrel
