// The crypt fuzz targets encrypt and decrypt with the made-up keys of the test
// installation root, so that inputs reach the ciphers and not only the key checks.
#pragma once

#include <cstdlib>

inline void use_test_keys()
{
    static const bool set = setenv("ORV", CRYPT_FUZZ_ORV, 1) == 0;
    (void)set;
}
