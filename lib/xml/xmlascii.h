// Shortcuts of the reader and writer around the KEL converters: ASCII is the same in
// KEL and in UTF-8, so ASCII names and texts need no conversion call.
#pragma once

#include "xmlkel.h"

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

}  // namespace XmlObj
