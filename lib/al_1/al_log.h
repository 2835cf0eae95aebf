// Diagnostic messages of the runtime: framed, locked blocks in the installation's
// log directory, and console copies on standard error or output.
#pragma once

#include <cstddef>
#include <string>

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

// A block written in several steps: the log file and the rotation lock file, each
// -1 when not open.
struct LogHandle {
    int fd;
    int lock_fd;
};

LogHandle log_start_mesg(const char *source_file, int line, const char *keyword, int bits);
void log_printf(LogHandle handle, const char *format, ...) __attribute__((format(printf, 2, 3)));
void log_stop_mesg(LogHandle handle);

// ---- Registration at start-up ---------------------------------------------------------
//
// The log includes none of the modules that log. What it takes from them comes
// through a registration when the program starts: where the log directory is, the
// temporary directory and the variable a stack trace needs, and how KEL text becomes
// the log's UTF-8 (the sources below); the program's name, path and process set; and
// the user, whose names the start-up settles into the user record (al_records.h)
// that every header line reads. Until then no block goes to a file (see
// current_destination), and a stack trace has nowhere to go.
// KEL text in the log's output encoding into out; false leaves the text as it is.
using LogOutputText = bool (*)(const char *kel, size_t length, std::string &out);
struct LogSources {
    // The log directory of the process set into buffer; empty when none can be named.
    char *(*directory)(char *buffer, size_t size) = nullptr;
    // The directory of the stack trace's temporary file, or null.
    const char *(*temporary_directory)(void) = nullptr;
    // An installation variable, or null when it is not set (KEEPSTACKTRACE).
    const char *(*variable)(const char *name) = nullptr;
    LogOutputText output_text = nullptr;
};
void log_set_sources(const LogSources &sources);
// The conversion alone: the KEL binding hands it over as well when it binds the
// conversion library, so that a program that has not named itself converts too.
void log_set_output_text(LogOutputText convert);
// Records the program as invoked (name, path and process set) and its default
// destination, and registers crash_notification for the fatal signals.
void log_register_program(const char *name, int default_dest);

// The program names itself. Defined by the runtime's start-up (al_start.cpp), which
// registers the runtime's sources and the program with the log, then settles the
// user names; ends the process with status 1 when no user name can be found.
void log_set_progname(const char *name, int default_dest);
// As log_set_progname, with the character-set mode fixed first (KelSetMode).
void log_set_progname_ex(const char *name, int default_dest, int kel_mode);
// As log_set_progname, but a missing user name does not end the process.
void log_set_progname_no_orv(const char *name, int default_dest);
const char *log_get_progname(void);
// The program as invoked (the path it was started with), empty before it is named.
const char *log_get_progpath(void);
const char *log_get_process_set(void);

// Sets the default destination; returns the previous one.
int log_set_dest(int dest);
int log_get_dest(void);

void al_disable_log_mesg(void);
void al_enable_log_mesg(void);
void al_never_disable_log_mesg(void);

// Hooks; none is set unless a program sets it.
using LogMessageHook = void (*)(const char *progname, const char *text, int bits);
using LogCaptureHook = void (*)(const char *text);
using LogBlockStartHook = void (*)(const char *prefix, int bits);
using LogBlockStopHook = void (*)(int bits);
using LogWriteHook = void (*)(const char *text, int is_raw);
using LogExtraInfoCallback = const char *(*)(void);

// Message hook: messages with LOG_TO_HOOK.
void log_set_hook(LogMessageHook hook);
// Always-hook: every message.
void log_set_log_hook(LogMessageHook hook);
// Receives every console line written to standard error.
void log_set_capture_stderr_hook(LogCaptureHook hook);
// Block start (with its timestamp prefix), block stop, and the texts written to
// the file (is_raw 1: the message before character conversion).
void log_capture_hooks(LogBlockStartHook start, LogBlockStopHook stop, LogWriteHook write);
// A line of extra header information per block (with use_extra_logging).
void SetExtraLogInfoCallBack(LogExtraInfoCallback callback);

// The driver error number shown in block headers, and its text (null: none).
using LogVdbErrnoFunc = int (*)(void);
using LogVdbErrtextFunc = const char *(*)(int number);
void log_set_vdb_errno_source(LogVdbErrnoFunc get_errno, LogVdbErrtextFunc get_text);

// Writes a stack trace of this process as a block; 0, or -1 when none was taken.
int log_stack_trace(void);
int crash_notification(void);

// The diagnostic trace: lines for support staff, written to standard error.
void log_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
