// The legacy form of encrypted values: 32 printable characters, a seed character
// followed by 31 shifted characters, with no method tag.
#pragma once

// Size of a legacy value with its NUL, and the most a decrypted one can need.
constexpr int kLegacyValueSize = 33;
constexpr int kLegacyPlainSize = 32;

int legacy_encrypt(const char *plain, char *out, int size);
int legacy_decrypt(const char *value, char *out, int size);
