// Texts of the reader and writer after a converter: local text (KEL) from UTF-8 for
// the tree, UTF-8 from local text for the output. ASCII is the same in KEL and in
// UTF-8, so ASCII names and texts skip the KEL converters.
#pragma once

#include "xmlkel.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace XmlObj {

// The length of a zero-terminated text, and whether all of it is ASCII.
struct TextScan {
    size_t length;
    bool ascii;
};

namespace text_words {

// Eight bytes at a time. A word read at an aligned address never crosses into the
// next page, so reading the bytes after a text's terminator within its word is
// harmless; the address checker does not know that, and is kept out of it.
using Word = uint64_t __attribute__((may_alias));
constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighBits = 0x8080808080808080u;

// The bytes of a word below byte n, n below 8 (little-endian: the first n bytes in
// memory).
inline uint64_t below(unsigned n)
{
    return (uint64_t{1} << (8 * n)) - 1;
}

}  // namespace text_words

__attribute__((no_sanitize("address"))) inline TextScan scanText(const char *text)
{
    using namespace text_words;
    uintptr_t at = reinterpret_cast<uintptr_t>(text);
    const Word *w = reinterpret_cast<const Word *>(at & ~uintptr_t{7});
    unsigned skip = static_cast<unsigned>(at & 7);
    // The bytes before the text count as ASCII letters.
    uint64_t v = (*w & ~below(skip)) | (kOnes & below(skip));
    uint64_t high = 0;
    for (;;) {
        // The lowest set bit marks the first zero byte exactly.
        uint64_t zero = (v - kOnes) & ~v & kHighBits;
        if (zero) {
            unsigned n = static_cast<unsigned>(__builtin_ctzll(zero)) / 8;
            high |= v & kHighBits & below(n);
            size_t length = static_cast<size_t>(reinterpret_cast<const char *>(w) + n - text);
            return {length, high == 0};
        }
        high |= v & kHighBits;
        v = *++w;
    }
}

// Whether the first length bytes of text are all ASCII.
inline bool isAscii(const char *text, size_t length)
{
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t v;
        std::memcpy(&v, text + i, sizeof v);
        high |= v;
    }
    for (; i < length; ++i)
        high |= static_cast<unsigned char>(text[i]);
    return (high & text_words::kHighBits) == 0;
}

// The length of text when all of it is ASCII, else -1.
inline long asciiLength(const char *text)
{
    TextScan s = scanText(text);
    return s.ascii ? static_cast<long>(s.length) : -1;
}

// True for the two KEL converters, which give ASCII back as it is.
inline bool keepsAscii(xmlConverter converter)
{
    return converter == xmlKelToUtf8Converter || converter == xmlUtf8ToKelConverter;
}

// Binds the KEL conversion library as the first conversion would (once per process),
// so that texts that skip the conversion do not skip its failure either.
void bindKelConversion();

// The area a text is converted into; a conversion that may need more takes a block.
constexpr size_t kConvertArea = 10240;
using ConvertArea = char[kConvertArea];

// How the length of a converted text is known: from its terminator (local text is
// used as a zero-terminated string), or as the count the converter returns, which
// must then stay below the room it was given (UTF-8 goes out by its byte count).
enum class ResultLength { Terminated, Counted };

// A zero-terminated text as a converter gives it back: the source itself when it
// needs no conversion (no converter, or all ASCII with a KEL converter), else in
// the area given or in a block of the runtime's pools, freed with the object.
class ConvertedText {
public:
    ConvertedText() = default;
    ~ConvertedText()
    {
        if (block_)
            freeBlock();
    }
    ConvertedText(const ConvertedText &) = delete;
    ConvertedText &operator=(const ConvertedText &) = delete;

    // Converts source into area with room for perByte bytes per source byte and
    // extra bytes (the area when that is more; perByte 0: the area). False when the
    // converter fails or the room cannot be had; then text() is of no use.
    bool convert(const char *source, xmlConverter converter, ConvertArea &area, ResultLength measure,
                 size_t perByte = 0, size_t extra = 1)
    {
        if (keepsAscii(converter)) {
            TextScan s = scanText(source);
            if (s.ascii) {
                text_ = source;
                length_ = s.length;
                return true;
            }
            return convertInto(source, s.length, converter, area, measure, perByte, extra);
        }
        if (!converter) {
            text_ = source;
            length_ = kUnknown;
            return true;
        }
        return convertInto(source, kUnknown, converter, area, measure, perByte, extra);
    }
    // The same for a source of known length (no zero byte in it, one after it).
    bool convert(const char *source, size_t length, xmlConverter converter, ConvertArea &area,
                 ResultLength measure, size_t perByte = 0, size_t extra = 1)
    {
        if (!converter || (keepsAscii(converter) && isAscii(source, length))) {
            text_ = source;
            length_ = length;
            return true;
        }
        return convertInto(source, length, converter, area, measure, perByte, extra);
    }

    const char *text() const { return text_; }
    size_t length()
    {
        if (length_ == kUnknown)
            length_ = std::strlen(text_);
        return length_;
    }

private:
    static constexpr size_t kUnknown = static_cast<size_t>(-1);

    // sourceLength: kUnknown when not known yet.
    bool convertInto(const char *source, size_t sourceLength, xmlConverter converter, ConvertArea &area,
                     ResultLength measure, size_t perByte, size_t extra);
    void freeBlock();

    const char *text_ = nullptr;
    size_t length_ = kUnknown;
    char *block_ = nullptr;
};

}  // namespace XmlObj
