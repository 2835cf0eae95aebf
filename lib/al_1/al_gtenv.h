// The installation root and its surroundings: where the root is, the installation
// variables (process environment first, then the file lib/orv_vars), the standard
// directories, symbolic directory names, files below the root and the release.
#pragma once

#include <cstdarg>
#include <cstddef>

struct Stream;

// ---- Root and variables --------------------------------------------------------

// The installation root (empty when ORV is not set); taken from ORV on first use.
const char *get_orv(void);
// Sets the root: -1 for a null or empty path, 1 when the environment could not be
// set, else 0. A trailing "/" is removed and backslashes become "/".
int set_orv(const char *path);

// Where a variable came from (_getvar).
enum : int {
    VAR_ORIGIN_NONE = 0,
    VAR_ORIGIN_ENV = 3,
    VAR_ORIGIN_FILE = 4,
};

// The value of an installation variable: the process environment first, then the
// variables file (read on first use). Null when the variable is not defined. The
// text stays valid until the variables are read again.
const char *getvar(const char *name);
const char *_getvar(const char *name, int *origin);

// Reads the variables file of the root (own root when null) once; with reread set,
// forgets the variables read before and reads the file again.
void read_orv_vars(const char *root, int reread);

// Callback of read_var_file for every variable line: name (without surrounding
// blanks), value (blanks kept, without the line end), the caller's data and flag.
// A nonzero result marks a failure.
using var_file_callback = int (*)(const char *name, const char *value, void *data, int flag);

// Reads a variables file: "#" starts a comment line, lines without "=" and lines
// with an empty name are skipped. 0, or -1 when the file cannot be opened, a
// callback failed or the close failed.
int read_var_file(const char *path, var_file_callback callback, void *data, int flag);

// The callback that fills the variable list: the rules of the variables file
// (ORV and ORV_NAME never, first definition wins, ${...} expansion). data is the
// root that "${ORV}" falls back to (null: the own root); flag is the re-read flag.
int add_var_callback(const char *name, const char *value, void *data, int flag);

// Reads the variables (again when override is set) and puts each into the process
// environment, replacing existing values only when override is set.
void read_and_put_orv_vars_to_system_env(const char *root, int override);

// Puts name=value into the process environment (empty value for null). Without
// overwrite a variable that has a different value is left alone (-2). -1 when
// memory runs out, else the result of putenv.
int mirel_setenv(const char *name, const char *value, int overwrite);

// Writes a variables file: opens it "wt", locks it exclusively and writes every
// text the generator returns (lines carry their own newline) until it returns
// null. 0, or -1 on any failure.
using var_file_generator = const char *(*)(void *data);
int write_var_file(const char *path, var_file_generator generator, void *data);

// The file lib/orv_vars below the root (own root when null); null when there is no
// root or the path does not fit.
char *get_orv_vars_path(const char *root, char *buffer, size_t size);
char *get_landlord_orv_vars_path(const char *landlord_root, char *buffer, size_t size);

// ---- Standard directories ------------------------------------------------------

// The temporary directory: ORV_TMP, else the root's "tmp", else "/usr/tmp", the
// first that is readable and writable; null when none is.
const char *get_orv_tmp(void);
// Whether a directory can serve as the temporary directory; when not, the log gets
// failure_format with the directory (failure_format null: nothing is logged).
int try_orv_tmp(const char *directory, const char *failure_format);

// The log directory: ORV_LOG, else the root's "log", else "log" in the current
// directory. Empty (and a line on standard error) when none can be named.
char *get_orv_log(char *buffer, size_t size);
// The log directory of the process set: the log directory and ORV_LOG_PSET_SUBDIR.
char *get_pset_log(char *buffer, size_t size);

// The binaries directory: ORV_BIN, else the root's "bin"; null without a root.
const char *get_orv_bin(void);
char *get_orv_proc(const char *root, char *buffer, size_t size);
char *get_orv_appdata(const char *root, char *buffer, size_t size);
// The local directory (ORV_LL_LOCAL); null when it is not set.
char *get_orv_local(char *buffer, size_t size);
char *get_orv_landlord_local(char *buffer, size_t size);
// The landlord root, which is the root itself outside multi-tenant installations.
const char *get_orv_landlord(void);
// The remote installation root (ORV_REM); null when not set.
const char *get_orv_rem(void);

// The binaries directory, "/", name and "6.2" into the buffer; 1 when that file
// exists, else 0.
int expand_mirel_prog(const char *name, char *buffer, size_t size);

// The symbol ("${ORV}" ...) instead of the directory when symbolic is set, else the
// directory. The forms without _ext keep symbols only in a tenant installation
// whose multi-tenant configuration is loaded, which this installation never is.
const char *get_symbolic_orv_ext(int symbolic);
const char *get_symbolic_orv_bin_ext(int symbolic);
const char *get_symbolic_orv_tmp_ext(int symbolic);
const char *get_symbolic_orv_log_ext(int symbolic);
const char *get_symbolic_orv_landlord_ext(int symbolic);
const char *get_symbolic_orv_local_ext(int symbolic);
const char *get_symbolic_orv_appdata_ext(int symbolic);
const char *get_symbolic_pset_log_ext(int symbolic);
const char *get_symbolic_orv(void);
const char *get_symbolic_orv_bin(void);
const char *get_symbolic_orv_tmp(void);
const char *get_symbolic_orv_log(void);
const char *get_symbolic_orv_landlord(void);
const char *get_symbolic_orv_appdata(void);
const char *get_symbolic_pset_log(void);
// Whether installation-root names stay symbolic (tenant installations only).
int stay_symbolic(void);
// Whether this installation is a tenant of a multi-tenant installation.
int is_tenant_orv(void);

// Copies at most count characters of text into buffer, replacing "${ORV}",
// "${ORV_BIN}", "${ORV_LL}", "${ORV_LOCAL}", "${ORV_LOG}" and "${ORV_TMP}" by their
// directories; stops early when a directory is unknown or does not fit. Writes no
// NUL (the caller terminates, so at most size - 1 bytes are written) and returns
// the number of bytes written.
size_t expand_symbolic_names(char *buffer, size_t size, const char *text, size_t count);

// ---- Files below the root ----------------------------------------------------------

// Flags of the openers (combined with OR).
enum : int {
    ORV_OPEN_LOCAL = 0x1,     // below the installation root
    ORV_OPEN_REMOTE = 0x2,    // below the remote root ORV_REM, when it is set
    ORV_OPEN_OWN_ROOT = 0x4,  // the tenant's own root, not the landlord's
    ORV_OPEN_SYMBOLIC = 0x8,  // record the symbolic name (sopen_ext option 1)
};

// Opens a file below the root. The formatted relative path may list alternatives
// separated by ";"; each is tried below the root and, with ORV_OPEN_REMOTE, below
// the remote root. Without ORV_OPEN_LOCAL and ORV_OPEN_REMOTE the default flags
// (set_open_orv_file_mode, initially 3) are added.
Stream *open_orv_file(const char *format, ...) __attribute__((format(printf, 1, 2)));
Stream *open_orv_file_ext(const char *format, const char *mode, ...) __attribute__((format(printf, 1, 3)));
Stream *open_orv_file_ext2(const char *format, const char *mode, int flags, ...)
    __attribute__((format(printf, 1, 4)));
Stream *v_open_orv_file(const char *format, const char *mode, int flags, va_list args);
// Sets the default flags; returns the previous ones.
int set_open_orv_file_mode(int flags);

// ---- Release ---------------------------------------------------------------------------

// The porting-set release of the installation, "6.1" or "6.2", from the marker
// files lib/tabledef6.1 and lib/tabledef6.2; both present ends the process with
// status 1. Neither: "6.2" with a log line when strict, else null (asked again).
const char *get_release(void);
const char *get_release_ex(int flags, int strict);
// The release this program belongs to: "6.2".
const char *get_ps_release(void);
