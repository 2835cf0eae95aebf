// The XML library's character converters between local text (KEL) and UTF-8, with
// the logging of characters that cannot be mapped.
#pragma once

// A converter: converter(destination, zero-terminated source, destination size in
// bytes) returns the number of bytes produced, or a negative number on failure.
// A UTF-8-to-local result is zero-terminated.
using xmlConverter = int (*)(char *destination, const char *source, int size);

// Set while a check converts text only to look at it: silences the local-to-UTF-8
// converter's messages.
extern int xmlConverter_Mute;

int xmlKelToUtf8Converter(char *destination, const char *source, int size);
int xmlUtf8ToKelConverter(char *destination, const char *source, int size);
