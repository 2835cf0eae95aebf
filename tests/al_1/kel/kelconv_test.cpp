// The KEL conversion library through its binding: ASCII unchanged, the native and
// the Unicode representation, characters without mapping, malformed input, sizes,
// the renderings for log messages, and the end of a process that cannot bind it.
#include "kelconv.h"

#include "al_gtenv.h"
#include "al_sli.h"
#include "child_process.h"
#include "kelmode.h"
#include "orv_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Result {
    int code;
    std::string text;
    KelConversionSettings settings;
};

KelConversionSettings settings_for(int32_t length, int32_t characters, int32_t capacity)
{
    return KelConversionSettings{length, characters, capacity, 0, -9, -9, -9};
}

Result to_kel(const std::string &utf8, int capacity = 1024, int characters = -1)
{
    std::vector<char> out(static_cast<size_t>(capacity) + 1, '#');
    KelConversionSettings s = settings_for(static_cast<int32_t>(utf8.size()), characters, capacity);
    int code = KelConvertUtf8ToKel(utf8.c_str(), out.data(), &s);
    return {code, std::string(out.data(), static_cast<size_t>(s.produced)), s};
}

Result to_utf8(const std::string &kel, int capacity = 1024)
{
    std::vector<char> out(static_cast<size_t>(capacity) + 1, '#');
    KelConversionSettings s = settings_for(-1, -1, capacity);
    int code = KelConvertKelToUtf8(kel.c_str(), out.data(), &s);
    return {code, std::string(out.data(), static_cast<size_t>(s.produced)), s};
}

std::string all_ascii()
{
    std::string text;
    for (int c = 1; c < 0x80; ++c)
        text += static_cast<char>(c);
    return text;
}

struct Reported {
    int direction;
    uint32_t character;
    int32_t offset;
};
std::vector<Reported> gReported;
void record(int direction, uint32_t character, int32_t offset)
{
    gReported.push_back({direction, character, offset});
}

// Conversions in this process, in the mode each test chooses; the library is found
// beside the test program's directory, as dbadm finds it beside bin/.
class KelConvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("ORV");
        unsetenv("ORV_SHLIB");
        gReported.clear();
    }
    void TearDown() override
    {
        KelSetConversionErrorHandler(nullptr);
    }
};

TEST_F(KelConvTest, AsciiIsTheSameInBothModesAndDirections)
{
    const std::string ascii = all_ascii();
    for (int mode : {KEL_MODE_NATIVE, KEL_MODE_UNICODE}) {
        KelSetMode(mode);
        Result kel = to_kel(ascii);
        EXPECT_EQ(kel.code, 127) << mode;
        EXPECT_EQ(kel.text, ascii) << mode;
        Result utf8 = to_utf8(ascii);
        EXPECT_EQ(utf8.code, 127) << mode;
        EXPECT_EQ(utf8.text, ascii) << mode;
    }
}

TEST_F(KelConvTest, NativeModeHoldsLatin1AsSingleBytes)
{
    KelSetMode(KEL_MODE_NATIVE);
    const std::string utf8 = "Gr\xC3\xBC\xC3\x9F\xC2\x80\xC2\x9B\xC3\xBF!";
    const std::string kel = "Gr\xFC\xDF\x80\x9B\xFF!";

    Result forth = to_kel(utf8);
    EXPECT_EQ(forth.code, 8);
    EXPECT_EQ(forth.text, kel);
    EXPECT_EQ(forth.settings.consumed, static_cast<int32_t>(utf8.size()));
    EXPECT_EQ(forth.settings.converted, 8);
    Result back = to_utf8(kel);
    EXPECT_EQ(back.code, static_cast<int>(utf8.size()));
    EXPECT_EQ(back.text, utf8);
}

TEST_F(KelConvTest, UnicodeModeCarriesEveryOtherCharacterInFourBytes)
{
    KelSetMode(KEL_MODE_UNICODE);
    struct Case {
        const char *utf8;
        const char *kel;
    };
    const Case cases[] = {
        {"\xC2\x80", "\x9B\x80\x81\x80"},                 // U+0080
        {"\xC3\xA9", "\x9B\x80\x81\xE9"},                 // U+00E9
        {"\xE2\x82\xAC", "\x9B\x80\xC1\xAC"},             // U+20AC
        {"\xF0\x9F\x98\x80", "\x9B\x87\xEC\x80"},         // U+1F600
        {"\xF4\x8F\xBF\xBF", "\x9B\xC3\xFF\xFF"},         // U+10FFFF
        {"a\xC3\xA9z", "a\x9B\x80\x81\xE9z"},
    };
    for (const Case &c : cases) {
        Result forth = to_kel(c.utf8);
        EXPECT_EQ(forth.code, static_cast<int>(std::strlen(c.kel))) << c.utf8;
        EXPECT_EQ(forth.text, c.kel) << c.utf8;
        // No NUL and no ASCII byte inside a KEL character.
        auto ascii_bytes = [](const std::string &text) {
            return std::count_if(text.begin(), text.end(), [](unsigned char b) { return b < 0x80; });
        };
        EXPECT_EQ(ascii_bytes(forth.text), ascii_bytes(c.utf8)) << c.utf8;
        Result back = to_utf8(c.kel);
        EXPECT_EQ(back.code, static_cast<int>(std::strlen(c.utf8))) << c.utf8;
        EXPECT_EQ(back.text, c.utf8);
    }
}

TEST_F(KelConvTest, ModeChangeTakesEffectOnTheNextConversion)
{
    KelSetMode(KEL_MODE_UNICODE);
    EXPECT_EQ(to_kel("\xC3\xA9").text, "\x9B\x80\x81\xE9");
    KelSetMode(KEL_MODE_NATIVE);
    EXPECT_EQ(to_kel("\xC3\xA9").text, "\xE9");
    EXPECT_EQ(to_utf8("\x9B\x80\x81\xE9").text, "\xC2\x9B\xC2\x80\xC2\x81\xC3\xA9");
}

TEST_F(KelConvTest, CharactersWithoutMappingAreReplacedReportedAndCounted)
{
    KelSetConversionErrorHandler(record);
    KelSetMode(KEL_MODE_NATIVE);
    Result native = to_kel("a\xE2\x82\xAC" "b\xF0\x9F\x98\x80");
    EXPECT_EQ(native.code, KEL_CONV_NO_MAPPING);
    EXPECT_EQ(native.text, "a?b?");
    EXPECT_EQ(native.settings.converted, 4);
    EXPECT_EQ(native.settings.consumed, 9);
    ASSERT_EQ(gReported.size(), 2u);
    EXPECT_EQ(gReported[0].direction, KEL_DIR_UTF8_TO_KEL);
    EXPECT_EQ(gReported[0].character, 0x20ACu);
    EXPECT_EQ(gReported[0].offset, 1);
    EXPECT_EQ(gReported[1].character, 0x1F600u);
    EXPECT_EQ(gReported[1].offset, 5);

    // In the Unicode mode only 0x9B starts a non-ASCII character, with three
    // bytes of at least 0x80 that carry a code point.
    gReported.clear();
    KelSetMode(KEL_MODE_UNICODE);
    struct Case {
        std::string kel;
        std::string utf8;
    };
    const Case cases[] = {
        {"x\xE9y", "x\xEF\xBF\xBDy"},
        {"x\x9B\x80\x81", "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\x9B\x80\x80\xC1", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // would be 'A'
        {"\x9B\x83\xB0\x80z", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"}, // a surrogate
    };
    for (const Case &c : cases) {
        Result r = to_utf8(c.kel);
        EXPECT_EQ(r.code, KEL_CONV_NO_MAPPING);
        EXPECT_EQ(r.text, c.utf8);
    }
    ASSERT_FALSE(gReported.empty());
    EXPECT_EQ(gReported[0].direction, KEL_DIR_KEL_TO_UTF8);
    EXPECT_EQ(gReported[0].character, 0xE9u);
    EXPECT_EQ(gReported[0].offset, 1);

    // Without a handler nothing is reported, and the previous one comes back.
    EXPECT_EQ(KelSetConversionErrorHandler(nullptr), &record);
    gReported.clear();
    EXPECT_EQ(to_utf8("\xE9").code, KEL_CONV_NO_MAPPING);
    EXPECT_TRUE(gReported.empty());
}

TEST_F(KelConvTest, MalformedUtf8FailsWithMinusOne)
{
    KelSetMode(KEL_MODE_UNICODE);
    for (const char *bad : {"\xC3", "a\xC3z", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF",
                            "\x80"}) {
        EXPECT_EQ(to_kel(bad).code, KEL_CONV_MALFORMED) << bad;
        std::vector<uint16_t> units(16);
        KelConversionSettings s = settings_for(-1, -1, 16);
        EXPECT_EQ(KelConvertUtf8ToUtf16(bad, units.data(), &s), KEL_CONV_MALFORMED) << bad;
    }
}

TEST_F(KelConvTest, DestinationMustHoldOutputAndTerminator)
{
    KelSetMode(KEL_MODE_UNICODE);
    Result fits = to_kel("ab\xC3\xA9", 7);
    EXPECT_EQ(fits.code, 6);
    Result short_by_one = to_kel("ab\xC3\xA9", 6);
    EXPECT_EQ(short_by_one.code, KEL_CONV_OVERFLOW);
    EXPECT_EQ(short_by_one.text, "ab");
    EXPECT_EQ(short_by_one.settings.consumed, 2);

    Result utf8 = to_utf8("abc", 3);
    EXPECT_EQ(utf8.code, KEL_CONV_OVERFLOW);
    EXPECT_EQ(to_utf8("abc", 4).code, 3);
}

TEST_F(KelConvTest, CharacterCountLimitsTheConversion)
{
    KelSetMode(KEL_MODE_NATIVE);
    Result two = to_kel("\xC3\xA9\xE2\x82\xAC" "cd", 64, 2);
    EXPECT_EQ(two.code, KEL_CONV_NO_MAPPING);
    EXPECT_EQ(two.text, "\xE9?");
    EXPECT_EQ(two.settings.consumed, 5);
    EXPECT_EQ(two.settings.converted, 2);
    Result one = to_kel("\xC3\xA9\xE2\x82\xAC" "cd", 64, 1);
    EXPECT_EQ(one.code, 1);
}

TEST_F(KelConvTest, Utf16UsesSurrogatePairsBeyondTheBasicPlane)
{
    uint16_t units[8];
    KelConversionSettings s = settings_for(-1, -1, 8);
    EXPECT_EQ(KelConvertUtf8ToUtf16("A\xE2\x82\xAC\xF0\x9F\x98\x80", units, &s), 4);
    EXPECT_EQ(s.converted, 3);
    const uint16_t expected[] = {0x41, 0x20AC, 0xD83D, 0xDE00, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(units[i], expected[i]) << i;
    s = settings_for(-1, -1, 4);
    EXPECT_EQ(KelConvertUtf8ToUtf16("A\xE2\x82\xAC\xF0\x9F\x98\x80", units, &s), KEL_CONV_OVERFLOW);
}

TEST(KelText, NormalizationKeepsTheTextAndChecksTheSize)
{
    char text[8] = "abc";
    int needed = 0;
    EXPECT_EQ(KelUniNormalize(text, 3, 8, &needed), 3);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(KelUniNormalize(text, 3, 3, &needed), KEL_CONV_OVERFLOW);
    EXPECT_EQ(needed, 4);
}

TEST(KelText, EscapesRenderPrintableAscii)
{
    char out[64];
    KelConversionSettings s = settings_for(-1, -1, sizeof out);
    EXPECT_EQ(EscapeUtf8ToAscii("a\\b\xC3\xA9\t", out, &s), 16);
    EXPECT_STREQ(out, "a\\\\b\\xC3\\xA9\\x09");
    EXPECT_EQ(s.produced, 16);

    const uint16_t units[] = {'x', 0xE9, 0xD83D, 0xDE00};
    s = settings_for(4, -1, sizeof out);
    EXPECT_EQ(EscapeUtf16ToAscii(units, out, &s), 19);
    EXPECT_STREQ(out, "x\\u00E9\\uD83D\\uDE00");

    s = settings_for(5, -1, sizeof out);
    EXPECT_EQ(EscapeKelToAscii("k\x9B\x80\x81\xE9", out, &s), 17);
    EXPECT_STREQ(out, "k\\x9B\\x80\\x81\\xE9");

    // Cut at a whole escape, still terminated.
    s = settings_for(-1, -1, 7);
    EXPECT_EQ(EscapeUtf8ToAscii("ab\xC3\xA9", out, &s), KEL_CONV_OVERFLOW);
    EXPECT_STREQ(out, "ab\\xC3");
    EXPECT_EQ(s.produced, 6);
}

// A process that cannot bind the library logs why and ends with status 1 on its
// first conversion. Each case runs in a fresh process (nothing bound yet).
class KelConvBindingDeathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        for (const char *name : kVariables)
            saved_.emplace_back(name);
    }
    // The test body runs in this process too: leave it as it was for later tests.
    void TearDown() override
    {
        saved_.clear();
        sli_set_program_path(nullptr);
    }

private:
    static constexpr const char *kVariables[] = {"ORV", "ORV_SHLIB", "LD_LIBRARY_PATH"};
    std::list<dbadm_test::ScopedEnv> saved_;
};

TEST_F(KelConvBindingDeathTest, MissingLibraryEndsTheProcess)
{
    dbadm_test::TempDir tmp;
    // No library beside this program, none in the installation.
    dbadm_test::write_file(tmp.path() / "bin" / "prog", "");
    sli_set_program_path((tmp.path() / "bin" / "prog").c_str());
    set_orv(tmp.path().c_str());
    unsetenv("ORV_SHLIB");
    unsetenv("LD_LIBRARY_PATH");
    KelSetMode(KEL_MODE_NATIVE);
    char out[8];
    KelConversionSettings s = settings_for(-1, -1, sizeof out);
    EXPECT_EXIT(KelConvertKelToUtf8("abc", out, &s), ::testing::ExitedWithCode(1),
                "Fatal error: KelConvertInitialize failed: Load of shared library 'libKelConvert.so' failed\\. "
                "libKelConvert.so: cannot open shared object file");
}

TEST_F(KelConvBindingDeathTest, MissingFunctionEndsTheProcess)
{
    setenv("ORV_SHLIB", PARTIAL_KELCONVERT_DIR, 1);
    KelSetMode(KEL_MODE_NATIVE);
    char out[8];
    KelConversionSettings s = settings_for(-1, -1, sizeof out);
    EXPECT_EXIT(KelConvertUtf8ToKel("abc", out, &s), ::testing::ExitedWithCode(1),
                "Fatal error: KelConvertInitialize failed: Load of function symbol failed 'KelConvertUtf8ToKel'\\. "
                ".*undefined symbol: KelConvertUtf8ToKel");
}

TEST(KelConvBinding, InitializeReportsTheReasonWithoutEndingTheProcess)
{
    // The library of the build is found from this program's location.
    char err[256] = "";
    EXPECT_EQ(KelConvertInitialize(err, sizeof err), 0) << err;
    EXPECT_EQ(KelConvertInitialize(err, sizeof err), 0);
}

} // namespace
