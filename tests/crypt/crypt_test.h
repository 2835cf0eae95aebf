// Helpers of the crypt tests: the committed test installation root with its
// made-up keys, a fixture that points the crypt calls at a root's key file, and
// encryption and decryption into buffers of exactly the advertised sizes.
#pragma once

#include "child_process.h"
#include "crypt_keys.h"
#include "mirel_crypt.h"
#include "orv_fixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace crypt_test {

inline std::filesystem::path test_root() { return CRYPT_TEST_ORV; }
inline std::filesystem::path orvcrypt() { return ORVCRYPT; }

// The password and its encrypted form under the test key file. The value was
// computed by twofish_reference.py, a Twofish written from the published
// description and checked against the published vectors (test
// crypt_known_answer_reference), not by this library.
constexpr const char *kKnownPassword = "correct horse battery";
constexpr const char *kKnownValue = "$1A$EF2B8F8F41EC89B7008818C845125D47030EECA52F5F861081DF343D7E2036AC";

// True when text is tag followed by whole blocks of uppercase hexadecimal digits.
inline bool is_tagged_value(const std::string &text, const std::string &tag)
{
    if (text.compare(0, tag.size(), tag) != 0 || text.size() == tag.size() || (text.size() - tag.size()) % 32)
        return false;
    for (size_t i = tag.size(); i < text.size(); ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F')))
            return false;
    return true;
}

struct Result {
    int code;
    std::string text;  // what the call wrote (up to its NUL)
};

// Encrypts into a heap buffer of exactly the size the buffer-size function gives,
// so that the sanitizers catch a write beyond it.
inline Result encrypt(const std::string &plain, int type, int flags = 0)
{
    int size = MirelGenericEncryptGetBufferSize(static_cast<int>(plain.size()), type != 0);
    std::vector<char> out(static_cast<size_t>(size), 'x');
    int code = MirelGenericEncrypt(plain.c_str(), out.data(), size, type, flags);
    return {code, std::string(out.data(), strnlen(out.data(), out.size()))};
}

// Decrypts into a buffer of exactly the advertised size; the text is the
// returned length of bytes on success.
inline Result decrypt(const std::string &value, int type)
{
    bool tagged = getCryptMethod(value.c_str()) != nullptr || type != 0;
    int size = MirelGenericDecryptGetBufferSize(static_cast<int>(value.size()), tagged);
    std::vector<char> out(static_cast<size_t>(size), 'x');
    int code = MirelGenericDecrypt(value.c_str(), out.data(), size, type);
    size_t n = code >= 0 ? static_cast<size_t>(code) : strnlen(out.data(), out.size());
    return {code, std::string(out.data(), n)};
}

// Restores ORV as it was when the object goes away, and forgets the keys read.
class ScopedOrv {
public:
    ScopedOrv() = default;
    ~ScopedOrv() { crypt_keys_forget(); }
    ScopedOrv(const ScopedOrv &) = delete;
    ScopedOrv &operator=(const ScopedOrv &) = delete;

private:
    dbadm_test::ScopedEnv orv_{"ORV"};
};

// Points ORV at a root and makes the next crypt call read its key file.
inline void use_root(const std::filesystem::path &root)
{
    setenv("ORV", root.c_str(), 1);
    crypt_keys_forget();
}

// Tests of the crypt calls under the test key file.
class KeysFixture : public ::testing::Test {
protected:
    void SetUp() override { use_root(test_root()); }

private:
    ScopedOrv orv_;
};

} // namespace crypt_test
