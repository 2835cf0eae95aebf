// Texts of the reader and writer after a converter (see xmltext.h).
#include "xmltext.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "al_alloc.h"

namespace XmlObj {

void bindKelConversion()
{
    static bool bound = false;
    if (!bound) {
        char none[1];
        xmlUtf8ToKelConverter(none, "", sizeof none);
        bound = true;
    }
}

bool ConvertedText::convertInto(const char *source, size_t sourceLength, xmlConverter converter, ConvertArea &area,
                                ResultLength measure, size_t perByte, size_t extra)
{
    size_t room = kConvertArea;
    if (perByte)
        room = std::max(room, perByte * (sourceLength != kUnknown ? sourceLength : std::strlen(source)) + extra);
    char *into = area;
    if (room > kConvertArea) {
        // The converter takes its room as an int.
        if (room > static_cast<size_t>(INT_MAX))
            return false;
        if (block_)
            freeBlock();
        block_ = static_cast<char *>(mal_allocater(static_cast<long>(room), MAL_SRC, MAL_BASE_FREE | MAL_FREEABLE, 0));
        if (!block_)
            return false;
        into = block_;
    }
    int n = converter(into, source, static_cast<int>(room));
    if (n < 0)
        return false;
    if (measure == ResultLength::Counted) {
        if (static_cast<size_t>(n) >= room)
            return false;
        length_ = static_cast<size_t>(n);
    } else if (keepsAscii(converter) && static_cast<size_t>(n) < room && into[n] == '\0') {
        // The KEL converters count what they produce, and local text has no zero byte.
        length_ = static_cast<size_t>(n);
    } else {
        length_ = kUnknown;
    }
    text_ = into;
    return true;
}

void ConvertedText::freeBlock()
{
    mal_free_loc(block_, MAL_SRC);
    block_ = nullptr;
}

}  // namespace XmlObj
