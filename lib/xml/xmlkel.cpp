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

// The three renderings of a piece of text for a log message.
struct Rendered {
    char utf8[kEscapeSize];
    char utf16[kEscapeSize];
    char kel[kEscapeSize];
    int utf8_len;
    int utf16_len;
    int kel_len;

    Rendered(const char *text, int32_t bytes, const uint16_t *units, int32_t unit_count, const char *kel_text,
             int32_t kel_bytes)
    {
        KelConversionSettings s = settings_for(bytes, -1, kEscapeSize);
        EscapeUtf8ToAscii(text, utf8, &s);
        utf8_len = s.produced;
        s = settings_for(unit_count, -1, kEscapeSize);
        EscapeUtf16ToAscii(units, utf16, &s);
        utf16_len = s.produced;
        s = settings_for(kel_bytes, -1, kEscapeSize);
        EscapeKelToAscii(kel_text, kel, &s);
        kel_len = s.produced;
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
        uint16_t units[3];
        KelConversionSettings s16 = settings_for(length, 1, 3);
        KelConvertUtf8ToUtf16(text, units, &s16);
        KelConversionSettings sk = settings_for(s16.consumed, 1, kKelPartBytes);
        KelConvertUtf8ToKel(text, kel_area, &sk);
        unsigned code = s16.produced == 2 ? 0x10000 + ((units[0] - 0xD800u) << 10) + (units[1] - 0xDC00u)
                        : s16.produced == 1 ? units[0]
                                            : 0;
        Rendered r(text, s16.consumed, units, s16.produced, kel_area, sk.produced);
        log_mesg(__FILE__, __LINE__, kUtf8ToKel, 0,
                 "Could not map one Utf8 character to KEL\n"
                 "Utf8,  character %u in part %u of %u: \"%.*s\"\n"
                 "Utf16, character %u in part %u of %u: \"%.*s\" (Unicode character U+%04X)\n"
                 "Kel,   character %u in part %u of %u: \"%.*s\" (replacement character)",
                 index, part, parts, r.utf8_len, r.utf8, index, part, parts, r.utf16_len, r.utf16, code, index,
                 part, parts, r.kel_len, r.kel);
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
        uint16_t units[kUtf16PartUnits];
        KelConversionSettings s16 = settings_for(remaining, kPartCharacters, kUtf16PartUnits);
        KelConvertUtf8ToUtf16(text, units, &s16);
        char kel[kKelPartBytes];
        KelConversionSettings sk = settings_for(s16.consumed, -1, kKelPartBytes);
        int kel_result = KelConvertUtf8ToKel(text, kel, &sk);
        Rendered r(text, s16.consumed, units, s16.produced, kel, sk.produced);
        log_mesg(__FILE__, __LINE__, kUtf8ToKel, 0,
                 "Could not map at least one Utf8 character to KEL\n"
                 "Utf8,  part %u of %u: \"%.*s\"\n"
                 "Utf16, part %u of %u: \"%.*s\"\n"
                 "Kel,   part %u of %u: \"%.*s\"",
                 part, parts, r.utf8_len, r.utf8, part, parts, r.utf16_len, r.utf16, part, parts, r.kel_len, r.kel);
        if (kel_result == KEL_CONV_NO_MAPPING)
            LogReplacements(text, s16.consumed, kel, static_cast<unsigned>(s16.converted), 1, part, parts);
        if (s16.consumed <= 0)
            break;
        text += s16.consumed;
        remaining -= s16.consumed;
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
