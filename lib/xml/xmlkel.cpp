// The XML library's converters between local text (KEL) and UTF-8 over the KEL
// conversion library. Characters that KEL cannot hold are logged in parts of 64
// characters, and each one is then found by halving and logged with its code point.
#include "xmlkel.h"

#include "al_log.h"
#include "kelconv.h"

#include <cstring>

int xmlConverter_Mute = 0;

namespace {

constexpr int kPartCharacters = 64;
constexpr int kUtf16PartUnits = 2 * kPartCharacters + 1;  // with the terminator
constexpr int kKelPartBytes = 4 * kPartCharacters + 1;
constexpr int kEscapeSize = 6 * 4 * kPartCharacters + 1;  // every unit escaped

constexpr const char kUtf8ToKel[] = "xmlUtf8ToKelConverter";

KelConversionSettings settings_for(int32_t length, int32_t characters, int32_t capacity)
{
    return KelConversionSettings{length, characters, capacity, 0, 0, 0, 0};
}

// A piece of UTF-8 text (some characters from its start, within length bytes) as
// UTF-16 and as KEL, each rendered in printable ASCII for a log message.
struct Piece {
    uint16_t units[kUtf16PartUnits];
    KelConversionSettings utf16;  // what the UTF-16 conversion consumed and produced
    KelConversionSettings kel;
    int kel_result;
    char utf8_text[kEscapeSize];
    char utf16_text[kEscapeSize];
    char kel_text[kEscapeSize];
    int utf8_len;
    int utf16_len;
    int kel_len;

    Piece(const char *text, int32_t length, int32_t characters, char *kel_area)
    {
        utf16 = settings_for(length, characters, kUtf16PartUnits);
        KelConvertUtf8ToUtf16(text, units, &utf16);
        kel = settings_for(utf16.consumed, -1, kKelPartBytes);
        kel_result = KelConvertUtf8ToKel(text, kel_area, &kel);

        KelConversionSettings s = settings_for(utf16.consumed, -1, kEscapeSize);
        EscapeUtf8ToAscii(text, utf8_text, &s);
        utf8_len = s.produced;
        s = settings_for(utf16.produced, -1, kEscapeSize);
        EscapeUtf16ToAscii(units, utf16_text, &s);
        utf16_len = s.produced;
        s = settings_for(kel.produced, -1, kEscapeSize);
        EscapeKelToAscii(kel_area, kel_text, &s);
        kel_len = s.produced;
    }

    // The code point of a single character.
    unsigned code_point() const
    {
        if (utf16.produced == 2)
            return 0x10000 + ((units[0] - 0xD800u) << 10) + (units[1] - 0xDC00u);
        return utf16.produced == 1 ? units[0] : 0;
    }
};

// Logs every character of the text (n characters within length bytes) that KEL
// cannot hold, halving the text until single characters are left.
void LogReplacements(const char *text, int32_t length, char *kel_area, unsigned n, unsigned index, unsigned part,
                     unsigned parts)
{
    if (n == 0)
        return;
    if (n == 1) {
        Piece c(text, length, 1, kel_area);
        log_mesg(__FILE__, __LINE__, kUtf8ToKel, 0,
                 "Could not map one Utf8 character to KEL\n"
                 "Utf8,  character %u in part %u of %u: \"%.*s\"\n"
                 "Utf16, character %u in part %u of %u: \"%.*s\" (Unicode character U+%04X)\n"
                 "Kel,   character %u in part %u of %u: \"%.*s\" (replacement character)",
                 index, part, parts, c.utf8_len, c.utf8_text, index, part, parts, c.utf16_len, c.utf16_text,
                 c.code_point(), index, part, parts, c.kel_len, c.kel_text);
        return;
    }
    unsigned half = n / 2;
    KelConversionSettings s = settings_for(length, static_cast<int32_t>(half), kKelPartBytes);
    if (KelConvertUtf8ToKel(text, kel_area, &s) == KEL_CONV_NO_MAPPING)
        LogReplacements(text, s.consumed, kel_area, half, index, part, parts);
    const char *rest = text + s.consumed;
    int32_t rest_length = length - s.consumed;
    unsigned rest_count = n - static_cast<unsigned>(s.converted);
    s = settings_for(rest_length, static_cast<int32_t>(rest_count), kKelPartBytes);
    if (KelConvertUtf8ToKel(rest, kel_area, &s) == KEL_CONV_NO_MAPPING)
        LogReplacements(rest, rest_length, kel_area, rest_count, index + half, part, parts);
}

// Logs the whole source in parts of 64 characters, then the characters without mapping.
void log_unmappable(const char *source, int32_t characters)
{
    unsigned parts = static_cast<unsigned>((characters + kPartCharacters - 1) / kPartCharacters);
    const char *text = source;
    int32_t remaining = static_cast<int32_t>(std::strlen(source));
    for (unsigned part = 1; part <= parts && remaining > 0; ++part) {
        char kel[kKelPartBytes];
        Piece p(text, remaining, kPartCharacters, kel);
        log_mesg(__FILE__, __LINE__, kUtf8ToKel, 0,
                 "Could not map at least one Utf8 character to KEL\n"
                 "Utf8,  part %u of %u: \"%.*s\"\n"
                 "Utf16, part %u of %u: \"%.*s\"\n"
                 "Kel,   part %u of %u: \"%.*s\"",
                 part, parts, p.utf8_len, p.utf8_text, part, parts, p.utf16_len, p.utf16_text, part, parts,
                 p.kel_len, p.kel_text);
        if (p.kel_result == KEL_CONV_NO_MAPPING)
            LogReplacements(text, p.utf16.consumed, kel, static_cast<unsigned>(p.utf16.converted), 1, part, parts);
        if (p.utf16.consumed <= 0)
            break;
        text += p.utf16.consumed;
        remaining -= p.utf16.consumed;
    }
}

// Normalises converted text; -2 (logged) when it does not fit.
int normalize(char *destination, int length, int size)
{
    int needed = 0;
    int result = KelUniNormalize(destination, length, size, &needed);
    if (result == KEL_CONV_OVERFLOW) {
        log_mesg(__FILE__, __LINE__, kUtf8ToKel, 0, "Could not Normalize due to buffer overflow (max size %d, needed %d)",
                 size, needed);
        return KEL_CONV_OVERFLOW;
    }
    return result;
}

} // namespace

int xmlKelToUtf8Converter(char *destination, const char *source, int size)
{
    KelConversionSettings s = settings_for(static_cast<int32_t>(std::strlen(source)), -1, size);
    bool mute = xmlConverter_Mute != 0;
    KelConversionErrorHandler previous = nullptr;
    if (mute)
        previous = KelSetConversionErrorHandler(nullptr);
    int result = KelConvertKelToUtf8(source, destination, &s);
    if (mute)
        KelSetConversionErrorHandler(previous);
    if (result == KEL_CONV_NO_MAPPING && !mute)
        log_mesg(__FILE__, __LINE__, "xmlKelToUtf8Converter", 0, "Could not map one or more characters to UTF8\n(from %s)",
                 source);
    return result;
}

int xmlUtf8ToKelConverter(char *destination, const char *source, int size)
{
    KelConversionSettings s = settings_for(static_cast<int32_t>(std::strlen(source)), -1, size);
    int result = KelConvertUtf8ToKel(source, destination, &s);
    if (result == KEL_CONV_MALFORMED || result == KEL_CONV_OVERFLOW)
        return result;
    if (result >= 0)
        return normalize(destination, s.produced, size);
    log_unmappable(source, s.converted);
    normalize(destination, s.produced, size);
    return KEL_CONV_NO_MAPPING;
}
