// Fuzz target: a resource file of any content loaded into a table of every type.
#include "al_ldres.h"
#include "fuzz_table.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_setup();
    static const std::string path = [] {
        const char *tmp = std::getenv("TMPDIR");
        const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp != nullptr ? tmp : "/tmp");
        return std::string(dir) + "/dbadm-fuzz-resfile-" + std::to_string(getpid());
    }();
    // Registered after the name exists, so it runs before the name goes away.
    static const bool removed_at_exit = std::atexit([] { unlink(path.c_str()); }) == 0;
    (void)removed_at_exit;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    al_load_specified_res_ext(("@" + path).c_str(), fuzz_resources, 0, 0);
    fuzz_release_strings();
    return 0;
}
