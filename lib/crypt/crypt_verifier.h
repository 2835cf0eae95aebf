// The forms in which the database server stores a password, made on the client, so
// that an account can be made or changed without the password itself ever reaching
// the server (its activity view and statement log show only the verifier).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The code points of UTF-8 text, appended to out; false for anything that is not
// well-formed UTF-8 (overlong forms, surrogates, beyond U+10FFFF, cut short).
bool crypt_utf8_decode(std::string_view text, std::vector<char32_t> &out);

// How the server and its client libraries prepare a password before SCRAM (SASLprep).
enum class CryptSaslPrep {
    Prepared,  // the prepared text is the one to use
    AsIs,      // the server uses the password's bytes as they are (not UTF-8, prohibited text)
    Unknown,   // characters whose preparation this program cannot tell (rare normalisations)
};
// Prepares the password as the server would: non-ASCII spaces become spaces, the
// characters that map to nothing are dropped; text of characters outside the ones
// whose normalised form is known gives Unknown.
CryptSaslPrep crypt_saslprep(std::string_view password, std::string &prepared);

// "SCRAM-SHA-256$<iterations>:<salt>$<StoredKey>:<ServerKey>" (base64) of the
// password as it stands (already prepared).
std::string crypt_scram_sha256_verifier(std::string_view password, const unsigned char *salt, size_t salt_length,
                                        unsigned iterations);
// The same for a password as typed: prepared, with a random salt of 16 bytes and 4096
// iterations. Empty when no verifier can be made (no random salt, or the password's
// preparation is Unknown).
std::string crypt_scram_sha256_verifier(std::string_view password);
// "md5" and the hexadecimal MD5 of the password followed by the account's name, the
// form of servers before release 10.
std::string crypt_md5_verifier(std::string_view password, std::string_view account);
