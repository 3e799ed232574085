// Values itself: construction, the capability registry, and the provide and capability built-ins.
#include "values/values.h"

#include "kelm/runtime.h"
#include "process/process_host.h"
#include "values/providers/native_library.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace ostrel {

using nlohmann::json;

namespace {

const char* const provide_synopsis = "provide \"EXECUTABLE\" [STRUCTURED ARGUMENTS ...]";
const char* const capability_synopsis = "capability list | register --IDENTITY EXECUTABLE [DESCRIPTION]";

// Puts back the live capability of the caller when a provide call ends, however it ends.
class LiveCapabilityScope {
public:
    // Copies both fields, so the scope must be created before a call overwrites them.
    explicit LiveCapabilityScope(Values& values)
        : values_(values), token_(values.live_token), identity_(values.live_identity) {}
    // Arguments may themselves contain provide calls. Each inner call restores the outer call's
    // token and identity here, also when it throws, so the outer call still decodes its reply
    // under its own capability.
    ~LiveCapabilityScope() {
        values_.live_token = token_;
        values_.live_identity = std::move(identity_);
    }
    LiveCapabilityScope(const LiveCapabilityScope&) = delete;
    LiveCapabilityScope& operator=(const LiveCapabilityScope&) = delete;

private:
    // A reference, so the scope must end before the Values does.
    Values& values_;
    std::uint64_t token_;
    std::string identity_;
};

// The library test comes first because a loaded library has a handler too; asking for the handler
// first would report it as linked.
const char* transport_of(const CapabilityEntry& entry) {
    if (entry.library) return "library";
    if (entry.handler) return "linked";
    return "process";
}

// Each entry pairs a name with the static function that serves it and its help text. The functions
// reach their Values through the context pointer given to define_all.
constexpr kelm::Builtin values_table[] = {
    {"provide", &Values::provide,
     "provide --CAPABILITY [ARGUMENTS ...] | provide \"EXECUTABLE\" [ARGUMENTS ...]\nInvoke a linked library "
     "or external program through the same typed argument contract. Provider results remain inert data; live "
     "host handles cannot cross process boundaries.",
     ""},
    {"data", &Values::data,
     "data OPERATION ...\nRetain and inspect typed data.\ndata bind --NAME VALUE     Evaluate once and keep "
     "the value; ordinary := retains a program form.\ndata get RECORD \"FIELD\"   Read a field; also a "
     "program answer's status, stdout and stderr.\ndata at LIST INDEX        Read a list element.\ndata size "
     "VALUE           Count a list or record.\ndata kind VALUE           Report the physical "
     "representation.\ndata form VALUE           Snapshot structure and captured bindings for providers; "
     "abstraction bodies stay inert.\ndata list VALUE ...       Build a list from live values.\ndata record "
     "KEY VALUE ... Build a record from live values; keys are --names or text.\ndata integer ANSWER       "
     "Explicitly decode native text to an integer.\ndata real ANSWER          Explicitly decode native text "
     "to a real.\ndata text VALUE           Text of a value.\ndata json VALUE           JSON text of a "
     "value.\ndata parse-json TEXT      Turn JSON text or program output into records, lists and values; "
     "null is Unit.\ndata print VALUES ...     Print on one line; text prints as itself.\ndata file \"PATH\" "
     "         Read a file's bytes as text.\ndata read \"FILE\"          Restore one value envelope.\ndata "
     "env \"NAME\" [VALUE]   Read an environment variable (Unit when unset), or set one for this shell and "
     "the programs it starts; () unsets.",
     ""},
    {"capability", &Values::capability,
     "capability list | register --IDENTITY \"EXECUTABLE\" [\"DESCRIPTION\"]\nDiscover linked/process "
     "providers or register an external provider identity. Registration and help do not execute the "
     "provider.",
     ""},
};

} // namespace

// The table has static storage, so the span stays valid without a Values object.
std::span<const kelm::Builtin> Values::builtin_table() {
    return values_table;
}

// Hands this object's address to the Runtime and the ProcessHost, which is why it has to stay in
// place. The built-ins receive it as their context and must not be called after it is destroyed.
Values::Values(kelm::Runtime& runtime_, ProcessHost& process_host_, Host& host_)
    : ValueCodec(runtime_), process_host(process_host_), host(host_) {
    runtime.define_all(values_table, this);
    // The writer uses the runtime passed with each call, not the member.
    process_host.value_writer = [this](kelm::Runtime& writer_runtime, kelm::Node* value,
                                       const std::string& path, bool append) {
        write_value_file(*this, writer_runtime, value, path, append);
    };
    runtime.set_product_hook(&Values::list_items, this);
}

// Removes the two callbacks that hold this object's address. The Runtime and the ProcessHost must
// still exist at this point, so Values has to be destroyed before them.
Values::~Values() {
    runtime.set_product_hook(nullptr, nullptr);
    process_host.value_writer = nullptr;
}

// Refuses an empty identity, an empty handler or a taken identity before anything changes.
void Values::register_capability(std::string identity, std::string description, CapabilityHandler handler) {
    if (identity.empty() || !handler || capabilities.count(identity))
        throw std::runtime_error("capability already registered or invalid: " + identity);
    // An empty executable and a null library make this a linked entry; register-library fills in
    // both afterwards.
    CapabilityEntry entry{std::move(description), {}, std::move(handler), nullptr, next_capability_id};
    capabilities.emplace(std::move(identity), std::move(entry));
    // The id advances only after the entry is stored, and no code here hands one out again. A
    // capability removed with id 3 and registered anew gets a higher one, so values issued under 3
    // no longer match it.
    ++next_capability_id;
}

// Resolves the target, then takes one of two routes: an entry with a handler is called in this
// process, anything else runs as a program that exchanges one JSON envelope each way. A relation
// with another head is returned unchanged.
kelm::Node* Values::provide(kelm::Runtime& runtime, kelm::Node* relation, void* context) {
    if (!runtime.head_is(relation, "provide")) return relation;
    Values& values = *static_cast<Values*>(context);
    std::vector<kelm::Node*> elements = runtime.elements(relation);
    // Element 0 is the word provide and element 1 the target, so the size is at least 2 from here
    // on and the arguments start at index 2.
    if (elements.size() < 2) throw std::runtime_error(provide_synopsis);

    kelm::Node* target = runtime.reduce(elements[1]);
    std::optional<CapabilityEntry> entry; // a copy: the call keeps its handler and library alive
    std::string identity;
    std::string executable;
    // The reduced target decides the route: a Name must be a registered identity, anything else is
    // read as the text of an executable.
    if (runtime.is_name(target)) {
        identity = identity_text(runtime, target);
        auto found = values.capabilities.find(identity);
        // This comes before the argument loops, so an unknown identity fails without evaluating an
        // argument.
        if (found == values.capabilities.end())
            throw std::runtime_error("capability not registered: " + identity);
        entry = found->second;
        executable = entry->executable;
    } else {
        executable = literal_text(runtime, target);
    }

    // Must precede the two assignments below, because it saves the values they replace.
    LiveCapabilityScope scope(values);
    // Registered ids start at 1, so token 0 marks a program called by its path and matches no
    // entry.
    values.live_token = entry ? entry->id : 0;
    values.live_identity = entry ? identity : executable;

    // Linked and library capabilities both take this branch; process entries have an empty
    // handler.
    if (entry && entry->handler) {
        std::vector<json> arguments;
        arguments.reserve(elements.size() - 2);
        for (std::size_t i = 2; i < elements.size(); ++i)
            arguments.push_back(values.encode(runtime.reduce(elements[i]), 0));
        return values.decode(entry->handler(arguments), 0);
    }

    // The request is built directly as text. Its keys stand in the sorted order that the JSON
    // library uses for objects, so this route and the fallback below lay out the envelope alike:
    // arguments first, then protocol.
    std::string request = R"({"arguments":[)";
    // Keeps the reduced forms so the fallback can encode them again without evaluating an
    // argument, and its side effects, twice.
    std::vector<kelm::Node*> reduced;
    bool written = true;
    for (std::size_t i = 2; i < elements.size(); ++i) {
        reduced.push_back(runtime.reduce(elements[i]));
        if (i > 2) request += ',';
        // A failed encoding does not end the loop; the remaining arguments are still reduced,
        // because the fallback needs the full list.
        if (!values.append_encoded(reduced.back(), 0, request)) written = false;
    }
    if (written) {
        request += R"(],"protocol":")";
        request += values_protocol;
        request += "\"}";
    } else { // only the tree's serialisation tells which text is not UTF-8, in its own words
        std::vector<json> arguments;
        for (kelm::Node* argument : reduced)
            arguments.push_back(values.encode(argument, 0));
        // Throws on text that is not UTF-8, and does so before the provider is started.
        request = json{{"arguments", std::move(arguments)}, {"protocol", values_protocol}}.dump();
    }
    // The newline makes the request one complete line for a provider that reads by line.
    request += '\n';
    ProcessHost::Answer input{std::move(request), {}, 0, {}};
    // The program gets --values as its single argument; the typed arguments travel in the request.
    // Capture is forced because the reply is read from its standard output.
    kelm::Node* result = values.process_host.run_program(
        runtime, executable, {runtime.make_literal("--values")}, std::move(input), /*always_captured=*/true);
    ProcessHost::Answer answer;
    if (!ProcessHost::read_answer(runtime, result, answer))
        throw std::runtime_error("provider returned no process result");
    // Checked before the reply is parsed, so a failing provider is reported with its status and
    // its own error text, not as a malformed envelope.
    if (answer.status != 0)
        throw std::runtime_error("provider exited " + std::to_string(answer.status) + ": " +
                                 answer.stderr_text);
    EnvelopeText reply = read_envelope(answer.stdout_text);
    const json& protocol = reply.members.at("protocol");
    // The type test comes first because get_ref would throw its own error on a non-string. The
    // protocol must match exactly.
    if (!protocol.is_string() || protocol.get_ref<const std::string&>() != values_protocol)
        throw std::runtime_error("provider protocol mismatch");
    // An answer that also says it failed is a failure, whatever value it carries.
    if (reply.members.contains("error") && reply.members.contains("value"))
        throw std::runtime_error(reply.members.at("error").get<std::string>());
    // The lookup is made only for the exception a missing key raises; after this line reply.value
    // is used as a position in the tape.
    if (reply.value == JsonTape::npos) (void)reply.members.at("value"); // the library's own error
    // Decoding happens while the scope is still in force, so the live token and identity are those
    // of this call.
    return values.decode(reply.tape, reply.value, 0);
}

// Picks the operation by its word and by the element count together. A known word with the wrong
// count matches no branch and ends at the synopsis error.
kelm::Node* Values::capability(kelm::Runtime& runtime, kelm::Node* relation, void* context) {
    // Only its own form: a call that merely mentions the word is no request to load a library.
    if (!runtime.head_is(relation, "capability")) return relation;
    Values& values = *static_cast<Values*>(context);
    std::vector<kelm::Node*> elements = runtime.elements(relation);
    std::size_t n = elements.size();
    if (n < 2) throw std::runtime_error(capability_synopsis);
    std::string operation = identity_text(runtime, elements[1]);

    // The count includes the words capability and register-library, so 4 means no description and
    // 5 means one is given.
    if (operation == "register-library" && (n == 4 || n == 5)) {
        // Every operand is read before the library is loaded, so a bad description loads nothing.
        std::string identity = identity_text(runtime, elements[2]);
        std::string path = literal_text(runtime, elements[3]);
        std::string description =
            n == 5 ? literal_text(runtime, elements[4]) : "Optional native capability library";
        auto found = values.capabilities.find(identity);
        // Repeating a registration with the same library succeeds and changes nothing, not even
        // the description. Absolute paths are compared, so another spelling that resolves to the
        // same path also counts as the same library.
        if (found != values.capabilities.end()) {
            const CapabilityEntry& existing = found->second;
            if (existing.library &&
                existing.library->absolute_path() == NativeLibrary::absolute_path_of(path))
                return runtime.unit();
            throw std::runtime_error("capability identity already registered: " + identity);
        }
        // Shared between the handler and the entry. A running provide call holds a copy of the
        // entry, so the library stays loaded until that call ends, even if it is unregistered
        // meanwhile.
        auto library = std::make_shared<NativeLibrary>(path);
        // The handler captures the Host by reference, so the Host must outlive the entry and its
        // copies.
        Host& host = values.host;
        // Stores the entry as a linked one and assigns its id; the identity is passed as a copy
        // because it is needed again for the lookup that follows.
        values.register_capability(identity, std::move(description),
                                   [library, &host](const std::vector<json>& arguments) {
                                       return NativeLibrary::invoke(library->handles(), arguments, host);
                                   });
        CapabilityEntry& entry = values.capabilities.at(identity);
        // Setting this turns the entry from linked into library, which is what lets unregister
        // remove it.
        entry.library = std::move(library);
        // Keeps the path as written; a repeated registration is compared through the library's
        // absolute path instead.
        entry.executable = path;
        return runtime.unit();
    }
    if (operation == "unregister" && n == 3) {
        std::string identity = identity_text(runtime, elements[2]);
        auto found = values.capabilities.find(identity);
        if (found == values.capabilities.end()) throw std::runtime_error("capability is not registered");
        // A handler without a library means the capability was linked in by the host. Library and
        // process entries pass.
        if (found->second.handler && !found->second.library)
            throw std::runtime_error("linked host capabilities cannot be unregistered");
        // Foreign values issued by this capability remain but are described as detached from now
        // on.
        values.capabilities.erase(found);
        return runtime.unit();
    }
    if (operation == "list" && n == 2) {
        std::vector<std::string> identities;
        for (const auto& [identity, entry] : values.capabilities)
            identities.push_back(identity);
        // The registry is an unordered map, so without sorting the listing order would be
        // arbitrary.
        std::sort(identities.begin(), identities.end());
        json listing = json::array();
        for (const std::string& identity : identities) {
            const CapabilityEntry& entry = values.capabilities.at(identity);
            listing.push_back(json{{"description", entry.description},
                                   {"identity", identity},
                                   {"transport", transport_of(entry)}});
        }
        // The plain JSON array is first converted to the typed form that decode takes, which
        // yields a list of records.
        return values.decode(to_typed_json(listing), 0);
    }
    // Stores the executable's text without running it, so a wrong path shows up only when provide
    // is called.
    if (operation == "register" && (n == 4 || n == 5)) {
        std::string identity = identity_text(runtime, elements[2]);
        std::string executable = literal_text(runtime, elements[3]);
        auto found = values.capabilities.find(identity);
        if (found != values.capabilities.end()) {
            // Repeating the same process registration is accepted. The texts are compared as
            // written, so ./tool and tool are different executables here, unlike the library case.
            if (!found->second.handler && found->second.executable == executable) return runtime.unit();
            throw std::runtime_error("capability identity already registered: " + identity);
        }
        std::string description =
            n == 5 ? literal_text(runtime, elements[4]) : "External typed provider: " + executable;
        // Inserted directly, because register_capability refuses the empty handler that marks an
        // entry as a process provider.
        values.capabilities.emplace(
            identity,
            CapabilityEntry{std::move(description), executable, {}, nullptr, values.next_capability_id});
        ++values.next_capability_id;
        return runtime.unit();
    }
    // Reached by an unknown operation and by a wrong count, such as capability list with an extra
    // operand.
    throw std::runtime_error(capability_synopsis);
}

// Looks the form up by its node address, so a form that is not a recorded foreign value gives
// empty text.
std::string Values::describe_foreign(kelm::Node* form) const {
    auto found = foreign_values.find(form);
    if (found == foreign_values.end()) return {};
    const ForeignValue& foreign = found->second;
    auto entry = capabilities.find(foreign.identity);
    // The identity alone is not enough: a value with token 3 is detached if its identity has since
    // been registered again as id 4.
    bool live = entry != capabilities.end() && entry->second.id == foreign.token;
    return "provider: " + foreign.identity + "\nstate: " + (live ? "live" : "detached") + "\n";
}

// An unknown identity and an empty description give the same empty result.
std::string Values::capability_description(const std::string& identity) const {
    auto found = capabilities.find(identity);
    return found == capabilities.end() ? std::string() : found->second.description;
}

} // namespace ostrel
