// The legacy 32-character form: escapes, backslash padding, the generator, and
// the limits of the 31-character intermediate text.
#include "crypt_test.h"

#include <cstdlib>
#include <string>

using namespace crypt_test;

namespace {

// Builds a legacy value from a seed and an intermediate text as the form is
// described (shifts drawn with the C library's rand() % 93), so that the reader
// can be given texts the writer never makes.
std::string legacy_value(int seed, std::string body)
{
    body.resize(31, '\\');
    std::srand(static_cast<unsigned>(seed));
    std::string value(1, static_cast<char>(seed + 33));
    for (char c : body) {
        int v = static_cast<unsigned char>(c) + std::rand() % 93;
        value.push_back(static_cast<char>(v > 126 ? v - 94 : v));
    }
    return value;
}

Result legacy_decrypt(const std::string &value)
{
    char out[32];
    int n = MirelGenericDecrypt(value.c_str(), out, sizeof out, MIREL_CRYPT_LEGACY);
    return {n, n >= 0 ? std::string(out, static_cast<size_t>(n)) : std::string(out)};
}

} // namespace

TEST(CryptLegacy, KnownValueReads)
{
    // Written for "pass word\" with seed 42 by a separate script over the C
    // library's srand/rand: a blank and a trailing backslash, both escaped.
    Result r = legacy_decrypt("KpK8]HsF>-$P%ZhfG~+hw4kdnCpzG$3K");
    EXPECT_EQ(r.code, 10);
    EXPECT_EQ(r.text, "pass word\\");
}

TEST(CryptLegacy, ValuesArePrintableAndRoundTrip)
{
    const std::string plains[] = {
        "", "a", "secret", "pass word", "tab\there", "\x7f\x80\xff", "ends with \\", "\\\\\\",
        std::string(31, 'x'), "x><y", "<>", "a}b{c",
    };
    for (const std::string &plain : plains) {
        Result enc = encrypt(plain, MIREL_CRYPT_LEGACY);
        ASSERT_EQ(enc.code, 32) << plain;
        ASSERT_EQ(enc.text.size(), 32u) << plain;
        EXPECT_GE(enc.text[0], 33) << plain;
        EXPECT_LE(enc.text[0], 33 + 90) << plain;
        for (char c : enc.text)
            EXPECT_TRUE(c >= 33 && c <= 126) << plain << ": " << enc.text;
        Result dec = decrypt(enc.text, MIREL_CRYPT_LEGACY);
        EXPECT_EQ(dec.code, static_cast<int>(plain.size())) << plain;
        EXPECT_EQ(dec.text, plain) << plain;
    }
}

TEST(CryptLegacy, EveryByteRoundTrips)
{
    for (int c = 1; c <= 255; ++c) {
        std::string plain = {'<', static_cast<char>(c), '>'};
        Result enc = encrypt(plain, MIREL_CRYPT_LEGACY);
        ASSERT_EQ(enc.code, 32) << c;
        EXPECT_EQ(decrypt(enc.text, MIREL_CRYPT_LEGACY).text, plain) << c;
    }
}

TEST(CryptLegacy, TextThatReadsAsAnEscapeSurvives)
{
    // Without care "><65}" in a password would come back as "A".
    for (const char *plain : {"><65}", "a><65}b", ">><32}", "><999}", "><1}><2}"}) {
        Result enc = encrypt(plain, MIREL_CRYPT_LEGACY);
        ASSERT_EQ(enc.code, 32) << plain;
        EXPECT_EQ(decrypt(enc.text, MIREL_CRYPT_LEGACY).text, plain) << plain;
    }
}

TEST(CryptLegacy, IntermediateTextIsAtMost31Characters)
{
    const struct {
        std::string plain;
        int code;
    } cases[] = {
        {std::string(31, 'x'), 32},
        {std::string(32, 'x'), -1},
        {std::string(26, 'x') + " ", 32},         // 26 + 5
        {std::string(27, 'x') + " ", -1},         // 27 + 5
        {std::string(25, 'x') + "\xff", 32},      // 25 + 6
        {std::string(30, 'x') + "\\", -1},        // the trailing backslash needs 5
        {std::string(26, 'x') + "\\", 32},
        {std::string(6, ' '), 32},             // 30
        {std::string(7, ' '), -1},
    };
    for (const auto &c : cases) {
        char out[33] = "old";
        EXPECT_EQ(MirelGenericEncrypt(c.plain.c_str(), out, sizeof out, MIREL_CRYPT_LEGACY, 0), c.code) << c.plain;
        if (c.code < 0) {
            EXPECT_STREQ(out, "");
        }
    }
}

TEST(CryptLegacy, BufferSizes)
{
    char out[40];
    // 32 characters and the NUL: a 32-byte buffer is too small for the value.
    EXPECT_EQ(MirelGenericEncrypt("abc", out, 32, MIREL_CRYPT_LEGACY, 0), -4);
    EXPECT_EQ(MirelGenericEncrypt("abc", out, 33, MIREL_CRYPT_LEGACY, 0), 32);
    std::string value(out);
    EXPECT_EQ(MirelGenericDecrypt(value.c_str(), out, 31, MIREL_CRYPT_LEGACY), -1);
    EXPECT_EQ(MirelGenericDecrypt(value.c_str(), out, 32, MIREL_CRYPT_LEGACY), 3);
    EXPECT_STREQ(out, "abc");
}

TEST(CryptLegacy, OnlyExactly32Characters)
{
    std::string value = encrypt("abc", MIREL_CRYPT_LEGACY).text;
    EXPECT_EQ(legacy_decrypt(value.substr(0, 31)).code, -1);
    EXPECT_EQ(legacy_decrypt(value + "A").code, -1);
    EXPECT_EQ(legacy_decrypt(value + "AAAA").code, -1);  // 36 characters
    EXPECT_EQ(legacy_decrypt(value).code, 3);
}

TEST(CryptLegacy, ReaderRules)
{
    const struct {
        std::string body;
        std::string plain;
    } cases[] = {
        {"abc", "abc"},                  // padding removed
        {"", ""},
        {"a\\b", "a\\b"},                // inner backslashes stay
        {"><65}><66}", "AB"},
        {"x><92}", "x\\"},
        {"><}", "><}"},                  // no digits: unchanged
        {"><6a}", "><6a}"},
        {"><65", "><65"},                // no closing brace
        {"><256}", "><256}"},            // not a byte: unchanged
        {"><0065}", "A"},
        {">><65}<", ">A<"},
    };
    for (int seed : {0, 17, 90})
        for (const auto &c : cases) {
            Result r = legacy_decrypt(legacy_value(seed, c.body));
            EXPECT_EQ(r.code, static_cast<int>(c.plain.size())) << c.body;
            EXPECT_EQ(r.text, c.plain) << c.body;
        }
}
