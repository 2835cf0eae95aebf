// The Twofish block method of encrypted values: ECB with a 256-bit key, each
// 16-byte block encrypted sixteen times in succession, the last block padded with
// zero bytes, the ciphertext written as uppercase hexadecimal digits.
#include "mirel_crypt.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <nettle/twofish.h>

namespace {

constexpr size_t kBlockBytes = TWOFISH_BLOCK_SIZE;
constexpr size_t kBlockDigits = 2 * kBlockBytes;
constexpr size_t kKeyDigits = 2 * TWOFISH256_KEY_SIZE;
constexpr int kPasses = 16;  // successive encryptions of every block
constexpr char kHexDigits[] = "0123456789ABCDEF";

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Cipher state, key bytes and the block in work; wiped when the call ends.
struct CipherState {
    twofish_ctx ctx;
    uint8_t key[TWOFISH256_KEY_SIZE];
    uint8_t block[kBlockBytes];
    CipherState() = default;
    CipherState(const CipherState &) = delete;
    CipherState &operator=(const CipherState &) = delete;
    ~CipherState() { explicit_bzero(this, sizeof *this); }
};

// The key bytes from the 64 digits of the key text; false on any other character.
bool set_key(CipherState &s, const char *key)
{
    for (size_t i = 0; i < TWOFISH256_KEY_SIZE; ++i) {
        int hi = hex_value(key[2 * i]);
        int lo = hex_value(key[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        s.key[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    twofish256_set_key(&s.ctx, s.key);
    return true;
}

bool key_length_ok(const char *key) { return key && std::strlen(key) == kKeyDigits; }

} // namespace

// nettle's Twofish neither fails to prepare nor to run, so the codes -2 and -5
// of this function (and -4 and -7 of decryption) do not arise here.
int BlockCipherEncrypt(const char *plain, char *out, int size, const char *key)
{
    if (!plain || !key_length_ok(key))
        return -1;
    CipherState s;
    if (!set_key(s, key))
        return -3;
    size_t length = std::strlen(plain);
    size_t blocks = length == 0 ? 1 : (length - 1) / kBlockBytes + 1;
    if (blocks > (INT_MAX - 1) / kBlockDigits)
        return -4;
    if (!out || size < 0 || static_cast<size_t>(size) < kBlockDigits * blocks + 1)
        return -4;
    for (size_t b = 0; b < blocks; ++b) {
        size_t offset = b * kBlockBytes;
        size_t take = length - offset < kBlockBytes ? length - offset : kBlockBytes;
        std::memset(s.block, 0, kBlockBytes);
        std::memcpy(s.block, plain + offset, take);
        for (int pass = 0; pass < kPasses; ++pass)
            twofish_encrypt(&s.ctx, kBlockBytes, s.block, s.block);
        char *digits = out + b * kBlockDigits;
        for (size_t i = 0; i < kBlockBytes; ++i) {
            digits[2 * i] = kHexDigits[s.block[i] >> 4];
            digits[2 * i + 1] = kHexDigits[s.block[i] & 0xF];
        }
    }
    out[kBlockDigits * blocks] = '\0';
    return static_cast<int>(kBlockDigits * blocks);
}

int BlockCipherDecrypt(const char *hex, char *out, int size, const char *key)
{
    if (out && size > 0)
        out[0] = '\0';
    size_t length = hex ? std::strlen(hex) : 0;
    if (length == 0 || length % kBlockDigits != 0)
        return -1;
    for (size_t i = 0; i < length; ++i)
        if (hex_value(hex[i]) < 0)
            return -2;
    if (!key_length_ok(key))
        return -3;
    CipherState s;
    if (!set_key(s, key))
        return -5;
    size_t blocks = length / kBlockDigits;
    if (!out || size < 0 || static_cast<size_t>(size) < kBlockBytes * blocks + 1)
        return -6;
    for (size_t b = 0; b < blocks; ++b) {
        const char *digits = hex + b * kBlockDigits;
        for (size_t i = 0; i < kBlockBytes; ++i)
            s.block[i] = static_cast<uint8_t>(hex_value(digits[2 * i]) << 4 | hex_value(digits[2 * i + 1]));
        for (int pass = 0; pass < kPasses; ++pass)
            twofish_decrypt(&s.ctx, kBlockBytes, s.block, s.block);
        std::memcpy(out + b * kBlockBytes, s.block, kBlockBytes);
    }
    size_t last = (blocks - 1) * kBlockBytes;
    out[blocks * kBlockBytes] = '\0';
    // The zero padding of the last block is not part of the text.
    return static_cast<int>(last + strnlen(out + last, kBlockBytes));
}
