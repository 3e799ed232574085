// The files capability over the file-tree layer, which never follows a link out of a tree.
#include "values/providers/files_capability.h"

#include "platform/file_tree.h"
#include "platform/path.h"
#include "platform/text.h"
#include "values/providers/printable_text.h"
#include "values/typed_value.h"
#include "values/values.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Turns the arguments of a provide call into a list, mkdir, rm, cp or mv on the file system and
// answers a typed value. files_provider has parse_files_request decode the arguments through
// encode_provider_argument into one FilesRequest, then picks the operation's function by its name.
// Those functions check their own preconditions and leave the disk work to the file-tree layer; a
// FileTreeError they catch becomes a message with the operation and the path as given. Several
// paths are handled in order without rollback, so what was done before a failure stays done.
constexpr std::string_view files_description =
    "The filesystem, behind the ls, mkdir, rm, cp and mv commands.\n"
    "provide --files \"list\" [\"PATH\"]\n"
    "provide --files \"mkdir\" \"DIRECTORY\" ...\n"
    "provide --files \"rm\" [--r] \"PATH\" ...\n"
    "provide --files \"cp\"|\"mv\" [--r] \"SOURCE\" ... \"DESTINATION\"\n"
    "list answers a list of records with name, kind (file, directory, symlink or other), size and mode; a name "
    "that isn't UTF-8 has U+FFFD in its place and lossy set. The others answer Unit. mkdir creates parents. rm "
    "and cp need --r for a directory, and rm refuses a filesystem root. Any failure names the path.";

// paths and texts grow together, so paths[i] and texts[i] come from the same argument; adding to
// one alone would put the wrong name in a failure. rm and cp consult recursive for directories,
// while mv moves a directory without it.
struct FilesRequest {
    std::string operation;
    std::vector<fs::path> paths;
    std::vector<std::string> texts; // each path as given, for messages
    bool recursive = false;
};

// Throws a plain std::runtime_error, so a call made inside a try block passes by the FileTreeError
// handler there and the message isn't prefixed a second time.
[[noreturn]] void files_failure(const FilesRequest& request, const std::string& path, const std::string& message) {
    throw std::runtime_error(request.operation + ": " + printable_text(path) + ": " + printable_text(message));
}

// The first argument must decode to a string, the operation. The rest may come in any order, since
// --r is stored for the whole request and applies to paths before and after it.
FilesRequest parse_files_request(const std::vector<json>& arguments) {
    FilesRequest request;
    if (arguments.empty()) throw std::runtime_error("use help --files for its operations");
    json operation = encode_provider_argument(arguments[0], 0);
    if (!operation.is_string()) throw std::runtime_error("use help --files for its operations");
    request.operation = operation.get<std::string>();
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        json argument = encode_provider_argument(arguments[i], 0);
        if (argument.is_string()) {
            const std::string& text = argument.get_ref<const std::string&>();
            request.paths.push_back(path_from_utf8(text));
            request.texts.push_back(text);
            continue;
        }
        // The flag is a name wrapped around another tagged value: a typed name holding the symbol
        // r decodes to {"$kelm":"name","value":{"$kelm":"symbol","value":"r"}}. The JSON defaults
        // make a missing or differently shaped inner value fall through to the error below.
        if (argument.is_object() && argument.value("$kelm", std::string()) == "name") {
            const json& wrapped = argument.value("value", json::object());
            if (wrapped.is_object() && wrapped.value("value", json()) == "r") {
                request.recursive = true;
                continue;
            }
        }
        throw std::runtime_error(printable_text(request.operation) +
                                 ": paths are quoted text, and the only flag is --r");
    }
    return request;
}

// The last component, trailing separators aside ("a\b\" names b).
fs::path final_component(const fs::path& path) {
    // A path ending in a separator has an empty filename, hence the trimming. The last character
    // is always kept, so "\" stays as it is; "C:\" becomes "C:", which has no filename and is
    // returned whole.
    std::wstring text = path.native();
    while (text.size() > 1 && (text.back() == L'\\' || text.back() == L'/'))
        text.pop_back();
    fs::path trimmed(text);
    return trimmed.has_filename() ? trimmed.filename() : trimmed;
}

const char* kind_text(const EntryStatus& status) {
    switch (status.kind) {
    case EntryKind::file:
        return "file";
    case EntryKind::directory:
        return "directory";
    case EntryKind::link:
        // Wine's Unix links carry no tag; a junction and every other reparse point are "other".
        return status.reparse_tag == IO_REPARSE_TAG_SYMLINK || status.reparse_tag == 0 ? "symlink" : "other";
    default:
        return "other";
    }
}

// The name is repaired here even after the caller's conversion, and either step can set lossy; the
// key is left out when neither did. Only files carry a size, and mode 7777 marks an entry whose
// status could not be read.
json files_list_record(const EntryStatus& status, std::string name, bool lossy) {
    if (repair_utf8(name)) lossy = true;
    json record = {{"name", std::move(name)},
                   {"kind", kind_text(status)},
                   {"size", status.kind == EntryKind::file ? status.size : std::uint64_t{0}},
                   {"mode", status.kind == EntryKind::unreadable ? "7777" : status.read_only() ? "0555" : "0777"}};
    if (lossy) record["lossy"] = true;
    return record;
}

// Folds ASCII letters only, so "b" comes after "A" but other letters keep their byte order. Names
// that differ only in ASCII case compare equal, and std::sort promises no order between them.
bool files_name_less(const json& left, const json& right) {
    return ascii_lower(left.at("name").get<std::string>()) < ascii_lower(right.at("name").get<std::string>());
}

json files_list(const FilesRequest& request) {
    if (request.paths.size() >= 2) throw std::runtime_error("list takes one path");
    fs::path path = request.paths.empty() ? fs::path(L".") : request.paths[0];
    std::string text = request.paths.empty() ? std::string(".") : request.texts[0];
    // The path's own status decides whether there is anything to list and fills the record of a
    // single entry; the target's status below decides only whether to read a directory. A link
    // whose target is not a directory is thus listed as one record about the link itself.
    EntryStatus own = own_status(path);
    if (own.kind == EntryKind::missing || own.kind == EntryKind::unreadable)
        files_failure(request, text, "no such file or directory");
    json records = json::array();
    if (target_status(path).kind != EntryKind::directory) {
        bool lossy = false;
        std::string name = name_to_utf8(final_component(path).native(), lossy);
        records.push_back(files_list_record(own, std::move(name), lossy));
        return records;
    }
    std::vector<DirectoryEntry> entries;
    try {
        entries = read_directory(path);
    } catch (const FileTreeError& error) {
        files_failure(request, text, error.what());
    }
    for (const DirectoryEntry& entry : entries) {
        bool lossy = false;
        std::string name = name_to_utf8(entry.name, lossy);
        records.push_back(files_list_record(entry.status, std::move(name), lossy));
    }
    std::sort(records.begin(), records.end(), files_name_less);
    return records;
}

void files_mkdir(const FilesRequest& request) {
    if (request.paths.empty()) throw std::runtime_error("usage: mkdir \"DIRECTORY\" ...");
    for (std::size_t i = 0; i < request.paths.size(); ++i) {
        // The try block is inside the loop so that the handler still knows which index failed and
        // can name that path.
        try {
            make_directories(request.paths[i]);
        } catch (const FileTreeError& error) {
            files_failure(request, request.texts[i], error.what());
        }
    }
}

void files_remove(const FilesRequest& request) {
    if (request.paths.empty()) throw std::runtime_error("usage: rm [--r] \"PATH\" ...");
    for (std::size_t i = 0; i < request.paths.size(); ++i) {
        const fs::path& path = request.paths[i];
        const std::string& text = request.texts[i];
        try {
            // Judged by the path's own status, not its target's: a link to a directory is not of
            // kind directory here, so it needs no --r and goes to remove_tree as a link.
            EntryStatus own = own_status(path);
            if (own.kind == EntryKind::missing) files_failure(request, text, "no such file or directory");
            if (own.kind == EntryKind::directory) {
                if (!request.recursive) files_failure(request, text, "is a directory; use rm --r");
                // Tested on the full path, not on the text given, and before remove_tree, so --r
                // does not lift the refusal.
                if (is_filesystem_root(full_path(path)))
                    files_failure(request, text, "refusing to remove a filesystem root");
            }
            remove_tree(path);
        } catch (const FileTreeError& error) {
            files_failure(request, text, error.what());
        }
    }
}

// status is the source's target status, taken by the caller; the source's own status is read again
// here because a link and what it leads to need different checks. All refusals come before the
// first change to the disk. A FileTreeError that leaves this function is given its path by
// files_copy_or_move.
void move_one(const FilesRequest& request, const fs::path& source, const std::string& text, const fs::path& target,
              const EntryStatus& status) {
    if (status.kind == EntryKind::directory && is_within(target, source))
        files_failure(request, text, "cannot move a directory into itself");
    EntryStatus own = own_status(source);
    if (own.unsafe_link()) files_failure(request, text, "is a link to a folder that cannot be moved as a link here");
    if (own.kind == EntryKind::file && is_hidden_link(source))
        files_failure(request, text, "is a link to a file that cannot be moved as a link here");
    // An existing empty directory may be replaced by a directory. The target is read only after
    // both kinds are known to be directories, as the && operands run in order.
    if (status.kind == EntryKind::directory && target_status(target).kind == EntryKind::directory &&
        !read_directory(target).empty())
        files_failure(request, text, "cannot replace a non-empty directory: " + path_to_utf8(target));
    try {
        move_path(source, target);
        return;
    } catch (const FileTreeError& error) {
        // Every other code is a real failure and goes to the caller; falling through for those
        // would start a copy after a move that was refused.
        if (error.code != ERROR_NOT_SAME_DEVICE) throw;
    }
    // Across volumes only: the source goes once the whole copy stands.
    copy_tree(source, target);
    // Reached only if copy_tree returned without throwing, so a failed copy leaves the source in
    // place. Swapping the two calls would lose the data.
    remove_tree(source);
}

void files_copy_or_move(const FilesRequest& request) {
    if (request.paths.size() < 2)
        throw std::runtime_error("usage: " + request.operation + " \"SOURCE\" ... \"DESTINATION\"");
    const fs::path& destination = request.paths.back();
    EntryStatus destination_status = target_status(destination);
    // With an existing directory as destination, each source keeps its last component below it:
    // "x\a" into "d" becomes "d\a". Otherwise the destination is itself the new name, which can
    // serve just one source.
    bool into = destination_status.kind == EntryKind::directory;
    std::size_t sources = request.paths.size() - 1;
    if (sources > 1 && !into) files_failure(request, request.texts.back(), "is not a directory");
    bool move = request.operation == "mv";
    for (std::size_t i = 0; i < sources; ++i) {
        const fs::path& source = request.paths[i];
        const std::string& text = request.texts[i];
        try {
            EntryStatus status = target_status(source);
            if (status.kind == EntryKind::missing) files_failure(request, text, "no such file or directory");
            fs::path target = into ? destination / final_component(source) : destination;
            if (move) {
                move_one(request, source, text, target, status);
                continue;
            }
            if (status.kind == EntryKind::directory) {
                if (!request.recursive) files_failure(request, text, "is a directory; use cp --r");
                // Compared with the final target, not the destination as given: cp --r "a" "a"
                // finds the directory a, makes the target "a\a", and is refused because that lies
                // within the source.
                if (is_within(target, source)) files_failure(request, text, "cannot copy a directory into itself");
            }
            copy_tree(source, target);
        } catch (const FileTreeError& error) {
            files_failure(request, text, error.what());
        }
    }
}

} // namespace

// Callers start at depth 0 and each nested name, product, list or record adds one; a depth equal
// to the limit still passes. Lists and records become bare arrays and objects, while names,
// symbols and products need the tag to stay distinguishable from them. Kinds not handled here go
// to from_typed_json with the current depth, so the count doesn't start again.
json encode_provider_argument(const json& typed, unsigned depth) {
    if (depth > value_nesting_limit) throw std::runtime_error("provider argument nesting exceeds 64");
    const std::string& kind = typed.at("kind").get_ref<const std::string&>();
    if (kind == "name") return {{"$kelm", "name"}, {"value", encode_provider_argument(typed.at("value"), depth + 1)}};
    if (kind == "symbol") return {{"$kelm", "symbol"}, {"value", typed.at("value")}};
    if (kind == "product" || kind == "list") {
        json items = json::array();
        for (const json& item : typed.at("value"))
            items.push_back(encode_provider_argument(item, depth + 1));
        if (kind == "list") return items;
        return {{"$kelm", "product"}, {"value", std::move(items)}};
    }
    if (kind == "record") {
        json fields = json::object();
        const json& members = typed.at("value");
        for (auto member = members.begin(); member != members.end(); ++member)
            fields[member.key()] = encode_provider_argument(member.value(), depth + 1);
        return fields;
    }
    return from_typed_json(typed, depth);
}

// Copies whole sequences and replaces one byte at a time otherwise. text is assigned only if
// something changed.
bool repair_utf8(std::string& text) {
    static const std::string replacement = "\xEF\xBF\xBD";
    std::string out;
    bool changed = false;
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the number of continuation bytes. A stray continuation byte, 0xC0,
        // 0xC1 or anything above 0xF4 gives npos, which must be tested before it is added to i, or
        // the sum would wrap.
        std::size_t follow = lead < 0x80                   ? 0
                             : lead >= 0xC2 && lead <= 0xDF ? 1
                             : lead >= 0xE0 && lead <= 0xEF ? 2
                             : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                            : std::string::npos;
        // A sequence cut short by the end of the text or by a byte that is no continuation is replaced.
        bool whole = follow != std::string::npos && i + follow < text.size();
        // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 must leave 0x80.
        for (std::size_t k = 1; whole && k <= follow; ++k)
            whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (whole) {
            out.append(text, i, follow + 1);
            i += follow + 1;
        } else {
            out += replacement;
            changed = true;
            // Only the lead is skipped, so the next byte is examined afresh: C3 28 becomes U+FFFD
            // and "(", and a final E2 82 becomes two U+FFFD.
            ++i;
        }
    }
    if (changed) text = std::move(out);
    return changed;
}

json files_provider(const std::vector<json>& arguments) {
    // Arguments are decoded before the operation is looked at, so a malformed path or flag is
    // reported ahead of an unknown operation.
    FilesRequest request = parse_files_request(arguments);
    const std::string& operation = request.operation;
    if (operation == "list") return to_typed_json(files_list(request));
    if (operation == "mkdir")
        files_mkdir(request);
    else if (operation == "rm")
        files_remove(request);
    else if (operation == "cp" || operation == "mv")
        files_copy_or_move(request);
    else
        throw std::runtime_error("unknown files operation: " + printable_text(operation) + "; see help --files");
    return to_typed_json(nullptr);
}

void install_files(Values& values) {
    values.register_capability("files", std::string(files_description), files_provider);
}

} // namespace ostrel
