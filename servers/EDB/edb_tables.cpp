// Names of application tables in the group account's schema, and the quick check
// whether a table and its indexes exist.
#include "edb_native.h"
#include "edb_text.h"

#include "dbs_mesg.h"
#include "dbs_server.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace {

// The one-letter prefix of a table of that kind.
const char *prefix(const EdbTableDesc *table, int kind)
{
    if (kind == 3)
        return "x";
    if (table->second_sort)
        return "s";
    if (kind == 1)
        return table->data_table ? "d" : "t";
    return "v";
}

// The single integer a query of the owner session answers; -1 when it fails.
long count_on_owner(const char *format, const std::string &name)
{
    EdbSession *owner = nullptr;
    if (edb_get_owner_session(&owner) != 0)
        return -1;
    char sql[512];
    std::snprintf(sql, sizeof sql, format, name.c_str());
    int64_t count = -1;
    const int r = edb_select_one(owner, sql, &count, sizeof count, EDB_TYPE_INTEGER, nullptr);
    dbs_errno = r;
    return r == 0 ? static_cast<long>(count) : -1;
}

// A table code holds letters, digits and underscores only; anything else never
// reaches a statement.
bool plain_name(const std::string &name)
{
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return !name.empty();
}

} // namespace

char *edb_table_name(const EdbTableDesc *table, int kind, char *buffer)
{
    const char *schema = dbs_server != nullptr && dbs_server->group_user != nullptr ? dbs_server->group_user : "";
    std::snprintf(buffer, 128, "%s.%s%s%03d", schema, prefix(table, kind), table->code, table->number);
    return buffer;
}

int edb_check_table_simple(const EdbTableDesc *table, int *state)
{
    dbs_errno = 0;
    char name[128];
    std::snprintf(name, sizeof name, "%s%s%03d", prefix(table, 1), table->code, table->number);
    const std::string lower = edb_lower(name);
    if (!plain_name(lower)) {
        *state = 1;
        dbs_errno = DBS_ILLEGAL_ARGUMENT;
        return -1;
    }
    const long tables = count_on_owner("select count(*) from all_tables where table_name = UPPER('%s')", lower);
    if (tables < 0) {
        *state = 1;
        return -1;
    }
    if (tables == 0) {
        *state = 3;
    } else if (tables == 1) {
        const long indexes =
            count_on_owner("select count(*) from all_indexes where table_name = UPPER('%s')", lower);
        if (indexes < 0) {
            *state = 1;
            return -1;
        }
        if (indexes == table->indexes) {
            *state = 2;
        } else if (indexes < table->indexes) {
            *state = 4;
        } else {
            *state = 1;
            dbs_errno = DBS_ILLEGAL_STATE;
        }
    } else {
        *state = 1;
        dbs_errno = DBS_ILLEGAL_STATE;
    }
    return dbs_errno == 0 ? 0 : -1;
}
