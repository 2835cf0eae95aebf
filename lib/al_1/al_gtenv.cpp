// The installation root, the installation variables and the standard directories
// (see al_gtenv.h). This installation is never a tenant of a multi-tenant
// installation: it has no landlord root other than itself and keeps no names
// symbolic.
#include "al_gtenv.h"

#include "al_alloc.h"
#include "al_log.h"
#include "al_srvinfo.h"
#include "al_str.h"
#include "al_strm.h"
#include "fileio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t ROOT_MAX = 1023;       // characters of the root
// The limits count characters without the terminating NUL, so a line or root buffer is declared
// one larger than its limit.
constexpr size_t VAR_LINE_MAX = 8190;   // characters of a variables-file line
constexpr size_t VAR_VALUE_MAX = 8191;  // characters of an expanded value

// Empty until set_orv succeeds or get_orv finds ORV in the environment. Empty therefore means that
// no root is known yet.
char g_root[ROOT_MAX + 1];
// The release of the root: "6.1", "6.2" or not yet known.
const char *g_release = nullptr;

struct OrvVar {
    std::string name;
    std::string value;
};
// In file order; each value keeps its address until the list is read again.
std::vector<std::unique_ptr<OrvVar>> g_vars;
bool g_vars_read = false;

// Result buffers of the getters that take no buffer of their own. A pointer into one of them shows
// new text as soon as the same directory is computed again, so copy a result that must last.
char g_tmp[1024];
char g_bin[1024];
char g_log[1024];
char g_local[1024];
char g_appdata[1024];
char g_pset_log[1024];

// Directories whose computation is under way: a variable that names itself
// (ORV_LOG=${ORV_LOG}/x) must not recurse.
bool g_in_log = false;
bool g_in_tmp = false;

// The platform layer's messages go to our log.
void hal_message_to_log(const char *text)
{
    // The text goes in as an argument, not as the format, so percent signs in a message are
    // printed as they are.
    log_mesg(__FILE__, __LINE__, "hal", 0, "%s", text);
}
// The constructor of the one static object installs the hook during static initialisation, so no
// start-up call is needed for it.
struct HalHookSetter {
    HalHookSetter() { HAL_set_message_hook(hal_message_to_log); }
} g_hal_hook_setter;

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// The variables file is found through the root, so the root cannot come from that file. These
// names are looked up in the environment only and are skipped when the file is read.
bool never_from_file(std::string_view name)
{
    return name == "ORV" || name == "ORV_NAME";
}

// A linear, case-sensitive search. add_var_callback refuses a name already present, so there is at
// most one match.
const OrvVar *find_var(std::string_view name)
{
    for (const auto &v : g_vars)
        if (v->name == name)
            return v.get();
    return nullptr;
}

// Joins directory and name into buffer; null when it does not fit.
char *join_path(char *buffer, size_t size, const char *directory, const char *name)
{
    // An empty directory is refused, because joining it would turn "tmp" into "/tmp" at the file
    // system root. Callers can thus pass the null of an unknown root straight in.
    if (!buffer || size == 0 || !directory || !*directory)
        return nullptr;
    // snprintf returns the length it needed, so a result equal to size is already cut: "/a" and
    // "local" need 8 characters and fail in an 8-byte buffer.
    int n = std::snprintf(buffer, size, "%s/%s", directory, name);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buffer[0] = '\0';
        return nullptr;
    }
    return buffer;
}

// Copies text into buffer whole, or fails.
char *copy_whole(char *buffer, size_t size, const char *text)
{
    if (!text || std::strlen(text) >= size)
        return nullptr;
    std::memcpy(buffer, text, std::strlen(text) + 1);
    return buffer;
}

// Expands symbolic names of a whole text into buffer (terminated); false when a
// symbol is unknown or the result does not fit.
bool expand_symbols_whole(char *buffer, size_t size, const char *text);

} // namespace

// ---- Root ----------------------------------------------------------------------

int set_orv(const char *path)
{
    // Returns -1 for a missing path, with the old root kept, and 1 when the new root is in place
    // but the environment could not be updated.
    if (!path || !*path)
        return -1;
    char *end = ncopystr(g_root, path, ROOT_MAX, 0);
    *end = '\0';
    size_t n = static_cast<size_t>(end - g_root);
    // One trailing slash is dropped so that joined names get a single one: "/usr/app/" becomes
    // "/usr/app". The length test keeps the root "/" itself.
    if (n > 1 && g_root[n - 1] == '/')
        g_root[--n] = '\0';
    for (char *p = g_root; *p; ++p)
        if (*p == '\\')
            *p = '/';
    g_release = nullptr; // a new root has its own
    // ORV in the environment follows the root, since getvar("ORV"), "${ORV}" in the variables file
    // and child processes read it there.
    const char *env = std::getenv("ORV");
    if (!env || std::strcmp(env, g_root) != 0)
        if (setenv("ORV", g_root, 1) != 0)
            return 1;
    return 0;
}

// Takes the root from the environment on first use. The result is never null, but it is an empty
// string while no root is known; dir_orv turns that into null for callers that need a failure.
const char *get_orv(void)
{
    if (!g_root[0]) {
        const char *v = getvar("ORV");
        if (v && *v)
            set_orv(v);
    }
    return g_root;
}

// Constant, so v_open_orv_file always builds its names on "${ORV}".
int is_tenant_orv(void)
{
    return 0;
}

// Passed by the get_symbolic functions without the _ext suffix, which therefore return real
// directories here and not symbols.
int stay_symbolic(void)
{
    return 0;
}

// ---- Variables -----------------------------------------------------------------

const char *_getvar(const char *name, int *origin)
{
    // Set before any check, so the origin is defined on every failing path too.
    if (origin)
        *origin = VAR_ORIGIN_NONE;
    if (!name || !*name)
        return nullptr;
    // The environment wins over the file. A variable set to an empty value counts as found and
    // hides the file's entry.
    if (const char *v = std::getenv(name)) {
        if (origin)
            *origin = VAR_ORIGIN_ENV;
        return v;
    }
    if (never_from_file(name))
        return nullptr;
    // The first name missing from the environment triggers the reading. A lookup made during that
    // reading finds the flag already set and sees only the entries added so far.
    if (!g_vars_read)
        read_orv_vars(nullptr, 0);
    if (const OrvVar *v = find_var(name)) {
        if (origin)
            *origin = VAR_ORIGIN_FILE;
        // The text belongs to the list entry; a forced reread frees it, so do not hold the pointer
        // across one.
        return v->value.c_str();
    }
    return nullptr;
}

const char *getvar(const char *name)
{
    return _getvar(name, nullptr);
}

// Adds one line of the variables file to the list. data is the fallback root or null, and a
// nonzero flag keeps entries that the environment also defines. The result is 0 even for a skipped
// entry, so skipping does not make read_var_file report failure.
int add_var_callback(const char *name, const char *value, void *data, int flag)
{
    if (!name || !value || never_from_file(name))
        return 0;
    if (!flag && std::getenv(name))
        return 0;
    // The first definition of a name in the file wins; later duplicates are ignored.
    if (find_var(name))
        return 0;

    const char *root = data ? static_cast<const char *>(data) : get_orv();
    std::string out;
    std::string_view v(value);
    size_t i = 0;
    while (i < v.size()) {
        // References are replaced once, while the file is read, so a value can use only the
        // environment and entries above it. An unknown name becomes nothing: "${NOPE}/x" gives
        // "/x".
        if (v[i] == '$' && i + 1 < v.size() && v[i + 1] == '{') {
            size_t close = v.find('}', i + 2);
            if (close == std::string_view::npos) {
                // Without a closing brace the rest of the value is plain text.
                out.append(v.substr(i));
                break;
            }
            std::string ref(v.substr(i + 2, close - i - 2));
            // Names shorter than two characters are not treated as references: "${A}" is copied
            // character by character.
            if (ref.size() >= 2) {
                if (ref == "ORV_LOCAL") {
                    // Stays a symbol in the stored value. The directory is put in later by
                    // expand_symbols, when a path using it is computed.
                    out.append(v.substr(i, close + 1 - i));
                } else {
                    // The order is environment, earlier entries, then the given root for ORV
                    // alone. ORV is never in the list, so the last step is what serves it when the
                    // environment lacks it.
                    const char *r = std::getenv(ref.c_str());
                    if (!r) {
                        if (const OrvVar *known = find_var(ref))
                            r = known->value.c_str();
                        else if (ref == "ORV")
                            r = root;
                    }
                    if (r)
                        out.append(r);
                }
                i = close + 1;
                // Leaving early is enough, because the length test after the loop then discards
                // the partial text.
                if (out.size() > VAR_VALUE_MAX)
                    break;
                continue;
            }
        }
        out.push_back(v[i++]);
    }
    auto var = std::make_unique<OrvVar>();
    var->name = name;
    // An expansion that is too long is not cut; the entry keeps its unexpanded text instead.
    if (out.size() > VAR_VALUE_MAX) {
        LOG_MESG("orv_vars", 0, "no space to expand '%s'", value);
        var->value = value;
    } else {
        var->value = std::move(out);
    }
    g_vars.push_back(std::move(var));
    return 0;
}

// Calls the callback for each "name=value" line and goes on after a failure. The result is -1 if
// the file could not be opened, read or closed, or if any callback returned nonzero.
int read_var_file(const char *path, var_file_callback callback, void *data, int flag)
{
    if (!path || !callback) {
        errno = EINVAL;
        return -1;
    }
    Stream *s = sopen(path, "rt");
    if (!s)
        return -1;
    int result = 0;
    char line[VAR_LINE_MAX + 1];
    int complete = 1;
    while (sgets_ex(line, sizeof line, s, &complete)) {
        if (!complete) { // an overlong line is cut; its rest is no line of its own
            char rest[VAR_LINE_MAX + 1];
            int more = 0;
            while (sgets_ex(rest, sizeof rest, s, &more) && !more) {
            }
        }
        // Only a "#" in the first column starts a comment.
        if (line[0] == '#')
            continue;
        // The first "=" splits the line, and only the name is trimmed: " A = b=c" gives the name
        // "A" and the value " b=c".
        char *eq = std::strchr(line, '=');
        if (!eq)
            continue;
        char *b = line, *e = eq;
        while (b < e && is_blank(*b))
            ++b;
        while (e > b && is_blank(e[-1]))
            --e;
        if (b == e)
            continue;
        *e = '\0';
        if (callback(b, eq + 1, data, flag) != 0)
            result = -1;
    }
    // The read loop ends the same way at the end of the file and on an error; the flag tells them
    // apart.
    if (s->flags & SF_ERROR)
        result = -1;
    if (sclose(s) != 0)
        result = -1;
    return result;
}

// Writes the texts that the generator returns until it returns null. Line ends must be part of
// those texts, as none are added here.
int write_var_file(const char *path, var_file_generator generator, void *data)
{
    if (!path || !generator) {
        errno = EINVAL;
        return -1;
    }
    Stream *s = sopen(path, "wt");
    if (!s)
        return -1;
    if (stream_lock(s, STREAM_LOCK_FILE_EXCLUSIVE, 0, 0) != 0) {
        // Closing may change errno, so the reason of the failed lock is saved around it.
        int e = errno;
        sclose(s);
        errno = e;
        return -1;
    }
    int result = 0;
    // A failed write is remembered but does not stop the loop, so the generator is always run to
    // its end.
    while (const char *text = generator(data))
        if (sputs(text, s) < 0)
            result = -1;
    if (sclose(s) != 0)
        result = -1;
    return result;
}

// Reads the file once unless reread is set. A reread empties the list first and is also passed on
// as the flag, so that the file's entries are kept beside variables of the environment.
void read_orv_vars(const char *root, int reread)
{
    if (g_vars_read && !reread)
        return;
    g_vars_read = true; // before reading: a lookup made while reading must not read again
    if (reread)
        g_vars.clear();
    char path[1024];
    if (!get_orv_vars_path(root, path, sizeof path))
        return;
    // "${ORV}" in a value falls back to the root whose file this is.
    char fallback[ROOT_MAX + 1] = "";
    if (root && *root)
        ncopystr(fallback, root, ROOT_MAX, 1);
    // The result is not used: a file that cannot be opened leaves the list empty, and it is not
    // tried again until a reread is forced.
    read_var_file(path, add_var_callback, fallback[0] ? fallback : nullptr, reread);
}

// override does two things: it forces a reread and lets the file's values replace those of the
// environment. Without it a differing environment value stays, and mirel_setenv's -2 is ignored.
void read_and_put_orv_vars_to_system_env(const char *root, int override)
{
    read_orv_vars(root, override);
    for (const auto &v : g_vars)
        mirel_setenv(v->name.c_str(), v->value.c_str(), override);
}

// Returns -1 for a bad name or lack of memory, and -2 when overwrite is 0 and another value is
// already set. An existing equal value is no conflict.
int mirel_setenv(const char *name, const char *value, int overwrite)
{
    if (!name || !*name || std::strchr(name, '=')) {
        errno = EINVAL;
        return -1;
    }
    if (!value)
        value = "";
    if (!overwrite) {
        const char *old = std::getenv(name);
        if (old && std::strcmp(old, value) != 0)
            return -2;
    }
    // Two bytes are added for "=" and the NUL: name "AB" with value "xyz" takes 2 + 3 + 2 = 7
    // bytes.
    size_t nl = std::strlen(name), vl = std::strlen(value);
    // putenv keeps the text itself: it stays allocated for the life of the process.
    auto *text = static_cast<char *>(
        mal_allocater(static_cast<long>(nl + vl + 2), MAL_SRC, MAL_BASE_NOFREE, MAL_ID_BASE_NOFREE));
    if (!text)
        return -1;
    std::memcpy(text, name, nl);
    text[nl] = '=';
    std::memcpy(text + nl + 1, value, vl + 1);
    return putenv(text);
}

char *get_orv_vars_path(const char *root, char *buffer, size_t size)
{
    // Outside multi-tenant installations every root is its own landlord root.
    if (!root || !*root)
        root = get_orv();
    return get_landlord_orv_vars_path(root, buffer, size);
}

char *get_landlord_orv_vars_path(const char *landlord_root, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return nullptr;
    // Emptied first, so the buffer holds a valid empty string when null is returned.
    buffer[0] = '\0';
    if (!landlord_root || !*landlord_root)
        return nullptr;
    int n = std::snprintf(buffer, size, "%s/lib/orv_vars", landlord_root);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buffer[0] = '\0';
        return nullptr;
    }
    return buffer;
}

// ---- Symbolic names ------------------------------------------------------------

namespace {

// Holds a function and not a path, so a directory is computed only when a text really contains its
// symbol.
struct SymbolicName {
    std::string_view symbol;
    const char *(*directory)(void);
};

const char *dir_orv()
{
    const char *r = get_orv();
    return *r ? r : nullptr;
}
const char *dir_bin()
{
    return get_orv_bin();
}
const char *dir_landlord()
{
    return dir_orv();
}
const char *dir_local()
{
    return get_orv_local(g_local, sizeof g_local);
}
const char *dir_log()
{
    // With ORV_LOG=${ORV_LOG}/x, get_orv_log expands the value and comes back here. The null makes
    // that expansion fail, and get_orv_log goes on to the log directory below the root.
    if (g_in_log)
        return nullptr;
    const char *d = get_orv_log(g_log, sizeof g_log);
    return d && *d ? d : nullptr;
}
const char *dir_tmp()
{
    if (g_in_tmp)
        return nullptr;
    return get_orv_tmp();
}

// Longer symbols first where one is a prefix of another is not needed: each is
// compared whole, closing brace included.
constexpr SymbolicName symbolic_names[] = {
    {"${ORV}", dir_orv},         {"${ORV_BIN}", dir_bin}, {"${ORV_LL}", dir_landlord},
    {"${ORV_LOCAL}", dir_local}, {"${ORV_LOG}", dir_log}, {"${ORV_TMP}", dir_tmp},
};

// Copies at most count characters of text, replacing symbols, and returns the number written. It
// adds no NUL but leaves one byte free for it. complete becomes true only when the whole text was
// handled.
size_t expand_symbols(char *buffer, size_t size, const char *text, size_t count, bool *complete)
{
    *complete = false;
    if (!buffer || size == 0 || !text)
        return 0;
    size_t room = size - 1, out = 0, i = 0;
    size_t len = strnlen(text, count);
    while (i < len) {
        if (text[i] == '$') {
            std::string_view rest(text + i, len - i);
            const SymbolicName *hit = nullptr;
            for (const auto &s : symbolic_names)
                if (rest.substr(0, s.symbol.size()) == s.symbol) {
                    hit = &s;
                    break;
                }
            if (hit) {
                const char *dir = hit->directory();
                // A listed symbol without a directory ends the expansion. A "$" that starts no
                // listed symbol, as in "${HOME}", is copied as plain text and is no failure.
                if (!dir)
                    return out;
                size_t dl = std::strlen(dir);
                // out never exceeds room, so the subtraction cannot wrap, and a directory is
                // copied whole or not at all.
                if (dl > room - out)
                    return out;
                std::memcpy(buffer + out, dir, dl);
                out += dl;
                i += hit->symbol.size();
                continue;
            }
        }
        if (out == room)
            return out;
        buffer[out++] = text[i++];
    }
    *complete = true;
    return out;
}

bool expand_symbols_whole(char *buffer, size_t size, const char *text)
{
    bool complete;
    size_t n = expand_symbols(buffer, size, text, std::strlen(text), &complete);
    if (size > 0)
        buffer[n] = '\0';
    return complete;
}

} // namespace

// The result is not terminated, and its length does not tell whether the text was cut; the caller
// must put the NUL at the returned position.
size_t expand_symbolic_names(char *buffer, size_t size, const char *text, size_t count)
{
    bool complete;
    return expand_symbols(buffer, size, text, count, &complete);
}

const char *get_symbolic_orv_ext(int symbolic)
{
    return symbolic ? "${ORV}" : get_orv();
}
const char *get_symbolic_orv_bin_ext(int symbolic)
{
    return symbolic ? "${ORV_BIN}" : get_orv_bin();
}
const char *get_symbolic_orv_tmp_ext(int symbolic)
{
    // Goes through dir_tmp and not get_orv_tmp, so a call made while the directory is being sought
    // gets null and does not recurse.
    return symbolic ? "${ORV_TMP}" : dir_tmp();
}
const char *get_symbolic_orv_log_ext(int symbolic)
{
    return symbolic ? "${ORV_LOG}" : dir_log();
}
const char *get_symbolic_orv_landlord_ext(int symbolic)
{
    return symbolic ? "${ORV_LL}" : get_orv_landlord();
}
const char *get_symbolic_orv_local_ext(int symbolic)
{
    return symbolic ? "${ORV_LOCAL}" : dir_local();
}
const char *get_symbolic_orv_appdata_ext(int symbolic)
{
    // There is no symbol for this directory, so the symbolic form is built on the root's.
    return symbolic ? "${ORV}/appdata" : get_orv_appdata(nullptr, g_appdata, sizeof g_appdata);
}
const char *get_symbolic_pset_log_ext(int symbolic)
{
    if (!symbolic)
        return get_pset_log(g_pset_log, sizeof g_pset_log);
    // A subdirectory "p1" gives "${ORV_LOG}/p1". This form shares its buffer with the real path,
    // so each overwrites the other.
    const char *sub = getvar("ORV_LOG_PSET_SUBDIR");
    if (!sub || !*sub)
        return "${ORV_LOG}";
    if (!join_path(g_pset_log, sizeof g_pset_log, "${ORV_LOG}", sub))
        return nullptr;
    return g_pset_log;
}
const char *get_symbolic_orv(void)
{
    return get_symbolic_orv_ext(stay_symbolic());
}
const char *get_symbolic_orv_bin(void)
{
    return get_symbolic_orv_bin_ext(stay_symbolic());
}
const char *get_symbolic_orv_tmp(void)
{
    return get_symbolic_orv_tmp_ext(stay_symbolic());
}
const char *get_symbolic_orv_log(void)
{
    return get_symbolic_orv_log_ext(stay_symbolic());
}
const char *get_symbolic_orv_landlord(void)
{
    return get_symbolic_orv_landlord_ext(stay_symbolic());
}
const char *get_symbolic_orv_appdata(void)
{
    return get_symbolic_orv_appdata_ext(stay_symbolic());
}
const char *get_symbolic_pset_log(void)
{
    return get_symbolic_pset_log_ext(stay_symbolic());
}

// ---- Standard directories ------------------------------------------------------

int try_orv_tmp(const char *directory, const char *failure_format)
{
    // Both reading and writing must be allowed. failure_format takes the directory as its one %s
    // argument; null keeps a failure silent.
    if (directory && *directory && HAL_access(directory, HAL_READ | HAL_WRITE) == 0)
        return 1;
    if (failure_format)
        log_mesg(__FILE__, __LINE__, "get_orv_tmp", LOG_DEST_FILE | LOG_WARNING, failure_format,
                 directory ? directory : "");
    return 0;
}

// Tries ORV_TMP, then tmp below the root, then /usr/tmp, and returns the first usable one or null.
// Every call tests again, so the result can change while the process runs.
const char *get_orv_tmp(void)
{
    // The destructor clears the flag on every way out, including the early null return.
    struct Guard {
        Guard() { g_in_tmp = true; }
        ~Guard() { g_in_tmp = false; }
    } guard;
    char candidate[1024];
    const char *result = nullptr;
    const char *var = getvar("ORV_TMP");
    if (var && *var) {
        // When the value cannot be expanded, its raw text becomes the candidate and must still
        // pass the access test.
        if (!expand_symbols_whole(candidate, sizeof candidate, var))
            ncopystr(candidate, var, sizeof candidate - 1, 1);
        if (try_orv_tmp(candidate, "%s: not accessible/writable; defaulting to $ORV/tmp"))
            result = candidate;
    }
    if (!result && join_path(candidate, sizeof candidate, dir_orv(), "tmp") &&
        try_orv_tmp(candidate, "%s: not accessible/writable; defaulting to /usr/tmp"))
        result = candidate;
    if (!result) {
        std::strcpy(candidate, "/usr/tmp");
        if (try_orv_tmp(candidate, "%s: not accessible/writable"))
            result = candidate;
    }
    if (!result)
        return nullptr;
    // The static buffer is written only after success, so a failed call leaves the previous result
    // readable.
    std::strcpy(g_tmp, result);
    for (char *p = g_tmp; *p; ++p)
        if (*p == '\\')
            *p = '/';
    return g_tmp;
}

char *get_orv_log(char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return buffer;
    struct Guard {
        Guard() { g_in_log = true; }
        ~Guard() { g_in_log = false; }
    } guard;
    buffer[0] = '\0';
    const char *var = getvar("ORV_LOG");
    // A failed expansion may leave partial text in the buffer; the next join overwrites it or
    // empties it.
    if (var && *var && expand_symbols_whole(buffer, size, var))
        return buffer;
    if (join_path(buffer, size, dir_orv(), "log"))
        return buffer;
    char cwd[1024];
    if (getcwd(cwd, sizeof cwd) && join_path(buffer, size, cwd, "log"))
        return buffer;
    // Callers must test for an empty string, since failure gives back the buffer and not null.
    buffer[0] = '\0';
    std::fputs("ERROR: Unable to retrieve log directory\n", stderr);
    return buffer;
}

char *get_pset_log(char *buffer, size_t size)
{
    if (!get_orv_log(buffer, size) || !*buffer)
        return buffer;
    const char *sub = getvar("ORV_LOG_PSET_SUBDIR");
    if (sub && *sub) {
        size_t n = std::strlen(buffer);
        // Appends behind the log directory already in the buffer, with size - n bytes left for the
        // slash, the name and the NUL.
        int m = std::snprintf(buffer + n, size - n, "/%s", sub);
        if (m < 0 || static_cast<size_t>(m) >= size - n)
            buffer[n] = '\0'; // the subdirectory does not fit: the log directory itself
    }
    return buffer;
}

const char *get_orv_bin(void)
{
    // ORV_BIN is used as it stands, without expanding symbols. If it is too long the result is
    // null, not the default directory.
    const char *var = getvar("ORV_BIN");
    if (var && *var)
        return copy_whole(g_bin, sizeof g_bin, var);
    return join_path(g_bin, sizeof g_bin, dir_landlord(), "bin");
}

char *get_orv_proc(const char *root, char *buffer, size_t size)
{
    return join_path(buffer, size, root && *root ? root : dir_orv(), "proc");
}

char *get_orv_appdata(const char *root, char *buffer, size_t size)
{
    return join_path(buffer, size, root && *root ? root : dir_orv(), "appdata");
}

char *get_orv_landlord_local(char *buffer, size_t size)
{
    // Null when the variable is unset or empty. There is no default, so a text with "${ORV_LOCAL}"
    // then cannot be expanded.
    const char *var = getvar("ORV_LL_LOCAL");
    if (!var || !*var || !buffer)
        return nullptr;
    return copy_whole(buffer, size, var);
}

char *get_orv_local(char *buffer, size_t size)
{
    // A tenant's subdirectory would be appended here; this installation is no tenant.
    return get_orv_landlord_local(buffer, size);
}

const char *get_orv_landlord(void)
{
    return get_orv();
}

const char *get_orv_rem(void)
{
    return getvar("ORV_REM");
}

int expand_mirel_prog(const char *name, char *buffer, size_t size)
{
    const char *bin = get_orv_bin();
    if (!buffer || size == 0 || !name || !bin)
        return 0;
    // The name "tool" in "/app/bin" becomes "/app/bin/tool6.2".
    int n = std::snprintf(buffer, size, "%s/%s6.2", bin, name);
    if (n < 0 || static_cast<size_t>(n) >= size)
        return 0;
    // Tests that the file exists, not that it may be executed.
    return access(buffer, F_OK) == 0 ? 1 : 0;
}

// ---- Files below the root ----------------------------------------------------------

namespace {

int g_open_mode = ORV_OPEN_LOCAL | ORV_OPEN_REMOTE;

} // namespace

// Returns the previous mode so that a caller can change it for a while and put it back.
int set_open_orv_file_mode(int flags)
{
    int old = g_open_mode;
    g_open_mode = flags;
    return old;
}

// Formats a name below the root and turns it into a list of candidates for sopen_ext. args stays
// the caller's to end with va_end.
Stream *v_open_orv_file(const char *format, const char *mode, int flags, va_list args)
{
    char relative[ROOT_MAX + 1];
    int n = std::vsnprintf(relative, sizeof relative, format, args);
    if (n < 0 || static_cast<size_t>(n) >= sizeof relative) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // The process-wide mode applies only when the caller names neither source.
    if (!(flags & (ORV_OPEN_LOCAL | ORV_OPEN_REMOTE)))
        flags |= g_open_mode;
    bool tenant = is_tenant_orv();
    const char *root_symbol;
    if (flags & ORV_OPEN_OWN_ROOT) {
        root_symbol = "${ORV}";
        flags &= tenant ? ~ORV_OPEN_REMOTE : ~ORV_OPEN_OWN_ROOT;
    } else {
        root_symbol = tenant ? "${ORV_LL}" : "${ORV}";
    }
    file_trace(FILE_TRACE_DETAIL, "v_open_orv_file(\"%s\",\"%s\",%d)\n", relative, mode, flags);
    const char *rem = get_orv_rem();
    bool remote = (flags & ORV_OPEN_REMOTE) && rem && *rem;
    std::string list;
    std::string_view rest(relative);
    // The "<=" lets the last alternative through. For "a;b" p runs 0, 2, 4, and 4 is past the size
    // of 3.
    for (size_t p = 0; p <= rest.size();) {
        size_t semi = rest.find(';', p);
        if (semi == std::string_view::npos)
            semi = rest.size();
        std::string_view alt = rest.substr(p, semi - p);
        p = semi + 1;
        // Each alternative is tried locally before remotely: "a;b" gives
        // "${ORV}/a;${ORV_REM}!${ORV}/a;${ORV}/b;${ORV_REM}!${ORV}/b".
        if (flags & ORV_OPEN_LOCAL) {
            list += list.empty() ? "" : ";";
            list += root_symbol;
            list += "/";
            list += alt;
        }
        if (remote) {
            list += list.empty() ? "" : ";";
            list += "${ORV_REM}!${ORV}/";
            list += alt;
        }
    }
    // Happens when only the remote source was asked for and ORV_REM is not set.
    if (list.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    return sopen_ext(list.c_str(), mode, -1, (flags & ORV_OPEN_SYMBOLIC) ? 1 : 0);
}

Stream *open_orv_file(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    Stream *s = v_open_orv_file(format, "rt", 0, ap);
    va_end(ap);
    return s;
}

// The arguments of format follow mode, not format itself.
Stream *open_orv_file_ext(const char *format, const char *mode, ...)
{
    va_list ap;
    va_start(ap, mode);
    Stream *s = v_open_orv_file(format, mode, 0, ap);
    va_end(ap);
    return s;
}

Stream *open_orv_file_ext2(const char *format, const char *mode, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    Stream *s = v_open_orv_file(format, mode, flags, ap);
    va_end(ap);
    return s;
}

// ---- Release ---------------------------------------------------------------------------

const char *get_release_ex(int flags, int strict)
{
    // Kept until set_orv changes the root, so flags and strict have no effect once a release is
    // known.
    if (g_release)
        return g_release;
    // The release is told by which marker file exists below the root; the contents are not read.
    Stream *old_marker = open_orv_file_ext2("lib/tabledef6.1", "r", flags);
    Stream *new_marker = open_orv_file_ext2("lib/tabledef6.2", "r", flags);
    if (old_marker && new_marker) {
        LOG_MESG("get_release", 2,
                 "Configuration error: both tabledef6.1, and tabledef6.2 exist in this ORV (%s), but only one is "
                 "allowed.",
                 get_orv());
        // With both markers present there is no sensible choice, so the whole process ends.
        std::exit(1);
    }
    if (old_marker)
        g_release = "6.1";
    else if (new_marker)
        g_release = "6.2";
    else if (get_SolvaneServerVersion() == 1)
        g_release = "6.1";
    else if (strict) {
        // A strict call settles on 6.2 and logs the problem once. Without strict the release stays
        // null, and the next call looks again.
        g_release = "6.2";
        LOG_MESG("get_release", 2, "Configuration error: neither tabledef6.1, nor tabledef6.2 was existent in this ORV (%s)",
                 get_orv());
    }
    if (old_marker)
        sclose(old_marker);
    if (new_marker)
        sclose(new_marker);
    return g_release;
}

const char *get_release(void)
{
    // Strict, so the result is never null.
    return get_release_ex(0, 1);
}

const char *get_ps_release(void)
{
    return "6.2";
}
