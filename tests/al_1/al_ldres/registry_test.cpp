// Registered tables, lookup by name and by environment name, undefined
// resources, reserved slots, change functions, run-time command strings, reading
// values as text and the listing.
#include "al_ldres.h"
#include "child_process.h"
#include "res_test_util.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

using dbadm_test::run_in_child_for_text;
using res_test::LogCapture;

namespace {

// The empty name ends a table; the loops over tables below stop at it, so it must stay the last
// entry.
constexpr Resource kEnd{"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr};

// A global, because the print callback is a plain function without a context argument. It only
// grows, so a test must clear it before printing.
std::string printed;
// Stands in for printf when a listing is printed. One call adds at most 511 characters, while the
// return value is the full length that vsnprintf reports.
int print_to_string(const char *format, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    printed += buf;
    return n;
}

} // namespace

TEST(Registry, SixthTableIsRefusedWithTheLimit)
{
    std::string out = run_in_child_for_text([] {
        static int32_t v[6];
        static Resource tables[6][2];
        std::string r;
        LogCapture log;
        for (int i = 0; i < 6; ++i) {
            tables[i][0] = Resource{"reg_t", &v[i], RES_INT, 0, "7", nullptr, nullptr, nullptr};
            tables[i][1] = kEnd;
        }
        for (int i = 0; i < 5; ++i)
            r += std::to_string(al_add_resources(tables[i], nullptr)) + " ";
        r += std::to_string(al_add_resources(tables[0], "again")) + " ";
        r += std::to_string(al_add_resources(tables[5], "sixth")) + "|";
        r += std::to_string(v[4]) + " " + std::to_string(v[5]) + "|" + log.all();
        return r;
    });
    // Defaults applied on registration; the sixth table is neither registered nor set.
    EXPECT_EQ(out, "0 0 0 0 0 0 -1|7 0|Can't add more resources. Limit is 5 arrays\n");
}

TEST(Registry, LookupSearchesTablesInOrderThenUndefinedOnes)
{
    std::string out = run_in_child_for_text([] {
        static int32_t a = 0, b = 0, r1 = 0;
        static Resource first[] = {
            {"shared", &a, RES_INT, 0, nullptr, nullptr, nullptr, nullptr},
            {"reserved_x", &r1, RES_INT | RES_RESERVED, 0, nullptr, nullptr, nullptr, nullptr},
            kEnd,
        };
        static Resource second[] = {
            {"shared", &b, RES_INT, 0, nullptr, nullptr, nullptr, nullptr},
            {"only_env", &b, RES_INT | RES_ENV, 0, nullptr, nullptr, "ONLY_ENV_VAR", nullptr},
            kEnd,
        };
        al_add_resources(first, "first");
        al_add_resources(second, "second");
        std::string r;
        r += al_findres_by_name("shared", 0, nullptr, 0) == &first[0] ? "first " : "other ";
        r += al_findres_by_name("shared", 0, second, 0) == &second[0] ? "second " : "other ";
        r += al_findres_by_name("reserved_x", 0, nullptr, 1) == nullptr ? "skipped " : "found ";
        r += al_findres_by_name("ONLY_ENV_VAR", 1, nullptr, 0) == &second[1] ? "env " : "noenv ";
        r += al_findres_by_name("only_env", 1, nullptr, 0) == nullptr ? "byname-no " : "byname-yes ";
        r += al_findres_by_name("SHARED", 1, nullptr, 0) == nullptr ? "noflag " : "flag ";
        // Undefined names: only when asked to keep them.
        r += std::to_string(al_setres_by_name("undef_one", nullptr, "v1", 1, 0)) + " ";
        r += std::to_string(al_setres_by_name("undef_one", nullptr, "v1\\tx", 1, 1)) + " ";
        r += al_findres_by_name("undef_one", 0, nullptr, 0) == nullptr ? "hidden " : "visible ";
        char buf[32];
        r += std::to_string(al_getres_by_name("undef_one", buf, sizeof buf)) + ":" + buf;
        return r;
    });
    EXPECT_EQ(out, "first second skipped env byname-no noflag -1 0 hidden 1:v1\tx");
}

TEST(Registry, UndefinedResourcesKeepTheirVariablesWhenTheTableGrows)
{
    // Process-wide, but names of their own: the test adds to whatever exists.
    std::vector<char **> values;
    // Seventy entries are meant to make the table of undefined resources grow while earlier
    // addresses are already held.
    for (int i = 0; i < 70; ++i) {
        std::string name = "grow_undef_" + std::to_string(i);
        ASSERT_EQ(al_setres_by_name(name.c_str(), nullptr, ("value" + std::to_string(i)).c_str(), 1, 1), 0);
        // The last argument 1 is needed here; with 0 an undefined resource is not found.
        Resource *r = al_findres_by_name(name.c_str(), 0, nullptr, 1);
        ASSERT_NE(r, nullptr);
        // Keeps the address of the variable, not the string, so the later checks notice if growing
        // the table moved or freed it.
        values.push_back(static_cast<char **>(r->value));
    }
    for (int i = 0; i < 70; ++i) {
        // Reads through the address taken before the later entries were added; the lookup below
        // then checks that the table leads to the same text.
        EXPECT_STREQ(*values[i], ("value" + std::to_string(i)).c_str());
        char buf[32];
        ASSERT_EQ(al_getres_by_name(("grow_undef_" + std::to_string(i)).c_str(), buf, sizeof buf), 1);
        EXPECT_EQ(std::string(buf), "value" + std::to_string(i));
    }
    // A second setting replaces the value.
    ASSERT_EQ(al_setres_by_name("grow_undef_3", nullptr, "again", 1, 1), 0);
    // The new text appears through the old address, so replacing a value changes the variable in
    // place rather than making a new one.
    EXPECT_STREQ(*values[3], "again");
}

TEST(Registry, ReadsValuesAsText)
{
    std::string out = run_in_child_for_text([] {
        static char c = 'q';
        static int16_t s = -3;
        static unsigned char byte = 200;
        static uint32_t bits = 4000000000u;
        static int64_t i64 = -5;
        static uint64_t u64 = 18000000000000000000ull;
        static double d = 1.5;
        static char str[8] = "abcdef";
        static char *ptr = nullptr;
        static Resource t[] = {
            {"g_c", &c, RES_CHAR, 0, nullptr, nullptr, nullptr, nullptr},
            {"g_s", &s, RES_SHORT, 0, nullptr, nullptr, nullptr, nullptr},
            {"g_b", &byte, RES_BYTE, 0, nullptr, nullptr, nullptr, nullptr},
            {"g_bits", &bits, RES_BITSET, 0, nullptr, nullptr, nullptr, nullptr},
            {"g_i64", &i64, RES_INT64, 0, nullptr, nullptr, nullptr, nullptr},
            {"g_u64", &u64, RES_UINT64, 0, nullptr, nullptr, nullptr, nullptr},
            {"g_d", &d, RES_DOUBLE, 0, nullptr, nullptr, nullptr, nullptr},
            {"g_str", str, RES_STRING, 8, nullptr, nullptr, nullptr, nullptr},
            {"g_ptr", &ptr, RES_STRPTR, 0, nullptr, nullptr, nullptr, nullptr},
            {"g_bad", &s, 0, 0, nullptr, nullptr, nullptr, nullptr},
            kEnd,
        };
        al_add_resources(t, "get");
        std::string r;
        for (const char *name : {"g_c", "g_s", "g_b", "g_bits", "g_i64", "g_u64", "g_d", "g_str", "g_ptr"}) {
            char buf[32] = "x";
            r += std::to_string(al_getres_by_name(name, buf, sizeof buf)) + "=" + buf + " ";
        }
        char small[4];
        r += std::to_string(al_getres_by_name("g_str", small, sizeof small)) + " ";
        r += std::to_string(al_getres_by_name("g_bits", small, sizeof small)) + " ";
        r += std::to_string(al_getres_by_name("g_c", small, 1)) + " ";
        r += std::to_string(al_getres_by_name("g_bad", small, sizeof small)) + " ";
        r += std::to_string(al_getres_by_name("no_such", small, sizeof small));
        return r;
    });
    EXPECT_EQ(out, "1=q 1=-3 1=200 1=4000000000 1=-5 1=18000000000000000000 1=1.500000 1=abcdef 1= "
                   "-1 -1 -1 -1 -1");
}

TEST(Registry, ReservedSlotsReceiveNewEntries)
{
    // Locals are enough and no child is needed, because the table is passed to the calls directly
    // and is not registered.
    int32_t a = 0, n1 = 0, n2 = 0;
    Resource table[] = {
        {"rs_a", &a, RES_INT, 0, nullptr, nullptr, nullptr, nullptr},
        {"rs_placeholder", nullptr, RES_RESERVED, 0, nullptr, nullptr, nullptr, nullptr},
        kEnd,
    };
    LogCapture log;
    Resource added{"rs_new", &n1, RES_INT, 0, "3", nullptr, nullptr, nullptr};
    EXPECT_EQ(al_addres_reserved(&added, table), 0);
    // The new entry takes over the placeholder's slot inside the table; the lookup does not lead
    // to the object "added".
    EXPECT_EQ(al_findres_by_name("rs_new", 0, table, 0), &table[1]);
    EXPECT_EQ(al_setres_by_name("rs_new", table, "12", 1, 0), 0);
    EXPECT_EQ(n1, 12);
    Resource dup{"rs_a", &n2, RES_INT, 0, nullptr, nullptr, nullptr, nullptr};
    // The only slot is already taken here, yet the result is 0: an existing name is noticed before
    // a free slot is needed. The table keeps its old entry.
    EXPECT_EQ(al_addres_reserved(&dup, table), 0);
    Resource full{"rs_more", &n2, RES_INT, 0, nullptr, nullptr, nullptr, nullptr};
    // Unlike a duplicate, a new name without a free slot is a failure.
    EXPECT_EQ(al_addres_reserved(&full, table), -1);
    EXPECT_EQ(log.all(), "Resource 'rs_a' already exists (ignored)\n"
                         "Resource 'rs_more' could not be added (no reserved entries available)\n");
}

namespace {

// A table for the command-string tests.
struct CommandTable {
    int32_t level = 0;       // runtime, decimal
    uint32_t mask = 0;       // runtime, octal bit set, default 07
    int16_t small = 0;       // runtime, hexadecimal
    char name[16] = "";      // runtime string
    char fixed[16] = "";     // not changeable
    char octstr[16] = "";    // runtime string with the octal flag
    int32_t guarded = 0;     // runtime, change function refuses
    Resource table[8];

    // The entries point to this object's members, so a copy would still change the original's
    // variables. Seven entries and the terminator fill the table exactly; another one needs a
    // larger array.
    CommandTable()
    {
        table[0] = {"level", &level, RES_INT | RES_RUNTIME, 0, "1", nullptr, nullptr, nullptr};
        table[1] = {"mask", &mask, RES_BITSET | RES_OCT | RES_RUNTIME, 0, "07", nullptr, nullptr, nullptr};
        table[2] = {"small", &small, RES_SHORT | RES_HEX | RES_RUNTIME, 0, nullptr, nullptr, nullptr, nullptr};
        // The only entry with RES_ENV from the start, so the only one a command can name until a
        // test adds the flag to the others.
        table[3] = {"name", name, RES_STRING | RES_RUNTIME | RES_ENV, 16, "none", nullptr, "CMD_NAME_ENV", nullptr};
        table[4] = {"fixed", fixed, RES_STRING, 16, "f", nullptr, nullptr, nullptr};
        table[5] = {"octstr", octstr, RES_STRING | RES_OCT | RES_RUNTIME, 16, nullptr, nullptr, nullptr, nullptr};
        table[6] = {"guarded", &guarded, RES_INT | RES_RUNTIME, 0, nullptr, nullptr, nullptr,
                    [] { return -1; }};
        table[7] = kEnd;
    }
};

} // namespace

TEST(CommandString, OperatorsOnIntegersAndStrings)
{
    CommandTable t;
    LogCapture log;
    // Names are matched by their environment names (upper case by default).
    EXPECT_EQ(al_updreses_by_comstring("LEVEL=5 MASK+010  SMALL=ff CMD_NAME_ENV='two words' ", t.table), -1)
        << "resources without RES_ENV have no environment name";
    // This command comes last and is still carried out after the three before it failed. The
    // quotes are removed and the blank between them does not split the command.
    EXPECT_EQ(t.name, std::string("two words"));

    // Gives the other entries an environment name too; without one of their own it is the
    // upper-case resource name, such as LEVEL.
    for (Resource *r = t.table; r->name[0] != '\0'; ++r)
        r->flags |= RES_ENV;
    EXPECT_EQ(al_updreses_by_comstring("LEVEL=5 MASK+010 SMALL=ff", t.table), 0) << log.all();
    EXPECT_EQ(t.level, 5);
    // An unchanged octal resource starts from 0, not from its default 07.
    EXPECT_EQ(t.mask, 010u);
    // Hexadecimal digits are read without a 0x prefix because the entry has RES_HEX.
    EXPECT_EQ(t.small, 0xff);
    // A tab separates commands as a blank does. They work in order on the running value: MASK goes
    // from 010 to 013 by "+03", then to 03 when "-010" clears that bit.
    EXPECT_EQ(al_updreses_by_comstring("MASK+03 MASK-010\tLEVEL+2 LEVEL-4 LEVEL?9", t.table), 0);
    EXPECT_EQ(t.mask, 03u);
    EXPECT_EQ(t.level, 3);  // 5|2 = 7, &~4 = 3, "?" keeps it
    // The word "yes" is accepted for an integer and stored as 1; double quotes work like single
    // ones.
    EXPECT_EQ(al_updreses_by_comstring("LEVEL=yes CMD_NAME_ENV=\"a b\"", t.table), 0);
    EXPECT_EQ(t.level, 1);
    EXPECT_EQ(t.name, std::string("a b"));
    EXPECT_NE(t.table[0].flags & RES_CHANGED, 0u);
}

TEST(CommandString, OneBadNameDoesNotStopTheOthers)
{
    CommandTable t;
    for (Resource *r = t.table; r->name[0] != '\0'; ++r)
        r->flags |= RES_ENV;
    setenv("CMD_NAME_ENV", "from-env", 1);  // a command is not overridden by the environment
    LogCapture log;
    EXPECT_EQ(al_updreses_by_comstring("NOSUCH=1 LEVEL=9 CMD_NAME_ENV=cmd", t.table), -1);
    // This test runs in the test process itself, so the variable must be removed again or later
    // tests would see it.
    unsetenv("CMD_NAME_ENV");
    EXPECT_EQ(t.level, 9);
    EXPECT_EQ(t.name, std::string("cmd"));
    // Two messages for one bad command: the lookup reports the unknown name, then the command loop
    // reports the failed command.
    EXPECT_EQ(log.all(), "WARNING: Resource 'NOSUCH' was not found (ignored)\n"
                         "Command \"NOSUCH=1\" failed. (ignored)\n");
}

TEST(CommandString, RefusalsAndMalformedCommands)
{
    CommandTable t;
    for (Resource *r = t.table; r->name[0] != '\0'; ++r)
        r->flags |= RES_ENV;
    struct Case {
        const char *commands;
        int result;
        const char *log;
    };
    // The cases run in order on one table, so what an earlier case sets is still there for the
    // later ones. In the log of LEVEL='' the quotes are gone, since the command is printed after
    // they were removed.
    const Case cases[] = {
        {"FIXED=x", -1,
         "WARNING: Resource 'fixed' cannot be changed at run time (ignored)\n"
         "Command \"FIXED=x\" failed. (ignored)\n"},
        {"OCTSTR+x", -1,
         "WARNING: No bitwise operators possible for octstr (ignored)\n"
         "Command \"OCTSTR+x\" failed. (ignored)\n"},
        {"GUARDED=4", -1, "Command \"GUARDED=4\" failed. (ignored)\n"},
        // Malformed commands are reported and skipped; they do not fail the string.
        {"=5", 0, "Command \"=5\" not correct. (ignored)\n"},
        {"LEVEL=", 0, "Command \"LEVEL=\" not correct. (ignored)\n"},
        {"LEVEL", 0, "Command \"LEVEL\" not correct. (ignored)\n"},
        {"LEVEL=''", 0, "Command \"LEVEL=\" not correct. (ignored)\n"},
        {"9LEVEL=1", 0, "Command \"9LEVEL=1\" not correct. (ignored)\n"},
        {"", 0, ""},
    };
    for (const Case &c : cases) {
        // Created anew for each case, which empties the collected messages, so a case is compared
        // with its own log only.
        LogCapture log;
        EXPECT_EQ(al_updreses_by_comstring(c.commands, t.table), c.result) << c.commands;
        EXPECT_EQ(log.all(), c.log) << c.commands;
    }
    EXPECT_EQ(t.guarded, 4);  // set before the change function refused
    EXPECT_EQ(t.fixed, std::string("f"));  // its default, applied before the refusal
}

TEST(CommandString, ChangeFunctionsAndConversionFunctions)
{
    // Static so that the functions below can use them without a capture; a lambda that captures
    // could not be stored as a plain function pointer.
    static int calls = 0;
    static std::string converted;
    int32_t v = 0;
    // Both entries share v on purpose: if the second command stored its value as well, v would end
    // as 1 instead of 3.
    Resource table[] = {
        {"mutated", &v, RES_INT | RES_ENV, 0, nullptr, nullptr, nullptr, nullptr},
        {"converted", &v, RES_INT | RES_ENV | RES_RUNTIME | RES_CONV, 0, nullptr,
         [](Resource *, const char *text) {
             converted = text;
             return 0;
         },
         nullptr, nullptr},
        kEnd,
    };
    LogCapture log;
    // Installing a change function also makes the resource changeable at run time; the entry had
    // no RES_RUNTIME before, and the command below relies on it.
    EXPECT_EQ(al_setres_mutfun("mutated", [] { return ++calls; }, table), 0);
    EXPECT_NE(table[0].flags & RES_RUNTIME, 0u);
    EXPECT_EQ(al_updreses_by_comstring("MUTATED=3 CONVERTED=true", table), 0);
    // The function returned 1 and the command still succeeded, whereas the -1 in CommandTable
    // counts as a refusal.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(v, 3);
    // The conversion function receives the text after the word was turned into a number, so "true"
    // arrives as "1".
    EXPECT_EQ(converted, "1");
    EXPECT_EQ(al_setres_mutfun("nothing", nullptr, table), -1);
    EXPECT_EQ(log.all(), "Resource 'nothing' not found\n");
}

TEST(BitSet, ConversionOrsEveryValue)
{
    uint32_t bits = 0;
    int32_t plain = 5;
    Resource r{"bits", &bits, RES_BITSET | RES_OCT | RES_CONV, 0, nullptr, al_res_cnv_add_bits, nullptr, nullptr};
    Resource other{"plain", &plain, RES_INT | RES_CONV, 0, nullptr, al_res_cnv_add_bits, nullptr, nullptr};
    al_setres(&r, "01", 1);
    // The conversion adds bits instead of replacing the value: 01 | 04 = 05.
    al_setres(&r, "04", 1);
    EXPECT_EQ(bits, 05u);
    al_setres(&r, "77777777777777", 1);  // does not fit 32 bits: all ones
    EXPECT_EQ(bits, 0xFFFFFFFFu);
    // The same conversion leaves a variable that is not a bit set alone; adding the bits would
    // have given 5 | 8 = 13.
    al_setres(&other, "8", 1);
    EXPECT_EQ(plain, 5);
}

TEST(Listing, PrintsTypesFlagsAndValues)
{
    int16_t s = -2;
    int32_t i = 42;
    uint32_t oct = 8;
    int32_t hex = 255;
    int64_t big = -7;
    float f = 1.5f;
    double d = 2.25;
    char c = 'x';
    char str[8] = "abc";
    char *ptr = nullptr;
    // This entry and the reserved one after it must not appear in the listing. The reserved one
    // has no variable to read.
    int32_t hidden = 1;
    Resource table[] = {
        {"l_short", &s, RES_SHORT, 0, nullptr, nullptr, nullptr, nullptr},
        {"l_int", &i, RES_INT | RES_ENV, 0, nullptr, nullptr, nullptr, nullptr},
        {"l_oct", &oct, RES_BITSET | RES_OCT, 0, nullptr, nullptr, nullptr, nullptr},
        {"l_hex", &hex, RES_INT | RES_HEX, 0, nullptr, nullptr, nullptr, nullptr},
        {"l_big", &big, RES_INT64, 0, nullptr, nullptr, nullptr, nullptr},
        {"l_float", &f, RES_FLOAT, 0, nullptr, nullptr, nullptr, nullptr},
        {"l_double", &d, RES_DOUBLE, 0, nullptr, nullptr, nullptr, nullptr},
        {"l_char", &c, RES_CHAR, 0, nullptr, nullptr, nullptr, nullptr},
        {"l_str", str, RES_STRING, 8, nullptr, nullptr, nullptr, nullptr},
        {"l_ptr", &ptr, RES_STRPTR, 0, nullptr, nullptr, nullptr, nullptr},
        {"l_hidden", &hidden, RES_INT | RES_HIDDEN, 0, nullptr, nullptr, nullptr, nullptr},
        {"l_reserved", nullptr, RES_RESERVED, 0, nullptr, nullptr, nullptr, nullptr},
        kEnd,
    };
    // Setting a value removes the D mark: l_int is listed with E alone, while variables that
    // merely hold their initial values still count as default.
    al_setres(&table[1], "43", 1);
    // The text is shared by the whole file, so anything printed earlier would end up in front of
    // this listing.
    printed.clear();
    al_print_resources(table, print_to_string, "Test table");
    // The literals are split before the mark columns so that E and D can be compared by eye;
    // adjacent literals join into one line.
    EXPECT_EQ(printed, "\nTest table:\t(E = env, D = default )"
                       "\n  l_short                         " " D    -2"
                       "\n  l_int                           " "E     43"
                       "\n  l_oct                           " " D    010 (oct)"
                       "\n  l_hex                           " " D    0xff (hex)"
                       "\n  l_big                           " " D    -7"
                       "\n  l_float                         " " D    <1.500000>"
                       "\n  l_double                        " " D    <       2.25000000>"
                       "\n  l_char                          " " D    \"x\""
                       "\n  l_str                           " " D    \"abc\""
                       "\n  l_ptr                           " " D    \"\""
                       "\n");
}

TEST(Listing, DumpNeedsAProgramName)
{
    // No program name in this test process: the dump is refused.
    LogCapture log;
    // Works only while no earlier test in this process has set a program name. A test that needs
    // one should set it inside in_child, where it ends with the child.
    al_dump_res();
    EXPECT_EQ(log.all(), "Program error: progname unknown\n");
}
