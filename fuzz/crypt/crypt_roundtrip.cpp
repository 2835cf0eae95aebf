// Encryption followed by decryption of arbitrary text: byte 0 chooses the method
// type (0 to 7) and whether the tag is left out; the rest is the plain text.
// Whatever encrypts must decrypt to the same text, in buffers of the advertised sizes.
#include "mirel_crypt.h"
#include "test_keys.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    use_test_keys();
    if (size < 1 || size > 4096)
        return 0;
    int type = data[0] % 8;
    bool no_tag = (data[0] & 0x80) && type >= 1 && type <= 5;
    std::string plain(reinterpret_cast<const char *>(data + 1), size - 1);
    plain.resize(std::strlen(plain.c_str()));

    int enc_size = MirelGenericEncryptGetBufferSize(static_cast<int>(plain.size()), type != 0);
    std::vector<char> value(static_cast<size_t>(enc_size));
    int n = MirelGenericEncrypt(plain.c_str(), value.data(), enc_size, type, no_tag ? MIREL_CRYPT_NO_TAG : 0);
    if (n < 0) {
        // Only the legacy form has a limit on the text.
        if (type != 0 || n != -1)
            std::abort();
        return 0;
    }
    if (n >= enc_size || std::strlen(value.data()) != static_cast<size_t>(n))
        std::abort();

    int dec_size = MirelGenericDecryptGetBufferSize(n, type != 0);
    std::vector<char> back(static_cast<size_t>(dec_size));
    int m = MirelGenericDecrypt(value.data(), back.data(), dec_size, type == 2 ? 1 : type);
    if (m != static_cast<int>(plain.size()) || plain != back.data())
        std::abort();
    return 0;
}
