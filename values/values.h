// The typed-data layer of a Shell: forms to typed-value JSON and back, the capability registry, the provide,
// data and capability built-ins, the structured-value printer and value files.
#pragma once

#include "kelm/builtin.h"
#include "values/typed_value.h"
#include "values/value_codec.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelm {
class Runtime;
struct Node;
} // namespace kelm

namespace ostrel {

class Host;
class NativeLibrary;
class ProcessHost;

// A list of typed values in, one typed value out.
using CapabilityHandler = std::function<nlohmann::json(const std::vector<nlohmann::json>& arguments)>;

// One registered capability. Its transport: library when library is set, else linked when handler is set,
// else process (a provider program).
struct CapabilityEntry {
    std::string description;
    std::string executable; // provider program, or the library path as written; empty for linked
    CapabilityHandler handler;
    std::shared_ptr<NativeLibrary> library;
    std::uint64_t id = 0; // also the token of the foreign values it issues
};

// One per Shell, built after the ProcessHost; neither copied nor moved (the Runtime and the ProcessHost hold
// its address). Used only on the thread that owns the Runtime.
class Values : public ValueCodec {
public:
    // Registers provide, data and capability, and installs the value writer and the product hook.
    Values(kelm::Runtime& runtime, ProcessHost& process_host, Host& host);
    // provide, data and capability, in registration order.
    static std::span<const kelm::Builtin> builtin_table();
    ~Values();
    Values(const Values&) = delete;
    Values& operator=(const Values&) = delete;

    // Typed values: ValueCodec (codec.cpp).

    // ---- The registry and the built-ins provide and capability (values.cpp).

    // A linked capability; "capability already registered or invalid: " + identity.
    void register_capability(std::string identity, std::string description, CapabilityHandler handler);
    static kelm::Node* provide(kelm::Runtime& runtime, kelm::Node* relation, void* context);
    static kelm::Node* capability(kelm::Runtime& runtime, kelm::Node* relation, void* context);
    // "provider: IDENTITY\nstate: live|detached\n" for a foreign handle, else empty (for inspect).
    std::string describe_foreign(kelm::Node* form) const;
    // The description of a registered capability, else empty (for help).
    std::string capability_description(const std::string& identity) const;

    // ---- The data built-in (data_builtin.cpp).

    static kelm::Node* data(kelm::Runtime& runtime, kelm::Node* relation, void* context);
    // The product hook: the items of a structured list for for, apply and args.
    static bool list_items(kelm::Runtime& runtime, kelm::Node* form, std::vector<kelm::Node*>& items,
                           void* data);
    kelm::Node* record_field(kelm::Node* value, const std::string& key);

    // ---- The structured-value printer (value_printer.cpp).

    std::string format(kelm::Node* value, bool top, unsigned depth);
    // How the Shell shows a value and data print writes one.
    std::string format_value(kelm::Node* value) { return format(value, true, 0); }

    // ---- State, in declaration order (the codec's state and the Runtime are in ValueCodec).

    std::uint64_t next_capability_id = 1;
    std::unordered_map<std::string, CapabilityEntry> capabilities;
    ProcessHost& process_host;
    Host& host;
};

// Writes a value for { VALUE > "FILE" } (and >> with append): an answer's standard output, a text as itself,
// anything else as one value-envelope line; "cannot write output destination: " + path.
void write_value_file(Values& values, kelm::Runtime& runtime, kelm::Node* value, const std::string& path,
                      bool append);

// Unit is plain; a Name of a relation is plain when all its elements are: what statements that produced
// nothing leave behind.
bool is_plain_product(kelm::Runtime& runtime, kelm::Node* value, unsigned depth);

} // namespace ostrel
