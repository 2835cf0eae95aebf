// What the KEL conversion library (libKelConvert.so, loaded at run time under the
// name "KelConvert") and the program that binds it agree on: the settings record,
// the result codes, the exported names and their function types.
#pragma once

#include <cstdint>

// Passed with every conversion; the first four fields are set by the caller, the
// last three filled in by the library. Capacity counts the terminating zero unit
// that the library always writes after the output.
struct KelConversionSettings {
    int32_t sourceLength;   // bytes (UTF-16: units); -1 up to the terminating zero
    int32_t characters;     // characters to convert; -1 all
    int32_t capacity;       // destination size in output units
    int32_t options;        // 0
    int32_t consumed;       // source bytes (units) consumed
    int32_t converted;      // characters converted, those without mapping included
    int32_t produced;       // output units produced, the terminator not counted
};

// Conversion results; zero or more is the number of output units produced.
enum : int {
    KEL_CONV_MALFORMED = -1,   // the source is not valid text of its encoding
    KEL_CONV_OVERFLOW = -2,    // the destination is too small
    KEL_CONV_NO_MAPPING = -3,  // at least one character has no mapping (replaced)
};

// Directions reported to the conversion error handler.
enum : int { KEL_DIR_KEL_TO_UTF8 = 1, KEL_DIR_UTF8_TO_KEL = 2 };

// Called once per character without mapping: the direction, the character (the
// Unicode code point from UTF-8, the KEL lead byte from KEL) and its source offset.
using KelConversionErrorHandler = void (*)(int direction, uint32_t character, int32_t offset);

using KelConvertFunction = int (*)(const char *source, char *destination, KelConversionSettings *settings);
using KelConvertToUtf16Function = int (*)(const char *source, uint16_t *destination,
                                          KelConversionSettings *settings);
using KelSetConversionErrorHandlerFunction = KelConversionErrorHandler (*)(KelConversionErrorHandler handler);
// Sets the mode the library converts for (1 native, 2 Unicode, as the installation's
// KEL mode); returns the previous one.
using KelConvertSetModeFunction = int (*)(int mode);

// Lead byte of a 4-byte KEL character in the Unicode mode; the three bytes after it
// carry the code point 7 bits each, high bit set.
constexpr unsigned char KEL_LEAD_BYTE = 0x9B;
