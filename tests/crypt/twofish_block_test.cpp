// The Twofish block method on its own: its failure codes in the order they are
// checked, and the exact output sizes it needs.
#include "crypt_test.h"

#include <string>

using namespace crypt_test;

namespace {

const std::string kKey = "606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F";

std::string digits_of(const char *plain)
{
    char out[256];
    int n = BlockCipherEncrypt(plain, out, sizeof out, kKey.c_str());
    EXPECT_GT(n, 0);
    return n > 0 ? std::string(out, static_cast<size_t>(n)) : std::string();
}

} // namespace

TEST(TwofishBlock, SameKeyAsTheKnownAnswer)
{
    // The "$1A$" key of the test key file gives the known value's digits.
    EXPECT_EQ("$1A$" + digits_of(kKnownPassword), kKnownValue);
}

TEST(TwofishBlock, EncryptionCodes)
{
    char out[128];
    const struct {
        const char *plain;
        std::string key;
        int size;
        int code;
    } cases[] = {
        {"abc", kKey.substr(0, 63), 128, -1},
        {"abc", kKey + "0", 128, -1},
        {"abc", "", 128, -1},
        {"abc", kKey.substr(0, 63) + "G", 128, -3},   // not a hexadecimal digit
        {"abc", " " + kKey.substr(1), 128, -3},
        {"abc", kKey, 32, -4},                          // one block needs 33 bytes
        {"abc", kKey, 33, 32},
        {"", kKey, 33, 32},                              // the empty text is one block
        {"0123456789abcdefX", kKey, 64, -4},
        {"0123456789abcdefX", kKey, 65, 64},
        {"abc", kKey, -1, -4},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(BlockCipherEncrypt(c.plain, out, c.size, c.key.c_str()), c.code)
            << c.plain << " key " << c.key.size() << " size " << c.size;
    }
    EXPECT_EQ(BlockCipherEncrypt("abc", out, 128, nullptr), -1);
    EXPECT_EQ(BlockCipherEncrypt(nullptr, out, 128, kKey.c_str()), -1);
}

TEST(TwofishBlock, DecryptionCodes)
{
    const std::string one = digits_of("abc");
    const std::string two = digits_of("0123456789abcdefX");
    char out[128];
    const struct {
        std::string hex;
        std::string key;
        int size;
        int code;
    } cases[] = {
        {"", kKey, 128, -1},
        {one.substr(0, 31), kKey, 128, -1},          // odd length
        {one.substr(0, 30), kKey, 128, -1},          // not a whole block
        {one + "00", kKey, 128, -1},
        {one.substr(0, 31) + "G", kKey, 128, -2},
        {one.substr(0, 31) + " ", kKey, 128, -2},
        {one.substr(0, 31) + "G", "", 128, -2},      // the digits are checked before the key
        {one, kKey.substr(0, 63), 128, -3},
        {one, "", 128, -3},
        {one, kKey.substr(0, 63) + "x", 128, -5},
        {one, kKey, 16, -6},                          // one block needs 17 bytes
        {one, kKey, 17, 3},
        {two, kKey, 32, -6},
        {two, kKey, 33, 17},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(BlockCipherDecrypt(c.hex.c_str(), out, c.size, c.key.c_str()), c.code)
            << c.hex << " key " << c.key.size() << " size " << c.size;
    }
    EXPECT_EQ(BlockCipherDecrypt(nullptr, out, 128, kKey.c_str()), -1);
    EXPECT_EQ(BlockCipherDecrypt(one.c_str(), out, 128, nullptr), -3);
}

TEST(TwofishBlock, OutputIsUppercaseAndEndsWithNul)
{
    char out[70];
    std::memset(out, 'x', sizeof out);
    int n = BlockCipherEncrypt("0123456789abcdefX", out, 65, kKey.c_str());
    ASSERT_EQ(n, 64);
    EXPECT_EQ(out[64], '\0');
    EXPECT_EQ(out[65], 'x');  // nothing beyond the NUL
    for (int i = 0; i < n; ++i)
        EXPECT_TRUE((out[i] >= '0' && out[i] <= '9') || (out[i] >= 'A' && out[i] <= 'F')) << out;
}
