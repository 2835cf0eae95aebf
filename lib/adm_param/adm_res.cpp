// Driver resources set during an installation: a table of reserved slots that fills
// up as resources are put, written out whole to lib/defaults/db_resource after every
// change, and the fixed lib/defaults/db_resource.jbdb.
#include "adm_file.h"
#include "adm_file_int.h"

#include "al_alloc.h"
#include "al_ldres.h"
#include "al_log.h"
#include "al_strm.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kResourceSlots = 500;
// Memory colour of the names and values of driver resources.
constexpr int kResourceColour = 18;
// Type code of a descriptor as the file writer sees it.
constexpr uint32_t kTypeBits = 0x2ff;

Resource bsi_resources[kResourceSlots];
bool initialised = false;

void init_table()
{
    if (initialised)
        return;
    for (Resource &r : bsi_resources)
        r = Resource{"-", nullptr, RES_RESERVED, 0, nullptr, nullptr, nullptr, nullptr};
    bsi_resources[kResourceSlots - 1].name = "";
    bsi_resources[kResourceSlots - 1].flags = 0;
    initialised = true;
}

bool is_end(const Resource &r) { return !r.name || !*r.name; }

// A fresh copy of a text with room for exactly that text, in the pools.
char *save_text(const char *text)
{
    return mal_strsave_c(kResourceColour, text, MAL_BASE_FREE | MAL_FREEABLE, 0, MAL_SRC);
}

// The value of a descriptor as the resource file carries it.
void format_value(const Resource &r, char *out, size_t size)
{
    out[0] = '\0';
    if (!r.value)
        return;
    switch (r.flags & kTypeBits) {
    case RES_CHAR:
        std::snprintf(out, size, "%c", *static_cast<const char *>(r.value));
        break;
    case RES_SHORT:
        std::snprintf(out, size, "%d", *static_cast<const int16_t *>(r.value));
        break;
    case RES_INT:
        std::snprintf(out, size, "%d", *static_cast<const int32_t *>(r.value));
        break;
    case RES_LONG:
        std::snprintf(out, size, "%" PRId64, *static_cast<const int64_t *>(r.value));
        break;
    case RES_FLOAT:
        std::snprintf(out, size, "%f", static_cast<double>(*static_cast<const float *>(r.value)));
        break;
    case RES_DOUBLE:
        std::snprintf(out, size, "%f", *static_cast<const double *>(r.value));
        break;
    case RES_STRING:
        std::snprintf(out, size, "%s", static_cast<const char *>(r.value));
        break;
    case RES_STRPTR:
        if (const char *text = *static_cast<const char *const *>(r.value))
            std::snprintf(out, size, "%s", text);
        break;
    case RES_BYTE:
        std::snprintf(out, size, "%d", *static_cast<const unsigned char *>(r.value));
        break;
    default:
        break;
    }
}

} // namespace

void dbadmResourcePut(const char *name, const char *value)
{
    dbadm_resource_put(name, value);
}

int dbadm_resource_put(const char *name, const char *value)
{
    if (!name || !*name || !value)
        return -1;
    // A line break would end the resource line and start another one of the
    // value's choosing in a file that the application server loads.
    if (!dbadm_name_field_ok(name) || !dbadm_field_ok(value)) {
        LOG_MESG("dbadmResourcePut", 0, "Resource '%s' not set: a line break (or a colon in the name) would break the resource file",
                 dbadm_field_ok(name) ? name : "(name with a line break)");
        return -1;
    }
    init_table();

    Resource *entry = nullptr;
    for (Resource &r : bsi_resources) {
        if (is_end(r))
            break;
        if (!(r.flags & RES_RESERVED) && std::strcmp(r.name, name) == 0) {
            entry = &r;
            break;
        }
    }

    bool set = false;
    if (entry) {
        // The value's storage holds exactly the first value; a longer one gets
        // storage of its own rather than being cut.
        if ((entry->flags & kTypeBits) == RES_STRING && static_cast<int64_t>(std::strlen(value)) >= entry->size) {
            char *bigger = save_text(value);
            if (bigger) {
                mal_free_loc(entry->value, MAL_SRC);
                entry->value = bigger;
                entry->size = static_cast<int64_t>(std::strlen(value)) + 1;
            }
        }
        set = al_setres(entry, value, 1) == 0;
    } else {
        char *nameCopy = save_text(name);
        char *valueCopy = save_text(value);
        if (nameCopy && valueCopy) {
            Resource fresh{nameCopy, valueCopy, RES_STRING, static_cast<int64_t>(std::strlen(value)) + 1,
                           nullptr, nullptr, nullptr, nullptr};
            set = al_addres_reserved(&fresh, bsi_resources) == 0;
        }
    }
    if (!set)
        return -1;
    return write_resources();
}

int write_resources()
{
    init_table();
    std::string content;
    char value[1024];
    for (const Resource &r : bsi_resources) {
        if (is_end(r))
            break;
        if (r.flags & RES_RESERVED)
            continue;
        format_value(r, value, sizeof value);
        content += r.name;
        content += ':';
        content += value;
        content += '\n';
    }
    // Rewritten after every change: replaced whole, the file always holds one table.
    return dbadm_replace_lib_file("defaults", "db_resource", false, content);
}

int dbadmWriteJbdbResourceFile()
{
    return dbadm_write_line("wt+", "defaults", "db_resource.jbdb", "%s:%s\n", "rds_full", "100");
}
