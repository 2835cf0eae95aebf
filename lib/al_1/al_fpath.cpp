// File name expansion: variable expansion, the candidate generator over
// alternatives, options and logical names, and the file device tables that map
// logical names to directories (see al_fpath.h).
#include "al_fpath.h"

#include "al_alloc.h"
#include "al_gtenv.h"
#include "al_log.h"
#include "al_records.h"
#include "al_str.h"
#include "al_strm.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

// Turns one symbolic file name into physical names, handing out one candidate per call so that the
// caller can try each in turn. _explode_fname walks the ";" alternatives: a plain one goes through
// _expand_fname, a logical one through map_logical, which gets a table from table_for and its
// directories from find_path. Tables are read from text files into sorted items and looked up from
// the most specific key to the most general. The progress of an iteration lies partly in the
// caller's ExplosionState and partly in the one file-wide cursor g_path_pos, so iterations over
// two logical names must not be interleaved.
struct LogicalType {
    std::string_view name;
    int flag;
};

namespace {

// Limits two things in different ways: a longer variable name makes the expansion fail, a longer
// alternative is cut.
constexpr size_t NAME_MAX_CHARS = 1023;
// Counts the whole key, with its "{user}" prefix and "|company" suffix.
constexpr size_t KEY_MAX_CHARS = 63;
constexpr size_t FILEDEV_LINE = 4095;   // lines of up to 4094 characters
// Includes the NUL. A table line whose path list expands beyond this is dropped as a whole.
constexpr size_t PATHLIST_SIZE = 4096;

enum : int {
    LT_OBJ = 0x01,
    LT_FORM = 0x02,
    LT_MENU = 0x04,
    LT_BRDD = 0x08,
    LT_SRC = 0x10,
    LT_AUD = 0x20,
    LT_ADDF = 0x80,
};

// A name that begins with one of these and ":" is a logical name.
constexpr LogicalType explode_list[] = {
    {"F_OBJ", LT_OBJ},  {"F_FORM", LT_FORM}, {"F_MENU", LT_MENU}, {"F_BRDD", LT_BRDD},
    {"F_SRC", LT_SRC},  {"F_AUD", LT_AUD},   {"F_ADDF", LT_ADDF},
};

// Installation-root variables and their directories.
struct RootSymbol {
    std::string_view name;
    // Gets a nonzero argument only for a tenant when the caller asked to keep names symbolic.
    const char *(*directory)(int symbolic);
};
constexpr RootSymbol root_symbols[] = {
    {"ORV", get_symbolic_orv_ext},         {"ORV_BIN", get_symbolic_orv_bin_ext},
    {"ORV_LL", get_symbolic_orv_landlord_ext}, {"ORV_LOCAL", get_symbolic_orv_local_ext},
    {"ORV_LOG", get_symbolic_orv_log_ext}, {"ORV_TMP", get_symbolic_orv_tmp_ext},
};

// Leading options of a name.
struct NameOption {
    std::string_view text;
    unsigned char bit;
};
constexpr NameOption name_options[] = {
    {"{nolog}", EXPLODE_NOLOG},
    {"{nosyslog}", EXPLODE_NOSYSLOG},
    {"{nofdlog}", EXPLODE_NOFDLOG},
};


dynamic_path_elements_callback g_dyn_callback = nullptr;
bool g_dyn_enabled = true;

// Tables of packages other than the user's, loaded on request.
std::map<std::string, std::unique_ptr<FileDevTable>> g_package_tables;

// Position of find_path in the path list of the last key found.
const char *g_path_pos = nullptr;

// The items hold raw pointers into texts. A deque leaves its strings in place when it grows at the
// end; in a vector they would move, and the pointers to short strings, kept inside the string
// object, would break.
struct TableStorage {
    std::vector<FileDevItem> items;
    std::deque<std::string> texts; // stable addresses
};

// The two buffers come from save_text, so they go back through mal_free; the destructor of the
// item vector does not release them.
void free_dynamic(FileDevItem &item)
{
    if (item.dyn_paths)
        mal_free(item.dyn_paths);
    if (item.dyn_elements)
        mal_free(item.dyn_elements);
    item.dyn_paths = item.dyn_elements = nullptr;
    item.dyn_capacity = 0;
}

// Returns null when the allocation fails; dynamic_paths passes that on as "no path list".
char *save_text(const std::string &text)
{
    auto *m = static_cast<char *>(
        mal_allocater(static_cast<long>(text.size() + 1), MAL_SRC, MAL_BASE_FREE | MAL_FREEABLE, MAL_ID_BASE_FREE));
    if (m)
        std::memcpy(m, text.c_str(), text.size() + 1);
    return m;
}

void rtrim(std::string &s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
}

bool starts_with(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

// The fields of a text separated by sep (an empty text is one empty field).
std::vector<std::string_view> fields(std::string_view text, char sep)
{
    // The results are views, so text must outlive them. Empty fields are kept: "a::b" gives "a",
    // "" and "b", and a separator at the end adds one empty field.
    std::vector<std::string_view> out;
    for (size_t p = 0;;) {
        size_t end = text.find(sep, p);
        out.push_back(text.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p));
        if (end == std::string_view::npos)
            return out;
        p = end + 1;
    }
}

// Compares whole fields, so "ab" is not found in "abc,d". An empty field matches an empty list,
// which lets the code block "{}" serve items without a package code.
bool has_field(std::string_view list, char sep, std::string_view field)
{
    for (auto f : fields(list, sep))
        if (f == field)
            return true;
    return false;
}

} // namespace

FileDevTable filedev_9128;
FileDevTable auditdev_9129;


// ---- Variable expansion ------------------------------------------------------------

int _expand_fname(const char *text, char *output, size_t size, int flags, const char *const *variables)
{
    if (!text || !output || size == 0)
        return 0;
    // o counts the bytes written and stays below size, so size - o cannot wrap and there is room
    // left for the final NUL. The output must not overlap text, which is still being read while it
    // is filled.
    size_t o = 0;
    int result = EXPAND_OK;
    auto fail = [&]() {
        output[0] = '\0';
        return 0;
    };
    // Takes s only if a byte remains for the NUL: with size 8 and o at 5, two bytes fit and three
    // do not.
    auto put = [&](std::string_view s) {
        if (s.size() >= size - o)
            return false;
        std::memcpy(output + o, s.data(), s.size());
        o += s.size();
        return true;
    };
    // Example: in "h!/${A}:${B}" the "${A}" is copied as text and "${B}" is expanded, because the
    // ":" ends the host part.
    bool after_host = false;
    for (size_t i = 0; text[i];) {
        char c = text[i];
        if (after_host) { // host!path: copied as it is up to the next ":"
            if (!put(std::string_view(&c, 1)))
                return fail();
            after_host = c != ':';
            ++i;
            continue;
        }
        // The "!" itself is copied by the common step at the end of the loop; the flag takes
        // effect from the next character on.
        if (c == '!') {
            after_host = true;
        } else if (c == '$' && text[i + 1] == '{') {
            // The first "}" ends the name, so references do not nest. Without one the whole text
            // fails.
            const char *close = std::strchr(text + i + 2, '}');
            if (!close)
                return fail();
            std::string_view name(text + i + 2, static_cast<size_t>(close - (text + i + 2)));
            if (name.size() > NAME_MAX_CHARS)
                return fail();
            std::string var(name);
            const char *value = nullptr;
            // Tested before the caller's list, so an entry there cannot replace it. The reference
            // goes out unchanged because its value may differ from one lookup to the next, while a
            // table's text is expanded once at load.
            if (name == "DYN_PATH_ELEMS") {
                value = "${DYN_PATH_ELEMS}"; // expanded later, by the device tables
                result |= EXPAND_DYNAMIC;
            } else if (variables) {
                // The first entry with the name wins. A given list replaces every lookup below,
                // and a name missing from it is a failure even with EXPAND_UNDEFINED_EMPTY.
                for (const char *const *v = variables; *v; ++v) {
                    const char *eq = std::strchr(*v, '=');
                    if (eq && std::string_view(*v, static_cast<size_t>(eq - *v)) == name) {
                        value = eq + 1;
                        break;
                    }
                }
                if (!value)
                    return fail();
            } else if (auto it = std::find_if(std::begin(root_symbols), std::end(root_symbols),
                                              [&](const RootSymbol &s) { return s.name == name; });
                       it != std::end(root_symbols)) {
                // The tenant bit is reported whether or not the symbolic form was asked for; the
                // symbolic form itself needs both the tenant and the flag.
                bool tenant = is_tenant_orv();
                if (tenant)
                    result |= EXPAND_TENANT;
                value = it->directory(tenant && (flags & EXPAND_KEEP_SYMBOLIC));
                // An unknown root directory must not turn "${ORV}/lib" into "/lib".
                if (!value || !*value)
                    return fail();
            } else if (name == "ORV_REM") {
                value = get_orv_rem();
                if (!value || !*value)
                    return fail();
            } else {
                // A variable that is defined but empty is accepted here, unlike an empty root
                // directory above.
                value = getvar(var.c_str());
                if (!value) {
                    if (!(flags & EXPAND_UNDEFINED_EMPTY)) {
                        file_trace(FILE_TRACE_DETAIL, "    unable to expand variable '%s' in %s\n", var.c_str(), text);
                        return fail();
                    }
                    value = "";
                }
            }
            if (!put(value))
                return fail();
            // Continues behind the "}": in "a${X}b" i is 1 and close stands at 4, so i becomes 5,
            // the "b". The value that was put in is not scanned again, so a "$" in it stays.
            i = static_cast<size_t>(close - text) + 1;
            continue;
        } else if (c == '$' && text[i + 1] == '$') {
            char pid[24];
            std::snprintf(pid, sizeof pid, "%ld", static_cast<long>(getpid()));
            if (!put(pid))
                return fail();
            i += 2;
            continue;
        }
        if (!put(std::string_view(&c, 1)))
            return fail();
        ++i;
    }
    output[o] = '\0';
    return result;
}

int expand_fname_ex(const char *text, char *output, size_t size, int flags, const char *const *variables)
{
    return _expand_fname(text, output, size, flags, variables);
}

int expand_fname(const char *text, char *output, size_t size)
{
    return _expand_fname(text, output, size, 0, nullptr);
}

// ---- Dynamic path elements -----------------------------------------------------------

void set_dynamic_path_elements_callback(dynamic_path_elements_callback callback)
{
    g_dyn_callback = callback;
}

dynamic_path_elements_callback get_dynamic_path_elements_callback(void)
{
    return g_dyn_callback;
}

// Takes effect at the next key search: dynamic_paths then sees an empty element text and rebuilds
// its list without the dynamic entries.
void set_dynamic_path_elements_enabled(int enabled)
{
    g_dyn_enabled = enabled != 0;
}

const char *get_DYN_PATH_ELEMS(const FileDevItem *, const char *)
{
    // The switch overrides both sources. Once a callback is set its answer is final: a null from
    // it does not fall back to the variable.
    if (!g_dyn_enabled)
        return nullptr;
    return g_dyn_callback ? g_dyn_callback() : getvar("DYN_PATH_ELEMS");
}

// A raw text that does not begin with "{" applies to all packages. Otherwise it is a row of
// blocks, each with codes and a list: for the key "oabcde" the code is "ab", and "{ab,cd}x:y{ef}z"
// yields "x:y".
const char *get_dynamic_path_elements(const FileDevItem *item, const char *package)
{
    // Holds the list cut out of a block, so a pointer returned from here is good until the next
    // call that finds a block.
    static std::string elements;
    const char *raw = get_DYN_PATH_ELEMS(item, package);
    if (!raw || !*raw)
        return nullptr;
    if (raw[0] != '{')
        return raw;
    std::string code;
    if (package && *package) {
        code = package;
    } else if (item && item->key) {
        std::string_view key(item->key);
        // Removes the "{user}" prefix of a user's own key first, since the package code is counted
        // from the start of the bare key. A prefix without "}" leaves no code.
        if (!key.empty() && key[0] == '{') {
            size_t close = key.find('}');
            key = close == std::string_view::npos ? std::string_view() : key.substr(close + 1);
        }
        if (key.size() > 1) // a key of one character (or only a user) has no package code
            code = std::string(key.substr(1, 2));
    }
    std::string_view text(raw);
    while (!text.empty() && text[0] == '{') {
        size_t close = text.find('}');
        if (close == std::string_view::npos) {
            file_trace(FILE_TRACE_DETAIL, "get_dynamic_path_elements(): invalid DYN_PATH_ELEMS: '%s'\n", raw);
            return nullptr;
        }
        std::string_view codes = text.substr(1, close - 1);
        // A list runs to the next "{" or to the end of the text, so it cannot contain a "{"
        // itself.
        size_t next = text.find('{', close);
        std::string_view list = text.substr(close + 1, next == std::string_view::npos ? std::string_view::npos
                                                                                        : next - close - 1);
        // The first block that names the code decides. An empty list there means no elements;
        // later blocks are not consulted.
        if (has_field(codes, ',', code)) {
            if (list.empty())
                return nullptr;
            elements = std::string(list);
            return elements.c_str();
        }
        if (next == std::string_view::npos)
            break;
        text = text.substr(next);
    }
    return nullptr;
}

namespace {

// The path list of a dynamic item with its elements put in; rebuilt only when the
// element text changed.
const char *dynamic_paths(FileDevItem *item)
{
    const char *elements = get_dynamic_path_elements(item, nullptr);
    // Null and empty become the same text, so "no elements" is cached like any other value.
    std::string e = elements ? elements : "";
    if (item->dyn_paths && item->dyn_elements && e == item->dyn_elements)
        return item->dyn_paths;
    std::string out;
    std::string_view paths(item->paths);
    for (auto path : fields(paths, ':')) {
        std::string entry(path);
        size_t at = entry.find("${DYN_PATH_ELEMS}");
        if (at == std::string::npos) {
            out += (out.empty() ? "" : ":") + entry;
            continue;
        }
        if (e.empty())
            continue; // no elements: the entry stands for none
        // Makes one entry per element: with the elements "x:y", the list
        // "/d/${DYN_PATH_ELEMS}/l:/e" becomes "/d/x/l:/d/y/l:/e". The order is kept, since it is
        // the order in which the directories are tried.
        for (auto element : fields(e, ':')) {
            std::string one = entry;
            one.replace(at, std::strlen("${DYN_PATH_ELEMS}"), element);
            out += (out.empty() ? "" : ":") + one;
        }
    }
    // The old list may be the one an earlier search stepped through. init_path clears g_path_pos
    // before it calls here, so the cursor does not point into the freed text.
    free_dynamic(*item);
    item->dyn_paths = save_text(out);
    item->dyn_elements = save_text(e);
    item->dyn_capacity = item->dyn_paths ? out.size() + 1 : 0;
    file_trace(FILE_TRACE_DETAIL, "init_path expanded path \"%s\" to dynamic path \"%s\"\n", item->paths, out.c_str());
    return item->dyn_paths;
}

} // namespace

// ---- File device tables --------------------------------------------------------------

void free_filepath(FileDevTable *table)
{
    if (!table)
        return;
    // The cursor g_path_pos may point into these texts, so after this a search must start again
    // with next 0.
    if (auto *st = static_cast<TableStorage *>(table->storage)) {
        for (auto &item : st->items)
            free_dynamic(item);
        delete st;
    }
    table->storage = nullptr;
    table->items = nullptr;
    table->count = 0;
    table->loaded = 0;
    table->host[0] = '\0';
}

// Each usable line adds one item per key; a line that cannot be used is skipped without failing
// the load. For user u1, "{u1,u2}oab,tab:/a:/b" gives the items "{u1}oab" and "{u1}tab", both with
// the paths "/a:/b". What the table held before is freed first, so pointers to its items end here.
int init_filepath_s(FileDevTable *table, Stream *stream, int flags)
{
    if (!table || !stream) {
        errno = EINVAL;
        return -1;
    }
    free_filepath(table);
    auto storage = std::make_unique<TableStorage>();
    // Maps an expanded path list to its stored copy, so lines with equal lists share one text.
    std::map<std::string, const char *> shared_paths;
    std::string user = user_info.user_name;
    char line[FILEDEV_LINE];
    int complete = 1;
    while (sgets_ex(line, sizeof line, stream, &complete)) {
        if (!complete) { // an overlong line is cut; its rest is no line of its own
            char rest[FILEDEV_LINE];
            int more = 0;
            while (sgets_ex(rest, sizeof rest, stream, &more) && !more) {
            }
        }
        std::string_view l(line, std::strlen(line));
        if (l.empty() || l[0] == '#' || l.find(':') == std::string_view::npos)
            continue;
        std::string prefix;
        if (l[0] == '{') {
            size_t close = l.find('}');
            if (close == std::string_view::npos)
                continue;
            // A line for named users is kept only when the current user is among them. It is
            // stored under that one user, so the table depends on who was the user when it was
            // loaded.
            if (user.empty() || !has_field(l.substr(1, close - 1), ',', user))
                continue;
            prefix = "{" + user + "}";
            l = l.substr(close + 1);
        }
        size_t colon = l.find(':');
        // Needed a second time: the ":" found above may have stood inside the braces that were
        // just removed.
        if (colon == std::string_view::npos)
            continue;
        std::string_view keys = l.substr(0, colon);
        std::string_view rest = l.substr(colon + 1);
        std::string suffix;
        if (flags & FILEDEV_AUDIT) {
            // Audit lines carry a company field of 1, 3 or 4 characters between keys and paths.
            // "tab:007:/a" gives the key "tab|007" and "tab:*:/a" gives "tab|*", the forms that
            // search_keys asks for.
            size_t c2 = rest.find(':');
            if (c2 == std::string_view::npos || (c2 != 1 && c2 != 3 && c2 != 4))
                continue;
            suffix = "|" + std::string(rest.substr(0, c2));
            rest = rest.substr(c2 + 1);
        }
        char expanded[PATHLIST_SIZE];
        std::string raw(rest);
        // Variables are fixed at load time; a later change of one shows only after a reload.
        // ${DYN_PATH_ELEMS} is the exception and marks the items as dynamic.
        int r = _expand_fname(raw.c_str(), expanded, sizeof expanded,
                              (flags & FILEDEV_UNDEFINED_EMPTY) ? EXPAND_UNDEFINED_EMPTY : 0, nullptr);
        if (!r)
            continue;
        const char *paths;
        if (auto it = shared_paths.find(expanded); it != shared_paths.end()) {
            paths = it->second;
        } else {
            storage->texts.emplace_back(expanded);
            paths = storage->texts.back().c_str();
            shared_paths.emplace(expanded, paths);
        }
        for (auto k : fields(keys, ',')) {
            if (k.empty())
                continue;
            std::string key = prefix + std::string(k) + suffix;
            if (key.size() > KEY_MAX_CHARS)
                key.resize(KEY_MAX_CHARS);
            storage->texts.push_back(key);
            FileDevItem item{};
            item.paths = paths;
            item.key = storage->texts.back().c_str();
            item.dynamic = (r & EXPAND_DYNAMIC) ? 1 : 0;
            storage->items.push_back(item);
        }
    }
    // find_key searches by halves and needs exactly this strcmp order. The sort is stable, so of
    // several items with one key the earliest in the file stays first, and that one is found.
    std::stable_sort(storage->items.begin(), storage->items.end(),
                     [](const FileDevItem &a, const FileDevItem &b) { return std::strcmp(a.key, b.key) < 0; });
    table->count = static_cast<int>(storage->items.size());
    table->items = storage->items.data();
    // Hands the storage to the table, to be deleted by free_filepath. The items pointer taken just
    // before stays valid because the vector is not changed any more.
    table->storage = storage.release();
    table->host[0] = '\0';
    // A file without usable lines still counts as loaded; with count 0, init_path finds nothing in
    // it. The package name is not set here but by table_for.
    table->loaded = 1;
    return 0;
}

int init_filepath(FileDevTable *table, const char *path, int open_bits, int flags)
{
    if (!table || !path) {
        errno = EINVAL;
        return -1;
    }
    Stream *s = open_orv_file_ext2("%s", "rt", open_bits, path);
    if (!s) {
        LOG_MESG("init filedev", 0, "Can not open '%s' error %d", path, errno);
        return -1;
    }
    const char *physical = get_last_exploded_fname_ptr();
    // A "!" in the physical name means that the table lies on another host. Its lines are not
    // read: the host is kept, the table counts as loaded with no items, and map_logical then
    // builds names for that host to resolve.
    if (const char *bang = std::strchr(physical, '!')) {
        if (flags & FILEDEV_NO_REMOTE) {
            sclose(s);
            // Set after the close, so that closing the stream cannot replace the error reported.
            errno = EREMOTE;
            return -1;
        }
        free_filepath(table);
        std::string host(physical, bang);
        ncopystr(table->host, host.c_str(), sizeof table->host - 1, 1);
        table->loaded = 1;
        sclose(s);
        return 0;
    }
    int rc = init_filepath_s(table, s, flags);
    if (sclose(s) != 0 && rc == 0)
        rc = -1;
    return rc;
}

namespace {

// Gives the first item whose whole key is equal, or null. Patterns such as "?ab" or "*" are
// ordinary keys here; search_keys spells them out.
FileDevItem *find_key(FileDevTable *table, const std::string &key)
{
    FileDevItem *begin = table->items, *end = table->items + table->count;
    FileDevItem *it = std::lower_bound(begin, end, key, [](const FileDevItem &item, const std::string &k) {
        return std::strcmp(item.key, k.c_str()) < 0;
    });
    return it != end && key == it->key ? it : nullptr;
}

// Lists the keys from specific to general, as init_path stops at the first hit. "oabcde1234" gives
// itself, "oabcde", "oab", "?abcde", "?ab", "o" and "*". With company 7, "abcde001" gives itself,
// "abcde", "ab" and "*", each first with "|007" and then with "|*". Short names merely repeat
// keys, since substr stops at the end.
std::vector<std::string> search_keys(const std::string &name, int company)
{
    auto first = [&](size_t n) { return name.substr(0, n); };
    if (company >= 0) {
        char c[16];
        std::snprintf(c, sizeof c, "%03d", company);
        return {name + "|" + c, name + "|*", first(5) + "|" + c, first(5) + "|*",
                first(2) + "|" + c, first(2) + "|*", std::string("*|") + c, "*|*"};
    }
    std::string from2 = name.size() > 1 ? name.substr(1) : std::string();
    return {name,
            first(6),
            first(3),
            "?" + from2.substr(0, 5),
            "?" + from2.substr(0, 2),
            first(1),
            "*"};
}

} // namespace

int init_path(const char *name, FileDevTable *table, int company)
{
    // Cleared first, so that after a failed search a find_path call with next set returns nothing
    // from an older name.
    g_path_pos = nullptr;
    if (!name || !table || !table->loaded || table->count == 0)
        return 0;
    std::string user = user_info.user_name;
    for (const auto &key : search_keys(name, company)) {
        FileDevItem *item = nullptr;
        // The user's own item goes before the general one for the same key, but a more specific
        // general key still beats a less specific key of the user.
        if (!user.empty())
            item = find_key(table, "{" + user + "}" + key);
        if (!item)
            item = find_key(table, key);
        if (!item)
            continue;
        g_path_pos = item->dynamic ? dynamic_paths(item) : item->paths;
        return g_path_pos ? 1 : 0;
    }
    return 0;
}

int find_path(const char *name, char *directory, size_t size, int next, FileDevTable *table, int company,
              int flags)
{
    if (!directory || size == 0)
        return 0;
    // With next set, name and table are not looked at: the search goes on from g_path_pos,
    // wherever the last init_path or find_path left it.
    if (!next && !init_path(name, table, company))
        return 0;
    while (g_path_pos) {
        const char *entry = g_path_pos;
        const char *colon = std::strchr(entry, ':');
        size_t len = colon ? static_cast<size_t>(colon - entry) : std::strlen(entry);
        // Moved on before the entry is examined, so each way out below leaves the cursor at the
        // following entry, or null after the last.
        g_path_pos = colon ? colon + 1 : nullptr;
        std::string e(entry, len);
        // An empty entry ends the search even if others follow: "/a::/b" yields just "/a". With
        // flag 1 it is passed over and "/b" comes next.
        if (e.empty()) {
            if ((flags & 1) && g_path_pos)
                continue;
            g_path_pos = nullptr;
            return 0;
        }
        if (e.find("__SKIPDIR__") != std::string::npos) {
            file_trace(FILE_TRACE_DETAIL, "    file_path skipped (%s)\n", e.c_str());
            continue;
        }
        if (company >= 0) {
            char c[16];
            std::snprintf(c, sizeof c, "%03d", company);
            // Each "#" becomes the company number with at least three digits: "/d/a#" for company
            // 7 is "/d/a007". The scan resumes behind the inserted digits. A negative company
            // leaves "#" as it is.
            for (size_t at = e.find('#'); at != std::string::npos; at = e.find('#', at + std::strlen(c)))
                e.replace(at, 1, c);
        }
        if (e.size() >= size) {
            file_trace(FILE_TRACE_DETAIL,
                       "    file_path insuffient buffer space %lu left out of %lu while processing %s;%s\n",
                       static_cast<unsigned long>(size - 1), static_cast<unsigned long>(size), e.c_str(),
                       g_path_pos ? g_path_pos : "");
            return 0;
        }
        std::memcpy(directory, e.c_str(), e.size() + 1);
        return 1;
    }
    return 0;
}

// ---- Candidate generation ------------------------------------------------------------

namespace {

// Loads the table a logical name of a type is mapped with; null when it cannot be.
FileDevTable *table_for(const LogicalType *type, const ExplosionState *st)
{
    const char *release = get_release();
    if (!release)
        return nullptr;
    char path[1024];
    // Audit names use a single table for all packages; once loaded it is kept. A copy on another
    // host is refused.
    if (type->flag == LT_AUD) {
        if (!auditdev_9129.loaded) {
            std::snprintf(path, sizeof path, "lib/%s%s", "auditdef", release);
            if (init_filepath(&auditdev_9129, path, 0, FILEDEV_AUDIT | FILEDEV_NO_REMOTE) != 0)
                return nullptr;
        }
        return &auditdev_9129;
    }
    const char *package = user_info.package_combination;
    FileDevTable *table = &filedev_9128;
    // A "{package=...}" option naming another package gets a table of its own, so the user's table
    // is not reloaded back and forth. The state keeps a pointer to the table, which stays put
    // because the map owns it through a unique_ptr.
    if (st->package[0] && std::strcmp(st->package, package) != 0) {
        package = st->package;
        auto &slot = g_package_tables[package];
        if (!slot)
            slot = std::make_unique<FileDevTable>();
        table = slot.get();
    }
    // Also reloads when the user's package combination has changed since the table was read.
    if (!table->loaded || std::strcmp(table->package, package) != 0) {
        if (!*package)
            return nullptr;
        std::snprintf(path, sizeof path, "lib/fd%s.%s", release, package);
        if (init_filepath(table, path, 0, 0) != 0)
            return nullptr;
        // Recorded only after a successful load, so a failed one is tried again at the next call.
        ncopystr(table->package, package, sizeof table->package - 1, 1);
    }
    return table;
}

template <typename... Args>
bool format_into(char *output, size_t size, const char *format, Args... args)
{
    // snprintf returns the length the full text needs, so a name that would be cut counts as a
    // failure and is not handed out.
    int n = std::snprintf(output, size, format, args...);
    return n >= 0 && static_cast<size_t>(n) < size;
}

// Maps one candidate of a logical alternative: 1 with output, 0 none left for
// this alternative, -1 the table cannot be loaded (the whole name ends).
int map_logical(ExplosionState *st, const std::string &host, const std::string &logical, char *output,
                size_t size)
{
    const LogicalType *type = st->logical_type;
    FileDevTable *table = table_for(type, st);
    if (!table)
        return -1;
    st->table = table;
    ++st->candidate_number;
    // A host written in the name goes before the host of the table. A remote name has one
    // candidate, because the directories are chosen on the other side.
    std::string remote = host.empty() ? std::string(table->host) : host;
    if (!remote.empty() && st->candidate_number > 1)
        return 0;

    std::string name = logical;
    std::string lang;
    bool debug = false;
    int t = type->flag;
    if (t == LT_FORM || t == LT_MENU) {
        // The 16th character of a form or menu name is its language; a shorter name takes the
        // user's language.
        if (name.size() >= 16) {
            lang = name.substr(15, 1);
            name.resize(15);
        } else {
            lang = std::string(1, user_info.language);
        }
    } else if (t == LT_OBJ && !name.empty() && name[0] == 'r') {
        // An object name with "r" carries a language letter at its end and perhaps ".dbg" behind
        // it. The suffix must go first, or its "g" would be taken for the language:
        // "rabc1234e.dbg" becomes "oabc1234" with language "e" and debug set.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dbg") == 0) {
            name.resize(name.size() - 4);
            debug = true;
        }
        if (name.size() > 1) {
            lang = name.substr(name.size() - 1);
            name.pop_back();
        }
        name[0] = 'o';
    }
    // Names without the expected first letter are not mapped to directories: "F_OBJ:abc" yields
    // "abc" as its one candidate. The table must still have loaded to get here.
    bool other = (t == LT_OBJ && (name.empty() || name[0] != 'o')) || (t == LT_ADDF && (name.empty() || name[0] != 'b'));
    if (other) {
        if (st->candidate_number > 1)
            return 0;
        return format_into(output, size, "%s", logical.c_str()) ? 1 : 0;
    }
    // For these two types only the first directory of the path list is used.
    if ((t == LT_BRDD || t == LT_AUD) && st->candidate_number > 1)
        return 0;
    std::string tname(type->name);
    const char *pkg = table->package;
    // Points into name, which must not change from here on.
    const char *from4 = name.size() > 3 ? name.c_str() + 3 : "";
    char first = name.empty() ? ' ' : name[0];

    if (!remote.empty()) {
        switch (t) {
        case LT_FORM:
        case LT_MENU:
            // Builds a logical name again, with the package as an option, for the other host to
            // resolve. Padding to 15 characters puts the language in the 16th place, where the
            // parsing above looks for it.
            return format_into(output, size, "%s!{package=%s}%s:%-*s%s", remote.c_str(), pkg, tname.c_str(), 15,
                               name.c_str(), lang.c_str());
        case LT_AUD:
            return format_into(output, size, "%s!{cnum=%d}F_AUD:%s", remote.c_str(), st->company, name.c_str());
        default:
            return format_into(output, size, "%s!{package=%s}%s:%s", remote.c_str(), pkg, tname.c_str(),
                               name.c_str());
        }
    }
    char dir[1024];
    int company = t == LT_AUD ? st->company : -1;
    // The first candidate searches the table by key; later ones take the next directory from the
    // cursor. Company -1 selects the keys without a company field.
    if (!find_path(name.c_str(), dir, sizeof dir, st->candidate_number > 1, table, company, 0))
        return 0;
    size_t dl = std::strlen(dir);
    // The directory already ends in "!", so the formats below add none. Unlike a host for the
    // whole table, such an entry can be followed by further directories.
    if (dl > 0 && dir[dl - 1] == '!') { // the directory is a remote host
        switch (t) {
        case LT_FORM:
        case LT_MENU:
            return format_into(output, size, "%s{package=%s}%s:%-*s%s", dir, pkg, tname.c_str(), 15, name.c_str(),
                               lang.c_str());
        case LT_AUD:
            return format_into(output, size, "%s{cnum=%d}F_AUD:%s", dir, st->company, name.c_str());
        default:
            return format_into(output, size, "%s{package=%s}%s:%s", dir, pkg, tname.c_str(), name.c_str());
        }
    }
    switch (t) {
    case LT_OBJ:
        // With directory "/d", "rabc1234e.dbg" gives "/d/oabc12e/oc1234e.dbg": six characters and
        // the language name the subdirectory, and the file name leaves out the second and third
        // characters.
        return format_into(output, size, "%s/%.6s%s/o%s%s%s", dir, name.c_str(), lang.c_str(), from4, lang.c_str(),
                           debug ? ".dbg" : "");
    case LT_FORM:
    case LT_MENU:
        return format_into(output, size, "%s/%.6s%s/%c%s%s", dir, name.c_str(), lang.c_str(), first, from4,
                           lang.c_str());
    case LT_BRDD:
        return format_into(output, size, "%s/%.6s/%s", dir, name.c_str(), name.c_str());
    case LT_SRC:
        return format_into(output, size, "%s/%.6s/%c%s", dir, name.c_str(), first, from4);
    case LT_ADDF:
        return format_into(output, size, "%s/%.6s%s/b%s", dir, name.c_str(), "", from4);
    case LT_AUD: {
        // A name of nine characters loses its first. For company 7 and directory "/d", "tabcde001"
        // becomes "abcde001" and then "/d/aabcde/acde001007.inf".
        const char *m = name.size() == 9 ? name.c_str() + 1 : name.c_str();
        const char *m3 = std::strlen(m) > 2 ? m + 2 : "";
        return format_into(output, size, "%s/a%.5s/a%s%03d.inf", dir, m, m3, st->company);
    }
    default:
        return 0;
    }
}

// Strips the leading options of a name on the first call for a state.
const char *parse_options(const char *name, ExplosionState *st)
{
    const char *p = name;
    for (;;) {
        std::string_view rest(p);
        bool matched = false;
        // The option texts exclude one another, so at most one matches per pass; the outer loop
        // goes round again, which allows options in any order.
        for (const auto &o : name_options)
            if (starts_with(rest, o.text)) {
                st->options |= o.bit;
                p += o.text.size();
                matched = true;
            }
        if (matched)
            continue;
        if (starts_with(rest, "{package=")) {
            const char *close = std::strchr(p, '}');
            // Without a "}" the text is left in place as part of the name.
            if (!close)
                break;
            // 9 is the length of "{package="; a longer package name is cut to fit the field of the
            // state.
            size_t n = std::min<size_t>(static_cast<size_t>(close - p) - 9, sizeof st->package - 1);
            std::memcpy(st->package, p + 9, n);
            st->package[n] = '\0';
            p = close + 1;
            continue;
        }
        if (starts_with(rest, "{cnum=")) {
            const char *close = std::strchr(p, '}');
            if (!close)
                break;
            long c = std::strtol(p + 6, nullptr, 10);
            // -1 stands for the user's own company. Text that is no number reads as 0.
            st->company = c == -1 ? user_info.compnr : static_cast<int32_t>(c);
            p = close + 1;
            continue;
        }
        break;
    }
    return p;
}

int deliver(ExplosionState *st, const char *output)
{
    ncopystr(st->recorded, output, sizeof st->recorded - 1, 1);
    // Cleared so that an error found when the candidates run out stems from what happened after
    // this one was handed out.
    errno = 0;
    file_trace(FILE_TRACE_DETAIL, "    _explode :(%s)\n", output);
    // With EXPLODE_KEEP_SYMBOLIC the result is 0 even though a candidate was produced; the caller
    // finds it in recorded.
    return (st->options & EXPLODE_KEEP_SYMBOLIC) ? 0 : 1;
}

} // namespace

// Each call resumes where the state left off. st->current points into name, so the same text must
// stay in place, unchanged, until the iteration ends.
int _explode_fname(const char *context, const char *name, char *output, size_t size, int found,
                   ExplosionState *st)
{
    if (!context)
        context = "";
    file_trace(FILE_TRACE_DETAIL, "_explode_fname: context '%s' (%s)\n", context, name ? name : "");
    if (!name || !st || !output || size == 0)
        return 0;
    // Runs once per zeroed state. Options are read only at the start of the whole name and hold
    // for all its alternatives.
    if (!(st->options & EXPLODE_OPTIONS_PARSED)) {
        st->options |= EXPLODE_OPTIONS_PARSED;
        st->company = user_info.compnr;
        st->package[0] = '\0';
        st->table = nullptr;
        errno = 0;
        st->current = parse_options(name, st);
        st->started = st->done = st->candidate_number = 0;
        st->logical_type = nullptr;
    }
    st->expansion_result = 0;
    if (found)
        return 0;
    for (;;) {
        // Steps to the next alternative: for "a;b" the first call yields "a", the second moves on
        // and yields "b", and the third finds no ";" and ends. A ";" at the very end adds no
        // alternative.
        if (st->done) {
            st->done = 0;
            st->started = 0;
            const char *semi = std::strchr(st->current, ';');
            if (!semi || !semi[1])
                break; // exhausted
            st->current = semi + 1;
        }
        // Cut anew on every call, since the state keeps just the start of the alternative. The
        // host is split off again below for the same reason.
        std::string alt(st->current, std::min(std::strcspn(st->current, ";"), NAME_MAX_CHARS));
        rtrim(alt);
        std::string host;
        std::string body = alt;
        if (!st->started) {
            st->started = 1;
            st->logical_type = nullptr;
            st->candidate_number = 0;
            if (alt.find(':') != std::string::npos) {
                size_t bang = alt.find('!');
                std::string_view after = bang == std::string::npos ? std::string_view(alt)
                                                                   : std::string_view(alt).substr(bang + 1);
                // The type must stand at the very start or directly behind the host's "!", and a
                // ":" must follow it, so "F_OBJX:a" is not logical.
                for (const auto &lt : explode_list)
                    if (starts_with(after, lt.name) && after.size() > lt.name.size() && after[lt.name.size()] == ':') {
                        st->logical_type = &lt;
                        st->logical_seen = 1;
                        break;
                    }
            }
        }
        if (st->logical_type) {
            size_t bang = alt.find('!');
            if (bang != std::string::npos) {
                host = alt.substr(0, bang);
                body = alt.substr(bang + 1);
            }
        }
        // Assumes that one candidate is all there is, which holds for plain names; a mapped
        // directory takes it back below.
        st->done = 1;
        int keep = (st->options & EXPLODE_KEEP_SYMBOLIC) ? EXPAND_KEEP_SYMBOLIC : 0;
        if (!st->logical_type) {
            st->expansion_result = _expand_fname(alt.c_str(), output, size, keep, nullptr);
            if (st->expansion_result)
                return deliver(st, output);
            continue;
        }
        std::string logical = body.substr(st->logical_type->name.size() + 1);
        rtrim(logical);
        if (logical.find('/') != std::string::npos) { // a plain path behind the type
            st->expansion_result = _expand_fname(logical.c_str(), output, size, keep, nullptr);
            if (st->expansion_result)
                return deliver(st, output);
            continue;
        }
        int r = map_logical(st, host, logical, output, size);
        if (r < 0) {
            // Skips the remaining alternatives too: current now stands at the final NUL, so a
            // further call finds no ";" and ends the iteration.
            st->current += std::strlen(st->current); // the whole name ends here
            return 0;
        }
        if (r == 0)
            continue;
        st->done = 0; // the next call tries the next directory
        return deliver(st, output);
    }
    if (st->options & EXPLODE_NOLOG)
        return 0;
    // Saved because logging may change errno; the caller gets back the error of its last attempt.
    int e = errno;
    // ENOENT and EEXIST count as a normal "not found". Any other error is reported as a failed
    // attempt; without one, a logical name gets the message about a missing definition.
    if (e != 0 && e != ENOENT && e != EEXIST) {
        if (!(st->options & EXPLODE_NOSYSLOG))
            log_mesg(__FILE__, __LINE__, context, 0, "\nError during %s(%s, %s)", context, name, st->recorded);
    } else if (st->logical_seen && !(st->options & EXPLODE_NOFDLOG)) {
        log_mesg(__FILE__, __LINE__, context, 0, "\nNo definition in definition file for %s(%s, %s)", context, name,
                 st->recorded);
    }
    errno = e;
    return 0;
}

int explode_aname(const char *audit_name, char *output, size_t size, int company)
{
    if (!audit_name || !output || size == 0)
        return 0;
    char name[1100];
    // Passes the company as an option, so -1 means the user's own. A name too long for the buffer
    // gives 0.
    if (!format_into(name, sizeof name, "{cnum=%d}F_AUD:%s", company, audit_name))
        return 0;
    // The zeroed state makes the call parse the options; the first candidate is taken and the
    // iteration is not continued.
    ExplosionState st{};
    char candidate[1024];
    if (!_explode_fname("explode_audit", name, candidate, sizeof candidate, 0, &st))
        return 0;
    ncopystr(output, candidate, size - 1, 1);
    return 1;
}
