// A resource table with every type and attribute for the fuzz targets.
#include "fuzz_table.h"

#include "al_alloc.h"
#include "al_log.h"

#include <csignal>
#include <cstdint>
#include <initializer_list>

namespace {

// Storage behind the rows of fuzz_resources. It is static, so a value set by one input stays until
// a later load or fuzz_release_strings overwrites it.
char v_char;
int16_t v_short;
int32_t v_int, v_oct, v_env, v_mut;
long v_long;
float v_float;
double v_double;
char v_string[12];
char v_literal[6];
char *v_ptr;
char *v_ptr_literal;
unsigned char v_byte;
uint64_t v_u64;
int64_t v_i64;
uint32_t v_bits;
uint32_t v_bits_hex;
char v_octstr[8];

// Callbacks for the table: the "i" row gets a change callback that returns 0, the "mut" row one
// that returns -1, so both results occur while resources are being set.
int conv_count(Resource *, const char *) { return 0; }
int change_ok() { return 0; }
int change_refuses() { return -1; }

// Shared by the ordinary rows; "env" takes RES_ENV alone and "reserved" takes neither flag.
constexpr uint32_t kCommon = RES_ENV | RES_RUNTIME;

} // namespace

// The type flag of a row must match the variable its pointer names, since the pointer carries no
// type. The fourth column gives the size of the character arrays and is 0 elsewhere. "i" and
// "hidden" share v_int, so setting one changes the other. The array is declared without a bound in
// the header; the row with the empty name marks its end and must stay last.
Resource fuzz_resources[] = {
    {"c", &v_char, RES_CHAR | kCommon, 0, "x", nullptr, nullptr, nullptr},
    {"s", &v_short, RES_SHORT | kCommon | RES_HEX, 0, "1", nullptr, nullptr, nullptr},
    {"i", &v_int, RES_INT | kCommon, 0, "2", nullptr, nullptr, change_ok},
    {"o", &v_oct, RES_INT | kCommon | RES_OCT, 0, "07", nullptr, nullptr, nullptr},
    {"l", &v_long, RES_LONG | kCommon, 0, nullptr, nullptr, nullptr, nullptr},
    {"f", &v_float, RES_FLOAT | kCommon, 0, "1.5", nullptr, nullptr, nullptr},
    {"d", &v_double, RES_DOUBLE | kCommon, 0, nullptr, nullptr, nullptr, nullptr},
    {"str", v_string, RES_STRING | kCommon, sizeof v_string, "def", nullptr, nullptr, nullptr},
    {"lit", v_literal, RES_STRING | RES_LITERAL | kCommon | RES_EMPTY_OK, sizeof v_literal, nullptr, nullptr, nullptr,
     nullptr},
    {"p", &v_ptr, RES_STRPTR | kCommon, 0, "pp", nullptr, nullptr, nullptr},
    {"pl", &v_ptr_literal, RES_STRPTR | RES_LITERAL | RES_CASE_WORDS | kCommon, 0, nullptr, nullptr, nullptr,
     nullptr},
    {"b", &v_byte, RES_BYTE | kCommon, 0, "9", nullptr, nullptr, nullptr},
    {"u", &v_u64, RES_UINT64 | kCommon | RES_HEX, 0, nullptr, nullptr, nullptr, nullptr},
    {"n", &v_i64, RES_INT64 | kCommon, 0, nullptr, nullptr, nullptr, nullptr},
    {"bits", &v_bits, RES_BITSET | RES_OCT | RES_CONV | kCommon, 0, "0", al_res_cnv_add_bits, nullptr, nullptr},
    {"hbits", &v_bits_hex, RES_BITSET | RES_HEX | kCommon, 0, nullptr, nullptr, "HB", nullptr},
    {"octstr", v_octstr, RES_STRING | RES_OCT | kCommon, sizeof v_octstr, nullptr, nullptr, nullptr, nullptr},
    {"env", &v_env, RES_INT | RES_ENV, 0, "3", nullptr, "", nullptr},
    {"mut", &v_mut, RES_INT | kCommon | RES_CONV, 0, nullptr, conv_count, nullptr, change_refuses},
    {"hidden", &v_int, RES_INT | RES_HIDDEN | kCommon, 0, "4", nullptr, nullptr, nullptr},
    {"reserved", nullptr, RES_RESERVED, 0, nullptr, nullptr, nullptr, nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

void fuzz_setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Naming the program installs a crash handler; the fuzzer's own handlers stay.
    const int signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
    // One slot for each entry of signals; a signal added there needs this size and both loop
    // bounds raised with it.
    struct sigaction saved[5];
    for (int i = 0; i < 5; ++i)
        sigaction(signals[i], nullptr, &saved[i]);
    log_set_progname_no_orv("fuzzprog", 0);
    for (int i = 0; i < 5; ++i)
        sigaction(signals[i], &saved[i], nullptr);
    log_set_dest(0);
}

// Called after each input. Only RES_STRPTR rows hold allocated copies, so a new row of that type
// needs its variable in this list. Setting the pointer to null keeps the next call from freeing
// the same copy twice.
void fuzz_release_strings()
{
    for (char **p : {&v_ptr, &v_ptr_literal}) {
        if (*p != nullptr)
            mal_free(*p);
        *p = nullptr;
    }
}
