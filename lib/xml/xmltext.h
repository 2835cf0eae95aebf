// Texts of the reader and writer after a converter: local text (KEL) from UTF-8 for
// the tree, UTF-8 from local text for the output. ASCII is the same in KEL and in
// UTF-8, so ASCII names and texts skip the KEL converters.
#pragma once

#include "xmlkel.h"

#include <cstddef>
#include <cstring>

namespace XmlObj {

// The length of text when all of it is ASCII, else -1.
long asciiLength(const char *text);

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
            long n = asciiLength(source);
            if (n >= 0) {
                text_ = source;
                length_ = static_cast<size_t>(n);
                return true;
            }
        }
        if (!converter) {
            text_ = source;
            length_ = kUnknown;
            return true;
        }
        return convertInto(source, converter, area, measure, perByte, extra);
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

    bool convertInto(const char *source, xmlConverter converter, ConvertArea &area, ResultLength measure,
                     size_t perByte, size_t extra);
    void freeBlock();

    const char *text_ = nullptr;
    size_t length_ = kUnknown;
    char *block_ = nullptr;
};

}  // namespace XmlObj
