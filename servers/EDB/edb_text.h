// Text between the program and the server: names are held in the KEL character set
// and go to the server in UTF-8 (every session uses that client encoding); passwords
// go as the bytes the installer encrypted. Names enter statements only as quoted
// identifiers of their lower-case form, and passwords and compared names only as
// string literals with their quotes doubled. Statements are built in the server's
// encoding from these pieces; the access layer sends them as they are.
#pragma once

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
