// Exit statuses of orvcrypt: the one table that the program ends with and that its
// manual page lists.
#pragma once

enum OrvcryptExit : int {
    ORVCRYPT_EXIT_OK = 0,
    ORVCRYPT_EXIT_FAILED = 1,  // the value could not be encrypted or decrypted
    ORVCRYPT_EXIT_USAGE = 2,   // bad command line, environment or input
};

struct OrvcryptExitStatus {
    OrvcryptExit status;
    const char *meaning;
};

// Every status, in order, with what it tells the caller.
inline constexpr OrvcryptExitStatus kOrvcryptExitStatuses[] = {
    {ORVCRYPT_EXIT_OK, "success: the encrypted value or the password is on standard output"},
    {ORVCRYPT_EXIT_FAILED,
     "the value cannot be encrypted or decrypted (for instance no usable key for the method in the key file, "
     "or a value that is not an encrypted value), or standard output cannot be written"},
    {ORVCRYPT_EXIT_USAGE,
     "wrong command line, ORV not set, or an input that is empty, longer than one line or too long for the "
     "installation document"},
};
