// Bounded text copies (see al_str.h).
#include "al_str.h"

char *ncopystr(char *destination, const char *source, size_t n, int terminate)
{
    char *d = destination;
    // With n 3 and "abcdef", terminating writes the NUL to destination[3] and returns destination
    // + 4.
    char *end = destination + n;
    while (d < end) {
        if ((*d = *source++) == '\0')
            break;
        ++d;
    }
    if (terminate) {
        *d = '\0';
        return d + 1;
    }
    return d;
}
