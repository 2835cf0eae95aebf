// Setting one resource from text: conversion by type, boolean words, escape
// processing, the environment override and the changed flag.
#include "al_ldres.h"
#include "al_mesg.h"
#include "res_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using res_test::LogCapture;

namespace {

// Storage for any resource variable.
union Value {
    char c;
    int16_t s;
    int32_t i;
    long l;
    float f;
    double d;
    char str[16];
    char *ptr;
    unsigned char b;
    uint64_t u64;
    int64_t i64;
    uint32_t bits;
};

// Reads the stored value back as text, so one table can hold the expected results of all types.
// RES_TYPE_MASK strips modifiers such as RES_HEX or RES_LITERAL first, as they change the
// conversion but not the member that holds the result.
std::string show(const Resource &r)
{
    const Value &v = *static_cast<const Value *>(r.value);
    switch (r.flags & RES_TYPE_MASK) {
    // Goes through unsigned char so that a code above 127 prints as a positive number where char
    // is signed.
    case RES_CHAR: return "char " + std::to_string(static_cast<unsigned char>(v.c));
    case RES_SHORT: return std::to_string(v.s);
    case RES_INT: return std::to_string(v.i);
    case RES_LONG: return std::to_string(v.l);
    case RES_FLOAT: return std::to_string(v.f);
    case RES_DOUBLE: return std::to_string(v.d);
    case RES_STRING: return std::string("\"") + v.str + "\"";
    // A std::string must not be built from a null pointer, so null gets a text of its own.
    case RES_STRPTR: return std::string("\"") + (v.ptr ? v.ptr : "(null)") + "\"";
    case RES_BYTE: return std::to_string(v.b);
    case RES_UINT64: return std::to_string(v.u64);
    case RES_INT64: return std::to_string(v.i64);
    case RES_BITSET: return std::to_string(v.bits);
    }
    return "?";
}

struct TypeCase {
    uint32_t flags;
    const char *text;
    std::string expected;
};

} // namespace

TEST(SetResource, ConvertsTextByTypeAndFlags)
{
    // Some results worked out: 70000 - 65536 = 4464, 40000 - 65536 = -25536 and 300 - 256 = 44. A
    // decimal reading of "ff" stops at the first character and gives 0. For RES_CHAR the word
    // "yes" first becomes the text "1", whose character code is 49.
    const TypeCase cases[] = {
        {RES_CHAR, "xyz", "char 120"},
        {RES_CHAR, "\\t", "char 9"},
        {RES_CHAR | RES_LITERAL, "\\t", "char 92"},
        {RES_CHAR, "", "char 0"},
        {RES_SHORT, "70000", "4464"},  // low 16 bits only
        {RES_SHORT, "40000", "-25536"},
        {RES_SHORT, "-1", "-1"},
        {RES_INT, "3000000000", "2147483647"},  // clamped
        {RES_INT, "-3000000000", "-2147483648"},
        {RES_INT, "12abc", "12"},
        {RES_INT | RES_HEX, "ff", "255"},
        {RES_INT | RES_OCT, "017", "15"},
        {RES_LONG, "9000000000", "9000000000"},
        {RES_BYTE, "300", "44"},
        {RES_BYTE | RES_HEX, "ff", "0"},  // bytes are always decimal
        {RES_UINT64, "18446744073709551615", "18446744073709551615"},
        {RES_UINT64 | RES_HEX, "ffffffffffffffff", "18446744073709551615"},
        {RES_INT64, "-9000000000", "-9000000000"},
        {RES_BITSET, "4294967296", "4294967295"},  // too wide: all ones
        {RES_BITSET | RES_OCT, "777", "511"},
        {RES_BITSET, "-1", "4294967295"},
        {RES_FLOAT, "  -1.5", std::to_string(-1.5f)},
        {RES_DOUBLE, "2.25e2", std::to_string(225.0)},
        {RES_STRING, "abcdefghijklmnopqrstuvwxyz", "\"abcdefghijklmno\""},  // size 16
        {RES_STRING, "a\\tb", "\"a\tb\""},
        {RES_STRING | RES_LITERAL, "a\\tb", "\"a\\tb\""},
        {RES_STRPTR, "x\\sy", "\"x y\""},
        {RES_STRPTR | RES_LITERAL, "x\\sy^", "\"x\\sy^\""},
        // Boolean words for every type but strings.
        {RES_INT, "Yes", "1"},
        {RES_INT, "TRUE", "1"},
        {RES_INT, "no", "0"},
        {RES_INT, "False", "0"},
        {RES_INT, "yess", "0"},
        {RES_INT | RES_CASE_WORDS, "Yes", "0"},
        {RES_INT | RES_CASE_WORDS, "yes", "1"},
        {RES_CHAR, "yes", "char 49"},
        {RES_BITSET | RES_OCT, "true", "1"},
        {RES_STRING, "Yes", "\"Yes\""},
        {RES_STRPTR, "false", "\"false\""},
    };
    for (const TypeCase &c : cases) {
        Value v;
        // Junk instead of zeros: a conversion that stores nothing, too few bytes or no terminator
        // cannot pass by luck. For RES_STRPTR it also means that the old content is no usable
        // pointer.
        std::memset(&v, 0x5A, sizeof v);
        // The size counts the terminator, so of the 26 letters in the long RES_STRING case 15 are
        // kept.
        Resource r{"type_case", &v, c.flags, sizeof v.str, nullptr, nullptr, nullptr, nullptr};
        EXPECT_EQ(al_setres(&r, c.text, 1), 0) << c.text;
        EXPECT_EQ(show(r), c.expected) << "flags " << std::hex << c.flags << " text '" << c.text << "'";
    }
}

TEST(SetResource, UnknownTypeIsRefusedAndLogged)
{
    LogCapture log;
    Value v{};
    // No type at all, two types at once, and a bit that names no type. The combination must not
    // fall back to either of its two types.
    for (uint32_t flags : {0u, RES_INT | RES_SHORT, 0x800000u}) {
        Resource r{"no_type", &v, flags, 0, nullptr, nullptr, nullptr, nullptr};
        EXPECT_EQ(al_setres(&r, "1", 1), -1) << std::hex << flags;
    }
    ASSERT_EQ(log.messages().size(), 3u);
    EXPECT_EQ(log.messages()[0], "Bad resource type for 'no_type'");
}

TEST(SetResource, ChangedOnlyWhenNotTheDefaultTextObject)
{
    // This array serves both as the default and as the text passed in, because the changed flag
    // depends on the address of the text and not on its content.
    static const char def[] = "5";
    int32_t v = 0;
    Resource r{"chg", &v, RES_INT, 0, def, nullptr, nullptr, nullptr};
    al_setres(&r, def, 1);
    EXPECT_EQ(r.flags & RES_CHANGED, 0u);
    std::string same = "5";  // equal content, another text
    al_setres(&r, same.c_str(), 1);
    EXPECT_NE(r.flags & RES_CHANGED, 0u);
    al_setres(&r, def, 1);  // the default again leaves the flag as it is
    EXPECT_NE(r.flags & RES_CHANGED, 0u);
}

TEST(SetResource, ConversionFunctionReplacesStandardConversion)
{
    // Static, so that the lambda can use it without a capture; a lambda that captures does not
    // convert to a plain function pointer.
    static std::string seen;
    int32_t v = 0;
    Resource r{"conv", &v, RES_INT | RES_CONV, 0, nullptr,
               [](Resource *, const char *text) {
                   seen = text;
                   return 0;
               },
               nullptr, nullptr};
    // The third argument enables conversion functions. This one only records its text, so v
    // staying 0 shows that the standard conversion did not run as well.
    EXPECT_EQ(al_setres(&r, "YES", 1), 0);
    EXPECT_EQ(seen, "1");  // after the boolean words
    EXPECT_EQ(v, 0);
    EXPECT_EQ(al_setres(&r, "12", 0), 0);  // conversion functions not enabled
    EXPECT_EQ(v, 12);
    EXPECT_EQ(seen, "1");
}

TEST(SetResource, EnvironmentWinsUnlessOverridden)
{
    int32_t v = 0;
    // The functions that take a table get no length with it; the entry with the empty name marks
    // its end.
    Resource table[] = {
        {"tst_env_res", &v, RES_INT | RES_ENV, 0, nullptr, nullptr, nullptr, nullptr},
        {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
    };
    Resource &r = table[0];
    // The variable name is the resource name in upper case, as the entry gives none of its own.
    // While it is set, the 7 passed below loses to 42.
    setenv("TST_ENV_RES", "42", 1);
    EXPECT_EQ(al_setres(&r, "7", 1), 0);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(al_override_resource_by_name("tst_env_res", table, "7"), 0);
    EXPECT_EQ(v, 7);
    // The fourth argument makes the passed text win over the environment, for this entry directly
    // instead of by name.
    EXPECT_EQ(al_setres_ext(&r, "8", 1, 1), 0);
    EXPECT_EQ(v, 8);
    setenv("TST_ENV_RES", "", 1);  // empty: no override
    EXPECT_EQ(al_setres(&r, "9", 1), 0);
    EXPECT_EQ(v, 9);
    unsetenv("TST_ENV_RES");

    // A variable name of its own, and an empty name for none.
    setenv("TST_OTHER_NAME", "11", 1);
    setenv("TST_ENV_NONE", "12", 1);
    Resource named{"tst_env_x", &v, RES_INT | RES_ENV, 0, nullptr, nullptr, "TST_OTHER_NAME", nullptr};
    // Its upper-case name is set in the environment to 12, so only the empty variable name keeps
    // the passed 2 in force. The next entry has the same resource name and is kept from the
    // variable by the lack of RES_ENV.
    Resource none{"tst_env_none", &v, RES_INT | RES_ENV, 0, nullptr, nullptr, "", nullptr};
    Resource noflag{"tst_env_none", &v, RES_INT, 0, nullptr, nullptr, nullptr, nullptr};
    al_setres(&named, "1", 1);
    EXPECT_EQ(v, 11);
    al_setres(&none, "2", 1);
    EXPECT_EQ(v, 2);
    al_setres(&noflag, "3", 1);
    EXPECT_EQ(v, 3);
    unsetenv("TST_OTHER_NAME");
    unsetenv("TST_ENV_NONE");

    char buf[64];
    // The result is the length without the terminator, 11 for TST_ENV_RES, and 0 when the resource
    // has no variable.
    EXPECT_EQ(get_envvar_name(&r, buf, sizeof buf), 11);
    EXPECT_STREQ(buf, "TST_ENV_RES");
    EXPECT_EQ(get_envvar_name(&none, buf, sizeof buf), 0);
    EXPECT_EQ(get_envvar_name(&noflag, buf, sizeof buf), 0);
    EXPECT_EQ(get_envvar_name(&r, buf, 4), 3);  // cut to the buffer
    EXPECT_STREQ(buf, "TST");
}

TEST(SetResource, InitAppliesDefaultsOnlyToUnchangedEntries)
{
    // The 99 belongs to the entry without a default and must survive the call; a 0 could not be
    // told from a cleared value.
    int32_t a = 0, b = 0, c = 99;
    Resource table[] = {
        {"ia", &a, RES_INT, 0, "1", nullptr, nullptr, nullptr},
        {"ib", &b, RES_INT, 0, "2", nullptr, nullptr, nullptr},
        {"ic", &c, RES_INT, 0, nullptr, nullptr, nullptr, nullptr},
        {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
    };
    // Sets the changed flag, since "20" is not the default text object; that flag is what makes
    // init_res_values pass over the entry.
    al_setres(&table[1], "20", 1);
    init_res_values(table);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 20);
    EXPECT_EQ(c, 99);
    EXPECT_EQ(table[0].flags & RES_CHANGED, 0u);
}

TEST(Escapes, MakeString)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // Numbers behind some cases: octal 777 is 511, of which the low 8 bits are 0xff; octal 655 is
    // 429, and 429 - 256 = 173 = 0xad; 300 - 256 = 44, the comma. A KEL character is 0x9b plus
    // three bytes, so in the second such case the backslash and the t belong to the character and
    // form no escape.
    const Case cases[] = {
        {"a\\tb", "a\tb"},
        {"\\b\\B\\e\\f\\n\\N\\r\\s\\t\\v", std::string("\b\b\x1b\f\n\n\r \t\v")},
        {"^A^[x", std::string("\x01\x1bx")},
        {"abc^", "abc"},          // a caret at the end ends the text
        {"end\\", "end"},         // so does a backslash
        {"\\\\\\^", "\\^"},
        {"\\0x41\\0X4a!", "AJ!"},
        {"\\0x4g", "\x04g"},
        {"\\0101\\0777", "A\xff"},  // octal: at most 3 digits after the 0
        {"\\65\\0655", "A\xad"},
        {"\\300", ","},           // decimal 300 keeps its low 8 bits
        {"\\q\\\"", "q\""},      // other characters lose the backslash
        {"x\x9b" "abcy", "x\x9b" "abcy"},
        {"x\x9b" "\\tby", "x\x9b" "\\tby"},  // a KEL character is copied unchanged
        {"x\x9b" "ab", "x"},      // cut KEL character: the rest is dropped
        {"a\\0b", std::string("a")},
    };
    for (const Case &c : cases) {
        // Room for the input length and a terminator is enough, as no escape grows when it is
        // processed. The filler byte would show up in the comparison if the terminator were
        // missing.
        std::string buf(c.in.size() + 1, '\x7f');
        int n = make_string(c.in.c_str(), buf.data());
        EXPECT_EQ(std::string(buf.c_str()), c.out) << c.in;
        EXPECT_LE(static_cast<size_t>(n), c.in.size());
    }
}

TEST(Escapes, FilteredKeepsDoubledBackslashAndNulEscape)
{
    // A zero byte would end the C string early, so an escape that yields one comes out as the two
    // characters \0, however it was written: hexadecimal 00, or decimal 256, whose low 8 bits are
    // 0.
    const struct {
        const char *in;
        const char *kept;
    } cases[] = {
        {"a\\\\b", "a\\\\b"},
        {"x\\0y", "x\\0y"},
        {"x\\0x00y", "x\\0y"},
        {"x\\256y", "x\\0y"},
        {"\\t", "\t"},
    };
    for (const auto &c : cases) {
        char buf[32];
        make_string_filtered(c.in, buf, 1);
        EXPECT_STREQ(buf, c.kept) << c.in;
    }
}
