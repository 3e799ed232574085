// Encoding and decoding of vocabulary records and of the persistent structure of forms.
#include "shell/vocabulary_codec.h"

#include <stdexcept>

namespace ostrel {

namespace {

using kelm::Node;
using kelm::Runtime;

// Turns runtime forms into tagged bytes and back, and lists of revisions into one file image and
// back. Both directions rest on two primitives, an eight-byte little-endian integer and a
// length-prefixed text, and the readers share a position passed by reference that moves past what
// was read. A form is walked recursively into a payload; that payload then travels as plain text
// inside a revision record and is decoded only when the form itself is wanted, as in a history
// listing. Limits are enforced when writing as well as when reading, and failures surface as
// std::runtime_error.
[[noreturn]] void refuse_definition() {
    throw std::runtime_error("definition exceeds persistence budget");
}

// The layout is the tag, eight length bytes, then the raw text: tag 'S' with "ab" takes 1 + 8 + 2
// = 11 bytes. The size is tested first, so a refused text adds nothing to out.
void append_text(std::string& out, char tag, std::string_view text) {
    if (text.size() > vocabulary_text_limit) refuse_definition();
    out.push_back(tag);
    append_u64_le(out, text.size());
    out.append(text);
}

// A length-prefixed text of at most 16 MiB that lies wholly inside bytes.
std::string_view read_text(std::string_view bytes, std::size_t& position) {
    const std::uint64_t length = read_u64_le(bytes, position);
    // A successful length read leaves position at or before the end, so the subtraction cannot
    // wrap. Comparing with what is left, instead of adding length to position, keeps a huge length
    // from overflowing the sum.
    if (length > vocabulary_text_limit || length > bytes.size() - position)
        throw std::runtime_error("invalid vocabulary length");
    // The result is a view into the caller's buffer, so it must not outlive that buffer.
    std::string_view text = bytes.substr(position, static_cast<std::size_t>(length));
    position += static_cast<std::size_t>(length);
    return text;
}

} // namespace

void append_u64_le(std::string& out, std::uint64_t value) {
    // Shifting fixes the byte order whatever the host uses: 300 (0x12C) becomes 2C 01 and six zero
    // bytes.
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t read_u64_le(std::string_view bytes, std::size_t& position) {
    // The first test must come first: with position past the end, the unsigned subtraction would
    // wrap to a huge count and pass.
    if (position > bytes.size() || bytes.size() - position < 8) throw std::runtime_error("truncated vocabulary");
    std::uint64_t value = 0;
    // The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended where char
    // is signed.
    for (int i = 0; i < 8; ++i)
        value |= std::uint64_t{static_cast<unsigned char>(bytes[position + i])} << (8 * i);
    position += 8;
    return value;
}

// Writes in prefix order: a tag, the node's own data, then its children, all into the same out. A
// relation of the symbols a and b gives 'P', the count 2 and two ten-byte symbols, 29 bytes in
// all. After a throw, out still holds the bytes appended so far, so the caller must discard it.
void encode_persistent(Runtime& runtime, Node* form, std::string& out, const LiveHandleTest& live, int depth) {
    // The outermost form has depth 0, so a limit of 64 allows 65 nested levels, the same as in
    // decode_persistent_node. Testing the size at each node stops a large form early.
    if (depth > persistent_depth_limit || out.size() > vocabulary_text_limit) refuse_definition();
    // Runs before the kind is examined and again for nested forms, so a handle deep inside a
    // relation is caught too. An empty function turns the test off.
    if (live && live(form))
        throw std::runtime_error(
            "live host handles cannot be persisted; save a program that finds or constructs the object");
    if (runtime.is_unit(form)) {
        out.push_back('U');
    } else if (runtime.is_anonymous(form)) {
        out.push_back('W');
    } else if (runtime.is_number(form)) {
        append_text(out, 'D', runtime.as_number(form).text());
    } else if (runtime.is_symbol(form)) {
        append_text(out, 'S', runtime.as_symbol(form));
    } else if (runtime.is_literal(form)) {
        append_text(out, 'L', runtime.as_literal(form));
    } else if (runtime.is_name(form)) {
        out.push_back('N');
        encode_persistent(runtime, runtime.as_name(form), out, live, depth + 1);
    } else if (runtime.is_cell(form)) {
        // Only the text of the cell's symbol is written, not what the cell holds; decoding interns
        // that text and asks the runtime for that symbol's cell.
        append_text(out, 'C', runtime.as_cell(form)->symbol->text);
    } else if (runtime.is_relation(form)) {
        const std::vector<Node*> elements = runtime.elements(form);
        if (elements.size() > persistent_product_limit) refuse_definition();
        out.push_back('P');
        // There is no closing tag, so the count is what tells the reader where the relation ends.
        append_u64_le(out, elements.size());
        for (Node* element : elements)
            encode_persistent(runtime, element, out, live, depth + 1);
    } else {
        throw std::runtime_error("unsupported persistent value");
    }
    // The reader refuses a payload over 16 MiB, so the writer must not leave one behind.
    if (depth == 0 && out.size() > vocabulary_text_limit) refuse_definition();
}

Node* decode_persistent(Runtime& runtime, std::string_view payload) {
    // Null stays distinct from a stored unit form, whose payload is the single byte 'U'.
    if (payload.empty()) return nullptr;
    std::size_t position = 0;
    Node* form = decode_persistent_node(runtime, payload, position, 0);
    // One payload holds one node: "UU" stops at position 1 of 2 and is refused.
    if (position != payload.size()) throw std::runtime_error("trailing persistent structure");
    return form;
}

// Consumes fields in the order encode_persistent wrote them. The recursion advances the one shared
// position, so a sibling starts where the previous element ended. The tags here and in the encoder
// must change together.
Node* decode_persistent_node(Runtime& runtime, std::string_view bytes, std::size_t& position, int depth) {
    if (depth > persistent_depth_limit || position >= bytes.size())
        throw std::runtime_error("invalid persistent structure");
    const char tag = bytes[position++];
    switch (tag) {
    case 'U':
        return runtime.unit();
    case 'W':
        return runtime.make_anonymous();
    case 'D':
        return runtime.make_number(read_text(bytes, position));
    case 'S':
        return runtime.intern(read_text(bytes, position));
    case 'L':
        return runtime.make_literal(read_text(bytes, position));
    case 'C':
        return runtime.cell(runtime.intern(read_text(bytes, position)));
    case 'N':
        return runtime.make_name(decode_persistent_node(runtime, bytes, position, depth + 1));
    case 'P': {
        const std::uint64_t count = read_u64_le(bytes, position);
        // Tested before the reserve, so a damaged count cannot ask for an enormous allocation.
        if (count > persistent_product_limit) throw std::runtime_error("persistent product too large");
        std::vector<Node*> elements;
        elements.reserve(static_cast<std::size_t>(count));
        for (std::uint64_t i = 0; i < count; ++i)
            elements.push_back(decode_persistent_node(runtime, bytes, position, depth + 1));
        // A one-element relation was written from a one-element relation: give it back as one, not as its
        // element, so that { make } stays a pipeline.
        if (elements.size() == 1) return runtime.make_relation(elements);
        return runtime.relation_from(elements);
    }
    default:
        throw std::runtime_error("unknown persistent structure tag");
    }
}

std::vector<VocabularyRevision> decode_history(std::string_view bytes) {
    if (bytes.size() > vocabulary_file_limit) throw std::runtime_error("vocabulary exceeds 16 MiB budget");
    if (bytes.size() < vocabulary_magic.size() || bytes.substr(0, vocabulary_magic.size()) != vocabulary_magic)
        throw std::runtime_error("unsupported or damaged vocabulary; existing file preserved");
    std::vector<VocabularyRevision> history;
    std::size_t position = vocabulary_magic.size();
    while (position < bytes.size()) {
        // The number the next record must carry, also used in the error suffix: a file cut inside
        // its third record fails with "truncated vocabulary at record 3".
        const std::size_t index = history.size() + 1;
        try {
            if (history.size() >= vocabulary_record_limit)
                throw std::runtime_error("vocabulary revision budget exceeded");
            VocabularyRevision record;
            record.revision = read_u64_le(bytes, position);
            record.name = read_text(bytes, position);
            record.description = read_text(bytes, position);
            record.payload = read_text(bytes, position);
            // Revisions must run 1, 2, 3 without gaps or repeats, so a lost or reordered record is
            // noticed here.
            if (record.revision != index || record.name.empty())
                throw std::runtime_error("invalid vocabulary revision");
            history.push_back(std::move(record));
        } catch (const std::runtime_error& failure) {
            throw std::runtime_error(std::string(failure.what()) + " at record " + std::to_string(index));
        }
    }
    return history;
}

std::string encode_history(const std::vector<VocabularyRevision>& history) {
    if (history.size() > vocabulary_record_limit)
        throw std::runtime_error("vocabulary history is full; export it before resetting");
    // An empty history still yields the magic, which decode_history reads back as no records.
    std::string out(vocabulary_magic);
    for (std::size_t i = 0; i < history.size(); ++i) {
        const VocabularyRevision& record = history[i];
        if (record.revision != i + 1 || record.name.empty())
            throw std::runtime_error("invalid vocabulary revision");
        for (const std::string* text : {&record.name, &record.description, &record.payload})
            if (text->size() > vocabulary_text_limit) throw std::runtime_error("vocabulary exceeds 16 MiB budget");
        append_u64_le(out, record.revision);
        for (const std::string* text : {&record.name, &record.description, &record.payload}) {
            append_u64_le(out, text->size());
            out.append(*text);
        }
        // Tested after each record, so the buffer stops growing soon after the budget is passed.
        if (out.size() > vocabulary_file_limit) throw std::runtime_error("vocabulary exceeds 16 MiB budget");
    }
    return out;
}

std::map<std::string, VocabularyRevision> latest_revisions(const std::vector<VocabularyRevision>& history) {
    std::map<std::string, VocabularyRevision> latest;
    // Later records overwrite earlier ones, so the history must be in revision order. A removal
    // stays in the map as a record with an empty payload, which callers have to check for.
    for (const VocabularyRevision& record : history)
        latest[record.name] = record;
    return latest;
}

void print_history_entry(Runtime& runtime, std::ostream& out, const VocabularyRevision& record) {
    out << record.revision << ' ' << record.name << " := ";
    if (record.payload.empty())
        out << "<removed>";
    else
        out << runtime.to_text(decode_persistent(runtime, record.payload));
    if (!record.description.empty()) out << " # " << record.description;
    out << '\n';
}

} // namespace ostrel
