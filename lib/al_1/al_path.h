// Small path functions: directory creation with parents, directory and base names,
// normalisation of "." and ".." and repeated slashes, absolute paths.
#pragma once

#include <cstddef>

// Creates a directory and every missing parent (mode 0777 less the umask).
// 1 created, 0 the path exists already, -1 failure (errno; EINVAL for an empty path).
int make_dir(const char *path);

// The directory part of path into output (at most size - 1 characters): trailing
// slashes are ignored, no slash gives "." (or "/" for a path beginning with "/").
// output may be path itself; with no output a static 1024-byte buffer is used.
char *al_dirname(const char *path, char *output, size_t size);
// The part after the last "/" (after a host's "!" when there is one).
const char *al_basename(const char *path);

// Normalises a path into destination: repeated "/" become one, "." components go,
// ".." removes the component before it (kept at the start of a relative path,
// dropped at the root); a trailing "/" stays only when the source had one; an
// empty result is ".". 0, or -1 (ENAMETOOLONG) for more than 256 components or a
// result that does not fit. destination may be source.
int optimize_path(const char *source, char *destination, size_t size);
// The current directory in front of a relative path, then optimize_path. 0 or -1.
int make_absolute_path(const char *path, char *buffer, size_t size);
// Collapses runs of "/" into one, in place; returns text.
char *reduce_slashes(char *text);
// A name that ends in a blank or has a backslash is copied into buffer (1024 bytes)
// without trailing blanks and with "/" for "\"; otherwise the name itself.
const char *normalize_f_name(const char *name, char *buffer);

const char *FindFirstSlash(const char *text);
// The last "/" within the first limit characters (the first character is not
// looked at; a negative limit means the whole text); null when there is none.
const char *FindLastSlash(const char *text, long limit);
int PathIsAbsolute(const char *text);
