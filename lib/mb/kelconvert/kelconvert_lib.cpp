// The KEL conversion library: KEL text to and from UTF-8, and UTF-8 to UTF-16.
// ASCII is the same in all of them. In the native mode U+0080-U+00FF are single
// bytes; in the Unicode mode every other character is 0x9B and three bytes >= 0x80.
#include "kelconvert_abi.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#define KEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kNative = 1;
constexpr int kUnicode = 2;

int gMode = kNative;
KelConversionErrorHandler gHandler = nullptr;

constexpr uint32_t kReplacementCharacter = 0xFFFD;
constexpr char kKelReplacement = '?';
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

bool is_surrogate(uint32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

// Walks a source text within its length (or up to its zero) and character count.
struct Source {
    const unsigned char *text;
    int32_t length;     // -1: up to the terminating zero
    int32_t characters; // -1: all
    int32_t pos = 0;
    int32_t count = 0;

    bool at_end() const
    {
        if (characters >= 0 && count >= characters)
            return true;
        return length >= 0 ? pos >= length : text[pos] == 0;
    }
    // Bytes available from the current position (bounded by the length when given).
    bool has(int32_t n) const
    {
        if (length >= 0)
            return pos + n <= length;
        for (int32_t i = 0; i < n; ++i)
            if (text[pos + i] == 0)
                return false;
        return true;
    }
};

// Decodes one UTF-8 character; false for malformed input.
bool next_utf8(Source &src, uint32_t &c)
{
    unsigned char b = src.text[src.pos];
    int n;
    uint32_t min;
    if (b < 0x80) {
        c = b;
        n = 1;
        min = 0;
    } else if ((b & 0xE0) == 0xC0) {
        c = b & 0x1F;
        n = 2;
        min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        c = b & 0x0F;
        n = 3;
        min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        c = b & 0x07;
        n = 4;
        min = 0x10000;
    } else {
        return false;
    }
    if (!src.has(n))
        return false;
    for (int i = 1; i < n; ++i) {
        unsigned char t = src.text[src.pos + i];
        if ((t & 0xC0) != 0x80)
            return false;
        c = (c << 6) | (t & 0x3F);
    }
    if (c < min || c > kMaxCodePoint || is_surrogate(c))
        return false;
    src.pos += n;
    return true;
}

// Output of bytes or 16-bit units with room kept for the terminator.
template <typename Unit>
struct Sink {
    Unit *dest;
    int32_t capacity;
    int32_t len = 0;

    bool put(const Unit *units, int32_t n)
    {
        if (len + n + 1 > capacity)
            return false;
        for (int32_t i = 0; i < n; ++i)
            dest[len + i] = units[i];
        len += n;
        return true;
    }
    void terminate()
    {
        if (capacity > 0)
            dest[len < capacity ? len : capacity - 1] = 0;
    }
};

int32_t encode_utf8(uint32_t c, char *out)
{
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// One KEL character of the current mode; false (one byte consumed) when the bytes
// at the position are no character of the mode.
bool next_kel(Source &src, uint32_t &c)
{
    unsigned char b = src.text[src.pos];
    if (b < 0x80 || gMode != kUnicode) {
        c = b;
        src.pos += 1;
        return true;
    }
    c = b;
    src.pos += 1;
    if (b != KEL_LEAD_BYTE || !src.has(3))
        return false;
    const unsigned char *t = src.text + src.pos;
    if (t[0] < 0x80 || t[1] < 0x80 || t[2] < 0x80)
        return false;
    uint32_t code = (uint32_t(t[0] & 0x7F) << 14) | (uint32_t(t[1] & 0x7F) << 7) | (t[2] & 0x7F);
    if (code < 0x80 || code > kMaxCodePoint || is_surrogate(code))
        return false;
    src.pos += 3;
    c = code;
    return true;
}

int32_t encode_kel(uint32_t c, char *out)
{
    if (c < 0x80 || (gMode != kUnicode && c <= 0xFF)) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (gMode != kUnicode)
        return 0;
    out[0] = static_cast<char>(KEL_LEAD_BYTE);
    out[1] = static_cast<char>(0x80 | ((c >> 14) & 0x7F));
    out[2] = static_cast<char>(0x80 | ((c >> 7) & 0x7F));
    out[3] = static_cast<char>(0x80 | (c & 0x7F));
    return 4;
}

void report(int direction, uint32_t character, int32_t offset)
{
    if (gHandler != nullptr)
        gHandler(direction, character, offset);
}

// Runs a conversion character by character. The step reads one character from the
// source and puts its output units into the array: 0, KEL_CONV_NO_MAPPING (a
// replacement was put) or KEL_CONV_MALFORMED (nothing was put; the conversion ends).
// With ascii_same, ASCII characters map to themselves, one byte each, and runs of
// them are copied without the step.
template <bool ascii_same = false, typename Unit, typename Step>
int convert(const char *source, Unit *destination, KelConversionSettings *settings, Step step)
{
    Source src{reinterpret_cast<const unsigned char *>(source), settings->sourceLength, settings->characters};
    Sink<Unit> out{destination, settings->capacity};
    int result = 0;
    while (!src.at_end()) {
        if constexpr (ascii_same) {
            // As many as the source, the character count and the room (one unit
            // each, the terminator kept) allow; the step handles the rest.
            int32_t end = src.length >= 0 ? src.length : INT32_MAX;
            if (src.characters >= 0 && src.characters - src.count < end - src.pos)
                end = src.pos + (src.characters - src.count);
            if (out.capacity - 1 - out.len < end - src.pos)
                end = src.pos + (out.capacity - 1 - out.len);
            int32_t start = src.pos;
            // Eight bytes at a time while none is zero or beyond ASCII (a source of
            // known length only: a terminated one may end before the word does).
            if constexpr (sizeof(Unit) == 1) {
                while (src.length >= 0 && end - src.pos >= 8) {
                    uint64_t w;
                    std::memcpy(&w, src.text + src.pos, sizeof w);
                    if (((w - 0x0101010101010101u) | w) & 0x8080808080808080u)
                        break;
                    std::memcpy(out.dest + out.len, &w, sizeof w);
                    out.len += 8;
                    src.pos += 8;
                }
            }
            while (src.pos < end && src.text[src.pos] != 0 && src.text[src.pos] < 0x80) {
                out.dest[out.len++] = static_cast<Unit>(src.text[src.pos]);
                ++src.pos;
            }
            src.count += src.pos - start;
            if (src.at_end())
                break;
        }
        int32_t start = src.pos;
        Unit units[4];
        int32_t n = 0;
        int status = step(src, units, n);
        if (status == KEL_CONV_MALFORMED) {
            result = KEL_CONV_MALFORMED;
            break;
        }
        if (status == KEL_CONV_NO_MAPPING)
            result = KEL_CONV_NO_MAPPING;
        if (!out.put(units, n)) {
            src.pos = start;
            result = KEL_CONV_OVERFLOW;
            break;
        }
        ++src.count;
    }
    out.terminate();
    settings->consumed = src.pos;
    settings->converted = src.count;
    settings->produced = out.len;
    return result < 0 ? result : out.len;
}

} // namespace

KEL_EXPORT int KelConvertSetMode(int mode)
{
    int previous = gMode;
    gMode = mode == kUnicode ? kUnicode : kNative;
    return previous;
}

KEL_EXPORT KelConversionErrorHandler KelSetConversionErrorHandler(KelConversionErrorHandler handler)
{
    KelConversionErrorHandler previous = gHandler;
    gHandler = handler;
    return previous;
}

KEL_EXPORT int KelConvertKelToUtf8(const char *source, char *destination, KelConversionSettings *settings)
{
    return convert<true>(source, destination, settings, [](Source &src, char *units, int32_t &n) {
        int32_t start = src.pos;
        uint32_t c;
        int status = 0;
        if (!next_kel(src, c)) {
            report(KEL_DIR_KEL_TO_UTF8, c, start);
            c = kReplacementCharacter;
            status = KEL_CONV_NO_MAPPING;
        }
        n = encode_utf8(c, units);
        return status;
    });
}

KEL_EXPORT int KelConvertUtf8ToKel(const char *source, char *destination, KelConversionSettings *settings)
{
    return convert<true>(source, destination, settings, [](Source &src, char *units, int32_t &n) {
        int32_t start = src.pos;
        uint32_t c;
        if (!next_utf8(src, c))
            return static_cast<int>(KEL_CONV_MALFORMED);
        n = encode_kel(c, units);
        if (n != 0)
            return 0;
        report(KEL_DIR_UTF8_TO_KEL, c, start);
        units[0] = kKelReplacement;
        n = 1;
        return static_cast<int>(KEL_CONV_NO_MAPPING);
    });
}

KEL_EXPORT int KelConvertUtf8ToUtf16(const char *source, uint16_t *destination, KelConversionSettings *settings)
{
    return convert(source, destination, settings, [](Source &src, uint16_t *units, int32_t &n) {
        uint32_t c;
        if (!next_utf8(src, c))
            return static_cast<int>(KEL_CONV_MALFORMED);
        if (c >= 0x10000) {
            units[0] = static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10));
            units[1] = static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            n = 2;
        } else {
            units[0] = static_cast<uint16_t>(c);
            n = 1;
        }
        return 0;
    });
}
