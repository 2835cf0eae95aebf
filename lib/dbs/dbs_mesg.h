// Driver messages: the driver layer collects the details of one problem in a single
// process-wide message, which any function on the path may extend, and writes it as
// one block to the log when somebody flushes it. Internal errors are raised as
// exceptions, messages of a fixed layout. Also the driver error number and its texts.
#pragma once

#include "dbs_errors.h"

#include <cstddef>
#include <string>

// The process-wide driver error number: 0 none, 1 to 999 the driver's own errors,
// 1000 plus the server's ORA number for server errors; 110 end of data.
extern int dbs_errno;

// Size of the message text buffer.
constexpr size_t DBS_MESSAGE_SIZE = 20480;

// Opens a new message (the old text is dropped) with the opening place, its kind (a
// short title such as "Oracle Error") and the log destination/level bits (0: the
// default destinations at error level). Records the current dbs_errno.
void dbs_new_message(const char *source_file, int line, const char *kind, int bits);
// Appends formatted text; callers start every line with "\n".
void dbs_mesg(const char *format, ...) __attribute__((format(printf, 1, 2)));
// True when the message has text.
bool dbs_message_generated(void);
// Moves the write position back to the start.
void dbs_reset_message(void);
// The message text so far (empty before any message).
const char *dbs_message_text(void);
// Writes the message as a log block and empties it; the flushing place may be null.
// Always -1, which callers pass on as their failure result.
int dbs_flush_message(const char *source_file, int line);

#define DBS_NEW_MESSAGE(kind) dbs_new_message(__FILE__, __LINE__, (kind), 0)
#define DBS_FLUSH_MESSAGE() dbs_flush_message(__FILE__, __LINE__)

// Exception flags: the kind in the low six bits, 0x40 to flush at once.
enum : int {
    DBS_EXC_ILLEGAL = 0,
    DBS_EXC_UNEXPECTED = 1,
    DBS_EXC_NOT_IMPLEMENTED = 2,
    DBS_EXC_FLUSH = 0x40,
};
// Type codes of exception arguments, each followed by its value.
enum : int {
    DBS_ARG_OCTAL = 0,    // int, "[0%o] "
    DBS_ARG_INT = 1,      // int, "[%d] "
    DBS_ARG_HEX = 2,      // int, "[%#x] "
    DBS_ARG_TEXT = 3,     // const char *, "[%s] "
    DBS_ARG_DOUBLE = 4,   // double, "[%f] "
    DBS_ARG_POINTER = 5,  // const void *, "[%p] "
    DBS_ARG_CHAR = 6,     // int, "[%c] "
};
// Raises an internal error: dbs_errno becomes 215 and a message of the exception's
// layout is opened with n (type code, value) pairs. Always -1.
int dbs_exception(const char *source_file, int line, int flags, int n, ...);

// printf to standard output: the access layer's trace.
int dbs_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The text of a driver error number: the table's text, "database error %d" above
// 1000 (number minus 1000), "" for 0, "vdb_errno %d" for a number not in the table.
// The text lives until the next call for a number without a fixed text.
const char *dbs_error_text(int number);
// The fixed text of a number, or null when the table has none (also for 0 and
// numbers above 1000).
const char *dbs_error_text_entry(int number);

// Texts never to be written in clear (passwords): every message shows "<<HIDDEN>>" in
// their place, also where the server quotes them in its own words. The text is read
// at each flush, so a buffer may be registered before it is filled.
void dbs_hide_secret(const char *secret);
// The text with every registered secret (and its form in a string literal, quotes
// doubled) replaced.
std::string dbs_hidden(const char *text);

// Registers the driver error number and its texts with the log's block headers.
void dbs_register_log_source(void);

// The user's login name, as the driver reports it.
const char *user_name(void);
const char *rdbms_user_name(void);

// Statistics and timer hooks of the driver layer; they do nothing here.
void dbs_timer_on(int what);
void dbs_timer_off(int what);
void dbs_stat_event(int what);
void dbs_prof_start(void);
void dbs_prof_stop(void);
void dbs_prof_sql(const char *sql);
long dbs_last_timer(void);
