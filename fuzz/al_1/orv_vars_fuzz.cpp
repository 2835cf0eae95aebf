// Fuzz target of the installation variables reader: the input is the file
// lib/orv_vars of a scratch installation root; every variable is then looked up
// and its value's directory symbols expanded.
#include "al_gtenv.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string g_root;

// Runs on each input but does its work once: a non-empty g_root marks that the scratch root
// already exists.
void setup()
{
    if (!g_root.empty())
        return;
    char templ[] = "/dev/shm/dbadm-fuzz-vars-XXXXXX";
    char *dir = mkdtemp(templ);
    if (!dir) {
        // A failed mkdtemp may leave the template changed, so it is written afresh; the /tmp form
        // is shorter and fits the same array.
        std::strcpy(templ, "/tmp/dbadm-fuzz-vars-XXXXXX");
        dir = mkdtemp(templ);
    }
    if (!dir)
        std::abort();
    g_root = dir;
    mkdir((g_root + "/lib").c_str(), 0700);
    mkdir((g_root + "/tmp").c_str(), 0700); // ${ORV_TMP} has somewhere to point
    set_orv(g_root.c_str());
    setenv("FUZZ_ENV", "from-env", 1);
    // rmdir removes only empty directories, so the file goes first, then the subdirectories, then
    // the root.
    std::atexit([] {
        unlink((g_root + "/lib/orv_vars").c_str());
        rmdir((g_root + "/lib").c_str());
        rmdir((g_root + "/tmp").c_str());
        rmdir(g_root.c_str());
    });
}

struct Names {
    std::string text;
    static int collect(const char *name, const char *, void *data, int)
    {
        static_cast<Names *>(data)->text += std::string(name) + '\n';
        return 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setup();
    std::string path = g_root + "/lib/orv_vars";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    read_orv_vars(nullptr, 1);
    Names names;
    // The names are gathered first and looked up afterwards, through the variables that
    // read_orv_vars has loaded from the same file.
    read_var_file(path.c_str(), Names::collect, &names, 0);
    size_t start = 0;
    while (start < names.text.size()) {
        // collect ends each name with a newline, so this search finds one for as long as start is
        // inside the text.
        size_t end = names.text.find('\n', start);
        std::string name = names.text.substr(start, end - start);
        start = end + 1;
        const char *value = getvar(name.c_str());
        if (!value)
            continue;
        char out[1024];
        size_t n = expand_symbolic_names(out, sizeof out, value, std::strlen(value));
        // n is used below as the index of the terminator, so 1023 is the largest value that stays
        // inside out.
        if (n >= sizeof out)
            std::abort();
        out[n] = '\0';
    }
    char buf[1024];
    get_orv_log(buf, sizeof buf);
    get_pset_log(buf, sizeof buf);
    return 0;
}
