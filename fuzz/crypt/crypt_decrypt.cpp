// MirelGenericDecrypt over arbitrary input. Byte 0 chooses the method type (-2 to
// 9), byte 1 the output size and whether a KMS hook is set; the rest is the value.
// The output buffer has exactly the size passed, so any write beyond it is caught.
#include "mirel_crypt.h"
#include "test_keys.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

int kms_hook(const char *text, char *out, int size, int kind)
{
    if (kind != 8 || size <= 0)
        std::abort();
    int n = static_cast<int>(strnlen(text, static_cast<size_t>(size - 1)));
    std::memcpy(out, text, static_cast<size_t>(n));
    out[n] = '\0';
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    use_test_keys();
    if (size < 2)
        return 0;
    int type = data[0] % 12 - 2;
    int mode = data[1] & 0x3;
    SetKMSDecryptFun((data[1] & 0x80) ? kms_hook : nullptr);
    std::string value(reinterpret_cast<const char *>(data + 2), size - 2);
    value.resize(std::strlen(value.c_str()));
    int length = static_cast<int>(value.size());

    int out_size = 0;
    switch (mode) {
    case 0: out_size = (data[1] >> 2) & 0x1F; break;  // small, 0 included
    case 1: out_size = MirelGenericDecryptGetBufferSize(length, 1); break;
    case 2: out_size = MirelGenericDecryptGetBufferSize(length, 0); break;
    default: out_size = length + 1; break;
    }
    std::unique_ptr<char[]> out(new char[static_cast<size_t>(out_size)]);
    if (out_size > 0)
        std::memset(out.get(), 'x', static_cast<size_t>(out_size));
    int n = MirelGenericDecrypt(value.c_str(), out.get(), out_size, type);
    if (n >= 0) {
        // A result fits the buffer with its NUL.
        if (n >= out_size || !std::memchr(out.get(), '\0', static_cast<size_t>(out_size)))
            std::abort();
    } else {
        if (n < -7 || (out_size > 0 && out[0] != '\0'))
            std::abort();
    }
    return 0;
}
