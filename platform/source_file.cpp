// Reading a whole UTF-8 source text.
#include "platform/source_file.h"

#include "platform/path.h"
#include "platform/text.h"

#include <fstream>
#include <stdexcept>

namespace ostrel {

std::string read_source_file(const std::filesystem::path& path) {
    // Opening at the end lets tellg give the size. Binary mode keeps that size equal to the bytes
    // read, with no line-end translation.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot read source: " + path_to_utf8(path));
    std::streamoff size = in.tellg();
    if (size < 0) throw std::runtime_error("cannot read source: " + path_to_utf8(path));
    // Tested before the string is allocated; exactly 16 MiB still passes.
    if (static_cast<std::uintmax_t>(size) > max_source_size)
        throw std::runtime_error("source file exceeds 16 MiB");
    in.seekg(0);
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), size);
    // A file that shrank after its size was taken ends up here.
    if (in.gcount() != size) throw std::runtime_error("cannot read complete source file");
    if (text.size() > 2 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    // Throws with to_utf16's own messages.
    check_utf8(text);
    return text;
}

} // namespace ostrel
