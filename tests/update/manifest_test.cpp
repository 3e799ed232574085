// The release manifest reader: what it takes, and the message for each way it refuses a document.
#include "update/manifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace {

using nlohmann::json;

// Checks parse_manifest and check_download_address by changing one valid document at a time.
// good_manifest supplies the document, a test alters it and dumps it to text, and failure_of
// returns the error message or "accepted". Because the base document passes every check, the
// altered field alone decides the result. The second argument of parse_manifest turns the origin
// check on or off, and the tests cover both settings.
const std::string digest(64, 'a');

// Returns a new document on each call, so a field erased or changed by one case cannot reach the
// next.
json good_manifest() {
    return json{{"schema", "ferrowind.manifest/1"},
                {"id", "ostrel"},
                {"platform", "windows-x64"},
                {"version", "0.8.0"},
                {"artifact",
                 {{"url", std::string(ostrel::official_download_prefix) + "ostrel/0.8.0.tar"},
                  {"sha256", digest},
                  {"bytes", 1234}}}};
}

std::string failure_of(const std::string& text, bool check_origin) {
    try {
        // Only runtime_error is caught. The JSON library's own exceptions do not derive from it,
        // so one that escaped parse_manifest unwrapped would fail the test instead of matching a
        // message.
        ostrel::parse_manifest(text, check_origin);
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
    return "accepted";
}

TEST(ManifestTest, ReadsTheArtifact) {
    json document = good_manifest();
    // A key the reader does not know must not cause a refusal.
    document["notes"] = "ignored";
    ostrel::Manifest manifest = ostrel::parse_manifest(document.dump(), true);
    EXPECT_EQ(manifest.version, "0.8.0");
    // Written out in full, so a change to official_download_prefix shows up here even though
    // good_manifest follows the constant.
    EXPECT_EQ(manifest.url, "https://releases.ferrowind.dev/ostrel/0.8.0.tar");
    EXPECT_EQ(manifest.sha256, digest);
    EXPECT_EQ(manifest.bytes, 1234u);

    // This is 2^64 - 1, the largest unsigned 64-bit value. It would not survive a detour through a
    // signed integer or a double.
    document["artifact"]["bytes"] = 18446744073709551615u;
    EXPECT_EQ(ostrel::parse_manifest(document.dump(), true).bytes, 18446744073709551615u);
}

TEST(ManifestTest, RefusesEachFaultWithItsMessage) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing; a
        // capturing one would not convert.
        void (*change)(json&);
        const char* expected; // a prefix of the message
    };
    const Case cases[] = {
        {"other schema without id",
         [](json& d) {
             // With a foreign schema the missing id must not matter: the answer is "does not
             // describe ostrel", not the missing key error that the next case gets under the right
             // schema.
             d["schema"] = "other/1";
             d.erase("id");
         },
         "update: the manifest does not describe ostrel"},
        {"right schema without id", [](json& d) { d.erase("id"); },
         "update: the manifest is malformed: [json.exception.out_of_range.403] key 'id' not found"},
        {"other id", [](json& d) { d["id"] = "kelm"; }, "update: the manifest does not describe ostrel"},
        {"schema not a string", [](json& d) { d["schema"] = 1; },
         "update: the manifest is malformed: [json.exception.type_error.302]"},
        {"arm platform", [](json& d) { d["platform"] = "windows-arm64"; },
         "update: the manifest is for windows-arm64, not windows-x64"},
        {"no artifact", [](json& d) { d.erase("artifact"); },
         "update: the manifest is malformed: [json.exception.out_of_range.403] key 'artifact' not found"},
        {"bytes a string", [](json& d) { d["artifact"]["bytes"] = "12"; },
         "update: the manifest is malformed: [json.exception.type_error.302]"},
        {"bytes negative", [](json& d) { d["artifact"]["bytes"] = -1; },
         "update: the manifest is malformed: the artifact's bytes is not a whole number of bytes"},
        {"bytes a fraction", [](json& d) { d["artifact"]["bytes"] = 1.5; },
         "update: the manifest is malformed: the artifact's bytes is not a whole number of bytes"},
        {"no url", [](json& d) { d["artifact"].erase("url"); },
         "update: the manifest is malformed: [json.exception.out_of_range.403] key 'url' not found"},
        {"bad version", [](json& d) { d["version"] = "0.8"; }, "update: \"0.8\" is not a version"},
        {"upper-case digest", [](json& d) { d["artifact"]["sha256"] = std::string(64, 'A'); },
         "update: the manifest's sha256 is malformed"},
        {"short digest", [](json& d) { d["artifact"]["sha256"] = std::string(63, 'a'); },
         "update: the manifest's sha256 is malformed"},
        {"archive elsewhere", [](json& d) { d["artifact"]["url"] = "https://example.test/ostrel.tar"; },
         "update: the manifest names an archive outside https://releases.ferrowind.dev/"},
        {"prefix without its slash",
         [](json& d) { d["artifact"]["url"] = "https://releases.ferrowind.dev.evil/x"; },
         "update: the manifest names an archive outside https://releases.ferrowind.dev/"},
        // Order decides: the platform is read before the artifact, the version before the digest.
        {"platform before artifact",
         [](json& d) {
             // Two faults at once: if the artifact were looked up first, the message would be
             // about the missing key.
             d["platform"] = "linux";
             d.erase("artifact");
         },
         "update: the manifest is for linux, not windows-x64"},
        {"version before digest",
         [](json& d) {
             // Both values are bad, so the message shows which is checked first. Swapping the two
             // checks in the parser would report the sha256 instead.
             d["version"] = "x";
             d["artifact"]["sha256"] = "z";
         },
         "update: \"x\" is not a version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json document = good_manifest();
        c.change(document);
        // Compares the beginning only, since several expected texts stop at the JSON library's
        // error number and its wording follows.
        EXPECT_TRUE(failure_of(document.dump(), true).starts_with(c.expected))
            << failure_of(document.dump(), true);
    }
}

TEST(ManifestTest, SyntaxErrorsAndCommentsAreMalformed) {
    // "[1]" is valid JSON but not an object, so it fails when a key is looked up, not while
    // parsing. "{} {}" fails on the text after the first complete value. Both must end up under
    // the same prefix as real syntax errors.
    for (const char* text : {"", "{", "[1]", "{\"schema\": \"ferrowind.manifest/1\" /* c */}", "{} {}"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(
            failure_of(text, false).starts_with("update: the manifest is malformed: [json.exception."))
            << failure_of(text, false);
    }
}

TEST(ManifestTest, OriginIsCheckedOnlyForTheBuiltInLocation) {
    json document = good_manifest();
    document["artifact"]["url"] = "file:///Z:/tmp/release.tar";
    EXPECT_EQ(ostrel::parse_manifest(document.dump(), false).url, "file:///Z:/tmp/release.tar");
    // The same document that was just accepted is refused once the origin check is on, so the flag
    // alone makes the difference.
    EXPECT_NE(failure_of(document.dump(), true), "accepted");
}

TEST(ManifestTest, DownloadAddressesAreHttpsOrAllowedFiles) {
    struct Case {
        const char* url;
        bool allow_file;
        bool accepted;
    };
    // The scheme is matched without regard to case. allow_file adds file addresses and nothing
    // else: plain http stays refused with the flag set, and the same file address is accepted or
    // refused by the flag alone.
    const Case cases[] = {
        {"https://releases.ferrowind.dev/x", false, true},
        {"HTTPS://releases.ferrowind.dev/x", false, true},
        {"file:///Z:/x.tar", true, true},
        {"file:///Z:/x.tar", false, false},
        {"http://releases.ferrowind.dev/x", true, false},
        {"--config=Z:/evil", true, false},
        {"-K", false, false},
        {"", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        bool accepted = true;
        try {
            ostrel::check_download_address(c.url, c.allow_file);
        } catch (const std::runtime_error& failure) {
            accepted = false;
            // The message must repeat the refused address right after the prefix. For the empty
            // address this comes down to the prefix itself.
            EXPECT_TRUE(
                std::string(failure.what()).starts_with(std::string("update: cannot download ") + c.url));
        }
        EXPECT_EQ(accepted, c.accepted);
    }
}

} // namespace
