// Shared-library loading: file names from short names, the search path of the
// installation's shlib directories, the program's own shlib directory and
// LD_LIBRARY_PATH, and symbol lookup. All failure texts go to the caller's buffer.
#include "al_sli.h"

#include "al_gtenv.h"
#include "al_log.h"
#include "al_alloc.h"
#include "al_strm.h"

#include <dlfcn.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr unsigned kTraceMask = 0x400;   // DEBUG_LEVEL bit of loader traces
constexpr int kNameSize = 1024;          // file and path names
constexpr int kSearchPathSize = 8192;    // assembled search path
// An entry may take 4096 bytes including the name, "=" and NUL, so set_system_lib_path exports a
// path of at most 4079 characters, although the search path itself may be longer.
constexpr int kEnvEntrySize = 4096;      // "LD_LIBRARY_PATH=<path>" with its NUL
constexpr int kVersionNameSize = 256;    // "get_%s_version"
constexpr int kMinRoomForSecondText = 64;
constexpr const char kLibPathVar[] = "LD_LIBRARY_PATH";
constexpr char kSeparator = ':';

// Owned heap copy, replaced by sli_1st_libpath; null means there is none. Its directories come
// before all others in the search path, whoever the caller is.
char *sFirstLibPath = nullptr;
// Empty, or a word known to fit. sli_program_path uses it only when it contains a "/".
char sProgramPath[kNameSize];

// Environment strings handed to putenv belong to the environment for the rest of
// the process: they come from the pool that is never freed.
char *sli_env_alloc(size_t size)
{
    return static_cast<char *>(mal_allocater(static_cast<long>(size), MAL_SRC, MAL_BASE_NOFREE, MAL_ID_BASE_NOFREE));
}

// Error text into the caller's buffer, cut to its size.
void put_error(char *err, int errsize, const char *format, ...) __attribute__((format(printf, 3, 4)));
void put_error(char *err, int errsize, const char *format, ...)
{
    // Callers may pass no buffer at all; sli_load does so on purpose when a second error text
    // would not fit behind the first.
    if (err == nullptr || errsize <= 0)
        return;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(err, static_cast<size_t>(errsize), format, ap);
    va_end(ap);
}

const char *loader_error()
{
    // dlerror hands out a pending error once and then clears it, so this must be called once,
    // directly after the failing loader call, and its result kept. Null becomes "" so that the
    // text can always go to a "%s".
    const char *text = dlerror();
    return text != nullptr ? text : "";
}

bool is_directory(const char *path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_file(const char *path)
{
    struct stat info;
    // Anything that exists and is no directory counts. stat follows symbolic links, so a link to a
    // program passes.
    return stat(path, &info) == 0 && !S_ISDIR(info.st_mode);
}

// Copies text into a fixed buffer; false when it does not fit.
bool copy_text(char *dest, size_t size, std::string_view text)
{
    // One byte is kept for the NUL: 1023 characters fit into 1024 bytes, 1024 do not. On failure
    // dest is left as it was.
    if (text.size() >= size)
        return false;
    std::memcpy(dest, text.data(), text.size());
    dest[text.size()] = '\0';
    return true;
}

// Cuts the member part ("library!member") off a name in place; returns the member.
const char *cut_member(char *name)
{
    // The first "!" decides: "abc!m" leaves "abc" in name and returns "m". The result points into
    // the caller's buffer and lives only as long as that.
    char *bang = std::strchr(name, '!');
    if (bang == nullptr)
        return nullptr;
    *bang = '\0';
    return bang + 1;
}

// Directory part of a path ("." for none, "/" for the root).
void directory_of(const char *path, char *dest, size_t size)
{
    std::string_view text(path);
    // Trailing slashes do not count as a component: "/a/b/" gives "/a", just as "/a/b" does. A
    // lone "/" is kept, so the root remains its own directory.
    while (text.size() > 1 && text.back() == '/')
        text.remove_suffix(1);
    size_t slash = text.rfind('/');
    if (slash == std::string_view::npos)
        copy_text(dest, size, ".");
    else if (slash == 0)
        copy_text(dest, size, "/");
    else
        copy_text(dest, size, text.substr(0, slash));
}

// Removes "." and ".." components from an absolute path, in place.
void tidy_absolute_path(char *path)
{
    // Components are copied to out one at a time, each with a single "/" before it, so the result
    // never outgrows an absolute input. For "/a/./b/../c" out becomes "/a", then "/a/b", back to
    // "/a" and finally "/a/c".
    char out[kNameSize];
    size_t len = 0;
    const char *p = path;
    while (*p != '\0') {
        while (*p == '/')
            ++p;
        const char *end = std::strchr(p, '/');
        size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        std::string_view part(p, n);
        if (part == "..") {
            // Takes the last component off, then the slash in front of it. At the root len is
            // already 0 and ".." has no effect.
            while (len > 0 && out[len - 1] != '/')
                --len;
            if (len > 0)
                --len;
        } else if (!part.empty() && part != ".") {
            out[len++] = '/';
            std::memcpy(out + len, p, n);
            len += n;
        }
        p += n;
    }
    if (len == 0)
        out[len++] = '/';
    out[len] = '\0';
    std::memcpy(path, out, len + 1);
}

// "<parent of dir>/shlib".
bool shlib_beside(const char *dir, char *dest, size_t size)
{
    char parent[kNameSize];
    directory_of(dir, parent, sizeof parent);
    // "/opt/x/bin" gives "/opt/x/shlib". For "/bin" the parent is "/", which already ends in the
    // separator, so none is added and the result is "/shlib". A truncated name counts as failure.
    int n = std::snprintf(dest, size, "%s%sshlib", parent, std::strcmp(parent, "/") == 0 ? "" : "/");
    return n > 0 && static_cast<size_t>(n) < size;
}

// The installation's shlib directory when ORV_SHLIB is not set: shlib beside the
// installation's bin directory.
bool installation_shlib(char *dest, size_t size)
{
    const char *bin = get_orv_bin();
    return bin != nullptr && *bin != '\0' && shlib_beside(bin, dest, size);
}

// The shlib directory beside the program's own directory.
bool program_shlib(const char *file, char *dest, size_t size)
{
    // A relative program path is resolved against the current directory; if the process has moved
    // since its start, the is_file test normally fails and this directory is just left out.
    const char *program = sli_program_path();
    if (program == nullptr || *program == '\0' || !is_file(program))
        return false;
    char dir[kNameSize];
    directory_of(program, dir, sizeof dir);
    // The directory must be absolute before its parent is taken, because the parent of "." would
    // come out as "." again. With "./prog" started in "/opt/x/bin", dir goes from "." over
    // "/opt/x/bin/." to "/opt/x/bin", and the result is "/opt/x/shlib".
    if (dir[0] != '/') {
        char cwd[kNameSize];
        char absolute[kNameSize];
        if (getcwd(cwd, sizeof cwd) == nullptr)
            return false;
        int n = std::snprintf(absolute, sizeof absolute, "%s/%s", cwd, dir);
        if (n < 0 || static_cast<size_t>(n) >= sizeof absolute)
            return false;
        tidy_absolute_path(absolute);
        file_trace(kTraceMask, "Converted %s to absolute path %s\n", dir, absolute);
        copy_text(dir, sizeof dir, absolute);
    }
    file_trace(kTraceMask, "SearchAndLoad(%s), try program path: %s\n", file, dir);
    if (!shlib_beside(dir, dest, size))
        return false;
    file_trace(kTraceMask, "SearchAndLoad(%s), try path: %s\n", file, dest);
    return true;
}

// Replaces LD_LIBRARY_PATH in the process environment with the search path.
void set_system_lib_path(const char *file, const char *path)
{
    // sizeof kLibPathVar already counts a NUL, so only the "=" is added to it and the path length.
    size_t size = sizeof kLibPathVar + 1 + std::strlen(path);  // name, '=', value, NUL
    if (size > static_cast<size_t>(kEnvEntrySize)) {
        log_mesg(__FILE__, __LINE__, "sli_load", LOG_WARNING,
                 "Search path for %s is too long for %s (%zu bytes); %s left unchanged", file,
                 kLibPathVar, size, kLibPathVar);
        return;
    }
    char *entry = sli_env_alloc(size);
    if (entry == nullptr)
        return;
    std::snprintf(entry, size, "%s=%s", kLibPathVar, path);
    // putenv stores the pointer, not a copy, so entry must be neither freed nor changed
    // afterwards. The new value is inherited by child processes; the dynamic loader of this
    // process took its own at program start.
    putenv(entry);
    file_trace(kTraceMask, "SearchAndLoad(%s), %s replaced with: %s\n", file, kLibPathVar, path);
}

// Assembles the search path for one file name; stops adding once the buffer is full.
void assemble_search_path(const char *file, int flags, int caller, char *path, int size)
{
    // ExtendPath appends to what is there, so the buffer must start as an empty string. Since it
    // skips directories already present, the first source to name a directory fixes its rank.
    path[0] = '\0';
    if (sFirstLibPath != nullptr && ExtendPath(sFirstLibPath, kSeparator, path, size) < 0)
        return;
    // This caller gets only the first library path and the plain process environment: getvar,
    // ORV_SHLIB and the derived directories are not consulted, and LD_LIBRARY_PATH is not
    // rewritten.
    if (caller == SLI_CALLER_ENV_ONLY) {
        const char *env = std::getenv(kLibPathVar);
        if (env != nullptr)
            ExtendPath(env, kSeparator, path, size);
        return;
    }
    const char *orv_shlib = getvar("ORV_SHLIB");
    char dir[kNameSize];
    // A non-empty ORV_SHLIB replaces the installation's directory altogether and is taken
    // unchecked, whereas the derived directories are added only when they exist.
    if (orv_shlib != nullptr && *orv_shlib != '\0') {
        if (ExtendPath(orv_shlib, kSeparator, path, size) < 0)
            return;
    } else if (installation_shlib(dir, sizeof dir) && is_directory(dir)) {
        if (ExtendPath(dir, kSeparator, path, size) < 0)
            return;
    }
    if (program_shlib(file, dir, sizeof dir) && is_directory(dir)) {
        if (ExtendPath(dir, kSeparator, path, size) < 0)
            return;
    }
    const char *env = getvar(kLibPathVar);
    if (env != nullptr && ExtendPath(env, kSeparator, path, size) < 0)
        return;
    // Reached only when no step above reported a lack of room; after such a report the environment
    // stays as it is.
    if ((flags & SLI_SET_LIBPATH) != 0 && path[0] != '\0')
        set_system_lib_path(file, path);
}

// Opens one file name: the first readable candidate along the search path, or the
// bare name for the dynamic loader's own search. -1 when a candidate was found in a
// search directory and could not be opened, else 0.
int SearchAndLoad(const char *file, const char *member, int flags, int caller, void **handle, char *err,
                  int errsize)
{
    // Starts with an empty text, because sli_load measures the buffer with strlen after a failed
    // search.
    if (err != nullptr && errsize > 0)
        err[0] = '\0';
    file_trace(kTraceMask, "SearchAndLoad(%s): caller ID: %d\n", file, caller);

    char path[kSearchPathSize];
    assemble_search_path(file, flags, caller, path, sizeof path);
    file_trace(kTraceMask, "SearchAndLoad(%s), searching with path: %s\n", file, path);
    if (member != nullptr)
        file_trace(kTraceMask, "\tmember name '%s' specified\n", member);

    char candidate[kNameSize];
    bool found = false;
    // Stops at the first directory holding a readable file of that name, even if that file later
    // proves unloadable. With "/a:/b" and "libabc.so" it tries "/a/libabc.so", then
    // "/b/libabc.so". A candidate too long for the buffer counts as not found.
    for (const char *p = path; *p != '\0' && !found;) {
        const char *end = std::strchr(p, kSeparator);
        size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        if (n > 0) {
            int len = std::snprintf(candidate, sizeof candidate, "%.*s/%s", static_cast<int>(n), p, file);
            found = len > 0 && static_cast<size_t>(len) < sizeof candidate && access(candidate, R_OK) == 0;
        }
        p += end != nullptr ? n + 1 : n;
    }
    // candidate still holds the last name tried, so it is overwritten. Without a "/" in the name,
    // dlopen then goes through the system's own library search.
    if (!found)
        copy_text(candidate, sizeof candidate, file);

    *handle = dlopen(candidate, RTLD_NOW | RTLD_GLOBAL);
    const char *reason = *handle == nullptr ? loader_error() : "";
    if (*handle == nullptr)
        put_error(err, errsize, "Load of shared library '%s' failed. %s", candidate, reason);
    // The result separates "there but unloadable" (-1) from "not in the search path" (0); sli_load
    // tries the archive form only after the latter. Success is told by the handle, not by this
    // value.
    int result = *handle == nullptr && found ? -1 : 0;
    file_trace(kTraceMask, "SearchAndLoad(%s) %s (return: %d)\n", candidate, *handle != nullptr ? "OK" : "FAILED", result);
    if (*reason != '\0')
        file_trace(kTraceMask, "%s\n", reason);
    return result;
}

// "lib%s<suffix>", or "%s<suffix>" with SLI_NO_PREFIX.
bool library_file_name(const char *name, const char *suffix, int flags, char *dest, size_t size)
{
    // "abc" with suffix ".so" becomes "libabc.so", or "abc.so" with SLI_NO_PREFIX. False when the
    // name would be cut.
    int n = std::snprintf(dest, size, "%s%s%s", (flags & SLI_NO_PREFIX) != 0 ? "" : "lib", name, suffix);
    return n > 0 && static_cast<size_t>(n) < size;
}

// Loads what an environment variable names. A value with a "/" is taken as a complete file name,
// without prefix, suffix or member handling; any other is a short name, so "abc!m" becomes
// "libabc.so" with member "m". There is no second try with ".a" here.
void *load_from_variable(const char *value, int flags, int caller, char *err, int errsize)
{
    void *handle = nullptr;
    if (std::strchr(value, '/') != nullptr) {
        SearchAndLoad(value, nullptr, flags, caller, &handle, err, errsize);
        return handle;
    }
    char name[kNameSize];
    char file[kNameSize];
    if (!copy_text(name, sizeof name, value)) {
        put_error(err, errsize, "Load of shared library '%s' failed. %s", value, "name too long");
        return nullptr;
    }
    const char *member = cut_member(name);
    if (!library_file_name(name, ".so", flags, file, sizeof file)) {
        put_error(err, errsize, "Load of shared library '%s' failed. %s", value, "name too long");
        return nullptr;
    }
    SearchAndLoad(file, member, flags, caller, &handle, err, errsize);
    return handle;
}

// Looks a symbol up in a loaded library; on failure the text of the format (symbol
// name or "NULL", the loader's reason) goes to the caller's buffer.
void *lookup_symbol(void *handle, const char *symbol, char *err, int errsize, const char *format)
{
    void *address = nullptr;
    const char *reason = "";
    // A null handle would make dlsym search the whole process; it means "not loaded".
    if (handle != nullptr && symbol != nullptr) {
        // Clears any older error, so that the reason read below belongs to this dlsym call.
        dlerror();
        address = dlsym(handle, symbol);
        // A symbol whose address is null is reported as a failure too, then with an empty reason.
        if (address == nullptr)
            reason = loader_error();
    }
    if (address == nullptr)
        put_error(err, errsize, format, symbol != nullptr ? symbol : "NULL", reason);
    return address;
}

} // namespace

void sli_set_program_path(const char *first_word)
{
    // A missing or overlong word empties the path, which makes sli_program_path ask the system
    // instead.
    if (first_word == nullptr || !copy_text(sProgramPath, sizeof sProgramPath, first_word))
        sProgramPath[0] = '\0';
}

const char *sli_program_path()
{
    // A first word without "/" was found through the command search and does not tell the
    // directory, so the link of the running program is read instead.
    if (std::strchr(sProgramPath, '/') != nullptr)
        return sProgramPath;
    static char running[kNameSize];
    // readlink writes no NUL; one byte is held back for it. On failure n is -1 and the result is
    // "". The buffer is static and refilled by each call that gets here.
    ssize_t n = readlink("/proc/self/exe", running, sizeof running - 1);
    running[n > 0 ? n : 0] = '\0';
    return running;
}

// Appends the directories of list to buf, which must hold a terminated string. "/b::/c" added to
// "/a:/b" gives "/a:/b:/c": "/b" is present, the empty element is skipped. Returns 0 when nothing
// was new; otherwise the last new element decides, 1 if it was added and -1 if it did not fit.
int ExtendPath(const char *list, char separator, char *buf, int size)
{
    int ret = 0;
    file_trace(kTraceMask, "ExtendPath: About to add %s to search path: %s\n", list, buf);
    for (const char *p = list; *p != '\0';) {
        const char *end = std::strchr(p, separator);
        size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        std::string_view element(p, n);
        p += end != nullptr ? n + 1 : n;
        // An empty element would make "/<file>" a candidate: it names no directory.
        if (element.empty())
            continue;

        // Whole elements are compared as text: "/a" is not taken for a part of "/ab", but "/a" and
        // "/a/" count as different.
        bool present = false;
        for (const char *q = buf; *q != '\0' && !present;) {
            const char *qend = std::strchr(q, separator);
            size_t m = qend != nullptr ? static_cast<size_t>(qend - q) : std::strlen(q);
            present = std::string_view(q, m) == element;
            q += qend != nullptr ? m + 1 : m;
        }
        if (present)
            continue;

        size_t len = std::strlen(buf);
        bool need_separator = len > 0 && buf[len - 1] != separator;
        // Counts old text, separator, element and NUL: adding "/c" to "/a:/b" needs 5 + 1 + 2 + 1
        // = 9 bytes. An element goes in whole or not at all, so buf never ends in a cut directory
        // name.
        if (len + (need_separator ? 1 : 0) + n + 1 > static_cast<size_t>(size)) {
            file_trace(kTraceMask, "ExtendPath: Buffer too small\n");
            ret = -1;
            continue;
        }
        if (need_separator)
            buf[len++] = separator;
        std::memcpy(buf + len, element.data(), n);
        buf[len + n] = '\0';
        file_trace(kTraceMask, "ExtendPath: Added '%.*s' to search path.\n", static_cast<int>(n), element.data());
        ret = 1;
    }
    file_trace(kTraceMask, "ExtendPath: Resulting path: %s (ret=%d)\n", buf, ret);
    return ret;
}

void *sli_open(const char *name, const char *var, char *err, int errsize)
{
    // SLI_OPEN_PATH is not passed, so a name containing "/" is not opened from here; a full path
    // can still come from the variable.
    return sli_load(name, var, SLI_SEARCH | SLI_SET_LIBPATH, SLI_CALLER_DEFAULT, err, errsize);
}

void *sli_load(const char *name, const char *var, int flags, int caller, char *err, int errsize)
{
    // A non-empty variable takes precedence and its outcome is final: when that load fails, name
    // is not tried.
    if (var != nullptr) {
        const char *value = caller == SLI_CALLER_ENV_ONLY ? std::getenv(var) : getvar(var);
        if (value != nullptr && *value != '\0')
            return load_from_variable(value, flags, caller, err, errsize);
    }
    if (name == nullptr || *name == '\0')
        return nullptr;

    char copy[kNameSize];
    if (!copy_text(copy, sizeof copy, name)) {
        put_error(err, errsize, "Load of shared library failed '%s'. %s", name, "name too long");
        return nullptr;
    }
    // The member is cut from the copy only; error texts keep quoting the name as the caller gave
    // it.
    const char *member = cut_member(copy);
    bool has_slash = std::strchr(name, '/') != nullptr;

    void *handle = nullptr;
    if ((flags & SLI_OPEN_PATH) != 0 && has_slash) {
        handle = dlopen(copy, RTLD_NOW | RTLD_GLOBAL);
        const char *reason = handle == nullptr ? loader_error() : "";
        if (handle == nullptr)
            put_error(err, errsize, "Load of shared library failed '%s'. %s", name, reason);
        file_trace(kTraceMask, "sli_load(%s) %s\n%s\n", name, handle != nullptr ? "OK" : "FAILED", reason);
    }
    // A name with a "/" never enters the directory search, whether or not it was opened above.
    if (handle != nullptr || (flags & SLI_SEARCH) == 0 || has_slash)
        return handle;

    char file[kNameSize];
    if (!library_file_name(copy, ".so", flags, file, sizeof file)) {
        put_error(err, errsize, "Load of shared library failed '%s'. %s", name, "name too long");
        return nullptr;
    }
    // A file that was found but could not be loaded ends the search here, so its error text is not
    // followed by one about an archive that may not exist.
    if (SearchAndLoad(file, member, flags, caller, &handle, err, errsize) < 0 || handle != nullptr)
        return handle;

    // Found nowhere: try the static-archive form, its text after the first one when
    // there is room for it.
    char *next_err = nullptr;
    int next_size = 0;
    if (err != nullptr && errsize > 0) {
        int used = static_cast<int>(std::strlen(err));
        // With errsize 256 and 100 characters used, the newline goes to index 100 and the second
        // text gets the 155 bytes from index 101. With too little room next_err stays null and the
        // first text stands alone. If the second try succeeds the first text is still in err, so
        // callers must go by the handle.
        if (errsize - used > kMinRoomForSecondText) {
            err[used] = '\n';
            err[used + 1] = '\0';
            next_err = err + used + 1;
            next_size = errsize - used - 1;
        }
    }
    if (!library_file_name(copy, ".a", flags, file, sizeof file))
        return nullptr;
    SearchAndLoad(file, member, flags, caller, &handle, next_err, next_size);
    return handle;
}

int sli_close(void *handle)
{
    // Closing a null handle is a success, so the result of a failed load can be passed without a
    // test.
    return handle == nullptr ? 0 : dlclose(handle);
}

sli_fun sli_fun_sym(void *handle, const char *symbol, char *err, int errsize)
{
    return reinterpret_cast<sli_fun>(
        lookup_symbol(handle, symbol, err, errsize, "Load of function symbol failed '%s'. %s"));
}

void *sli_data_sym(void *handle, const char *symbol, char *err, int errsize)
{
    return lookup_symbol(handle, symbol, err, errsize, "Load of symbol failed '%s'. %s");
}

sli_fun sli_get_version_fun_sym(void *handle, const char *libname)
{
    // The "lib" prefix is kept: "/opt/libabc.so" leads to the symbol "get_libabc_version". Every
    // failure gives null without a text.
    if (handle == nullptr || libname == nullptr)
        return nullptr;
    char base[kVersionNameSize];
    char symbol[kVersionNameSize];
    if (sli_construct_lib_name(libname, base, sizeof base) != 0)
        return nullptr;
    int n = std::snprintf(symbol, sizeof symbol, "get_%s_version", base);
    if (n < 0 || static_cast<size_t>(n) >= sizeof symbol)
        return nullptr;
    void *address = dlsym(handle, symbol);
    return reinterpret_cast<sli_fun>(address);
}

int sli_construct_lib_name(const char *libname, char *dest, int destsize)
{
    const char *base = libname;
    // The part after the last "!" is taken first and its directory removed second, so for
    // "libx.so!dir/abc.so" the base is "abc.so".
    if (const char *bang = std::strrchr(base, '!'))
        base = bang + 1;
    if (const char *slash = std::strrchr(base, '/'))
        base = slash + 1;
    size_t len = std::strlen(base);
    // Returns the bytes required, measured before suffixes are cut: "libabc.so" asks for 10
    // although "libabc" needs 7. dest is not written then.
    if (destsize < 0 || len + 1 > static_cast<size_t>(destsize))
        return static_cast<int>(len + 1);
    std::string_view name(base, len);
    auto cut = [&name](std::string_view suffix, size_t longer_than) {
        // The length test keeps a name that consists of nothing but the suffix from becoming
        // empty.
        if (name.size() > longer_than && name.ends_with(suffix))
            name.remove_suffix(suffix.size());
    };
    cut(".so", 3);
    cut(".a", 2);
    // Works on what the suffix cuts left: "libabc6.2.so" is "libabc6.2" here and ends as "libabc".
    if (name.size() > 3 && (name.ends_with("6.1") || name.ends_with("6.2")))
        name.remove_suffix(3);
    // A dot cannot be part of a C identifier, and the result is used to build a symbol name:
    // "lib.x.so" gives "lib_x".
    for (size_t i = 0; i < name.size(); ++i)
        dest[i] = name[i] == '.' ? '_' : name[i];
    dest[name.size()] = '\0';
    return 0;
}

void sli_addenvpath(const char *dir)
{
    if (dir == nullptr || *dir == '\0')
        return;
    const char *old = std::getenv(kLibPathVar);
    bool has_old = old != nullptr && *old != '\0';
    // Besides the texts, 3 bytes cover "=", ":" and NUL, or 2 when there is no old value and so no
    // ":". The old value is copied into the new entry before putenv replaces it.
    size_t size = std::strlen(kLibPathVar) + std::strlen(dir) + (has_old ? std::strlen(old) + 3 : 2);
    char *entry = sli_env_alloc(size);
    if (entry == nullptr)
        return;
    if (has_old)
        std::snprintf(entry, size, "%s=%s%c%s", kLibPathVar, dir, kSeparator, old);
    else
        std::snprintf(entry, size, "%s=%s", kLibPathVar, dir);
    putenv(entry);
}

void sli_1st_libpath(const char *pathlist)
{
    // The former list is released first, so null or an empty string simply removes it. The new one
    // is copied, and the caller keeps its own string; splitting at ":" is left to ExtendPath.
    std::free(sFirstLibPath);
    sFirstLibPath = nullptr;
    if (pathlist != nullptr && *pathlist != '\0')
        sFirstLibPath = strdup(pathlist);
}
