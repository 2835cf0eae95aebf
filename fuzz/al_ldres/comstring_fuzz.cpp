// Fuzz target: a run-time command string of any content applied to a table of
// every type.
#include "al_ldres.h"
#include "fuzz_table.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_setup();
    const std::string commands(reinterpret_cast<const char *>(data), size);
    al_updreses_by_comstring(commands.c_str(), fuzz_resources);
    fuzz_release_strings();
    return 0;
}
