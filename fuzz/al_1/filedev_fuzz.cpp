// Fuzz target of the file device table reader: the input (after a first byte of
// flags) is a table read from a byte-array stream; names are then looked up and
// their directories listed, with dynamic path elements taken from the input.
#include "al_fpath.h"
#include "al_records.h"
#include "al_strm.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

std::string g_elements;

const char *elements()
{
    return g_elements.c_str();
}

constexpr const char *names[] = {"otfgld001", "ftfgld0010000001", "tdabc123", "?", "*", "", "o",
                                 "otfgld0010000000000000000000000000000000000000000000000000000000000000"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int flags = data[0] & (FILEDEV_AUDIT | FILEDEV_UNDEFINED_EMPTY);
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    // An optional last line "DYN=..." gives the dynamic path elements.
    size_t dyn = text.rfind("\nDYN=");
    g_elements = dyn == std::string::npos ? "" : text.substr(dyn + 5);
    set_dynamic_path_elements_callback(elements);
    std::strcpy(user_info.user_name, "ann");

    Stream *s = sopenFixedByteArray(text.data(), text.size(), "r");
    if (!s)
        return 0;
    FileDevTable table{};
    if (init_filepath_s(&table, s, flags) == 0) {
        for (int i = 1; i < table.count; ++i)
            if (std::strcmp(table.items[i - 1].key, table.items[i].key) > 0)
                __builtin_trap();
        for (const char *name : names)
            for (int company : {-1, 0, 12, 9999}) {
                char dir[64];
                for (int next = 0, n = 0; n < 100 && find_path(name, dir, sizeof dir, next, &table, company, next & 1);
                     next = 1, ++n)
                    if (std::strlen(dir) >= sizeof dir)
                        __builtin_trap();
            }
    }
    sclose(s);
    free_filepath(&table);
    set_dynamic_path_elements_callback(nullptr);
    return 0;
}
