// Text between the program and the server: names are held in the KEL character set
// and go to the server in UTF-8 (every session uses that client encoding); passwords
// go as the bytes the installer encrypted. Names enter statements only as quoted
// identifiers of their lower-case form, and passwords and compared names only as
// string literals with their quotes doubled. Statements are built in the server's
// encoding from these pieces; the access layer sends them as they are.
#pragma once

#include "al_str.h"

#include <cstddef>
#include <string>

// KEL text as UTF-8 for the server, and back; ASCII passes unchanged. A text that
// cannot be converted gives nullopt-like empty results with ok false.
std::string edb_to_server(const char *kel, bool *ok = nullptr);
std::string edb_from_server(const char *utf8, bool *ok = nullptr);

// 'text' with every ' doubled; the text goes as it is (a password: the bytes the
// installer encrypted).
std::string edb_sql_literal(const char *text);
// A name (KEL) to compare with: the literal of its lower-case form in UTF-8.
std::string edb_sql_name(const char *name);
// A name (KEL) as an object: "name" of its lower-case form in UTF-8 with every "
// doubled, the object the server's folding of the unquoted name would give.
std::string edb_sql_identifier(const char *name);
// The text in lower case, byte by byte (the single-byte case mapping).
std::string edb_lower(const char *text);

// The server keeps names of at most 63 bytes and cuts longer ones without an error;
// the group's name must leave room for its role "r_" + group.
constexpr size_t EDB_MAX_NAME_BYTES = 63;
constexpr size_t EDB_MAX_GROUP_BYTES = EDB_MAX_NAME_BYTES - 2;
// The length in bytes of a name as the server receives it: UTF-8 of its lower-case
// form; ok false when it cannot be converted.
size_t edb_server_name_length(const char *name, bool *ok = nullptr);
// Why the name cannot be given to the server, or empty when it can: empty, not
// convertible, or longer than limit bytes as the server receives it.
std::string edb_name_problem(const char *name, size_t limit);
