// Helpers shared by the configuration-file writers.
#pragma once

#include <string>

// The installation document's ORV attribute; false when the document has none.
bool dbadm_orv_root(std::string &root);
// False for a field that would break the line-per-entry layout of the files.
bool dbadm_field_ok(const char *field);
// root/lib/directory/file; -1 when there is no root or the path is too long.
int dbadm_lib_path(const char *directory, const char *file, std::string &path);
// Prepares root/lib/directory and writes one formatted line to the file in it with the
// stream mode; -1 on failure.
int dbadm_write_line(const char *mode, const char *directory, const char *file, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
