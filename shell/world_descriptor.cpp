// Reading world.toml: lines, tables, the three keys and single-line strings.
#include "shell/world_descriptor.h"

#include <cstdint>
#include <stdexcept>

namespace ostrel {

namespace {

// Checks the raw bytes of a world descriptor and parses them line by line into a name and a
// program path. checked_world_toml is meant to run first, since parse_world_toml does not repeat
// its size and encoding checks. The parser strips comments, tracks the current table and collects
// raw values, and decodes strings only after the required keys and the version have passed. Errors
// are thrown as std::runtime_error, so no partly filled descriptor is returned.
[[noreturn]] void fail(const std::string& message) {
    throw std::runtime_error(message);
}

// The lead byte gives the sequence length and the first payload bits; continuation bytes add six
// bits each. C0, C1 and F5 upward match no branch, since they cannot begin a valid sequence.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // Must precede the loop, which reads up to length - 1 bytes past the lead.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        // Indexed by sequence length, this gives the smallest code that needs that many bytes. E0
        // 9F BF decodes to 0x7FF, below 0x800, so it is refused as overlong; ED A0 80 gives the
        // surrogate 0xD800 and is refused as well.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// Expects a code up to 0x10FFFF that is no surrogate, which decode_toml_string checks before
// calling. 0x20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | code >> 6));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | code >> 12));
        out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | code >> 18));
        out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The line up to a # that stands outside every quoted string.
std::string_view without_comment(std::string_view line) {
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote != 0) {
            // Backslash escapes exist only in double quotes. Skipping the next character keeps an
            // escaped quote from ending the string, so the # in "a\"#b" is kept.
            if (quote == '"' && c == '\\') {
                ++i;
            } else if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#') {
            return line.substr(0, i);
        }
    }
    // Also reached when a quote is never closed; the line is then kept whole, and
    // decode_toml_string judges the value.
    return line;
}

} // namespace

std::string trim_space(std::string_view text) {
    constexpr std::string_view space = " \t\r\n";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(space);
    return std::string(text.substr(first, last - first + 1));
}

std::string checked_world_toml(std::string bytes) {
    // The mark goes before the size test, so it does not count toward the 64 KiB.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    if (bytes.size() > max_world_descriptor_size) fail("world.toml exceeds 64 KiB");
    if (!valid_utf8(bytes)) fail("world.toml is not valid UTF-8");
    if (bytes.find('\0') != std::string::npos) fail("world.toml holds a NUL character");
    return bytes;
}

std::string decode_toml_string(std::string_view raw) {
    const char quote = raw.empty() ? 0 : raw.front();
    // The size test refuses a lone quote character, which would otherwise serve as both opening
    // and closing quote.
    if (raw.size() < 2 || (quote != '"' && quote != '\'') || raw.back() != quote)
        fail("world descriptor requires single-line quoted TOML strings");
    const std::string_view inner = raw.substr(1, raw.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (quote == '"' && c == '\\') {
            // Reached by a value such as "abc\", where the backslash stands right before the
            // closing quote.
            if (i + 1 == inner.size()) fail("incomplete TOML escape");
            const char selector = inner[++i];
            switch (selector) {
            case '"':
            // The continue statements here belong to the for loop, not the switch, so a finished
            // escape skips the plain-character handling below.
            case '\\': out.push_back(selector); continue;
            case 'b': out.push_back('\b'); continue;
            case 'f': out.push_back('\f'); continue;
            case 'n': out.push_back('\n'); continue;
            case 'r': out.push_back('\r'); continue;
            case 't': out.push_back('\t'); continue;
            case 'u':
            case 'U': {
                const std::size_t digits = selector == 'u' ? 4 : 8;
                if (i + digits >= inner.size())
                    fail("incomplete TOML Unicode escape");
                std::uint32_t code = 0;
                for (std::size_t k = 1; k <= digits; ++k) {
                    const int digit = hex_digit(inner[i + k]);
                    if (digit < 0) fail("invalid TOML Unicode escape");
                    code = code << 4 | static_cast<std::uint32_t>(digit);
                    // Tested after each digit, so code stays small enough that the next shift by
                    // four cannot overflow 32 bits.
                    if (code > 0x10FFFF) fail("invalid TOML Unicode escape");
                }
                if (code >= 0xD800 && code <= 0xDFFF) fail("invalid TOML Unicode escape");
                append_utf8(out, code);
                i += digits;
                continue;
            }
            default: fail("invalid TOML escape");
            }
        }
        // An unescaped quote inside the string is refused, which also rules out triple-quoted
        // strings. Control characters below 0x20 are refused except the tab.
        if (c == quote || (static_cast<unsigned char>(c) < 0x20 && c != '\t')) fail("invalid TOML string");
        out.push_back(c);
    }
    return out;
}

WorldDescriptor parse_world_toml(std::string_view text) {
    bool seen_world = false;
    bool seen_entry = false;
    std::string table;
    std::string name, version, program;
    bool has_name = false, has_version = false, has_program = false;
    std::size_t offset = 0;
    // The <= lets an empty text or a trailing newline give one last empty line, which is skipped;
    // offset then becomes size + 1 and ends the loop.
    while (offset <= text.size()) {
        std::size_t end = text.find('\n', offset);
        if (end == std::string_view::npos) end = text.size();
        const std::string line = trim_space(without_comment(text.substr(offset, end - offset)));
        offset = end + 1;
        if (line.empty()) continue;
        if (line.front() == '[') {
            // Headers are matched exactly after trimming, so "[ world ]" is unsupported. The
            // pointer selects the flag that makes a second header of the same name fail.
            bool* seen = line == "[world]" ? &seen_world : line == "[entry]" ? &seen_entry : nullptr;
            if (seen == nullptr) fail("unsupported world.toml table");
            if (*seen) fail("duplicate world.toml table");
            *seen = true;
            table = line.substr(1, line.size() - 2);
            continue;
        }
        // The first equals sign splits the line, so a value may contain others. An assignment
        // before the first table header is refused.
        const std::size_t equals = line.find('=');
        if (table.empty() || equals == std::string::npos) fail("invalid world.toml assignment");
        // Joining table and key means that name under [entry] becomes entry.name and is refused as
        // unsupported.
        const std::string key = table + "." + trim_space(std::string_view(line).substr(0, equals));
        const std::string value = trim_space(std::string_view(line).substr(equals + 1));
        std::string* target = nullptr;
        bool* present = nullptr;
        if (key == "world.name") {
            target = &name;
            present = &has_name;
        } else if (key == "world.version") {
            target = &version;
            present = &has_version;
        } else if (key == "entry.program") {
            target = &program;
            present = &has_program;
        } else {
            fail("unsupported world.toml key: " + key);
        }
        if (*present) fail("duplicate world.toml key: " + key);
        *present = true;
        *target = value;
    }
    if (!has_name || !has_version || !has_program)
        fail("world.toml requires world.name, world.version and entry.program");
    // Compares the raw text, so only a bare 1 passes; a quoted "1" or 01 does not.
    if (version != "1") fail("unsupported world version; expected 1");
    WorldDescriptor descriptor;
    descriptor.name = decode_toml_string(name);
    // Blanks are trimmed only for this test; the stored name keeps them.
    if (trim_space(descriptor.name).empty()) fail("world name is empty");
    descriptor.program = decode_toml_string(program);
    if (descriptor.program.find('\0') != std::string::npos) fail("NUL is invalid in a path");
    return descriptor;
}

} // namespace ostrel
