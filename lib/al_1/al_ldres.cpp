// Resources: registration of resource tables, setting values from text (files,
// environment, command strings, code), lookup, listing and escape processing.
#include "al_ldres.h"

#include "al_alloc.h"
#include "al_records.h"
#include "al_log.h"
#include "al_mesg.h"
#include "al_num.h"
#include "al_strm.h"
#include "al_gtenv.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

// Keeps program settings as typed variables described by descriptor tables, each table ending at
// an entry without a name. Registering a table stores its defaults at once; later texts from
// files, code or the environment meet in al_setres_ext, which picks the text that wins, marks the
// descriptor as changed and passes it to a conversion function or to the typed store. Command
// strings go through run_command instead, which applies integer operators directly and then calls
// the descriptor's change function. The registered tables, the growing list of undefined resources
// and the program class are shared state, and lookups read the undefined list only after the
// tables.
Resource *added_resources[AL_MAX_RESOURCE_TABLES];
// Null until the first undefined resource is added. The array may move when it grows, so a
// descriptor pointer into it should not be kept across another insertion.
Resource *undef_resources;

namespace {

// DEBUG_LEVEL bit of the resource traces (octal 4000).
constexpr unsigned kTraceResources = 0x800;
// Longest text that the boolean words are looked for in, and longest file line.
constexpr size_t kMaxValueText = 8191;
// One more than kMaxValueText, which leaves room for the terminating NUL.
constexpr size_t kLineBuffer = 8192;
// Undefined resources are kept in groups of this many.
constexpr int kUndefGroup = 32;

// Runs parallel to added_resources by index. Only the pointer is stored, so a title must live as
// long as its registration.
const char *table_titles[AL_MAX_RESOURCE_TABLES];

// Also the index of the terminating entry once the table exists.
int undef_count;     // entries in use
int undef_capacity;  // entries allocated, the terminating one included

bool tracing() { return (DEBUG_LEVEL & kTraceResources) != 0; }

// An empty name ends a table just as a null one does, so a reserved entry needs some non-empty
// name or the walk would stop there.
bool is_end(const Resource *r) { return r->name == nullptr || r->name[0] == '\0'; }
bool is_reserved(const Resource *r) { return (r->flags & RES_RESERVED) != 0; }
uint32_t type_of(const Resource *r) { return r->flags & RES_TYPE_MASK; }
// Values of these types are kept as written: "yes" stays "yes" and is not turned into "1".
bool is_string_type(uint32_t type) { return type == RES_STRING || type == RES_STRPTR; }

// A fixed set of characters, so parsing does not change with the locale as isspace could.
bool is_white(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Octal wins when both flags are set. Base 10 does not know prefixes, so "0x10" without RES_HEX
// reads as 0.
int number_base(uint32_t flags)
{
    if (flags & RES_OCT)
        return 8;
    if (flags & RES_HEX)
        return 16;
    return 10;
}

// The boolean words: "1" or "0" for yes/true and no/false, else null.
const char *boolean_word(const char *text, uint32_t flags)
{
    // Seven characters and a NUL are enough, the longest word being "false".
    char word[8];
    size_t n = 0;
    for (; text[n] != '\0' && n < kMaxValueText; ++n) {
        // Tested before the write, so the last element stays free for the NUL.
        if (n >= sizeof word - 1)
            return nullptr;  // longer than any of the words
        unsigned char c = static_cast<unsigned char>(text[n]);
        // With RES_CASE_WORDS only the lower-case spelling matches: "Yes" is then no boolean word,
        // otherwise it gives "1".
        word[n] = (flags & RES_CASE_WORDS) ? static_cast<char>(c) : static_cast<char>(std::tolower(c));
    }
    word[n] = '\0';
    std::string_view w(word, n);
    if (w == "yes" || w == "true")
        return "1";
    if (w == "no" || w == "false")
        return "0";
    // Null tells the caller to go on with the original text.
    return nullptr;
}

// Matters where long is wider than 32 bits: 3000000000 becomes 2147483647 instead of wrapping to a
// negative number.
long clamp_int32(long v)
{
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return v;
}

// Too large values become all bits set. The text "-1" ends there too, since strtoul turns it into
// the largest unsigned long.
uint32_t to_bitset(unsigned long v) { return v > 0xFFFFFFFFUL ? 0xFFFFFFFFU : static_cast<uint32_t>(v); }

// The text of a char or string value: escapes processed unless literal.
std::string processed_text(const Resource *res, const char *text)
{
    if (res->flags & RES_LITERAL)
        return text;
    // The source length plus one is enough, because without keep_escapes no escape writes more
    // bytes than it reads.
    std::string out(std::strlen(text) + 1, '\0');
    int n = make_string(text, out.data());
    // Cut to the returned count and not at the first NUL, as an escape such as \0 can put a NUL
    // inside the text.
    out.resize(static_cast<size_t>(n));
    return out;
}

char *heap_copy(const char *text)
{
    return mal_strsave(text, MAL_BASE_FREE | MAL_FREEABLE, 0, MAL_SRC);
}

// Clamps to 32 bits but then keeps the low 16, so values wrap: 40000 is stored as -25536, and
// hexadecimal FFFF as -1.
int16_t to_short(long v) { return static_cast<int16_t>(static_cast<uint16_t>(clamp_int32(v) & 0xFFFF)); }

// For an integer resource (16-bit, 32-bit, bit set, 64-bit kinds): parses text in
// the resource's base as its type does and calls fn(variable, value); false for
// any other type.
template <typename Fn>
bool on_integer(Resource *res, const char *text, Fn fn)
{
    // The strto functions stop at the first character that does not fit, so "12abc" gives 12 and a
    // text without digits gives 0.
    const int base = number_base(res->flags);
    switch (type_of(res)) {
    case RES_SHORT:
        fn(*static_cast<int16_t *>(res->value), to_short(std::strtol(text, nullptr, base)));
        return true;
    case RES_INT:
        fn(*static_cast<int32_t *>(res->value), static_cast<int32_t>(clamp_int32(std::strtol(text, nullptr, base))));
        return true;
    case RES_BITSET:
        fn(*static_cast<uint32_t *>(res->value), to_bitset(std::strtoul(text, nullptr, base)));
        return true;
    case RES_LONG:
        // No clamp is needed here, as strtol itself stops at the limits of long.
        fn(*static_cast<long *>(res->value), std::strtol(text, nullptr, base));
        return true;
    case RES_UINT64:
        fn(*static_cast<uint64_t *>(res->value), static_cast<uint64_t>(std::strtoull(text, nullptr, base)));
        return true;
    case RES_INT64:
        fn(*static_cast<int64_t *>(res->value), static_cast<int64_t>(std::strtoll(text, nullptr, base)));
        return true;
    default:
        return false;
    }
}

// Converts text to the resource's type and stores it; -1 for a type without a
// conversion.
int store_by_type(Resource *res, const char *text)
{
    const uint32_t type = type_of(res);
    // A descriptor without a variable has nowhere to store to and is reported like an unknown
    // type.
    if (res->value == nullptr) {
        LOG_MESG("resource", 0, al_message(AL_BADRESTYPE), res->name);
        return -1;
    }
    // The lambda is generic because the variable arrives as a reference of its exact type. A true
    // result means the value has been stored.
    if (on_integer(res, text, [](auto &variable, auto value) { variable = value; }))
        return 0;
    switch (type) {
    case RES_CHAR: {
        // Only the first character after escape processing counts: the two characters \t give one
        // tab.
        std::string s = processed_text(res, text);
        *static_cast<char *>(res->value) = s.empty() ? '\0' : s[0];
        return 0;
    }
    case RES_FLOAT:
        *static_cast<float *>(res->value) = static_cast<float>(mirel_atof(text));
        return 0;
    case RES_DOUBLE:
        *static_cast<double *>(res->value) = mirel_atof(text);
        return 0;
    case RES_STRING: {
        std::string s = processed_text(res, text);
        // Measured up to the first NUL, so a NUL made by an escape ends the stored string.
        size_t len = std::strlen(s.c_str());
        // Without a usable size nothing is written, and the call still returns 0.
        if (res->size <= 0)
            return 0;
        // One byte is kept for the NUL: with size 8 a text of ten characters is stored as its
        // first seven.
        size_t room = static_cast<size_t>(res->size) - 1;
        char *dst = static_cast<char *>(res->value);
        size_t n = len < room ? len : room;
        std::memcpy(dst, s.c_str(), n);
        dst[n] = '\0';
        // Truncation shows only in the trace; the caller gets 0 as for a text that fits.
        if (n < len && tracing())
            log_trace("Truncated resource '%s' to '%s', due to limited buffer size (%zd bytes)\n", res->name,
                      dst, static_cast<ssize_t>(res->size));
        return 0;
    }
    case RES_STRPTR: {
        std::string s = processed_text(res, text);
        // The old copy stays: callers may still hold it.
        *static_cast<char **>(res->value) = heap_copy(s.c_str());
        return 0;
    }
    // Read in base 10 whatever the base flags say, then cut to the low eight bits: 300 becomes 44.
    case RES_BYTE:
        *static_cast<unsigned char *>(res->value) = static_cast<unsigned char>(std::strtol(text, nullptr, 10));
        return 0;
    default:
        LOG_MESG("resource", 0, al_message(AL_BADRESTYPE), res->name);
        return -1;
    }
}

// Has to list the same types as on_integer. RES_BYTE is not among them, so run_command stores it
// through al_setres and not with an operator.
bool is_integer_type(uint32_t type)
{
    return type == RES_SHORT || type == RES_INT || type == RES_BITSET || type == RES_LONG ||
           type == RES_UINT64 || type == RES_INT64;
}

// Applies a run-time operator to an integer resource: "=" stores, "+" sets the
// bits, "-" clears them, anything else keeps the value.
void apply_integer_operator(Resource *res, char op, const char *text)
{
    // With 6 in the variable, "+1" gives 7 and "-2" gives 4. The casts back to T are needed
    // because the bit operators widen a 16-bit operand to int.
    on_integer(res, text, [op](auto &variable, auto value) {
        using T = std::remove_reference_t<decltype(variable)>;
        if (op == '=')
            variable = value;
        else if (op == '+')
            variable = static_cast<T>(variable | value);
        else if (op == '-')
            variable = static_cast<T>(variable & ~value);
    });
}

// Goes through on_integer so that the zero is written in the variable's own width.
void zero_integer(Resource *res)
{
    on_integer(res, "0", [](auto &variable, auto value) { variable = value; });
}

// Appends an undefined resource (a string pointer of its own) and returns it.
Resource *add_undefined(const char *name)
{
    // One entry must always remain for the terminator. The first call grows from 0 to 32, and the
    // next growth comes when 31 entries are in use.
    if (undef_capacity - undef_count <= 1) {
        const int grown = undef_capacity + kUndefGroup;
        auto *table = static_cast<Resource *>(
            mal_realloc(undef_resources, static_cast<long>(sizeof(Resource)) * grown, MAL_SRC));
        // Each group gets its own zeroed block of value pointers, so a new resource starts with a
        // null string.
        auto *values = static_cast<char **>(mal_allocater(static_cast<long>(sizeof(char *)) * kUndefGroup, MAL_SRC,
                                                          MAL_BASE_FREE | MAL_FREEABLE | MAL_ZERO, 0));
        if (table == nullptr || values == nullptr)
            return nullptr;
        // The value pointers of a group never move, so variables stay valid when
        // the descriptor table grows.
        for (int i = 0; i < kUndefGroup; ++i) {
            // Entries start with a null name, so unused ones read as the end of the table.
            Resource &r = table[undef_capacity + i];
            r = Resource{nullptr, &values[i], RES_STRPTR, 0, nullptr, nullptr, nullptr, nullptr};
        }
        if (tracing()) {
            if (undef_capacity == 0)
                log_trace("Created space for %d undefined resources\n", kUndefGroup);
            else
                log_trace("Created space for %d extra undefined resources\n", kUndefGroup);
        }
        // The globals change only after the new group has been filled in.
        undef_resources = table;
        undef_capacity = grown;
    }
    Resource *r = &undef_resources[undef_count++];
    // The name is copied because callers such as load_line pass a pointer into a buffer that the
    // next line overwrites.
    r->name = heap_copy(name);
    r->flags = RES_STRPTR;
    // Moves the terminator behind the new entry; the growth check above has kept that slot free.
    undef_resources[undef_count].name = nullptr;
    if (tracing())
        log_trace("Inserted undefined resource '%s'\n", name);
    return r;
}

// Calls fn for every non-reserved descriptor of table, or of all registered
// tables; stops when fn returns true and returns that descriptor.
template <typename Fn>
Resource *find_in(Resource *table, Fn fn)
{
    auto walk = [&fn](Resource *t) -> Resource * {
        for (Resource *r = t; r != nullptr && !is_end(r); ++r)
            if (!is_reserved(r) && fn(r))
                return r;
        return nullptr;
    };
    // A given table is searched alone, with no fallback to the registered ones.
    if (table != nullptr)
        return walk(table);
    for (Resource *t : added_resources)
        if (t != nullptr)
            if (Resource *r = walk(t))
                return r;
    return nullptr;
}

// Holds the text that al_get_program_class returns.
std::string program_class;

} // namespace

// Builds the class from the program name on every call, in lower case and without '.' and '*',
// since those separate class and name in resource files: "My.App" gives "myapp". The pointer is
// valid only until the next call, so callers that keep the class copy it.
const char *al_get_program_class(void)
{
    program_class.clear();
    for (const char *p = log_get_progname(); p != nullptr && *p != '\0'; ++p) {
        if (*p == '.' || *p == '*')
            continue;
        program_class += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    return program_class.c_str();
}

// Translates escapes in one pass and returns the number of bytes written without the final NUL.
// The count matters because the result may contain NULs. The destination needs at most the source
// length plus one, with or without keep_escapes. A sequence cut off by the end of the source ends
// the translation and is dropped.
int make_string_filtered(const char *source, char *destination, int keep_escapes)
{
    const auto *s = reinterpret_cast<const unsigned char *>(source);
    auto *d = reinterpret_cast<unsigned char *>(destination);
    // Reduces a number to one byte. With keep_escapes a zero is written as the two characters \0,
    // so the result can still be handled as a C string.
    auto emit_number = [&d, keep_escapes](unsigned value) {
        value &= 0xFF;
        if (value == 0 && keep_escapes) {
            *d++ = '\\';
            *d++ = '0';
        } else {
            *d++ = static_cast<unsigned char>(value);
        }
    };
    while (*s != '\0') {
        const unsigned char c = *s;
        // Control notation: the low five bits of the next character are taken, so ^A and ^a both
        // give 1 and ^[ gives 27.
        if (c == '^') {
            if (s[1] == '\0')
                break;
            *d++ = s[1] & 0x1F;
            s += 2;
            continue;
        }
        if (c == 0x9B) {
            // Lead byte of a 4-byte KEL character: the character is copied whole.
            if (s[1] == '\0' || s[2] == '\0' || s[3] == '\0')
                break;
            // Copying all four bytes at once keeps a trailing byte that equals '^' or a backslash
            // from being read as an escape.
            std::memcpy(d, s, 4);
            d += 4;
            s += 4;
            continue;
        }
        if (c != '\\') {
            *d++ = c;
            ++s;
            continue;
        }
        const unsigned char e = s[1];
        if (e == '\0')
            break;
        // Skips the backslash and its letter first, so the numeric cases below find their further
        // digits at s.
        s += 2;
        switch (e) {
        case 'b': case 'B': *d++ = '\b'; break;
        case 'e': case 'E': *d++ = 27; break;
        case 'f': case 'F': *d++ = '\f'; break;
        case 'n': case 'N': *d++ = '\n'; break;
        case 'r': case 'R': *d++ = '\r'; break;
        case 's': case 'S': *d++ = ' '; break;
        case 't': case 'T': *d++ = '\t'; break;
        case 'v': case 'V': *d++ = '\v'; break;
        case '\\':
            *d++ = '\\';
            // The backslash stays doubled so that a second pass over the result still yields one
            // backslash.
            if (keep_escapes)
                *d++ = '\\';
            break;
        case '^': *d++ = '^'; break;
        // A leading 0 selects the base: \0x41 takes up to two hexadecimal digits and \0101 up to
        // three octal ones, both giving 'A'. With no digits behind it the value is 0.
        case '0': {
            unsigned value = 0;
            if (*s == 'x' || *s == 'X') {
                ++s;
                for (int i = 0; i < 2 && std::isxdigit(*s); ++i, ++s)
                    value = value * 16 + static_cast<unsigned>(std::isdigit(*s) ? *s - '0' : std::tolower(*s) - 'a' + 10);
            } else {
                for (int i = 0; i < 3 && *s >= '0' && *s <= '7'; ++i, ++s)
                    value = value * 8 + static_cast<unsigned>(*s - '0');
            }
            emit_number(value);
            break;
        }
        // Decimal with at most three digits in all: \65 gives 'A', and \300 gives 44 because only
        // the low byte is kept.
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
            unsigned value = static_cast<unsigned>(e - '0');
            for (int i = 0; i < 2 && std::isdigit(*s); ++i, ++s)
                value = value * 10 + static_cast<unsigned>(*s - '0');
            emit_number(value);
            break;
        }
        // An unknown escape stands for the character itself, so \q gives q.
        default:
            *d++ = e;
            break;
        }
    }
    *d = '\0';
    return static_cast<int>(reinterpret_cast<char *>(d) - destination);
}

// Numeric zeros become real NUL bytes here, so the returned length is the only full measure of the
// result.
int make_string(const char *source, char *destination)
{
    return make_string_filtered(source, destination, 0);
}

// Returns the length of the variable name written, or 0 for a resource that does not take part in
// the environment. A buffer of non-zero size is terminated in either case.
int get_envvar_name(const Resource *res, char *buffer, size_t size)
{
    if (res == nullptr || buffer == nullptr || size == 0 || !(res->flags & RES_ENV)) {
        if (buffer != nullptr && size > 0)
            buffer[0] = '\0';
        return 0;
    }
    std::string name;
    // An explicit name is used exactly as given; otherwise the resource name is put in upper case,
    // so log_dir becomes LOG_DIR.
    if (res->envname != nullptr) {
        name = res->envname;
    } else {
        for (const char *p = res->name; p != nullptr && *p != '\0'; ++p)
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    // A name that does not fit is cut, and the returned length is that of the cut name.
    size_t n = name.size() < size - 1 ? name.size() : size - 1;
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// The common path for texts that set a value. It settles which text wins, replaces boolean words,
// records whether the value is still the default and then converts or stores. A null text counts
// as an empty one.
int al_setres_ext(Resource *res, const char *text, int use_conversion, int override_env)
{
    if (res == nullptr)
        return -1;
    if (text == nullptr)
        text = "";
    // The environment wins over defaults, files and code.
    if (!override_env && (res->flags & RES_ENV)) {
        char envname[256];
        if (get_envvar_name(res, envname, sizeof envname) > 0) {
            // A variable that is set but empty counts as not set and leaves the given text in
            // force.
            const char *env = std::getenv(envname);
            if (env != nullptr && *env != '\0')
                text = env;
        }
    }
    // Keeps the pointer chosen before boolean words are replaced. A default of "yes" turns into
    // another string object, and comparing that one with def would mark the default as a change.
    const char *given = text;
    const char *value = text;
    if (!is_string_type(type_of(res)))
        if (const char *word = boolean_word(text, res->flags))
            value = word;
    // The default of a hidden resource is left out of the trace.
    if (tracing() && !((res->flags & RES_HIDDEN) && given == res->def))
        log_trace("Setting resource '%s' to '%s'\n", res->name, value);
    // Only the default text object itself counts as the default; equal content
    // from a file is a deliberate setting.
    if (given != res->def)
        res->flags |= RES_CHANGED;
    // The conversion function replaces the typed store completely. With use_conversion zero the
    // store is used even if there is one, so a conversion function can store a text without
    // calling itself again.
    if (use_conversion && (res->flags & RES_CONV) && res->conv != nullptr) {
        res->conv(res, value);
        return 0;
    }
    return store_by_type(res, value);
}

int al_setres(Resource *res, const char *text, int use_conversion)
{
    return al_setres_ext(res, text, use_conversion, 0);
}

// Leaves changed resources alone, so it can run again before each file without undoing earlier
// settings. It passes the def pointer itself, which is how al_setres_ext recognises a default; a
// value from the environment still marks the resource as changed.
void init_res_values(Resource *table)
{
    for (Resource *r = table; r != nullptr && !is_end(r); ++r)
        if (!is_reserved(r) && r->def != nullptr && !(r->flags & RES_CHANGED))
            al_setres(r, r->def, 1);
}

// Registers a table by pointer, so the table must stay alive afterwards. Adding it a second time
// returns 0 and neither replaces the title nor applies the defaults again.
int al_add_resources(Resource *table, const char *title)
{
    if (table == nullptr)
        return -1;
    if (title == nullptr)
        title = "<unknown>";
    for (int i = 0; i < AL_MAX_RESOURCE_TABLES; ++i) {
        // Slots are filled from the front without gaps, so a null slot proves that the table is
        // not registered further on.
        if (added_resources[i] == table)
            return 0;
        if (added_resources[i] == nullptr) {
            if (tracing())
                log_trace("Adding resource table '%s'\n", title);
            added_resources[i] = table;
            table_titles[i] = title;
            // Variables hold their defaults, or the environment's values, as soon as registration
            // returns.
            init_res_values(table);
            return 0;
        }
    }
    if (tracing())
        log_trace(al_message(AL_MAXRES), AL_MAX_RESOURCE_TABLES);
    LOG_MESG("resource", 0, al_message(AL_MAXRES), AL_MAX_RESOURCE_TABLES);
    return -1;
}

Resource *al_findres_by_name_from_resrange(Resource *table, const char *name, int by_environment_name)
{
    if (table == nullptr || name == nullptr)
        return nullptr;
    // Needs no null test for r, since the table was checked above and the walk stops at the
    // terminator.
    for (Resource *r = table; !is_end(r); ++r) {
        if (is_reserved(r))
            continue;
        if (by_environment_name) {
            char envname[256];
            // Resources without RES_ENV give length 0 here and can never match by environment
            // name.
            if (get_envvar_name(r, envname, sizeof envname) > 0 && std::strcmp(envname, name) == 0)
                return r;
        } else if (std::strcmp(r->name, name) == 0) {
            return r;
        }
    }
    return nullptr;
}

// Searches either the given table or the registered ones in order of registration, so the first
// match wins. Undefined resources come last and never hide a declared one.
Resource *al_findres_by_name(const char *name, int by_environment_name, Resource *table, int include_undefined)
{
    if (name == nullptr)
        return nullptr;
    if (table != nullptr) {
        if (Resource *r = al_findres_by_name_from_resrange(table, name, by_environment_name))
            return r;
    } else {
        for (Resource *t : added_resources)
            if (t != nullptr)
                if (Resource *r = al_findres_by_name_from_resrange(t, name, by_environment_name))
                    return r;
    }
    if (include_undefined)
        return al_findres_by_name_from_resrange(undef_resources, name, by_environment_name);
    return nullptr;
}

int al_setres_by_name_ext(const char *name, Resource *table, const char *text, int use_conversion,
                          int keep_undefined, int override_env)
{
    // Searching the undefined list as well makes a second setting of the same unknown name update
    // its entry instead of adding another.
    Resource *r = al_findres_by_name(name, 0, table, keep_undefined);
    if (r == nullptr) {
        // An empty name is refused because such an entry would read as the end of the list.
        if (!keep_undefined || name == nullptr || *name == '\0')
            return -1;
        r = add_undefined(name);
        if (r == nullptr)
            return -1;
    }
    return al_setres_ext(r, text, use_conversion, override_env);
}

int al_setres_by_name(const char *name, Resource *table, const char *text, int use_conversion, int keep_undefined)
{
    return al_setres_by_name_ext(name, table, text, use_conversion, keep_undefined, 0);
}

// Ignores the environment and uses the conversion function, but creates no entry for an unknown
// name.
int al_override_resource_by_name(const char *name, Resource *table, const char *text)
{
    return al_setres_by_name_ext(name, table, text, 1, 0, 1);
}

// Writes the value as decimal or plain text whatever the base flags say. Returns 1, or -1 when the
// resource is unknown, has no variable or does not fit into the buffer.
int al_getres_by_name(const char *name, char *buffer, size_t size)
{
    Resource *r = al_findres_by_name(name, 0, nullptr, 1);
    if (r == nullptr || buffer == nullptr || size == 0 || r->value == nullptr)
        return -1;
    int n = -1;
    const void *v = r->value;
    switch (type_of(r)) {
    case RES_CHAR:
        if (size < 2)
            return -1;
        buffer[0] = *static_cast<const char *>(v);
        buffer[1] = '\0';
        return 1;
    case RES_SHORT: n = std::snprintf(buffer, size, "%d", *static_cast<const int16_t *>(v)); break;
    case RES_INT: n = std::snprintf(buffer, size, "%d", *static_cast<const int32_t *>(v)); break;
    case RES_BYTE: n = std::snprintf(buffer, size, "%d", *static_cast<const unsigned char *>(v)); break;
    case RES_BITSET: n = std::snprintf(buffer, size, "%u", *static_cast<const uint32_t *>(v)); break;
    case RES_LONG: n = std::snprintf(buffer, size, "%ld", *static_cast<const long *>(v)); break;
    case RES_INT64: n = std::snprintf(buffer, size, "%ld", static_cast<long>(*static_cast<const int64_t *>(v))); break;
    case RES_UINT64:
        n = std::snprintf(buffer, size, "%lu", static_cast<unsigned long>(*static_cast<const uint64_t *>(v)));
        break;
    case RES_FLOAT: n = std::snprintf(buffer, size, "%f", static_cast<double>(*static_cast<const float *>(v))); break;
    case RES_DOUBLE: n = std::snprintf(buffer, size, "%f", *static_cast<const double *>(v)); break;
    case RES_STRING:
    case RES_STRPTR: {
        // For RES_STRING the variable is the character array itself, for RES_STRPTR it holds a
        // pointer to the text.
        const char *s = type_of(r) == RES_STRING ? static_cast<const char *>(v) : *static_cast<char *const *>(v);
        if (s == nullptr)
            s = "";
        n = std::snprintf(buffer, size, "%s", s);
        break;
    }
    default:
        return -1;
    }
    // snprintf returns the length the full text needs, so "1234" with size 4 gives 4 and counts as
    // not fitting, the NUL having no room.
    return n >= 0 && static_cast<size_t>(n) < size ? 1 : -1;
}

// Puts a descriptor into the first reserved entry it meets, going through the registered tables in
// order if none is given. Defaults are not applied here.
int al_addres_reserved(const Resource *res, Resource *table)
{
    if (res == nullptr || is_end(res))
        return -1;
    auto walk = [res](Resource *t) -> int {
        for (Resource *r = t; r != nullptr && !is_end(r); ++r) {
            // The copy also replaces the flags, so the entry becomes visible to lookups unless res
            // is itself marked reserved. Only pointers are copied, so the name and the default
            // must outlive the table.
            if (is_reserved(r)) {
                *r = *res;
                return 0;
            }
            // An existing name ends the search with 0, and the present descriptor stays as it is.
            if (std::strcmp(r->name, res->name) == 0) {
                LOG_MESG("add resource", 0, "Resource '%s' already exists (ignored)", res->name);
                return 0;
            }
        }
        return 1;
    };
    if (table != nullptr) {
        if (walk(table) == 0)
            return 0;
    } else {
        for (Resource *t : added_resources)
            if (t != nullptr && walk(t) == 0)
                return 0;
    }
    LOG_MESG("add resource", 0, "Resource '%s' could not be added (no reserved entries available)", res->name);
    return -1;
}

// Attaches a function that run_command calls after a change. It also sets RES_RUNTIME, without
// which run_command refuses the resource. Undefined resources are not searched.
int al_setres_mutfun(const char *name, ResChangeFunc change, Resource *table)
{
    Resource *r = name == nullptr ? nullptr : find_in(table, [name](Resource *d) { return std::strcmp(d->name, name) == 0; });
    if (r == nullptr) {
        LOG_MESG("change resource", 0, al_message(AL_RESNOTFND), name != nullptr ? name : "");
        return -1;
    }
    r->mutfun = change;
    r->flags |= RES_RUNTIME;
    return 0;
}

// Has the form of a conversion function and adds bits instead of replacing them, so setting "1"
// and then "4" leaves 5.
int al_res_cnv_add_bits(Resource *res, const char *text)
{
    if (res == nullptr || text == nullptr || type_of(res) != RES_BITSET || res->value == nullptr)
        return 0;
    *static_cast<uint32_t *>(res->value) |= to_bitset(std::strtoul(text, nullptr, number_base(res->flags)));
    return 0;
}

namespace {

// A command of a run-time command string, as written.
struct Command {
    std::string name;
    // Stays NUL when the text ends right after the name.
    char op = '\0';
    std::string value;
};

// The trace wording depends on what being exactly "not correct", so the caller's text and the
// comparisons here must change together.
void log_command(const char *what, const Command &c)
{
    // A missing operator is shown as nothing rather than as a NUL that would cut
    // the message short.
    if (c.op != '\0') {
        LOG_MESG("resource update", 0, "Command \"%s%c%s\" %s. (ignored)", c.name.c_str(), c.op, c.value.c_str(), what);
        if (tracing())
            log_trace("Command \"%s%c%s\" %s.\n", c.name.c_str(), c.op, c.value.c_str(),
                      std::strcmp(what, "not correct") == 0 ? "ignored" : what);
    } else {
        LOG_MESG("resource update", 0, "Command \"%s%s\" %s. (ignored)", c.name.c_str(), c.value.c_str(), what);
        if (tracing())
            log_trace("Command \"%s%s\" %s.\n", c.name.c_str(), c.value.c_str(),
                      std::strcmp(what, "not correct") == 0 ? "ignored" : what);
    }
}

// Carries out one well-formed command; false when it failed.
bool run_command(const Command &c, Resource *table)
{
    // Commands name a resource by its environment name, so only those with RES_ENV can be reached.
    // Undefined ones are left out.
    Resource *r = al_findres_by_name(c.name.c_str(), 1, table, 0);
    if (r == nullptr) {
        LOG_MESG("resource update", 0, "WARNING: Resource '%s' was not found (ignored)\n", c.name.c_str());
        return false;
    }
    // The operators "+" and "-" work on the present value, so an unchanged resource first gets its
    // default or its environment value.
    if (r->def != nullptr && !(r->flags & RES_CHANGED))
        al_setres(r, r->def, 1);
    if (!(r->flags & RES_RUNTIME)) {
        LOG_MESG("resource update", 0, "WARNING: Resource '%s' cannot be changed at run time (ignored)\n", r->name);
        return false;
    }
    const uint32_t type = type_of(r);
    const char *value = c.value.c_str();
    if (!is_string_type(type))
        if (const char *word = boolean_word(value, r->flags))
            value = word;
    if (tracing())
        log_trace("Updating resource '%s' ('%c''%s')\n", r->name, c.op, value);
    // The conversion function receives only the value and never learns the operator.
    if ((r->flags & RES_CONV) && r->conv != nullptr) {
        if (tracing())
            log_trace("Starting resource conversion function for resource '%s'\n", r->name);
        r->conv(r, value);
    } else {
        // The first change of an octal or hexadecimal integer starts from zero and not from the
        // default: with default 7 in octal, "+10" leaves 8. Later commands build on that, since
        // RES_CHANGED is then set.
        if ((r->flags & (RES_OCT | RES_HEX)) && !(r->flags & RES_CHANGED) && is_integer_type(type) &&
            r->value != nullptr)
            zero_integer(r);
        if ((r->flags & (RES_OCT | RES_HEX)) && !is_integer_type(type) && c.op != '=') {
            LOG_MESG("resource update", 0, "WARNING: No bitwise operators possible for %s (ignored)\n", r->name);
            return false;
        }
        if (is_integer_type(type)) {
            if (r->value == nullptr)
                return false;
            apply_integer_operator(r, c.op, value);
        } else {
            // The command is the user's explicit wish: the environment must not
            // override it.
            const uint32_t env_bit = r->flags & RES_ENV;
            r->flags &= ~RES_ENV;
            int rc = al_setres(r, value, 1);
            // Put back before the result is looked at, so a failed command does not cut the
            // resource off from its environment variable.
            r->flags |= env_bit;
            if (rc != 0)
                return false;
        }
    }
    // Called after the store, so the function sees the new value. A negative result makes the
    // command fail, but the value stays stored.
    if (r->mutfun != nullptr && r->mutfun() < 0)
        return false;
    // Integer operators bypass al_setres_ext, so the mark has to be set here.
    r->flags |= RES_CHANGED;
    return true;
}

} // namespace

// Runs commands separated by white space, such as LEVEL+4 TITLE='a b'. A bad command does not stop
// the later ones. The result is -1 if a well-formed command failed; malformed ones are only
// logged.
int al_updreses_by_comstring(const char *commands, Resource *table)
{
    if (commands == nullptr)
        return 0;
    if (tracing())
        log_trace("Updating resources with command '%s'\n", commands);
    int result = 0;
    const char *p = commands;
    for (;;) {
        while (is_white(static_cast<unsigned char>(*p)))
            ++p;
        if (*p == '\0')
            break;
        Command c;
        while (std::isalpha(static_cast<unsigned char>(*p)) || *p == '_')
            c.name += *p++;
        // Whatever character follows the name is taken as the operator, so no blank may stand
        // between them. Taking it even after an empty name makes each round advance, and the loop
        // ends on any input.
        if (*p != '\0')
            c.op = *p++;
        // Quotes allow white space inside a value. Without a closing quote the value runs to the
        // end of the string.
        if (*p == '\'' || *p == '"') {
            const char quote = *p++;
            while (*p != '\0' && *p != quote)
                c.value += *p++;
            if (*p == quote)
                ++p;
        } else {
            while (*p != '\0' && !is_white(static_cast<unsigned char>(*p)))
                c.value += *p++;
        }
        // An empty value is refused even when quoted, so a command cannot set a string to nothing.
        if (c.name.empty() || c.op == '\0' || c.value.empty()) {
            log_command("not correct", c);
            continue;
        }
        if (!run_command(c, table)) {
            log_command("failed", c);
            result = -1;
        }
    }
    return result;
}

namespace {

void print_value(const Resource *r, ResPrintFunc print)
{
    const void *v = r->value;
    const uint32_t type = type_of(r);
    if (v == nullptr) {
        print("\"\"");
        return;
    }
    const bool oct = (r->flags & RES_OCT) != 0;
    // Octal goes first here as in number_base, so a value is shown in the base it was read in.
    const bool hex = !oct && (r->flags & RES_HEX) != 0;
    switch (type) {
    case RES_SHORT:
    case RES_INT:
    case RES_BYTE: {
        int n = type == RES_SHORT  ? *static_cast<const int16_t *>(v)
                : type == RES_INT ? *static_cast<const int32_t *>(v)
                                  : *static_cast<const unsigned char *>(v);
        // The number was widened to int before, so a short of -1 prints as 0xffffffff in
        // hexadecimal.
        if (oct)
            print("%#o (oct)", static_cast<unsigned>(n));
        else if (hex)
            print("%#x (hex)", static_cast<unsigned>(n));
        else
            print("%d", n);
        break;
    }
    case RES_BITSET: {
        uint32_t n = *static_cast<const uint32_t *>(v);
        if (oct)
            print("%#o (oct)", n);
        else if (hex)
            print("%#x (hex)", n);
        else
            print("%u", n);
        break;
    }
    case RES_LONG:
    case RES_INT64:
    case RES_UINT64: {
        // All three kinds pass through unsigned long to share the octal and hexadecimal formats;
        // the signed ones are cast back for decimal output.
        unsigned long u = type == RES_UINT64 ? static_cast<unsigned long>(*static_cast<const uint64_t *>(v))
                          : type == RES_LONG ? static_cast<unsigned long>(*static_cast<const long *>(v))
                                             : static_cast<unsigned long>(*static_cast<const int64_t *>(v));
        if (oct)
            print("%#lo (oct)", u);
        else if (hex)
            print("%#lx (hex)", u);
        else if (type == RES_UINT64)
            print("%lu", u);
        else
            print("%ld", static_cast<long>(u));
        break;
    }
    case RES_FLOAT: print("<%8.6f>", static_cast<double>(*static_cast<const float *>(v))); break;
    case RES_DOUBLE: print("<%17.8lf>", *static_cast<const double *>(v)); break;
    case RES_CHAR: {
        char ch = *static_cast<const char *>(v);
        // A NUL printed with %c would end the text early for a reader of C strings, so it is shown
        // as an empty pair of quotes.
        if (ch == '\0')
            print("\"\"");
        else
            print("\"%c\"", ch);
        break;
    }
    case RES_STRING: print("\"%s\"", static_cast<const char *>(v)); break;
    case RES_STRPTR: {
        const char *s = *static_cast<char *const *>(v);
        print("\"%s\"", s != nullptr ? s : "");
        break;
    }
    default:
        break;
    }
}

void print_table(Resource *table, ResPrintFunc print, const char *title)
{
    print("\n%s:\t(E = env, D = default )", title != nullptr ? title : "<unknown>");
    for (Resource *r = table; !is_end(r); ++r) {
        if (r->flags & (RES_RESERVED | RES_HIDDEN))
            continue;
        print("\n  %-31s ", r->name);
        // D means that RES_CHANGED is not set, not that the value was compared with the default.
        print("%c%c%c   ", (r->flags & RES_ENV) ? 'E' : ' ', (r->flags & RES_CHANGED) ? ' ' : 'D', ' ');
        print_value(r, print);
    }
    print("\n");
}

} // namespace

// Without a table it prints each registered one under the title given at registration, and the
// title argument is not used. Undefined resources are not listed.
void al_print_resources(Resource *table, ResPrintFunc print, const char *title)
{
    if (print == nullptr)
        return;
    if (table != nullptr) {
        print_table(table, print, title);
        return;
    }
    for (int i = 0; i < AL_MAX_RESOURCE_TABLES; ++i)
        if (added_resources[i] != nullptr)
            print_table(added_resources[i], print, table_titles[i]);
}

// Traces the default texts and not the current values, each as class.name, and includes hidden
// entries that al_print_resources leaves out.
void al_dump_res(void)
{
    const char *progname = log_get_progname();
    if (progname == nullptr || *progname == '\0') {
        LOG_MESG("user", 0, "Program error: progname unknown");
        return;
    }
    const std::string cls = al_get_program_class();
    for (Resource *t : added_resources) {
        for (Resource *r = t; r != nullptr && !is_end(r); ++r) {
            if (is_reserved(r))
                continue;
            std::string full = cls + "." + r->name;
            log_trace("%-29s: %s\n", full.c_str(), r->def != nullptr ? r->def : "");
        }
    }
}

// Resource files.

namespace {

struct LoadContext {
    // Null means that all registered tables are searched.
    Resource *table;
    int keep_undefined;
    const char *file;  // physical name for messages
    std::string cls;   // program class
    bool has_progname;
};

// Handles one complete line of a resource file; 1 when a resource was set.
int load_line(LoadContext &ctx, char *line, int lineno)
{
    // The line is cut up in place: the colon and trailing blanks are overwritten with NULs, so
    // name and value point into the caller's buffer.
    char *p = line;
    while (is_white(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '\0' || *p == '#' || *p == '!')
        return 0;
    // A leading separator means that no class is named, so the line holds for every program.
    if (*p == '.' || *p == '*')
        ++p;
    char *colon = std::strchr(p, ':');
    if (colon == nullptr) {
        LOG_MESG("resource", 0, "Missing ':' at line %d of %s\n", lineno, ctx.file);
        return 0;
    }
    char *name = p;
    char *sep = std::strpbrk(p, ".*");
    // Only a separator before the colon splits off a class; in "path: a.b" the dot belongs to the
    // value.
    if (sep != nullptr && sep < colon) {
        std::string cls(p, static_cast<size_t>(sep - p));
        for (char &ch : cls)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // The class from the file is already in lower case, like ctx.cls, so "MyApp.log: x" sets
        // log for program myapp. If the program name is unknown, every line with a class is
        // skipped.
        if (!ctx.has_progname || cls != ctx.cls) {
            if (tracing())
                log_trace("Skip %s.%.*s\n", cls.c_str(), static_cast<int>(colon - sep - 1), sep + 1);
            return 0;
        }
        name = sep + 1;
    }
    *colon = '\0';
    if (*name == '\0') {
        LOG_MESG("resource", 0, "Empty resource name at line %d of %s\n", lineno, ctx.file);
        return 0;
    }
    char *value = colon + 1;
    while (*value == ' ' || *value == '\t')
        ++value;
    size_t len = std::strlen(value);
    // Only blanks are removed at the end, tabs stay. A text that must end in a blank can write it
    // as \s unless the resource is literal.
    while (len > 0 && value[len - 1] == ' ')
        value[--len] = '\0';
    // An empty value needs a known resource with RES_EMPTY_OK. Undefined resources never carry
    // that flag, so a line without a value creates none.
    if (len == 0) {
        Resource *r = al_findres_by_name(name, 0, ctx.table, ctx.keep_undefined);
        if (r == nullptr || !(r->flags & RES_EMPTY_OK)) {
            LOG_MESG("resource", 0, al_message(AL_UNEXEOL), lineno, ctx.file);
            return 0;
        }
    }
    // A line counts as set even if the environment supplied the value in the end.
    return al_setres_by_name(name, ctx.table, value, 1, ctx.keep_undefined) == 0 ? 1 : 0;
}

} // namespace

// Returns the number of lines that set a resource, or -1 if the file could not be opened.
int al_load_specified_res_ext(const char *path, Resource *table, int open_bits, int keep_undefined)
{
    if (path == nullptr)
        return -1;
    LoadContext ctx{table, keep_undefined, nullptr, al_get_program_class(), false};
    const char *progname = log_get_progname();
    ctx.has_progname = progname != nullptr && *progname != '\0';
    // A table given here need not be registered, so its defaults are applied first. This happens
    // even if the file then fails to open.
    if (table != nullptr) {
        if (tracing())
            log_trace("Loading a specified resource (%s)\n", path);
        init_res_values(table);
    }
    // A leading '@' opens the rest of the path directly with sopen. Otherwise the path is passed
    // as an argument to "%s", so a percent sign in it is not taken as a format.
    Stream *fp = path[0] == '@' ? sopen(path + 1, "rt") : open_orv_file_ext2("%s", "rt", open_bits, path);
    if (fp == nullptr)
        return -1;
    // Messages name the file that was opened after name expansion.
    const std::string physical = get_last_exploded_fname_ptr();
    // Points into physical, which must stay unchanged for as long as ctx is used.
    ctx.file = physical.c_str();
    if (tracing())
        log_trace("Loading resource file %s (class = %s)\n", ctx.file, ctx.cls.c_str());

    int count = 0;
    int lineno = 0;
    char line[kLineBuffer];
    char piece[kLineBuffer];
    int complete = 0;
    while (sgets_ex(line, sizeof line, fp, &complete) != nullptr) {
        ++lineno;
        if (!complete) {
            // The line filled the buffer: it is usable only when nothing but its
            // end follows.
            int piece_complete = 0;
            bool too_long = false;
            // The rest goes into a second buffer, so line is still intact if nothing but its end
            // follows. Reading up to that end keeps the tail of a long line from being taken as a
            // new line.
            while (sgets_ex(piece, sizeof piece, fp, &piece_complete) != nullptr) {
                if (!too_long && piece[0] == '\0' && piece_complete)
                    break;
                // Logged for the first extra piece only, so a very long line gives one message.
                if (!too_long)
                    LOG_MESG("resource", 0, "Ignoring line %d of '%s', because line is too long\n", lineno, ctx.file);
                too_long = true;
                if (tracing())
                    log_trace("Skipping part at line %d of '%s': %s\n", lineno, ctx.file, piece);
                if (piece_complete)
                    break;
            }
            // The line is dropped whole, as a cut value could be accepted as a valid but different
            // setting.
            if (too_long)
                continue;
        }
        count += load_line(ctx, line, lineno);
    }
    sclose(fp);
    return count;
}

// Unknown names in the file are not kept, and only the given table is searched when it is not
// null.
int al_load_specified_res(const char *path, Resource *table)
{
    return al_load_specified_res_ext(path, table, 0, 0);
}

// Sets resources in all registered tables; with keep_undefined, unknown names become undefined
// resources that al_getres_by_name can read.
int al_loadres(const char *path, int keep_undefined)
{
    return al_load_specified_res_ext(path, nullptr, 0, keep_undefined);
}
