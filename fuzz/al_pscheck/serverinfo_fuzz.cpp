// Fuzz target: a server info file of any content, read for its values by every
// reader of the file, and each of its lines taken apart as a key and a value.
#include "al_pscheck.h"
#include "fuzz_table.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A scratch root with lib/install, once per process.
const std::string &scratch_root()
{
    // Made on the first call and kept for the life of the process. The process id in the name
    // keeps fuzzers running side by side out of each other's files, and each parent directory is
    // made before its child.
    static const std::string root = [] {
        const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        std::string r = std::string(base) + "/dbadm-fuzz-serverinfo-" + std::to_string(getpid());
        mkdir(r.c_str(), 0700);
        mkdir((r + "/lib").c_str(), 0700);
        mkdir((r + "/lib/install").c_str(), 0700);
        return r;
    }();
    return root;
}

// Works from the inside out, because rmdir refuses a directory that still has entries.
void remove_scratch_root()
{
    const std::string &root = scratch_root();
    std::remove((root + "/lib/install/SolvaneServer.info").c_str());
    rmdir((root + "/lib/install").c_str());
    rmdir((root + "/lib").c_str());
    rmdir(root.c_str());
}

void setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    fuzz_setup();
    // Called before atexit so that the static string is complete first: exit work runs in reverse
    // order, so the handler still finds the path intact.
    scratch_root();
    std::atexit(remove_scratch_root);
}

// The terminator must lie within the buffer: with size 4, a value of at most 3 characters passes.
void check_value(const char *buffer, int size)
{
    if (std::strlen(buffer) >= static_cast<size_t>(size))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setup();
    const std::string &root = scratch_root();
    const std::string file = root + "/lib/install/SolvaneServer.info";
    FILE *f = std::fopen(file.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    for (const char *key : {"MirelVersion", "Environment", "InstallableUnitIs64Bit", "x"}) {
        // Four bytes force the long values to meet the size limit, while the large buffer lets
        // ordinary ones through whole; a buffer is checked only when the call reports success.
        char small[4];
        char large[1100];
        if (get_StringFromSolvaneServerInfo(root.c_str(), key, small, sizeof small))
            check_value(small, sizeof small);
        if (get_StringFromSolvaneServerInfo(root.c_str(), key, large, sizeof large))
            check_value(large, sizeof large);
    }
    char name[8];
    // Starts outside the valid results, so a successful call that leaves it unset aborts below.
    int is64 = -1;
    if (get_SolvaneServerOrvName(root.c_str(), name, sizeof name, &is64)) {
        check_value(name, sizeof name);
        if (is64 != 0 && is64 != 1)
            std::abort();
    }

    // Each line of the input on its own, as the readers see it.
    std::string text(reinterpret_cast<const char *>(data), size);
    // The <= gives empty input one pass with an empty line. Lines keep their newline: "a\nb"
    // yields "a\n" with pos 2, then "b" with pos 4, which is past the size of 3 and ends the loop.
    for (size_t pos = 0; pos <= text.size();) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos + 1);
        pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
        int length = -1;
        const char *value = getValueFromBuffer(line.c_str(), "MirelVersion", &length);
        // No value must come with length 0, which the initial -1 shows was really stored. A value
        // must be non-empty and lie inside the line, whose end is taken with strlen because the
        // input may hold a NUL byte and the callee sees only the text before it.
        if (value == nullptr ? length != 0
                             : (length <= 0 || value < line.c_str() ||
                                value + length > line.c_str() + std::strlen(line.c_str())))
            std::abort();
    }
    return 0;
}
