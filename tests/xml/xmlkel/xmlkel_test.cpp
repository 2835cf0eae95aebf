// The XML library's KEL converters: unchanged ASCII, round trips of non-ASCII text,
// and the messages that name every character KEL cannot hold.
#include "xmlkel.h"

#include "kelconv.h"
#include "kelmode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Converted {
    int code;
    std::string text;  // up to the terminating zero
    std::string log;   // what was logged meanwhile
};

// Runs one conversion and gathers its code, output and log. The buffer is zero-filled and one byte
// longer than the size the converter is told, so reading the text up to a zero stays inside it
// even if the converter fills all size bytes.
Converted convert(xmlConverter converter, const std::string &source, int size = 4096)
{
    std::vector<char> out(static_cast<size_t>(size) + 1, '\0');
    // The capture spans just the converter call and must be ended before the next one starts, as
    // GoogleTest allows one stderr capture at a time.
    testing::internal::CaptureStderr();
    int code = converter(out.data(), source.c_str(), size);
    std::string log = testing::internal::GetCapturedStderr();
    return {code, out.data(), log};
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Global because the handler is a plain function and has no object to keep its count in; a test
// sets it to 0 before relying on it.
int gHandlerCalls = 0;
void count_calls(int, uint32_t, int32_t)
{
    ++gHandlerCalls;
}

// The mute flag and the error handler outlive a test, so they are put back here even when an
// assertion ends a test early. The KEL mode is not restored, which is why each test sets the mode
// it needs.
class XmlKelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("ORV");
        xmlConverter_Mute = 0;
    }
    void TearDown() override
    {
        xmlConverter_Mute = 0;
        KelSetConversionErrorHandler(nullptr);
    }
};

TEST_F(XmlKelTest, AsciiConvertsToTheSameBytesInBothDirections)
{
    std::string ascii;
    // Starts at 1 because a zero byte would end the source string; 1 to 127 makes the 127 bytes
    // expected below.
    for (int c = 1; c < 0x80; ++c)
        ascii += static_cast<char>(c);
    for (int mode : {KEL_MODE_NATIVE, KEL_MODE_UNICODE}) {
        KelSetMode(mode);
        for (xmlConverter converter : {xmlKelToUtf8Converter, xmlUtf8ToKelConverter}) {
            Converted r = convert(converter, ascii);
            EXPECT_EQ(r.code, 127) << mode;
            EXPECT_EQ(r.text, ascii) << mode;
            EXPECT_EQ(r.log, "") << mode;
        }
    }
}

TEST_F(XmlKelTest, NonAsciiTextMakesTheRoundTrip)
{
    struct Case {
        int mode;
        std::string utf8;
    };
    // Some literals are split, as in "\xB8" "bing", because a hex escape runs on over every
    // following hex digit and would swallow the b. The native case keeps to characters up to
    // U+00FF; the euro sign has no mapping in that mode.
    const Case cases[] = {
        {KEL_MODE_UNICODE, "<a t=\"\xC3\x86r\xC3\xB8sk\xC3\xB8" "bing \xE2\x82\xAC \xF0\x9F\x98\x80\">&amp;</a>"},
        {KEL_MODE_UNICODE, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xE4\xB8\xAD\xE6\x96\x87"},
        {KEL_MODE_NATIVE, "Gr\xC3\xBC\xC3\x9F" "e, \xC2\xA9 \xC3\xBF"},
    };
    for (const Case &c : cases) {
        KelSetMode(c.mode);
        Converted kel = convert(xmlUtf8ToKelConverter, c.utf8);
        // Stops here on failure, since converting a failed result back would say nothing about the
        // round trip.
        ASSERT_GE(kel.code, 0) << c.utf8;
        // A successful code is the number of bytes written, without the terminating zero.
        EXPECT_EQ(kel.code, static_cast<int>(kel.text.size()));
        Converted back = convert(xmlKelToUtf8Converter, kel.text);
        EXPECT_EQ(back.code, static_cast<int>(c.utf8.size()));
        EXPECT_EQ(back.text, c.utf8);
        EXPECT_EQ(kel.log + back.log, "");
    }
}

// An unmappable character does not stop the conversion: the code reports it, yet the text is
// complete, with "?" in place of the three bytes of the euro sign.
TEST_F(XmlKelTest, UnmappableCharacterIsLoggedWithItsCodePoint)
{
    KelSetMode(KEL_MODE_NATIVE);
    Converted r = convert(xmlUtf8ToKelConverter, "x\xE2\x82\xACy");

    EXPECT_EQ(r.code, KEL_CONV_NO_MAPPING);
    EXPECT_EQ(r.text, "x?y");
    EXPECT_EQ(count(r.log, "Could not map at least one Utf8 character to KEL\n"
                           "Utf8,  part 1 of 1: \"x\\xE2\\x82\\xACy\"\n"
                           "Utf16, part 1 of 1: \"x\\u20ACy\"\n"
                           "Kel,   part 1 of 1: \"x?y\""),
              1u)
        << r.log;
    EXPECT_EQ(count(r.log, "Could not map one Utf8 character to KEL\n"
                           "Utf8,  character 2 in part 1 of 1: \"\\xE2\\x82\\xAC\"\n"
                           "Utf16, character 2 in part 1 of 1: \"\\u20AC\" (Unicode character U+20AC)\n"
                           "Kel,   character 2 in part 1 of 1: \"?\" (replacement character)"),
              1u)
        << r.log;
    // Two hits in total: the message for the whole part and the one for the single character, each
    // logged once.
    EXPECT_EQ(count(r.log, "Could not map"), 2u) << r.log;
}

TEST_F(XmlKelTest, EveryUnmappableCharacterOfALongTextIsFoundInItsPart)
{
    KelSetMode(KEL_MODE_NATIVE);
    // 100 characters: the euro sign at 3, 70 and 71, a face at 100, all else ASCII
    // or Latin-1.
    std::string text;
    // The order of the tests matters: 70 and 100 are multiples of 10 too, but must become the euro
    // sign and the face, not the Latin-1 letter.
    for (int i = 1; i <= 100; ++i) {
        if (i == 3 || i == 70 || i == 71)
            text += "\xE2\x82\xAC";
        else if (i == 100)
            text += "\xF0\x9F\x98\x80";
        else if (i % 10 == 0)
            text += "\xC3\xA9";
        else
            text += static_cast<char>('a' + i % 26);
    }
    Converted r = convert(xmlUtf8ToKelConverter, text);

    EXPECT_EQ(r.code, KEL_CONV_NO_MAPPING);
    // Every character takes one byte in native mode, whether mapped or replaced, so 100 characters
    // give 100 bytes.
    EXPECT_EQ(r.text.size(), 100u);
    // The first part holds 64 characters and the second the other 36, with positions counted anew
    // in each: 70 - 64 = 6, 71 - 64 = 7 and 100 - 64 = 36. The face is one character although
    // UTF-16 needs two units for it.
    const std::vector<std::string> expected_in_order = {
        "Utf8,  part 1 of 2:",
        "Utf16, character 3 in part 1 of 2: \"\\u20AC\" (Unicode character U+20AC)",
        "Utf8,  part 2 of 2:",
        "Utf16, character 6 in part 2 of 2: \"\\u20AC\" (Unicode character U+20AC)",
        "Utf16, character 7 in part 2 of 2: \"\\u20AC\" (Unicode character U+20AC)",
        "Utf16, character 36 in part 2 of 2: \"\\uD83D\\uDE00\" (Unicode character U+1F600)",
    };
    size_t at = 0;
    // Each search starts behind the previous hit, so the lines must appear in this order and not
    // merely somewhere in the log.
    for (const std::string &line : expected_in_order) {
        size_t found = r.log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n--- log:\n" << r.log;
        at = found + line.size();
    }
    // One message for each of the four unmappable characters, and one for each of the two parts.
    EXPECT_EQ(count(r.log, "Could not map one Utf8 character to KEL"), 4u);
    EXPECT_EQ(count(r.log, "Could not map at least one Utf8 character to KEL"), 2u);
}

TEST_F(XmlKelTest, LocalTextWithoutMappingIsLoggedUnlessMuted)
{
    KelSetMode(KEL_MODE_UNICODE);
    const std::string bad = "a\xE9z";
    Converted r = convert(xmlKelToUtf8Converter, bad);
    EXPECT_EQ(r.code, KEL_CONV_NO_MAPPING);
    // The log writes the text in UTF-8: the byte that is no character is U+FFFD there.
    EXPECT_EQ(count(r.log, "Could not map one or more characters to UTF8\n(from a\xEF\xBF\xBDz)"), 1u) << r.log;

    // Muted: no message, and the library's handler is off only for the call.
    KelSetConversionErrorHandler(count_calls);
    gHandlerCalls = 0;
    xmlConverter_Mute = 1;
    r = convert(xmlKelToUtf8Converter, bad);
    xmlConverter_Mute = 0;
    EXPECT_EQ(r.code, KEL_CONV_NO_MAPPING);
    EXPECT_EQ(r.log, "");
    EXPECT_EQ(gHandlerCalls, 0);
    // Setting a handler returns the one it replaces, which shows that the muted call put
    // count_calls back.
    EXPECT_EQ(KelSetConversionErrorHandler(count_calls), &count_calls);

    // One call for the conversion; writing the message converts without a report.
    convert(xmlKelToUtf8Converter, bad);
    EXPECT_EQ(gHandlerCalls, 1);
}

TEST_F(XmlKelTest, OtherFailuresAreReturnedWithoutMessages)
{
    KelSetMode(KEL_MODE_UNICODE);
    // In this mode the text takes 6 bytes, two for "ab" and four for the accented letter. The size
    // must also cover the terminating zero, so 6 overflows and 7 fits.
    Converted overflow = convert(xmlUtf8ToKelConverter, "ab\xC3\xA9", 6);
    EXPECT_EQ(overflow.code, KEL_CONV_OVERFLOW);
    EXPECT_EQ(overflow.log, "");
    Converted fits = convert(xmlUtf8ToKelConverter, "ab\xC3\xA9", 7);
    EXPECT_EQ(fits.code, 6);

    // 0xC3 opens a two-byte UTF-8 sequence, and "(" is no continuation byte.
    Converted malformed = convert(xmlUtf8ToKelConverter, "ab\xC3(");
    EXPECT_EQ(malformed.code, KEL_CONV_MALFORMED);
    EXPECT_EQ(malformed.log, "");

    // Four characters and the terminating zero need 5 bytes, so the limit holds in this direction
    // too.
    Converted small = convert(xmlKelToUtf8Converter, "abcd", 4);
    EXPECT_EQ(small.code, KEL_CONV_OVERFLOW);
}

} // namespace
