// Error details as the client reports them, through the mapping: the first four bytes
// are the ORA number and the operation, the rest is split at NUL bytes into the
// client's text, the SQLSTATE and the server's message.
#include "edb_native.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const int ora = (data[0] << 16 | data[1] << 8 | data[2]) % 100000;
    const int operation = data[3] % 20;
    std::string parts[3];
    size_t part = 0;
    for (size_t i = 4; i < size && part < 3; ++i) {
        if (data[i] == 0)
            ++part;
        else
            parts[part] += static_cast<char>(data[i]);
    }
    const int unwrapped = ora == 604 ? edb_unwrap_604(parts[0].c_str()) : ora;
    const EdbMappedError m = edb_map_error({unwrapped, parts[0].c_str(), parts[1].c_str(), parts[2].c_str()}, operation);
    // Every result is a driver number: 0 for no error, the driver's own, ORA + 1000, or
    // for a SQLSTATE one of the three "database error" numbers of the schema statements.
    const bool own = m.number >= 0 && m.number <= 999;
    const bool server = unwrapped != 0 && m.number == unwrapped + 1000;
    const bool state = unwrapped == 0 && (m.number == 2918 || m.number == 2920 || m.number == 2921);
    if (!own && !server && !state)
        __builtin_trap();
    (void)edb_operation_name(operation);
    return 0;
}
