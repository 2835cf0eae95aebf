// Shortcuts of the reader and writer around the KEL converters (see xmlascii.h).
#include "xmlascii.h"

namespace XmlObj {

long asciiLength(const char *text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    const auto *start = p;
    for (; *p; ++p)
        if (*p & 0x80)
            return -1;
    return p - start;
}

void bindKelConversion()
{
    static bool bound = false;
    if (!bound) {
        char none[1];
        xmlUtf8ToKelConverter(none, "", sizeof none);
        bound = true;
    }
}

}  // namespace XmlObj
