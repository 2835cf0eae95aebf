// Shared-library loading: builds a library's file name from its short name, searches
// the installation's shlib directories, the program's own shlib directory and
// LD_LIBRARY_PATH, and opens it with the dynamic loader. Failures are never reported
// here: their texts go to the caller's error buffer.
#pragma once

// Load flags of sli_load (combined with OR).
enum : int {
    SLI_OPEN_PATH = 0x1,    // a name with a '/' is opened directly before any search
    SLI_SEARCH = 0x2,       // search the search path for the file built from the name
    SLI_NO_PREFIX = 0x4,    // "%s.so"/"%s.a" instead of "lib%s.so"/"lib%s.a"
    SLI_SET_LIBPATH = 0x8,  // set LD_LIBRARY_PATH to the assembled search path first
};

// Caller kinds of sli_load.
enum : int {
    SLI_CALLER_DEFAULT = 0,  // installation variables, shlib directories, environment
    SLI_CALLER_ENV_ONLY = 1, // the process environment only
};

// Address of a function found in a library; cast it to the function's own type.
using sli_fun = void (*)();

// Same as sli_load with SLI_SEARCH | SLI_SET_LIBPATH and the default caller kind.
void *sli_open(const char *name, const char *var, char *err, int errsize);
void *sli_load(const char *name, const char *var, int flags, int caller, char *err, int errsize);
int sli_close(void *handle);
sli_fun sli_fun_sym(void *handle, const char *symbol, char *err, int errsize);
void *sli_data_sym(void *handle, const char *symbol, char *err, int errsize);
// The library's "get_<base name>_version" function, or null; writes no error text.
sli_fun sli_get_version_fun_sym(void *handle, const char *libname);
// Base name of a library without directory, member, ".so"/".a" and release suffix,
// dots turned into '_'. 0, or the size needed when it does not fit (dest untouched).
int sli_construct_lib_name(const char *libname, char *dest, int destsize);
// Prepends a directory to LD_LIBRARY_PATH in the process environment.
void sli_addenvpath(const char *dir);
// Sets (or with null or "" clears) the list that leads every search path.
void sli_1st_libpath(const char *pathlist);

// Adds each element of a separator-separated list to the search path in buf (size
// bytes) unless present: 1 when the last element was added, -1 when it did not fit,
// 0 when every element was there already.
int ExtendPath(const char *list, char separator, char *buf, int size);

// The program's full path as named at start-up (the first word of its invocation).
// The loader looks for "shlib" beside the program's directory. Without a recorded
// name, or with one the shell found on PATH (no '/'), the running program's own file
// is used.
void sli_set_program_path(const char *first_word);
const char *sli_program_path();
