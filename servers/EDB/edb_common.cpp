// The EnterpriseDB driver's properties and resources. The resources go into
// reserved slots of the shared driver table, after its own entries; the driver
// module then puts the installation document's connection values over them.
#include "edb_common.h"

#include "dbs_resource.h"
#include "dbs_server.h"

#include "al_alloc.h"
#include "kelmode.h"

#include <cstdlib>

// Puts the EnterpriseDB settings into the shared resource table and derives working values from
// them. initialize_driver_resources adds one entry for each row of kEdbResources, bound to a field
// of edb_settings. edb_set_connection_resources overrides four of them by name, which works only
// once the entries exist. initialize_driver_variable_properties reads the fields, corrects those
// out of range and fills edb_variable_properties, so it belongs after the values are set.
EdbSettings edb_settings;
EdbVariableProperties edb_variable_properties;

const EdbFixedProperties edb_fixed_properties = {
    "lib/edb/edb_users", "lib/edb/edb_groups", "lib/edb/edb_storage", "lib/edb/edb_storage_param",
    "lib/edb/edb_driver_param",
};

namespace {

struct EdbResource {
    const char *name;
    // Its type must agree with the flags, as the pointer itself carries none: int32_t for RES_INT,
    // double for RES_DOUBLE, char * for RES_STRPTR.
    void *variable;
    uint32_t flags;
    const char *def;
};

constexpr uint32_t I = RES_INT;
constexpr uint32_t D = RES_DOUBLE;
constexpr uint32_t S = RES_STRPTR;
constexpr uint32_t L = RES_LITERAL;
constexpr uint32_t E = RES_ENV;
constexpr uint32_t H = RES_HIDDEN;

EdbSettings &v = edb_settings;

const EdbResource kEdbResources[] = {
    {"pgclientpath", &v.pgclientpath, S | L | E, ""},
    {"pghost", &v.pghost, S | L | E, ""},
    {"pgport", &v.pgport, S | L | E, "5444"},
    {"pgdatabase", &v.pgdatabase, S | L | E, "kavdb"},
    {"first_rows_hint", &v.first_rows_hint, I | E, "2"},
    {"edb_max_array_fetch", &v.edb_max_array_fetch, I | E, "5"},
    {"edb_max_array_insert", &v.edb_max_array_insert, I | E, "1"},
    {"edb_qdb_iter_exec_all", &v.edb_qdb_iter_exec_all, I | E, "1"},
    {"retained_cursors", &v.retained_cursors, I | E, "50"},
    {"edb_hint_no_hints", &v.edb_hint_no_hints, I | E, "0"},
    {"edb_lock_timeout", &v.edb_lock_timeout, D | E, "30"},
    {"edb_connect_timeout", &v.edb_connect_timeout, I | E, "30"},
    {"edb_call_timeout", &v.edb_call_timeout, I | E, "300"},
    {"edb_alter_session", &v.edb_alter_session, S | L | E, ""},
    {"edb_default_tablespace", &v.edb_default_tablespace, S | L | E, ""},
    {"_edb_accept_all_versions", &v._edb_accept_all_versions, I | E | H, "0"},
    {"_edb_use_hold_cursors_on_sessions", &v._edb_use_hold_cursors_on_sessions, S | E, "vdbmlf"},
};

// Null keeps the present value, while an empty string is set like any other. A name that is not in
// the table is passed over without an error.
void set_over_everything(const char *name, const char *value)
{
    if (value == nullptr)
        return;
    if (Resource *r = al_findres_by_name_from_resrange(dbs_resources, name, 0))
        al_setres_ext(r, value, 1, 1);
}

} // namespace

void initialize_driver_fixed_properties(DbsServer *)
{
    // The names are fixed; nothing to derive.
}

void initialize_driver_resources(DbsServer *)
{
    for (const EdbResource &r : kEdbResources)
        dbs_add_resource(r.name, r.variable, r.flags, 0, r.def, nullptr, nullptr, nullptr);
}

void initialize_driver_variable_properties(DbsServer *server)
{
    const int size = server != nullptr ? server->settings.max_sql_buffer : DBS_MIN_SQL_BUFFER;
    edb_variable_properties.sql_buffer =
        static_cast<char *>(mal_allocater_c(50, size, MAL_SRC, MAL_BASE_FREE | MAL_FREEABLE, 0));
    // The correction comes before array_insert is derived: 0 becomes 1 and gives false, and only 2
    // or more gives true.
    if (edb_settings.edb_max_array_insert < 1)
        edb_settings.edb_max_array_insert = 1;
    edb_variable_properties.array_insert = edb_settings.edb_max_array_insert > 1;
    // Together with the next test this keeps the value between 1 and EDB_MAX_ARRAY_FETCH: 0
    // becomes 1, and 50000 becomes 30000 to fit the indicator array.
    if (edb_settings.edb_max_array_fetch < 1)
        edb_settings.edb_max_array_fetch = 1;
    if (edb_settings.edb_max_array_fetch > EDB_MAX_ARRAY_FETCH)
        edb_settings.edb_max_array_fetch = EDB_MAX_ARRAY_FETCH;
    if (edb_settings.retained_cursors < 0)
        edb_settings.retained_cursors = 0;
    edb_variable_properties.first_rows_clause = "FETCH FIRST %d ROWS ONLY";
    if (KelGetMode() == KEL_MODE_UNICODE)
        edb_variable_properties.flags |= 0x1000;
}

void edb_set_connection_resources(const char *home, const char *host, const char *port, const char *database)
{
    set_over_everything("pgclientpath", home);
    set_over_everything("pghost", host);
    set_over_everything("pgport", port);
    set_over_everything("pgdatabase", database);
}

int edb_supports_compression(void)
{
    return 0;
}
