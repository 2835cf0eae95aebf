// Bounded text copies used wherever a fixed field or buffer is filled: never more
// than the caller allows, and always with a known end; and the text of a pointer that
// may be null.
#pragma once

#include <cstddef>

// Copies at most n characters of source to destination, stopping after a NUL.
// Returns the position of the copied NUL, or destination + n when no NUL was
// copied. With terminate set a NUL is also written there and the position after
// it is returned, so the destination must hold n + 1 bytes.
char *ncopystr(char *destination, const char *source, size_t n, int terminate);

// The text, or the empty text for none.
inline const char *or_empty(const char *text)
{
    return text != nullptr ? text : "";
}
