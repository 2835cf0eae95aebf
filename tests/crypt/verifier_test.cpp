// Password verifiers made on the client: SCRAM-SHA-256 checked against the exchange of
// RFC 7677 (user "user", password "pencil"), random salts, the MD5 form of older
// servers, and the preparation of the password that SCRAM applies first.
#include "crypt_verifier.h"

#include <gtest/gtest.h>

#include <nettle/base64.h>
#include <nettle/hmac.h>
#include <nettle/sha2.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> from_base64(const std::string &text)
{
    std::vector<uint8_t> out(BASE64_DECODE_LENGTH(text.size()));
    struct base64_decode_ctx ctx;
    base64_decode_init(&ctx);
    size_t length = out.size();
    EXPECT_EQ(1, base64_decode_update(&ctx, &length, out.data(), text.size(), text.c_str()));
    EXPECT_EQ(1, base64_decode_final(&ctx));
    out.resize(length);
    return out;
}

std::vector<uint8_t> hmac(const std::vector<uint8_t> &key, const std::string &text)
{
    std::vector<uint8_t> out(SHA256_DIGEST_SIZE);
    struct hmac_sha256_ctx ctx;
    hmac_sha256_set_key(&ctx, key.size(), key.data());
    hmac_sha256_update(&ctx, text.size(), reinterpret_cast<const uint8_t *>(text.data()));
    hmac_sha256_digest(&ctx, out.size(), out.data());
    return out;
}

struct Parts {
    std::string iterations, salt, stored_key, server_key;
};
Parts parts_of(const std::string &verifier)
{
    // SCRAM-SHA-256$<iterations>:<salt>$<StoredKey>:<ServerKey>
    const size_t dollar = verifier.find('$');
    const size_t colon = verifier.find(':', dollar);
    const size_t second = verifier.find('$', colon);
    const size_t last = verifier.find(':', second);
    return {verifier.substr(dollar + 1, colon - dollar - 1), verifier.substr(colon + 1, second - colon - 1),
            verifier.substr(second + 1, last - second - 1), verifier.substr(last + 1)};
}

TEST(ScramVerifier, AnswersTheExchangeOfRfc7677)
{
    const std::vector<uint8_t> salt = from_base64("W22ZaJ0SNY7soEsUEjb6gQ==");
    const std::string verifier = crypt_scram_sha256_verifier("pencil", salt.data(), salt.size(), 4096);
    ASSERT_EQ(0u, verifier.rfind("SCRAM-SHA-256$4096:W22ZaJ0SNY7soEsUEjb6gQ==$", 0)) << verifier;
    const Parts p = parts_of(verifier);

    // The server's side of the RFC's exchange, from the stored keys alone.
    const std::string auth_message =
        "n=user,r=rOprNGfwEbeRWgbNEkqO,"
        "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096,"
        "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
    // The server signature the RFC's server sends (v=...).
    EXPECT_EQ(from_base64("6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="),
              hmac(from_base64(p.server_key), auth_message));
    // The client's proof (p=...) checks against the stored key as the server checks it.
    const std::vector<uint8_t> proof = from_base64("dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
    const std::vector<uint8_t> signature = hmac(from_base64(p.stored_key), auth_message);
    std::vector<uint8_t> client_key(proof.size());
    for (size_t i = 0; i < proof.size(); ++i)
        client_key[i] = proof[i] ^ signature[i];
    std::vector<uint8_t> stored(SHA256_DIGEST_SIZE);
    struct sha256_ctx sha;
    sha256_init(&sha);
    sha256_update(&sha, client_key.size(), client_key.data());
    sha256_digest(&sha, stored.size(), stored.data());
    EXPECT_EQ(from_base64(p.stored_key), stored);
}

TEST(ScramVerifier, EveryVerifierHasASaltOfItsOwn)
{
    const std::string a = crypt_scram_sha256_verifier("pencil");
    const std::string b = crypt_scram_sha256_verifier("pencil");
    ASSERT_EQ(0u, a.rfind("SCRAM-SHA-256$4096:", 0)) << a;
    EXPECT_EQ(16u, from_base64(parts_of(a).salt).size());
    EXPECT_NE(parts_of(a).salt, parts_of(b).salt);
    EXPECT_EQ(std::string::npos, a.find("pencil"));
}

TEST(Md5Verifier, PasswordFollowedByTheAccountName)
{
    EXPECT_EQ("md520c46e3762c864548e296b33c3406aa9", crypt_md5_verifier("pencil", "user"));
    EXPECT_NE(crypt_md5_verifier("pencil", "user"), crypt_md5_verifier("pencil", "other"));
}

TEST(SaslPrep, AsTheServerPreparesPasswords)
{
    struct Case {
        std::string password;
        CryptSaslPrep result;
        std::string prepared;
    } cases[] = {
        {"pencil", CryptSaslPrep::Prepared, "pencil"},
        {"Gr0up'pa\"ss", CryptSaslPrep::Prepared, "Gr0up'pa\"ss"},
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac", CryptSaslPrep::Prepared, "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"},  // été €
        {"a\xc2\xa0" "b", CryptSaslPrep::Prepared, "a b"},                                        // no-break space
        {"a\xc2\xad" "b", CryptSaslPrep::Prepared, "ab"},                                          // soft hyphen
        {"\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c", CryptSaslPrep::Prepared,
         "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c"},  // пароль
        {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", CryptSaslPrep::Prepared, "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"},  // שלום
        {"\xd7\xa9" "1", CryptSaslPrep::AsIs, "\xd7\xa9" "1"},  // right-to-left text that does not end so
        {"\xd7\xa9" "a\xd7\x9d", CryptSaslPrep::AsIs, "\xd7\xa9" "a\xd7\x9d"},  // mixed directions
        {"\xe9t\xe9", CryptSaslPrep::AsIs, "\xe9t\xe9"},                        // not UTF-8
        {"\xc2\xad", CryptSaslPrep::AsIs, "\xc2\xad"},                          // nothing left
        {"\xef\xac\x81", CryptSaslPrep::Unknown, ""},                           // U+FB01 (a compatibility form)
        {"e\xcc\x81", CryptSaslPrep::Unknown, ""},                              // e and a combining accent
    };
    for (const Case &c : cases) {
        std::string prepared;
        EXPECT_EQ(c.result, crypt_saslprep(c.password, prepared)) << c.password;
        if (c.result != CryptSaslPrep::Unknown) {
            EXPECT_EQ(c.prepared, prepared) << c.password;
        }
    }
    // No verifier for a password whose preparation is not known.
    EXPECT_EQ("", crypt_scram_sha256_verifier("\xef\xac\x81"));
}

} // namespace
