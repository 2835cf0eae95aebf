// File name expansion: variables in names, ";"-separated alternatives, options in
// braces, remote names (host "!" path) and logical names ("F_OBJ:..."), which file
// device tables map to directories. The expansion is a generator of candidate
// physical names that the caller (above all sopen_ext) tries one after another.
#pragma once

#include <cstddef>
#include <cstdint>

struct Stream;
struct LogicalType;
struct FileDevTable;
struct FileDevItem;

// Explosion state options.
enum : unsigned char {
    EXPLODE_OPTIONS_PARSED = 0x1,
    EXPLODE_NOLOG = 0x2,      // "{nolog}": no message when nothing matched
    EXPLODE_NOFDLOG = 0x4,    // "{nofdlog}": no message about missing definitions
    EXPLODE_NOSYSLOG = 0x8,   // "{nosyslog}": no message about failed attempts
    EXPLODE_KEEP_SYMBOLIC = 0x10, // set by the caller: record the symbolic form
};

// The state of the iteration over the candidates of one name. Zero it before the
// first call for a name (ExplosionState state{}) and pass it unchanged to every
// later call for that name.
struct ExplosionState {
    unsigned char started;          // the current alternative has been classified
    unsigned char candidate_number; // directories of the current alternative tried
    unsigned char done;             // the current alternative delivered its candidate
    unsigned char logical_seen;     // some alternative was a logical name
    unsigned char options;          // EXPLODE_*
    const LogicalType *logical_type; // type of the current alternative, or null
    const char *current;            // start of the current alternative in the name
    char recorded[1024];            // the last candidate delivered
    FileDevTable *table;            // device table of the name's logical names
    int32_t company;                // company for "#" and audit names
    int32_t expansion_result;       // result of the last variable expansion
    char package[32];               // package of a "{package=...}" option
};

// Results of the variable expansion (bits; 0 is failure).
enum : int {
    EXPAND_OK = 0x1,
    EXPAND_DYNAMIC = 0x2,  // the text holds ${DYN_PATH_ELEMS}
    EXPAND_TENANT = 0x4,   // an installation-root variable was replaced in a tenant
};
// Flags of the variable expansion.
enum : int {
    EXPAND_UNDEFINED_EMPTY = 0x1, // an undefined variable becomes empty
    EXPAND_KEEP_SYMBOLIC = 0x2,   // keep installation-root variables symbolic
};

// Expands variables of text into output (size bytes with the NUL). "${NAME}" is an
// installation variable (or an entry "NAME=value" of variables, a null-ended list
// that replaces the lookup), "$$" the process id, any other "$" stays; after a
// host's "!" nothing is expanded up to the next ":". 0 on failure (the output is
// then not to be used), else EXPAND_* bits.
int _expand_fname(const char *text, char *output, size_t size, int flags, const char *const *variables);
int expand_fname_ex(const char *text, char *output, size_t size, int flags, const char *const *variables);
int expand_fname(const char *text, char *output, size_t size);

// The next candidate physical name of name into output: 1, or 0 when there are no
// more (or found is nonzero: the caller used the last one). context names the
// caller in messages ("sopen", "get_explode_fname", ...).
int _explode_fname(const char *context, const char *name, char *output, size_t size, int found,
                   ExplosionState *state);

// The physical name of an audit file for a company: 1, or 0 when there is none.
int explode_aname(const char *audit_name, char *output, size_t size, int company);

// ---- File device tables ----------------------------------------------------------

// Flags of init_filepath.
enum : int {
    FILEDEV_AUDIT = 0x1,            // audit table: keys carry a company field
    FILEDEV_NO_REMOTE = 0x2,        // a table on a remote host is an error
    FILEDEV_UNDEFINED_EMPTY = 0x4,  // undefined variables in path lists become empty
};

struct FileDevItem {
    const char *paths;     // the directories, separated by ":"
    const char *key;       // at most 63 characters
    int dynamic;           // the path list holds ${DYN_PATH_ELEMS}
    char *dyn_paths;       // dynamic items: the path list with the elements put in
    size_t dyn_capacity;
    char *dyn_elements;    // the element text dyn_paths was built from
};

struct FileDevTable {
    char host[1026];          // host of a remote table; empty for a local one
    char package[32];         // package combination it was loaded for
    int loaded;
    int count;
    FileDevItem *items;       // sorted by key
    // Storage of the table (texts and items); owned by the table.
    void *storage;
};

// The file device table of the user's package combination and the audit table.
extern FileDevTable filedev_9128;
extern FileDevTable auditdev_9129;

// Loads a file device table from a file below the root (opened with
// open_orv_file_ext2 and open_bits). 0 or -1.
int init_filepath(FileDevTable *table, const char *path, int open_bits, int flags);
// Reads a table from an open stream. 0 or -1.
int init_filepath_s(FileDevTable *table, Stream *stream, int flags);
// Frees a table's items (the table can be loaded again).
void free_filepath(FileDevTable *table);

// Finds the item of a name (company -1: none): 1 when a key matched, and the
// path list position of find_path is set to it.
int init_path(const char *name, FileDevTable *table, int company);
// The next directory of a name's path list: next 0 starts with the key search.
// 1 with the directory, 0 when there is none. Flags: 1 skips empty entries.
int find_path(const char *name, char *directory, size_t size, int next, FileDevTable *table, int company,
              int flags);

// Dynamic path elements: the callback's text, else the variable DYN_PATH_ELEMS.
using dynamic_path_elements_callback = const char *(*)(void);
void set_dynamic_path_elements_callback(dynamic_path_elements_callback callback);
dynamic_path_elements_callback get_dynamic_path_elements_callback(void);
// Switches dynamic path elements off (while the development tools are sought).
void set_dynamic_path_elements_enabled(int enabled);
// The raw element text, and the element list of the item's package (null: none).
const char *get_DYN_PATH_ELEMS(const FileDevItem *item, const char *package);
const char *get_dynamic_path_elements(const FileDevItem *item, const char *package);
