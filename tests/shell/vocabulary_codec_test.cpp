// The vocabulary's bytes: persistent structures of every form kind and depth, and the file reader's checks at
// their exact boundaries. Portable, so it also runs under the sanitizers.
#include "shell/vocabulary_codec.h"

#include "kelm/runtime.h"
#include "tests/helpers/failure_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using kelm::Node;
using kelm::Runtime;
using ostrel::VocabularyRevision;

namespace {

std::string u64(std::uint64_t value) {
    std::string out;
    ostrel::append_u64_le(out, value);
    return out;
}

// A tag, the text's length in eight bytes, then the text: S with ls takes 1 + 8 + 2 = 11 bytes.
std::string text_node(char tag, const std::string& text) {
    return std::string(1, tag) + u64(text.size()) + text;
}

// Unlike a form, a record has no tag: the revision comes first, then three texts, each led by its
// length. Name x, no description and payload U make 8 + (8 + 1) + 8 + (8 + 1) = 34 bytes.
std::string record_bytes(std::uint64_t revision, const std::string& name, const std::string& description,
                         const std::string& payload) {
    return u64(revision) + u64(name.size()) + name + u64(description.size()) + description +
           u64(payload.size()) + payload;
}

// The message of what fn throws, or "no error".
std::string failure_of(const std::function<void()>& fn) {
    return ostrel_test::failure_text(fn, "no error");
}

std::string encode(Runtime& runtime, Node* form, const ostrel::LiveHandleTest& live = {}) {
    std::string out;
    ostrel::encode_persistent(runtime, form, out, live, 0);
    return out;
}

// A leaf wrapped in depth levels, alternating Names and two-element relations, so both kinds of nesting are
// walked at every depth.
Node* nested(Runtime& runtime, Node* leaf, int depth) {
    // Level 0 makes a relation, level 1 a Name around it, and so on: depth 2 gives a Name holding
    // the relation of f and the leaf, with the leaf two levels down.
    Node* form = leaf;
    for (int level = 0; level < depth; ++level)
        form = level % 2 ? runtime.make_name(form) : runtime.make_relation({runtime.intern("f"), form});
    return form;
}

} // namespace

TEST(VocabularyCodec, EveryFormKindRoundTripsAtEveryDepth) {
    using Leaf = std::function<Node*(Runtime&)>;
    // Each leaf is a function because every round builds it in a new Runtime. The literal's length
    // 5 is given by hand, since its text has a NUL in it at which a plain C string would stop.
    const std::vector<std::pair<const char*, Leaf>> leaves = {
        {"unit", [](Runtime& rt) { return rt.unit(); }},
        {"anonymous", [](Runtime& rt) { return rt.make_anonymous(); }},
        {"integer", [](Runtime& rt) { return rt.make_number("-9223372036854775808"); }},
        {"real", [](Runtime& rt) { return rt.make_number("2.50e3"); }},
        {"symbol", [](Runtime& rt) { return static_cast<Node*>(rt.intern("größe")); }},
        {"literal", [](Runtime& rt) { return rt.make_literal(std::string("a\0\"b\n", 5)); }},
        {"cell", [](Runtime& rt) { return static_cast<Node*>(rt.cell(rt.intern("x"))); }},
        {"name", [](Runtime& rt) { return rt.make_name(rt.intern("y")); }},
        {"relation", [](Runtime& rt) { return rt.make_relation({rt.intern("echo"), rt.make_literal("hi")}); }},
        {"one-element relation", [](Runtime& rt) { return rt.make_relation({rt.intern("make")}); }},
    };
    for (const auto& [label, make_leaf] : leaves) {
        // The deepest node lies at depth 64 whatever the leaf (a Name or relation adds a level of its own).
        for (int depth = 0; depth <= 64; ++depth) {
            // Reader and writer are separate, so everything the form needs, symbols included, must
            // come out of the bytes.
            Runtime writer;
            Node* leaf = make_leaf(writer);
            // A Name or relation has children one level below itself. At depth 64 such a leaf gets
            // 63 wrappers, so that its child lies at 64; at depth 0 it would need -1 and is
            // skipped.
            const int levels = writer.is_relation(leaf) || writer.is_name(leaf) ? depth - 1 : depth;
            if (levels < 0) continue;
            Node* form = nested(writer, leaf, levels);
            const std::string bytes = encode(writer, form);

            Runtime reader;
            Node* back = ostrel::decode_persistent(reader, bytes);
            ASSERT_NE(back, nullptr) << label << " at " << depth;
            EXPECT_EQ(reader.to_text(back), writer.to_text(form)) << label << " at " << depth;
            EXPECT_EQ(reader.kind_of(back), writer.kind_of(form)) << label << " at " << depth;
            // Writing the copy again must give the same bytes, which also catches differences that
            // the printed text hides.
            EXPECT_EQ(encode(reader, back), bytes) << label << " at " << depth;
        }
    }
}

TEST(VocabularyCodec, KindsAreWrittenWithTheirTags) {
    Runtime rt;
    // U and W stand alone, N is followed directly by its form, and P by a count and that many
    // forms. A cell is written by its name alone, without what it is bound to.
    const std::vector<std::pair<Node*, std::string>> rows = {
        {rt.unit(), "U"},
        {rt.make_anonymous(), "W"},
        {rt.make_number("42"), text_node('D', "42")},
        {rt.intern("ls"), text_node('S', "ls")},
        {rt.make_literal("t"), text_node('L', "t")},
        {rt.cell(rt.intern("c")), text_node('C', "c")},
        {rt.make_name(rt.unit()), "NU"},
        {rt.make_relation({rt.intern("make")}), "P" + u64(1) + text_node('S', "make")},
    };
    for (const auto& [form, bytes] : rows)
        EXPECT_EQ(encode(rt, form), bytes) << rt.to_text(form);
}

TEST(VocabularyCodec, ProductsDecodeAsTheyWereWritten) {
    Runtime rt;
    // No element is Unit; one element stays a one-element relation, so { make } is still a pipeline.
    EXPECT_TRUE(rt.is_unit(ostrel::decode_persistent(rt, "P" + u64(0))));
    Node* one = ostrel::decode_persistent(rt, "P" + u64(1) + text_node('S', "make"));
    ASSERT_TRUE(rt.is_relation(one));
    EXPECT_EQ(rt.elements(one).size(), 1u);
    Node* two = ostrel::decode_persistent(rt, "P" + u64(2) + "UU");
    ASSERT_TRUE(rt.is_relation(two));
    EXPECT_EQ(rt.elements(two).size(), 2u);
    // An empty payload is how a removed name is recorded, and it decodes to null rather than to
    // Unit.
    EXPECT_EQ(ostrel::decode_persistent(rt, ""), nullptr);
}

TEST(VocabularyCodec, WriterRefusesWhatTheReaderWouldRefuse) {
    Runtime rt;
    const std::string budget = "definition exceeds persistence budget";
    // Sixty-five wrappers put the Unit at depth 65, one past the deepest that the reader takes.
    EXPECT_EQ(failure_of([&] { encode(rt, nested(rt, rt.unit(), 65)); }), budget);
    std::vector<Node*> many(10001, rt.unit());
    EXPECT_EQ(failure_of([&] { encode(rt, rt.make_relation(many)); }), budget);
    many.pop_back();
    // Exactly 10000 elements pass: one byte of tag, eight of count and one U for each element.
    EXPECT_EQ(encode(rt, rt.make_relation(many)).size(), 1u + 8u + 10000u);
    EXPECT_EQ(failure_of([&] { encode(rt, rt.make_literal(std::string((1u << 24) + 1, 'x'))); }), budget);
    // Every text fits but the whole payload would not.
    Node* halves = rt.make_relation({rt.make_literal(std::string(1u << 23, 'a')),
                                     rt.make_literal(std::string(1u << 23, 'b'))});
    // The two texts add up to 2^24 bytes exactly; tags, count and lengths add 9 + 2 * 9 = 27 more,
    // which puts the payload over.
    EXPECT_EQ(failure_of([&] { encode(rt, halves); }), budget);
}

TEST(VocabularyCodec, LiveHandlesAreRefusedAtAnyDepthBeforeTheirKind) {
    Runtime rt;
    Node* handle = rt.make_literal("live");
    // Handles are told by node address, not by text or kind. This handle is a literal, which could
    // otherwise be written, so the message proves that live is asked before the kind matters.
    const ostrel::LiveHandleTest live = [&](Node* form) { return form == handle; };
    const std::string message =
        "live host handles cannot be persisted; save a program that finds or constructs the object";
    EXPECT_EQ(failure_of([&] { encode(rt, handle, live); }), message);
    EXPECT_EQ(failure_of([&] { encode(rt, nested(rt, handle, 10), live); }), message);
    EXPECT_EQ(failure_of([&] { encode(rt, rt.make_literal("other"), live); }), "no error");
}

TEST(VocabularyCodec, DecoderErrorsAtTheirBoundaries) {
    std::string deep;
    for (int i = 0; i < 64; ++i)
        deep += "N";
    // A length or count lacking some of its eight bytes is truncated; a whole length that asks for
    // more than is left is invalid. The row of 10001 elements holds no elements at all, so its
    // error must come from the count alone.
    const struct {
        const char* label;
        std::string payload;
        const char* expected;
    } rows[] = {
        {"depth 64", deep + "U", "no error"},
        {"depth 65", deep + "NU", "invalid persistent structure"},
        {"nothing after a Name", "N", "invalid persistent structure"},
        {"unknown tag", "X", "unknown persistent structure tag"},
        {"length cut short", "S" + u64(2).substr(0, 7), "truncated vocabulary"},
        {"length past the end", "S" + u64(3) + "ab", "invalid vocabulary length"},
        {"length above 16 MiB", "L" + u64((1u << 24) + 1), "invalid vocabulary length"},
        {"count cut short", "P" + u64(1).substr(0, 3), "truncated vocabulary"},
        {"10000 elements", "P" + u64(10000) + std::string(10000, 'U'), "no error"},
        {"10001 elements", "P" + u64(10001), "persistent product too large"},
        {"fewer elements than counted", "P" + u64(2) + "U", "invalid persistent structure"},
        {"trailing bytes", "UU", "trailing persistent structure"},
        {"bad number", text_node('D', "1x"), "invalid or out-of-range number: 1x"},
        {"anonymous has no cell", text_node('C', "_"), "anonymous _ has no binding cell"},
    };
    for (const auto& row : rows) {
        Runtime rt;
        EXPECT_EQ(failure_of([&] { ostrel::decode_persistent(rt, row.payload); }), row.expected) << row.label;
    }
}

TEST(VocabularyCodec, ReaderChecksTheFileInOrder) {
    const std::string magic = "QVOC1\n";
    const std::string one = record_bytes(1, "x", "", "U");
    // Revisions must run 1, 2, 3 without a gap, and errors name the record, counted from 1. Bytes
    // behind the last record are taken as the start of another: the single Z is too short for a
    // revision, hence truncated at record 2.
    const struct {
        const char* label;
        std::string file;
        const char* expected;
    } rows[] = {
        {"empty file", "", "unsupported or damaged vocabulary; existing file preserved"},
        {"five bytes", "QVOC1", "unsupported or damaged vocabulary; existing file preserved"},
        {"other magic", "QVOC2\n", "unsupported or damaged vocabulary; existing file preserved"},
        {"magic only", magic, "no error"},
        {"one record", magic + one, "no error"},
        {"first record numbered 2", magic + record_bytes(2, "x", "", "U"),
         "invalid vocabulary revision at record 1"},
        {"second record numbered 1", magic + one + record_bytes(1, "y", "", "U"),
         "invalid vocabulary revision at record 2"},
        {"empty name", magic + record_bytes(1, "", "", "U"), "invalid vocabulary revision at record 1"},
        {"cut inside the revision", magic + u64(1).substr(0, 5), "truncated vocabulary at record 1"},
        {"cut inside a length", magic + one + u64(2) + u64(1).substr(0, 4), "truncated vocabulary at record 2"},
        {"name past the end", magic + u64(1) + u64(5) + "ab", "invalid vocabulary length at record 1"},
        {"payload past the end", magic + u64(1) + u64(1) + "x" + u64(0) + u64(9) + "U",
         "invalid vocabulary length at record 1"},
        {"trailing byte", magic + one + "Z", "truncated vocabulary at record 2"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(failure_of([&] { ostrel::decode_history(row.file); }), row.expected) << row.label;
}

TEST(VocabularyCodec, ReaderLimitsOfSizeAndRecords) {
    // A file of exactly 16 MiB is read; one byte more is refused before any record is looked at.
    const std::size_t limit = std::size_t{1} << 24;
    const std::string head = "QVOC1\n" + u64(1) + u64(1) + "x" + u64(0);
    // head has 6 + 8 + 8 + 1 + 8 = 31 bytes and the payload's own length takes 8, so 16777216 - 39
    // = 16777177 bytes of payload fill the file to the limit.
    std::string file = head + u64(limit - head.size() - 8);
    file.resize(limit, 'U');
    const auto history = ostrel::decode_history(file);
    // A run of U would be trailing bytes for decode_persistent, so its being accepted shows that
    // the history reader does not decode payloads.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].payload.size(), limit - head.size() - 8);
    file.push_back('U');
    EXPECT_EQ(failure_of([&] { ostrel::decode_history(file); }), "vocabulary exceeds 16 MiB budget");

    std::string records = "QVOC1\n";
    // Each record takes 33 bytes, about 330 kB in all, so the limit on records is reached long
    // before the one on size.
    for (std::uint64_t i = 1; i <= 10000; ++i)
        records += record_bytes(i, "n", "", "");
    EXPECT_EQ(ostrel::decode_history(records).size(), 10000u);
    records += record_bytes(10001, "n", "", "");
    EXPECT_EQ(failure_of([&] { ostrel::decode_history(records); }),
              "vocabulary revision budget exceeded at record 10001");
}

TEST(VocabularyCodec, HistoryWriterRoundTripsAndRefusesWhatCannotLoad) {
    std::vector<VocabularyRevision> history = {{1, "x", "the x", "U"}, {2, "y", "", ""}};
    const std::string bytes = ostrel::encode_history(history);
    EXPECT_EQ(bytes, "QVOC1\n" + record_bytes(1, "x", "the x", "U") + record_bytes(2, "y", "", ""));
    const auto back = ostrel::decode_history(bytes);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].description, "the x");
    EXPECT_EQ(back[1].payload, "");

    // The writer applies the reader's rules before a file exists: a name is required and revisions
    // start at 1.
    EXPECT_EQ(failure_of([] { ostrel::encode_history({{1, "", "", "U"}}); }), "invalid vocabulary revision");
    EXPECT_EQ(failure_of([] { ostrel::encode_history({{2, "x", "", "U"}}); }), "invalid vocabulary revision");
    // The description alone is 2^24 bytes, so the header and lengths push the file over the limit.
    EXPECT_EQ(failure_of([] { ostrel::encode_history({{1, "x", std::string(1u << 24, 'd'), "U"}}); }),
              "vocabulary exceeds 16 MiB budget");
    std::vector<VocabularyRevision> full;
    for (std::uint64_t i = 1; i <= 10001; ++i)
        full.push_back({i, "n", "", ""});
    EXPECT_EQ(failure_of([&] { ostrel::encode_history(full); }),
              "vocabulary history is full; export it before resetting");
}

TEST(VocabularyCodec, LatestRevisionsAndListingLines) {
    // Both names occur twice. latest_revisions has one entry per name, sorted by name, and b stays
    // in it although its last payload is empty, so a caller must look for that before using the
    // payload.
    const std::vector<VocabularyRevision> history = {
        {1, "b", "", "U"}, {2, "a", "first", text_node('D', "1")}, {3, "b", "", ""}, {4, "a", "", "U"}};
    const auto latest = ostrel::latest_revisions(history);
    ASSERT_EQ(latest.size(), 2u);
    EXPECT_EQ(latest.begin()->first, "a");
    EXPECT_EQ(latest.at("a").revision, 4u);
    EXPECT_EQ(latest.at("b").payload, "");

    Runtime rt;
    std::ostringstream out;
    for (const auto& record : history)
        ostrel::print_history_entry(rt, out, record);
    // The part after # appears only where there is a description, and an empty payload is shown as
    // removed instead of being printed as a value.
    EXPECT_EQ(out.str(), "1 b := ()\n2 a := 1 # first\n3 b := <removed>\n4 a := ()\n");
}
