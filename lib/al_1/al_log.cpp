// Diagnostic messages of the runtime. For now every message goes to standard error
// as "<program>: <message>"; the framed log-file blocks come with the log directory.
#include "al_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

void log_mesg(const char * /*source_file*/, int /*line*/, const char * /*keyword*/, int /*bits*/,
              const char *format, ...)
{
    int saved = errno;
    char text[16384];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] == '\n')
        text[--n] = '\0';
    std::fprintf(stderr, "dbadm: %s\n", text);
    std::fflush(stderr);
    errno = saved;
}
