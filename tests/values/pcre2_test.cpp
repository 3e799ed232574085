// The regex engine is linked as built: 8-bit, Unicode, UTF and UCP patterns compile and match.
#include <pcre2.h>

#include <gtest/gtest.h>

#include <string>

TEST(Pcre2, CompilesAndMatchesUtfPatternWithUcp) {
    const std::string pattern = "^\\w+\\s\\d$";
    const std::string subject = "Grüße ٣"; // a Unicode word and an Arabic-Indic digit
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    ASSERT_NE(code, nullptr) << error;
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.c_str()), subject.size(), 0, 0, data, nullptr);
    EXPECT_EQ(rc, 1);
    pcre2_match_data_free(data);
    pcre2_code_free(code);
}

TEST(Pcre2, ReportsVersionAndNoJit) {
    char version[64] = {};
    ASSERT_GT(pcre2_config(PCRE2_CONFIG_VERSION, version), 0);
    EXPECT_STREQ(version, "10.42 2022-12-11");
    uint32_t jit = 1;
    pcre2_config(PCRE2_CONFIG_JIT, &jit);
    EXPECT_EQ(jit, 0u);
    uint32_t unicode = 0;
    pcre2_config(PCRE2_CONFIG_UNICODE, &unicode);
    EXPECT_EQ(unicode, 1u);
}
