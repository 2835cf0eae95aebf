// Password encryption: encrypted values carry a method tag ("$1A$" and so on)
// followed by uppercase hexadecimal ciphertext; untagged 32-character values are
// the older legacy form. Every operation reports failure by a negative result.
#pragma once

// Flags of MirelGenericEncrypt.
enum : int {
    MIREL_CRYPT_NO_TAG = 0x1,  // write only the hexadecimal digits, no method tag
};

// Method types of the callers: 0 legacy form; 1 and 2 "$1S$"; 3 "$2S$"; 4 "$1C$";
// 5 "$1A$" (the passwords of the installation document); 6 "$1X$"; 7 "$1R$".
enum : int {
    MIREL_CRYPT_LEGACY = 0,
    MIREL_CRYPT_1S = 1,
    MIREL_CRYPT_1S_ALT = 2,
    MIREL_CRYPT_2S = 3,
    MIREL_CRYPT_1C = 4,
    MIREL_CRYPT_1A = 5,
    MIREL_CRYPT_1X = 6,
    MIREL_CRYPT_1R = 7,
};

// Cipher function of a method: text in, output buffer and its size, key text.
using CryptFun = int (*)(const char *text, char *out, int size, const char *key);
// Key source of a method: the key text of its role (empty when there is none).
using CryptKeyFun = const char *(*)(void);

// One entry of the method table.
struct CryptMethod {
    const char *tag;           // "$1A$"; null ends the table
    CryptKeyFun encryptKey;
    CryptKeyFun decryptKey;
    CryptFun encrypt;          // null: the method cannot encrypt
    CryptFun decrypt;
};

// Decryption service for values tagged "$1AWSKMS$": the text after the tag, the
// output buffer, its size and the request kind (always 8).
using KMSDecryptFun = int (*)(const char *text, char *out, int size, int kind);

// Encrypts plain into out (size bytes) with the method of type; flags
// MIREL_CRYPT_NO_TAG leaves out the tag. Returns the length written.
int MirelGenericEncrypt(const char *plain, char *out, int size, int type, int flags);
// Decrypts a tagged value with its own method, an untagged one as type says (0 to 5).
// Returns the length of the plain text.
int MirelGenericDecrypt(const char *value, char *out, int size, int type);

// Buffer sizes to pass to encryption and decryption; tagged non-zero, 0 for the legacy form.
int MirelGenericEncryptGetBufferSize(int length, int tagged);
int MirelGenericDecryptGetBufferSize(int length, int tagged);
int MirelGenericEncryptGetMinimumLength(int tagged);

// The method whose tag begins text, or null.
const CryptMethod *getCryptMethod(const char *text);
// 1 when text does not begin with a known tag, else 0.
int is_MIREL_CRYPT_password(const char *text);

void SetKMSDecryptFun(KMSDecryptFun fun);

// The Twofish block method: 256-bit key given as 64 hexadecimal digits.
int BlockCipherEncrypt(const char *plain, char *out, int size, const char *key);
int BlockCipherDecrypt(const char *hex, char *out, int size, const char *key);

// Process-wide entry points through which other modules decrypt.
extern int (*BGD)(const char *value, char *out, int size, int type);
extern int (*BGDsz)(int length, int tagged);
