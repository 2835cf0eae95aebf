// Resources: the named settings of every module. A module declares its settings as a
// table of descriptors and registers it; values then come from resource files, the
// environment, run-time command strings or code, converted to each variable's type.
#pragma once

#include <cstddef>
#include <cstdint>

struct Resource;

// Replaces the standard conversion of a resource with flag RES_CONV.
using ResConvFunc = int (*)(Resource *res, const char *value);
// Called after a run-time update; a negative result makes the update fail.
using ResChangeFunc = int (*)(void);

// One setting. A table is an array of these ended by a descriptor whose name is
// empty (or null).
struct Resource {
    const char *name;       // matched exactly, case-sensitive
    void *value;            // the variable; for RES_STRPTR a char * variable
    uint32_t flags;         // one type and any attributes
    int64_t size;           // capacity in bytes of a RES_STRING variable
    const char *def;        // default value as text, or null
    ResConvFunc conv;       // with RES_CONV
    const char *envname;    // with RES_ENV: null = name in upper case, "" = none
    ResChangeFunc mutfun;   // called after a run-time update
};

// Types (exactly one; tested as flags & RES_TYPE_MASK).
inline constexpr uint32_t RES_CHAR = 0x1;            // char
inline constexpr uint32_t RES_SHORT = 0x2;           // 16-bit integer
inline constexpr uint32_t RES_INT = 0x4;             // 32-bit integer, clamped
inline constexpr uint32_t RES_LONG = 0x8;            // 64-bit integer (long)
inline constexpr uint32_t RES_FLOAT = 0x10;          // float
inline constexpr uint32_t RES_DOUBLE = 0x20;         // double
inline constexpr uint32_t RES_STRING = 0x40;         // in-place string of size bytes
inline constexpr uint32_t RES_STRPTR = 0x80;         // pointer to a heap copy
inline constexpr uint32_t RES_BYTE = 0x200;          // 8 bits
inline constexpr uint32_t RES_UINT64 = 0x100000;     // unsigned 64-bit integer
inline constexpr uint32_t RES_INT64 = 0x200000;      // signed 64-bit integer
inline constexpr uint32_t RES_BITSET = 0x400000;     // 32-bit bit set
inline constexpr uint32_t RES_TYPE_MASK = 0x7002FF;

// Attributes.
inline constexpr uint32_t RES_CONV = 0x100;          // has a conversion function
inline constexpr uint32_t RES_OCT = 0x400;           // numbers in octal
inline constexpr uint32_t RES_HEX = 0x800;           // numbers in hexadecimal
inline constexpr uint32_t RES_LITERAL = 0x1000;      // strings taken literally, no escapes
inline constexpr uint32_t RES_ENV = 0x2000;          // may be overridden by an environment variable
inline constexpr uint32_t RES_CHANGED = 0x4000;      // set from a text other than the default
inline constexpr uint32_t RES_RUNTIME = 0x8000;      // may be changed by command strings
inline constexpr uint32_t RES_RESERVED = 0x10000;    // free slot for an entry added later
inline constexpr uint32_t RES_HIDDEN = 0x20000;      // not listed, not traced at its default
inline constexpr uint32_t RES_EMPTY_OK = 0x800000;   // an empty value is allowed in a file
inline constexpr uint32_t RES_CASE_WORDS = 0x1000000; // yes/true/no/false only in lower case

// Descriptor builders, so that tables read as data.
constexpr Resource al_res(const char *name, void *value, uint32_t flags, const char *def, const char *env = nullptr,
                          int64_t size = 0)
{
    return Resource{name, value, flags, size, def, nullptr, env, nullptr};
}
// An in-place string: its capacity is the array's size.
template <size_t N>
constexpr Resource al_res_string(const char *name, char (&value)[N], uint32_t extra, const char *def,
                                 const char *env = nullptr)
{
    return Resource{name, value, RES_STRING | extra, static_cast<int64_t>(N), def, nullptr, env, nullptr};
}
// A value set through its own conversion function.
constexpr Resource al_res_conv(const char *name, void *value, uint32_t type, const char *def, ResConvFunc conv)
{
    return Resource{name, value, type | RES_CONV, 0, def, conv, nullptr, nullptr};
}
// The end of a table.
constexpr Resource al_res_end() { return Resource{"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr}; }

// Most tables that can be registered at once.
constexpr int AL_MAX_RESOURCE_TABLES = 5;

// Registers a table (title for traces) and applies its defaults; a table already
// registered is left alone. 0, or -1 when the registry is full.
int al_add_resources(Resource *table, const char *title);
// Sets the default of every descriptor that has one and is still unchanged.
void init_res_values(Resource *table);

int al_setres(Resource *res, const char *text, int use_conversion);
int al_setres_ext(Resource *res, const char *text, int use_conversion, int override_env);
// table null: all registered tables.
int al_setres_by_name(const char *name, Resource *table, const char *text, int use_conversion,
                      int keep_undefined);
int al_setres_by_name_ext(const char *name, Resource *table, const char *text, int use_conversion,
                          int keep_undefined, int override_env);
int al_override_resource_by_name(const char *name, Resource *table, const char *text);

Resource *al_findres_by_name(const char *name, int by_environment_name, Resource *table,
                             int include_undefined);
Resource *al_findres_by_name_from_resrange(Resource *table, const char *name, int by_environment_name);
// 1 with the value as text in buffer; -1 when not found, of a type without a
// text form, or too long for the buffer.
int al_getres_by_name(const char *name, char *buffer, size_t size);
// Length of the environment variable name (0 when the resource has none).
int get_envvar_name(const Resource *res, char *buffer, size_t size);

int al_addres_reserved(const Resource *res, Resource *table);
int al_setres_mutfun(const char *name, ResChangeFunc change, Resource *table);

// Number of resources set from the file, or -1 when it cannot be opened. A path
// starting with "@" is a file name of its own; any other path lies below the
// installation root.
int al_load_specified_res_ext(const char *path, Resource *table, int open_bits, int keep_undefined);
int al_load_specified_res(const char *path, Resource *table);
int al_loadres(const char *path, int keep_undefined);

// 0, or -1 when any command failed (the others are still carried out).
int al_updreses_by_comstring(const char *commands, Resource *table);

using ResPrintFunc = int (*)(const char *format, ...);
// table null: every registered table under its own title.
void al_print_resources(Resource *table, ResPrintFunc print, const char *title);
void al_dump_res(void);
int al_res_cnv_add_bits(Resource *res, const char *text);

// Escape processing; destination needs room for strlen(source) + 1 bytes. Both
// return the number of bytes written before the terminating NUL.
int make_string(const char *source, char *destination);
int make_string_filtered(const char *source, char *destination, int keep_escapes);

// The program class: the program name without "." and "*", in lower case.
const char *al_get_program_class(void);

// Registered tables, and the table of undefined resources (names set by a file
// that no table declares; may be null).
extern Resource *added_resources[AL_MAX_RESOURCE_TABLES];
extern Resource *undef_resources;
