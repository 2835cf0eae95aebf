// Password verifiers made on the client: SCRAM-SHA-256 (PBKDF2-HMAC-SHA256, HMAC and
// SHA-256 of nettle) and the MD5 form of older servers, with the preparation of the
// password (SASLprep) that the server and its client libraries apply before SCRAM.
#include "crypt_verifier.h"

#include <nettle/base64.h>
#include <nettle/hmac.h>
#include <nettle/md5.h>
#include <nettle/pbkdf2.h>
#include <nettle/sha2.h>

#include <cstdint>
#include <string>
#include <sys/random.h>
#include <vector>

namespace {

constexpr unsigned kIterations = 4096;
constexpr size_t kSaltLength = 16;

// Bidirectional category of a character, as the preparation's rules need it.
enum class Bidi { L, R, N };

struct Range {
    char32_t first, last;
    Bidi bidi;
};

// Characters that normalisation leaves as they are (no compatibility form, nothing to
// compose with, assigned and allowed in passwords): a password of these alone is its
// own prepared form. Letters of Latin, Greek, Cyrillic, Hebrew, Arabic, the Japanese
// syllabaries, the common ideographs and Hangul, and the usual signs.
constexpr Range kStable[] = {
    {0x0020, 0x0040, Bidi::N}, {0x0041, 0x005A, Bidi::L}, {0x005B, 0x0060, Bidi::N}, {0x0061, 0x007A, Bidi::L},
    {0x007B, 0x007E, Bidi::N}, {0x00A1, 0x00A7, Bidi::N}, {0x00A9, 0x00A9, Bidi::N}, {0x00AB, 0x00AC, Bidi::N},
    {0x00AE, 0x00AE, Bidi::N}, {0x00B0, 0x00B1, Bidi::N}, {0x00B6, 0x00B7, Bidi::N}, {0x00BB, 0x00BB, Bidi::N},
    {0x00BF, 0x00BF, Bidi::N}, {0x00C0, 0x00D6, Bidi::L}, {0x00D7, 0x00D7, Bidi::N}, {0x00D8, 0x00F6, Bidi::L},
    {0x00F7, 0x00F7, Bidi::N}, {0x00F8, 0x0131, Bidi::L}, {0x0134, 0x013E, Bidi::L}, {0x0141, 0x0148, Bidi::L},
    {0x014A, 0x017E, Bidi::L}, {0x0386, 0x0386, Bidi::L}, {0x0388, 0x038A, Bidi::L}, {0x038C, 0x038C, Bidi::L},
    {0x038E, 0x03A1, Bidi::L}, {0x03A3, 0x03CE, Bidi::L}, {0x0400, 0x045F, Bidi::L}, {0x05D0, 0x05EA, Bidi::R},
    {0x0621, 0x063A, Bidi::R}, {0x0641, 0x064A, Bidi::R}, {0x20AC, 0x20AC, Bidi::N}, {0x3041, 0x3094, Bidi::L},
    {0x30A1, 0x30F6, Bidi::L}, {0x4E00, 0x9FA5, Bidi::L}, {0xAC00, 0xD7A3, Bidi::L},
};

// Spaces other than the ASCII one: they become it.
constexpr char32_t kSpaces[][2] = {{0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200B},
                                   {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}};
// Characters that map to nothing: they are dropped.
constexpr char32_t kNothing[][2] = {{0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x1806, 0x1806}, {0x180B, 0x180D},
                                    {0x200B, 0x200D}, {0x2060, 0x2060}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}};

template <size_t N>
bool in(const char32_t (&ranges)[N][2], char32_t c)
{
    for (const auto &r : ranges)
        if (c >= r[0] && c <= r[1])
            return true;
    return false;
}

const Range *stable(char32_t c)
{
    for (const Range &r : kStable)
        if (c >= r.first && c <= r.last)
            return &r;
    return nullptr;
}

} // namespace

bool crypt_utf8_decode(std::string_view text, std::vector<char32_t> &out)
{
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        int n;
        char32_t c;
        char32_t least;
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        if ((b & 0xE0) == 0xC0) {
            n = 1, c = b & 0x1F, least = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            n = 2, c = b & 0x0F, least = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            n = 3, c = b & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (i + static_cast<size_t>(n) >= text.size())
            return false;
        for (int k = 1; k <= n; ++k) {
            const unsigned char t = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((t & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (t & 0x3F);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        out.push_back(c);
        i += static_cast<size_t>(n) + 1;
    }
    return true;
}

namespace {

void encode(char32_t c, std::string &out)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string base64(const uint8_t *data, size_t length)
{
    std::string out(BASE64_ENCODE_RAW_LENGTH(length), '\0');
    base64_encode_raw(reinterpret_cast<char *>(out.data()), length, data);
    return out;
}

void hmac_sha256(const uint8_t *key, size_t key_length, std::string_view text, uint8_t *digest)
{
    struct hmac_sha256_ctx ctx;
    hmac_sha256_set_key(&ctx, key_length, key);
    hmac_sha256_update(&ctx, text.size(), reinterpret_cast<const uint8_t *>(text.data()));
    hmac_sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
}

} // namespace

CryptSaslPrep crypt_saslprep(std::string_view password, std::string &prepared)
{
    prepared.assign(password);
    std::vector<char32_t> chars;
    if (!crypt_utf8_decode(password, chars))
        return CryptSaslPrep::AsIs;
    std::vector<char32_t> mapped;
    for (char32_t c : chars) {
        if (in(kSpaces, c))
            mapped.push_back(0x20);
        else if (!in(kNothing, c))
            mapped.push_back(c);
    }
    // Prohibited text (controls, nothing left) is used as it is, as the server does.
    if (mapped.empty())
        return CryptSaslPrep::AsIs;
    bool left_to_right = false, right_to_left = false;
    for (char32_t c : mapped) {
        if (c < 0x20 || c == 0x7F)
            return CryptSaslPrep::AsIs;
        const Range *r = stable(c);
        if (r == nullptr)
            return CryptSaslPrep::Unknown;
        left_to_right = left_to_right || r->bidi == Bidi::L;
        right_to_left = right_to_left || r->bidi == Bidi::R;
    }
    // Right-to-left text must be that alone, beginning and ending with such a letter.
    if (right_to_left &&
        (left_to_right || stable(mapped.front())->bidi != Bidi::R || stable(mapped.back())->bidi != Bidi::R))
        return CryptSaslPrep::AsIs;
    prepared.clear();
    for (char32_t c : mapped)
        encode(c, prepared);
    return CryptSaslPrep::Prepared;
}

std::string crypt_scram_sha256_verifier(std::string_view password, const unsigned char *salt, size_t salt_length,
                                        unsigned iterations)
{
    uint8_t salted[SHA256_DIGEST_SIZE];
    pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const uint8_t *>(password.data()), iterations, salt_length,
                       salt, sizeof salted, salted);
    uint8_t client_key[SHA256_DIGEST_SIZE];
    uint8_t stored_key[SHA256_DIGEST_SIZE];
    uint8_t server_key[SHA256_DIGEST_SIZE];
    hmac_sha256(salted, sizeof salted, "Client Key", client_key);
    struct sha256_ctx sha;
    sha256_init(&sha);
    sha256_update(&sha, sizeof client_key, client_key);
    sha256_digest(&sha, sizeof stored_key, stored_key);
    hmac_sha256(salted, sizeof salted, "Server Key", server_key);
    std::string out = "SCRAM-SHA-256$" + std::to_string(iterations) + ":" + base64(salt, salt_length) + "$" +
                      base64(stored_key, sizeof stored_key) + ":" + base64(server_key, sizeof server_key);
    // The keys are as good as the password: nothing of them stays in memory.
    volatile uint8_t *wipe[] = {salted, client_key, stored_key, server_key};
    for (volatile uint8_t *p : wipe)
        for (size_t i = 0; i < SHA256_DIGEST_SIZE; ++i)
            p[i] = 0;
    return out;
}

std::string crypt_scram_sha256_verifier(std::string_view password)
{
    std::string prepared;
    if (crypt_saslprep(password, prepared) == CryptSaslPrep::Unknown)
        return {};
    unsigned char salt[kSaltLength];
    if (getrandom(salt, sizeof salt, 0) != static_cast<ssize_t>(sizeof salt))
        return {};
    std::string out = crypt_scram_sha256_verifier(prepared, salt, sizeof salt, kIterations);
    for (char &c : prepared)
        c = 0;
    return out;
}

std::string crypt_md5_verifier(std::string_view password, std::string_view account)
{
    struct md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, password.size(), reinterpret_cast<const uint8_t *>(password.data()));
    md5_update(&ctx, account.size(), reinterpret_cast<const uint8_t *>(account.data()));
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&ctx, sizeof digest, digest);
    static const char hex[] = "0123456789abcdef";
    std::string out = "md5";
    for (uint8_t b : digest) {
        out += hex[b >> 4];
        out += hex[b & 0xF];
    }
    return out;
}
