// The encrypted-value envelope: method tags, the choice of method by tag or type,
// the tag-omitting flag, the KMS hook, buffer sizes and round trips.
#include "crypt_test.h"

#include <cctype>
#include <cstdio>

using namespace crypt_test;

namespace {

// Builds text whose bytes run from 1 to 255 and so never contain a NUL, which would cut short the
// C string handed to the encryption. With salt 1 the first bytes are 2, 9 and 16; at i = 37 the
// sum 260 wraps to 5 and gives byte 6. As 7 and 255 share no factor, no byte repeats within the
// first 255 characters, so swapped or lost blocks would show.
std::string pattern_text(size_t length, int salt)
{
    std::string s;
    for (size_t i = 0; i < length; ++i)
        s.push_back(static_cast<char>(1 + (i * 7 + static_cast<size_t>(salt)) % 255));
    return s;
}

// Blocks of 16 bytes that a text takes once encrypted. Empty text still takes one, and a text that
// fills its last block gets no further one: 16 gives 31 / 16 = 1, 17 gives 32 / 16 = 2.
size_t blocks_of(size_t length) { return length == 0 ? 1 : (length + 15) / 16; }

} // namespace

TEST(CryptTags, RecognisesOnlyKnownWellFormedTags)
{
    struct Case {
        const char *text;
        const char *tag;  // null: no method
    };
    const Case cases[] = {
        {"$1A$00FF", "$1A$"},     {"$1S$", "$1S$"},        {"$2S$x", "$2S$"},
        {"$1C$", "$1C$"},         {"$1X$", "$1X$"},        {"$1R$", "$1R$"},
        {"$1AWSKMS$key", "$1AWSKMS$"},
        {"$1a$00", nullptr},      // tags compare exactly
        {"$3A$00", nullptr},      // well formed, not in the table
        {"$$", nullptr},          {"$", nullptr},          {"", nullptr},
        {"1A$00", nullptr},       {"$1A", nullptr},        {"$A1$", nullptr},  // letters before digits
        {"$1-A$", nullptr},       {"$1A $", nullptr},      {" $1A$", nullptr},
        {"$1AWSKMS", nullptr},
    };
    // The two functions must stay opposites: a text with a known tag has a method and is no
    // MIREL_CRYPT password, while anything else, null included, counts as one.
    for (const Case &c : cases) {
        const CryptMethod *m = getCryptMethod(c.text);
        if (c.tag) {
            ASSERT_NE(m, nullptr) << c.text;
            EXPECT_STREQ(m->tag, c.tag) << c.text;
            EXPECT_EQ(is_MIREL_CRYPT_password(c.text), 0) << c.text;
        } else {
            EXPECT_EQ(m, nullptr) << c.text;
            EXPECT_EQ(is_MIREL_CRYPT_password(c.text), 1) << c.text;
        }
    }
    EXPECT_EQ(getCryptMethod(nullptr), nullptr);
    EXPECT_EQ(is_MIREL_CRYPT_password(nullptr), 1);
}

TEST(CryptTags, KmsMethodCannotEncrypt)
{
    // The tag is recognised so that such values can be read, but nothing here can write them, so
    // code that goes through the table must check the encrypt pointer before calling it.
    const CryptMethod *m = getCryptMethod("$1AWSKMS$");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->encrypt, nullptr);
    EXPECT_NE(m->decrypt, nullptr);
}

// The base class points ORV at the committed test root before each test and puts the old value
// back afterwards, so the tests share fixed keys but no keys already read.
class CryptEnvelope : public KeysFixture {};

TEST_F(CryptEnvelope, KnownAnswer)
{
    // The 21 characters take two blocks, so the value has 4 + 64 = 68 characters. A round trip
    // alone would pass with a wrong but symmetric cipher; the fixed value rules that out.
    Result r = encrypt(kKnownPassword, MIREL_CRYPT_1A);
    EXPECT_EQ(r.code, static_cast<int>(std::strlen(kKnownValue)));
    EXPECT_EQ(r.text, kKnownValue);
    Result back = decrypt(kKnownValue, 0);
    EXPECT_EQ(back.code, static_cast<int>(std::strlen(kKnownPassword)));
    EXPECT_EQ(back.text, kKnownPassword);
}

TEST_F(CryptEnvelope, EachTypeWritesItsTagAndUsesItsOwnKey)
{
    const struct {
        int type;
        const char *tag;
    } types[] = {{1, "$1S$"}, {2, "$1S$"}, {3, "$2S$"}, {4, "$1C$"}, {5, "$1A$"}, {6, "$1X$"}, {7, "$1R$"}};
    std::vector<std::string> digits;
    for (const auto &t : types) {
        Result r = encrypt("same password", t.type);
        // 13 characters are one block: 4 for the tag and 32 digits. Stopping here on failure keeps
        // substr within range and digits[i] in step with types[i].
        ASSERT_EQ(r.code, 36) << t.type;
        EXPECT_EQ(r.text.substr(0, 4), t.tag) << t.type;
        digits.push_back(r.text.substr(4));
    }
    // Types 1 and 2 share the key of "$1S$"; every other role has its own key.
    EXPECT_EQ(digits[0], digits[1]);
    // Starts at 1 because entry 0 equals entry 1. The clear text is the same throughout and
    // encryption is deterministic, so different digits mean different keys.
    for (size_t i = 1; i < digits.size(); ++i)
        for (size_t j = i + 1; j < digits.size(); ++j)
            EXPECT_NE(digits[i], digits[j]) << "types " << types[i].type << " and " << types[j].type;
}

TEST_F(CryptEnvelope, LengthOfTheValueFollowsTheBlocks)
{
    // The lengths sit on both sides of the block edges: up to 16 gives 36 characters, 17 to 32
    // gives 68, and 33 gives 100.
    for (size_t length : {1u, 15u, 16u, 17u, 31u, 32u, 33u}) {
        Result r = encrypt(std::string(length, 'p'), MIREL_CRYPT_1A);
        size_t expected = 4 + 32 * blocks_of(length);
        EXPECT_EQ(r.code, static_cast<int>(expected)) << length;
        EXPECT_EQ(r.text.size(), expected) << length;
        EXPECT_TRUE(is_tagged_value(r.text, "$1A$")) << r.text;
    }
}

TEST_F(CryptEnvelope, FlagLeavesOutTheTag)
{
    Result tagged = encrypt(kKnownPassword, MIREL_CRYPT_1A);
    // The helper sizes the buffer by the type and not by the flag, so it has 72 bytes here, enough
    // for 64 digits and the NUL.
    Result bare = encrypt(kKnownPassword, MIREL_CRYPT_1A, MIREL_CRYPT_NO_TAG);
    EXPECT_EQ(bare.code, 64);
    EXPECT_EQ(bare.text, tagged.text.substr(4));
    // Untagged digits are read with the method of the type.
    EXPECT_EQ(decrypt(bare.text, MIREL_CRYPT_1A).text, kKnownPassword);
    // The whole buffer is used without the tag: 32 digits and the NUL fit in 33 bytes.
    char out[33];
    EXPECT_EQ(MirelGenericEncrypt("abc", out, 33, MIREL_CRYPT_1A, MIREL_CRYPT_NO_TAG), 32);
    // With the tag the same text needs 4 + 32 + 1 = 37 bytes. The buffer still holds the digits of
    // the call before, so the empty string below shows that the refused call cleared it.
    EXPECT_EQ(MirelGenericEncrypt("abc", out, 33, MIREL_CRYPT_1A, 0), -4);
    EXPECT_STREQ(out, "");
}

TEST_F(CryptEnvelope, DecryptionTypeRules)
{
    std::string digits = encrypt(kKnownPassword, MIREL_CRYPT_1A, MIREL_CRYPT_NO_TAG).text;
    std::string s_digits = encrypt(kKnownPassword, MIREL_CRYPT_1S, MIREL_CRYPT_NO_TAG).text;
    // A tagged value is read by its tag whatever the type says.
    for (int type : {-1, 0, 1, 5, 6, 7, 100})
        EXPECT_EQ(decrypt(kKnownValue, type).text, kKnownPassword) << type;
    // Untagged: only types 0 to 5; 1 and 2 both mean "$1S$".
    EXPECT_EQ(decrypt(digits, 5).text, kKnownPassword);
    EXPECT_EQ(decrypt(s_digits, 1).text, kKnownPassword);
    EXPECT_EQ(decrypt(s_digits, 2).text, kKnownPassword);
    for (int type : {-1, 6, 7, 8})
        EXPECT_EQ(decrypt(digits, type).code, -1) << type;
    // Read with another role's key the text does not come back.
    for (int type : {1, 3, 4}) {
        // The code is not checked, since a wrong key may end in a failure or in other text.
        Result r = decrypt(digits, type);
        EXPECT_NE(r.text, kKnownPassword) << type;
    }
    // Type 0 takes untagged text as the legacy form: 64 characters are not one.
    EXPECT_EQ(decrypt(digits, 0).code, -1);
}

TEST_F(CryptEnvelope, BadArgumentsAndTheEmptyOutput)
{
    char out[64];
    EXPECT_EQ(MirelGenericEncrypt("a", nullptr, 64, 5, 0), -1);
    EXPECT_EQ(MirelGenericEncrypt("a", out, 0, 5, 0), -1);
    for (int type : {-1, 8, 1000}) {
        // Old content goes in first, so that an empty string afterwards can only come from the
        // call.
        std::strcpy(out, "old");
        EXPECT_EQ(MirelGenericEncrypt("a", out, sizeof out, type, 0), -1) << type;
        EXPECT_STREQ(out, "") << type;
    }
    EXPECT_EQ(MirelGenericEncrypt(nullptr, out, sizeof out, 5, 0), -1);
    EXPECT_EQ(MirelGenericDecrypt(kKnownValue, nullptr, 64, 0), -1);
    EXPECT_EQ(MirelGenericDecrypt(kKnownValue, out, 0, 0), -1);
    EXPECT_EQ(MirelGenericDecrypt(nullptr, out, sizeof out, 0), -1);
    // An empty PASSWORD attribute cannot be read as a password, with any type.
    for (int type = 0; type <= 5; ++type)
        EXPECT_EQ(decrypt("", type).code, -1) << type;
    // A tag with nothing after it.
    EXPECT_EQ(decrypt("$1A$", 0).code, -1);
    // A failed decryption leaves the empty text.
    std::strcpy(out, "old");
    EXPECT_EQ(MirelGenericDecrypt("$1A$ZZ", out, sizeof out, 0), -1);
    EXPECT_STREQ(out, "");
}

TEST_F(CryptEnvelope, EveryLengthUpTo100RoundTrips)
{
    for (int type = 1; type <= 7; ++type)
        for (size_t length = 0; length <= 100; ++length) {
            std::string plain = pattern_text(length, type);
            Result enc = encrypt(plain, type);
            ASSERT_EQ(enc.code, static_cast<int>(4 + 32 * blocks_of(length))) << type << "/" << length;
            // These values carry their tag, which picks the key, so types 6 and 7 work here
            // although they are refused for untagged digits.
            Result dec = decrypt(enc.text, type == 2 ? 1 : type);
            EXPECT_EQ(dec.code, static_cast<int>(length)) << type << "/" << length;
            EXPECT_EQ(dec.text, plain) << type << "/" << length;
        }
}

TEST_F(CryptEnvelope, EveryByteRoundTrips)
{
    std::string all;
    for (int c = 1; c <= 255; ++c)
        all.push_back(static_cast<char>(c));
    for (int type = 1; type <= 7; ++type)
        EXPECT_EQ(decrypt(encrypt(all, type).text, 0).text, all) << type;
    for (int c = 1; c <= 255; ++c) {
        // The byte also ends the text, so a value lost or altered next to the padding, such as a
        // trailing blank, would show.
        std::string one(3, static_cast<char>(c));
        EXPECT_EQ(decrypt(encrypt(one, MIREL_CRYPT_1A).text, 0).text, one) << c;
    }
}

TEST_F(CryptEnvelope, LowerCaseDigitsAreRead)
{
    std::string lower = kKnownValue;
    // Starts after the four characters of the tag, which must keep its case because tags compare
    // exactly. The cast to unsigned char is what tolower requires.
    for (size_t i = 4; i < lower.size(); ++i)
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i])));
    EXPECT_EQ(decrypt(lower, 0).text, kKnownPassword);
}

TEST_F(CryptEnvelope, SixteenCharactersAreOneBlock)
{
    // A full block leaves no room for an end mark inside it, so the reader must return all 16
    // characters without finding one.
    const std::string plain = "0123456789abcdef";
    Result enc = encrypt(plain, MIREL_CRYPT_1A);
    EXPECT_EQ(enc.code, 36);
    Result dec = decrypt(enc.text, 0);
    EXPECT_EQ(dec.code, 16);
    EXPECT_EQ(dec.text, plain);
}

TEST_F(CryptEnvelope, EmptyTextIsOneBlock)
{
    Result enc = encrypt("", MIREL_CRYPT_1A);
    EXPECT_EQ(enc.code, 36);
    Result dec = decrypt(enc.text, 0);
    // Zero is a success with empty text; failures are negative, so callers must not test for a
    // code above zero.
    EXPECT_EQ(dec.code, 0);
    EXPECT_EQ(dec.text, "");
}

// The KMS hook: a stand-in that answers with what it was asked.
namespace {
// The hook is a plain function without a context argument, so it leaves what it received here for
// the test to read.
struct KmsCall {
    std::string text;
    int size = 0;
    int kind = 0;
    int calls = 0;
} kms_call;

int kms_hook(const char *text, char *out, int size, int kind)
{
    kms_call.text = text;
    kms_call.size = size;
    kms_call.kind = kind;
    ++kms_call.calls;
    // Writes five characters and the NUL; the return value is the length without the NUL, as for
    // the other decryptions.
    std::snprintf(out, static_cast<size_t>(size), "clear");
    return 5;
}
} // namespace

TEST_F(CryptEnvelope, KmsValuesGoToTheHook)
{
    char out[40];
    EXPECT_EQ(MirelGenericDecrypt("$1AWSKMS$key-id:blob", out, sizeof out, 0), -1);  // no hook
    SetKMSDecryptFun(kms_hook);
    kms_call = {};
    // The hook gets the text after the tag and the caller's own buffer size. Its kind is 8
    // although the caller passed type 7, so it does not come from that type.
    EXPECT_EQ(MirelGenericDecrypt("$1AWSKMS$key-id:blob", out, sizeof out, 7), 5);
    EXPECT_STREQ(out, "clear");
    EXPECT_EQ(kms_call.calls, 1);
    EXPECT_EQ(kms_call.text, "key-id:blob");
    EXPECT_EQ(kms_call.size, 40);
    EXPECT_EQ(kms_call.kind, 8);
    // Only tagged values reach the hook.
    EXPECT_EQ(MirelGenericDecrypt("key-id:blob", out, sizeof out, 5), -1);
    EXPECT_EQ(kms_call.calls, 1);
    // The hook is set for the whole process and must be taken out again, or later tests would
    // still reach it.
    SetKMSDecryptFun(nullptr);
    EXPECT_EQ(MirelGenericDecrypt("$1AWSKMS$key-id:blob", out, sizeof out, 0), -1);
}

TEST_F(CryptEnvelope, ProcessWideDecryptionPointers)
{
    // Must hold before the call through the pointer below.
    ASSERT_EQ(BGD, &MirelGenericDecrypt);
    ASSERT_EQ(BGDsz, &MirelGenericDecryptGetBufferSize);
    char out[1025];
    EXPECT_EQ(BGD(kKnownValue, out, sizeof out, 0), static_cast<int>(std::strlen(kKnownPassword)));
    EXPECT_STREQ(out, kKnownPassword);
}

TEST(CryptBufferSizes, CoverTagDigitsAndNul)
{
    const struct {
        int length, tagged, expected;
    } encrypt_sizes[] = {
        {0, 1, 40}, {1, 1, 40}, {16, 1, 40}, {17, 1, 72}, {32, 1, 72}, {33, 1, 104},
        {-40, 1, 32},  // never below 32
        {0, 0, 33}, {31, 0, 33}, {200, 0, 33},
    };
    // Tagged sizes grow by 32 per block: 16 characters give 40, 17 give 72. Untagged, the size
    // stays 33 whatever the length.
    for (const auto &c : encrypt_sizes)
        EXPECT_EQ(MirelGenericEncryptGetBufferSize(c.length, c.tagged), c.expected) << c.length << "/" << c.tagged;
    EXPECT_EQ(MirelGenericEncryptGetMinimumLength(1), 40);
    EXPECT_EQ(MirelGenericEncryptGetMinimumLength(0), 33);
    // A tagged size is half the length plus one: 36 / 2 + 1 = 19, which covers the 16 characters
    // of one block and the NUL.
    EXPECT_EQ(MirelGenericDecryptGetBufferSize(36, 1), 19);
    EXPECT_EQ(MirelGenericDecryptGetBufferSize(32, 1), 17);  // digits without their tag
    EXPECT_EQ(MirelGenericDecryptGetBufferSize(32, 0), 32);
}
