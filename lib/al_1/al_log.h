// Diagnostic messages of the runtime: framed, locked blocks in the installation's
// log directory, and console copies on standard error or output.
#pragma once

// Destination and level bits of a message.
enum : int {
    LOG_DEST_FILE = 0x1,
    LOG_DEST_STDERR = 0x2,
    LOG_DEST_STDOUT = 0x4,
    LOG_WITH_ERRNO = 0x20,
    LOG_TO_HOOK = 0x40,
    LOG_WARNING = 0x80,
    LOG_NOTICE = 0x100,
};

void log_mesg(const char *source_file, int line, const char *keyword, int bits, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

#define LOG_MESG(keyword, bits, ...) log_mesg(__FILE__, __LINE__, (keyword), (bits), __VA_ARGS__)
