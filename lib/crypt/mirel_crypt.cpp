// Encrypted values: the method table, the recognition of method tags, and the
// generic encryption and decryption that choose a method by tag or by type.
#include "mirel_crypt.h"

#include "crypt_keys.h"
#include "crypt_legacy.h"

#include <climits>
#include <cstring>
#include <string_view>

namespace {

KMSDecryptFun kms_decrypt_fun = nullptr;

const char *no_key() { return nullptr; }

// Values of the key-management service are decrypted by whoever registered the hook.
int kms_decrypt(const char *text, char *out, int size, const char * /*key*/)
{
    constexpr int kKmsRequest = 8;
    if (!kms_decrypt_fun)
        return -1;
    return kms_decrypt_fun(text, out, size, kKmsRequest);
}

// The encryption and decryption keys of a role are the same key.
#define ROLE_KEY(tag) +[]() -> const char * { return crypt_role_key(tag); }

constexpr CryptMethod kMethods[] = {
    {"$1S$", ROLE_KEY("$1S$"), ROLE_KEY("$1S$"), BlockCipherEncrypt, BlockCipherDecrypt},  // remote login
    {"$2S$", ROLE_KEY("$2S$"), ROLE_KEY("$2S$"), BlockCipherEncrypt, BlockCipherDecrypt},  // storage
    {"$1C$", ROLE_KEY("$1C$"), ROLE_KEY("$1C$"), BlockCipherEncrypt, BlockCipherDecrypt},  // client
    {"$1A$", ROLE_KEY("$1A$"), ROLE_KEY("$1A$"), BlockCipherEncrypt, BlockCipherDecrypt},  // installation administration
    {"$1X$", ROLE_KEY("$1X$"), ROLE_KEY("$1X$"), BlockCipherEncrypt, BlockCipherDecrypt},  // server manager XML
    {"$1R$", ROLE_KEY("$1R$"), ROLE_KEY("$1R$"), BlockCipherEncrypt, BlockCipherDecrypt},  // RSA-named key
    {"$1AWSKMS$", no_key, no_key, nullptr, kms_decrypt},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef ROLE_KEY

// Tag of each method type; type 0 is the legacy form, which has none.
constexpr const char *kTypeTags[] = {nullptr, "$1S$", "$1S$", "$2S$", "$1C$", "$1A$", "$1X$", "$1R$"};
constexpr int kMaxEncryptType = 7;
constexpr int kMaxDecryptType = 5;

const CryptMethod *method_of_tag(std::string_view tag)
{
    for (const CryptMethod *m = kMethods; m->tag; ++m)
        if (tag == m->tag)
            return m;
    return nullptr;
}

const CryptMethod *method_of_type(int type) { return method_of_tag(kTypeTags[type]); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

} // namespace

int (*BGD)(const char *value, char *out, int size, int type) = MirelGenericDecrypt;
int (*BGDsz)(int length, int tagged) = MirelGenericDecryptGetBufferSize;

const CryptMethod *getCryptMethod(const char *text)
{
    if (!text || text[0] != '$')
        return nullptr;
    size_t i = 1;
    while (is_digit(text[i]))
        ++i;
    while (is_letter(text[i]))
        ++i;
    if (text[i] != '$')
        return nullptr;
    return method_of_tag(std::string_view(text, i + 1));
}

int is_MIREL_CRYPT_password(const char *text) { return getCryptMethod(text) ? 0 : 1; }

void SetKMSDecryptFun(KMSDecryptFun fun) { kms_decrypt_fun = fun; }

int MirelGenericEncrypt(const char *plain, char *out, int size, int type, int flags)
{
    if (!out || size <= 0)
        return -1;
    out[0] = '\0';
    if (!plain || type < 0 || type > kMaxEncryptType)
        return -1;
    if (type == 0)
        return legacy_encrypt(plain, out, size);
    const CryptMethod *m = method_of_type(type);
    if (!m || !m->encrypt)
        return -1;
    int tag_length = (flags & MIREL_CRYPT_NO_TAG) ? 0 : static_cast<int>(std::strlen(m->tag));
    if (size <= tag_length)
        return -4;
    int n = m->encrypt(plain, out + tag_length, size - tag_length, m->encryptKey());
    if (n < 0)
        return n;
    std::memcpy(out, m->tag, static_cast<size_t>(tag_length));
    return tag_length + n;
}

int MirelGenericDecrypt(const char *value, char *out, int size, int type)
{
    if (!out || size <= 0)
        return -1;
    out[0] = '\0';
    if (!value)
        return -1;
    const CryptMethod *m = getCryptMethod(value);
    const char *text = value;
    if (m) {
        text += std::strlen(m->tag);
    } else {
        if (type < 0 || type > kMaxDecryptType)
            return -1;
        if (type == 0)
            return legacy_decrypt(value, out, size);
        m = method_of_type(type);
    }
    return m->decrypt(text, out, size, m->decryptKey());
}

int MirelGenericEncryptGetBufferSize(int length, int tagged)
{
    if (!tagged)
        return kLegacyValueSize;
    // The tag, 32 digits per 16-byte block (an empty text is one block) and the NUL.
    long long size = ((static_cast<long long>(length) - 1) / 16) * 32 + 40;
    if (size < 32)
        return 32;
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

int MirelGenericDecryptGetBufferSize(int length, int tagged)
{
    if (!tagged)
        return kLegacyPlainSize;
    // Half the digits, and the NUL even when the value was written without its tag.
    return length > 0 ? length / 2 + 1 : 1;
}

int MirelGenericEncryptGetMinimumLength(int tagged) { return MirelGenericEncryptGetBufferSize(0, tagged); }
