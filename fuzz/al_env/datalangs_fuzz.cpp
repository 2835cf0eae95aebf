// Fuzz target: a data-language file of any content parsed into a table, which must
// then be usable (or refused) and consistent.
#include "al_env.h"
#include "fuzz_table.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

bool is_code_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ' ';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_setup();
    DataLangTable table;
    const int rc = _parse_data_langs(reinterpret_cast<const char *>(data), size, &table);
    if (rc != 0)
        return 0;
    if (table.no_langs < 0) {
        // Only an empty file has no table.
        if (size != 0 || table.no_hidden != -1)
            std::abort();
        return 0;
    }
    if (table.no_langs < 1 || table.no_hidden < 0 || table.no_langs + table.no_hidden > AL_MAX_DATA_LANGS)
        std::abort();
    const int total = table.no_langs + table.no_hidden;
    for (int i = 0; i < total; ++i) {
        const DataLang &l = table.langs[i];
        if (std::strlen(l.code) != 5 || std::strcmp(l.code, "und  ") == 0)
            std::abort();
        for (int k = 0; k < 5; ++k)
            if (!is_code_char(l.code[k]))
                std::abort();
        const char expected = i == 0 ? 'b' : i < table.no_langs ? 'a' : '+';
        if (l.status != expected && !(expected == '+' && l.status == '-'))
            std::abort();
        for (int j = 0; j < i; ++j)
            if (strncasecmp(table.langs[j].code, l.code, 5) == 0)
                std::abort();
    }
    return 0;
}
