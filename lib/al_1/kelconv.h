// Conversion of KEL text to and from UTF-8 and UTF-16 for the rest of the program:
// the KEL conversion library is bound at run time on the first conversion (a
// process that cannot bind it ends with status 1), and follows the KEL mode.
// Normalisation and the printable-ASCII renderings for log messages live here.
#pragma once

#include "kelconvert_abi.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Binds the library "KelConvert" (once); 0, or -1 with the reason in err.
int KelConvertInitialize(char *err, int errsize);

// Conversions; the settings record says how much to convert and what came out.
int KelConvertKelToUtf8(const char *source, char *destination, KelConversionSettings *settings);
int KelConvertUtf8ToKel(const char *source, char *destination, KelConversionSettings *settings);
int KelConvertUtf8ToUtf16(const char *source, uint16_t *destination, KelConversionSettings *settings);
// Installs a handler for characters without mapping (null: none); returns the previous.
KelConversionErrorHandler KelSetConversionErrorHandler(KelConversionErrorHandler handler);

// KEL text of length bytes in UTF-8 for the log, as the KEL mode has it, without a
// report to the handler (the message is often about that very text); false when the
// library cannot be bound or the text not converted. The log is handed this when
// the program names itself and when the library is bound.
bool KelConvertForLog(const char *kel, size_t length, std::string &utf8);

// Unicode normalisation of KEL text in place: the new length, or -2 when the size
// is too small (needed then holds the size it would take). Text is kept as it is.
int KelUniNormalize(char *text, int length, int size, int *needed);

// Printable-ASCII renderings for log messages: printable ASCII stays, a backslash is
// doubled, other bytes become \xHH (UTF-8, KEL) and other units \uHHHH (UTF-16).
// Source length and capacity come from the settings, produced is set; the output is
// zero-terminated. The length produced, or -2 when it was cut.
int EscapeUtf8ToAscii(const char *source, char *destination, KelConversionSettings *settings);
int EscapeUtf16ToAscii(const uint16_t *source, char *destination, KelConversionSettings *settings);
int EscapeKelToAscii(const char *source, char *destination, KelConversionSettings *settings);
