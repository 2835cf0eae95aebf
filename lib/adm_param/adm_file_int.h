// Helpers shared by the configuration-file writers.
#pragma once

#include <string>

// The installation document's ORV attribute; false when the document has none.
bool dbadm_orv_root(std::string &root);
// False for a field that would break the line-per-entry layout of the files.
bool dbadm_field_ok(const char *field);
// As dbadm_field_ok, and false for a colon as well: for account names, which stand in
// colon-separated lines.
bool dbadm_name_field_ok(const char *field);
// root/lib/directory/file; -1 when there is no root or the path is too long.
int dbadm_lib_path(const char *directory, const char *file, std::string &path);
// Locks the installation root for the writers of its files, until the process ends:
// concurrent runs on one root write one after the other (lock file lib/.dbadm.lock).
void dbadm_lock_root(const std::string &root);
// Prepares root/lib/directory and replaces the file in it whole, under the root's
// lock, with text (append: with its present content followed by text); -1 on failure.
int dbadm_replace_lib_file(const char *directory, const char *file, bool append, const std::string &text);
// Prepares root/lib/directory and writes one formatted line to the file in it, "at+"
// after its present lines, any other mode in place of them; -1 on failure.
int dbadm_write_line(const char *mode, const char *directory, const char *file, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
