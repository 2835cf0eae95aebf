// Keys of the encryption roles of this installation, read once per process from
// the installation's key file "lib/crypt/keys" below the root.
#pragma once

#include <string_view>

// The key text of the role whose method tag is tag (64 hexadecimal digits), or the
// empty text when the key file, its line for the role or the role is missing.
// The key file is read on the first call.
const char *crypt_role_key(std::string_view tag);

// Wipes the keys read so far; the next call of crypt_role_key reads the file again.
void crypt_keys_forget();
