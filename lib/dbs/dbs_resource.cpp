// The driver resource table: 35 shared entries whose variables sit in the server
// context, 48 reserved slots for the driver's own, and the end entry. Loading it
// (dbs_set_resources) applies the files and the environment, then holds the values
// that other drivers of the application server depend on within their ranges.
#include "dbs_resource.h"

#include "dbs_mesg.h"
#include "dbs_server.h"

#include "al_ldres.h"

#include <array>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

// Ties named text settings to the fields of static_server.settings through one table. A constant
// template is copied into dbs_resources while this file's statics are initialised, and the first
// function that works on the table registers it. Drivers put their own entries into the reserved
// slots with dbs_add_resource. dbs_set_resources fills the variables source by source, later ones
// overriding earlier ones, and only then forces some of them into range. Later changes go through
// dbs_update_resources.
DbsServer static_server;
// Loading the resources writes to static_server directly and leaves this pointer as it is.
DbsServer *dbs_server = nullptr;

namespace {

// Short names that keep the table below to one line per entry; they are combined with |, so I | E
// is an integer that the environment may set.
constexpr uint32_t I = RES_INT;
constexpr uint32_t O = RES_INT | RES_OCT;
constexpr uint32_t D = RES_DOUBLE;
constexpr uint32_t S = RES_STRPTR;
constexpr uint32_t L = RES_LITERAL;
constexpr uint32_t E = RES_ENV;
constexpr uint32_t H = RES_HIDDEN;

// The default of shm_max_dd_cache_size, written as text when the values are loaded.
char shm_cache_default[16] = "";

// The constant table needs addresses known at compile time. This reference provides them because
// static_server has static storage.
DbsSettings &v = static_server.settings;

// Defaults are texts, converted when they are applied. The entry for shm_max_dd_cache_size holds a
// pointer to shm_cache_default, so it sees what dbs_set_resources writes there later. locale,
// cs_owner and undo_fix_646441 lack E. A new entry needs DBS_SHARED_RESOURCES raised with it: too
// many entries do not compile, and too few leave blank ones at the end.
constexpr std::array<Resource, DBS_SHARED_RESOURCES> kShared = {{
    al_res("locale", &v.locale, S, ""),
    al_res("vdb_max_session_schedule", &v.vdb_max_session_schedule, I | E, "-1"),
    al_res("vdb_max_sessions", &v.vdb_max_sessions, I | E, "-1"),
    al_res("rds_full", &v.rds_full, I | E, "-1"),
    al_res("table_load_array_size", &v.table_load_array_size, I | E, "100"),
    al_res("tt_sql_trace", &v.tt_sql_trace, O | E, "-1"),
    al_res("dbslog", &v.dbslog, O | E, "-1"),
    al_res("dbslog_name", &v.dbslog_name, S | L | E, "dbs.log"),
    al_res("max_sql_buffer", &v.max_sql_buffer, I | E, "128000"),
    al_res("max_sql_input_binds", &v.max_sql_input_binds, I | E, "512"),
    al_res("max_tables_joined", &v.max_tables_joined, I | E, "-1"),
    al_res("cs_owner", &v.cs_owner, O, "0"),
    al_res("sql_fatalerror_to_log", &v.sql_fatalerror_to_log, I | E, "1"),
    al_res("dbs_max_sql_statements", &v.dbs_max_sql_statements, I | E, "2"),
    al_res("dbs_ttl_sql_statements", &v.dbs_ttl_sql_statements, I | E, "150"),
    al_res("enable_refmsg", &v.enable_refmsg, I | E, "0"),
    al_res("use_binary_columns", &v.use_binary_columns, I | E, "0"),
    al_res("use_shm_info", &v.use_shm_info, I | E, "1"),
    al_res("shm_max_dd_cache_size", &v.shm_max_dd_cache_size, I | E, shm_cache_default),
    al_res("hint_idx_weight_equal", &v.hint_idx_weight_equal, I | E, "1"),
    al_res("hint_idx_weight_range", &v.hint_idx_weight_range, I | E, "1"),
    al_res("hint_idx_weight_factor", &v.hint_idx_weight_factor, D | E, "1"),
    al_res("reconfig_update_batch_size", &v.reconfig_update_batch_size, I | E, "50000"),
    al_res("concat_expr", &v.concat_expr, S | E, ""),
    al_res("mle_join_type", &v.mle_join_type, I | E, "0"),
    al_res("connection_pooling", &v.connection_pooling, I | E, "1"),
    al_res("connection_pooling_dynamic_session_name", &v.connection_pooling_dynamic_session_name, I | E, "1"),
    al_res("mirel_sql_trace", &v.mirel_sql_trace, O | E, "0"),
    al_res("mirel_sql_cacherows", &v.mirel_sql_cacherows, I | E, "-1"),
    al_res("mirel_sql_compat_roles", &v.mirel_sql_compat_roles, I | E, "0"),
    al_res("sql_bind_nonkel_as_singlebyte", &v.sql_bind_nonkel_as_singlebyte, I | E, "1"),
    al_res("round_floats_if_cast_to_double", &v.round_floats_if_cast_to_double, I | E, "1"),
    al_res("log_error_506", &v.log_error_506, I | E, "0"),
    al_res("query_comments", &v.query_comments, I | E, "0"),
    al_res("undo_fix_646441", &v.undo_fix_646441, I | H, "0"),
}};

// A free slot: the RES_RESERVED flag marks it, and it has no variable to write to.
constexpr Resource kReserved{"-", nullptr, RES_RESERVED, 0, nullptr, nullptr, nullptr, nullptr};

// Fills all 84 places: 0 to 34 with the shared entries, 35 to 82 with free slots, 83 with the end
// entry. The end entry must stay last, since the table is passed on without a length.
void build_table(Resource *table)
{
    for (int i = 0; i < DBS_SHARED_RESOURCES; ++i)
        table[i] = kShared[static_cast<size_t>(i)];
    for (int i = 0; i < DBS_RESERVED_RESOURCES; ++i)
        table[DBS_SHARED_RESOURCES + i] = kReserved;
    table[DBS_SHARED_RESOURCES + DBS_RESERVED_RESOURCES] = al_res_end();
}

// Registers the table once per process, which also applies its defaults.
void ensure_registered()
{
    static bool done = false;
    if (done)
        return;
    // Set before the call, so that a nested call during registration returns at once instead of
    // registering the table twice.
    done = true;
    al_add_resources(dbs_resources, "Driver resources");
}

// Needs low <= high. For max_sql_buffer the range is 4096 to 2147483583: 1000 becomes 4096, the
// default 128000 stays, and the upper end leaves room to add 64 without overflowing an int.
int clamp(int value, int low, int high)
{
    return value < low ? low : value > high ? high : value;
}

} // namespace

// Defined outside the unnamed namespace because other sources use it. It starts out blank and is
// filled by the initialiser of table_built, which follows it.
Resource dbs_resources[DBS_SHARED_RESOURCES + DBS_RESERVED_RESOURCES + 1] = {};
namespace {
// The table is data; it is laid out before anything of the process can use it.
const bool table_built = (build_table(dbs_resources), true);
}

int dbs_add_resource(const char *name, void *variable, uint32_t flags, int64_t size, const char *def,
                     ResConvFunc conv, const char *envname, ResChangeFunc mutfun)
{
    (void)table_built;
    ensure_registered();
    const Resource r{name, variable, flags, size, def, conv, envname, mutfun};
    // The name is tested first, so a null or empty one never reaches the table. The exception sets
    // dbs_errno to 215, logs the name ("(null)" for a null one) and yields -1.
    if (name == nullptr || *name == '\0' || al_addres_reserved(&r, dbs_resources) != 0)
        return dbs_exception(__FILE__, __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 1, DBS_ARG_TEXT, name);
    // The new entry takes its default (entries set before keep their values).
    init_res_values(dbs_resources);
    return 0;
}

void dbs_set_resources(void)
{
    // Must come before the next two calls, which apply defaults: until this copy the entry's
    // default is an empty text. The digits and terminator take 9 of the 16 bytes.
    std::strcpy(shm_cache_default, "16777216");
    ensure_registered();
    init_res_values(dbs_resources);
    al_load_specified_res_ext("lib/defaults/db_resource", dbs_resources, 0, 0);
    // Read after the common file so that the user's values win. An unset or empty variable skips
    // this step.
    const char *user_file = std::getenv("USR_DBS_RES");
    if (user_file != nullptr && *user_file != '\0') {
        // The file name goes in with "@" in front: my_res becomes "@my_res".
        const std::string path = std::string("@") + user_file;
        al_load_specified_res_ext(path.c_str(), dbs_resources, 0, 0);
    }

    // The ranges are enforced after the last source has been read, so they hold wherever a value
    // came from.
    DbsSettings &s = static_server.settings;
    if (s.hint_idx_weight_equal < 0)
        s.hint_idx_weight_equal = 0;
    if (s.hint_idx_weight_range < 0)
        s.hint_idx_weight_range = 0;
    // Written as a negated comparison so that NaN, which fails every comparison, also becomes 0.
    // With the next test the factor ends up between 0 and 1.
    if (!(s.hint_idx_weight_factor >= 0))
        s.hint_idx_weight_factor = 0;
    if (s.hint_idx_weight_factor > 1)
        s.hint_idx_weight_factor = 1;
    // An unknown type falls back to 0 and not to the nearest valid one: 5 becomes 0, not 3.
    if (s.mle_join_type < 0 || s.mle_join_type > 3)
        s.mle_join_type = 0;
    // Reduces the setting to a plain switch: 7 and -1 both become 1.
    if (s.connection_pooling != 0)
        s.connection_pooling = 1;
    // A statement buffer too small for the layer's own statements is no setting
    // anybody means.
    s.max_sql_buffer = clamp(s.max_sql_buffer, DBS_MIN_SQL_BUFFER, 0x7FFFFFFF - 64);
}

int dbs_update_resources(const char *commands)
{
    // Commands may arrive before dbs_set_resources has run, so the table is registered here if
    // need be.
    ensure_registered();
    return al_updreses_by_comstring(commands, dbs_resources);
}

int dbs_set_resource_mutfun(const char *name, ResChangeFunc mutfun)
{
    ensure_registered();
    // An unknown name is logged at once as an exception and leaves dbs_errno at 215.
    if (al_setres_mutfun(name, mutfun, dbs_resources) != 0)
        return dbs_exception(__FILE__, __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 1, DBS_ARG_TEXT, name);
    return 0;
}

void dbs_log_resources(void)
{
    ensure_registered();
    al_print_resources(dbs_resources, dbs_printf, "Driver resources");
    // dbs_printf writes through the buffered stdout; flushing brings the listing out now, ahead of
    // anything written to the same place by another route.
    std::fflush(stdout);
}

const char *m_color_dummy_cb(int, int *count)
{
    // The count is optional. The result is null whatever the first argument is.
    if (count != nullptr)
        *count = 15;
    return nullptr;
}

int dbs_use_single_database_user(const DbsServer *server)
{
    // A missing name is never a match, so two null names also give 0.
    if (server == nullptr || server->database_user == nullptr || server->group_user == nullptr)
        return 0;
    // The comparison is case-sensitive: "app" and "APP" count as different accounts.
    return std::strcmp(server->database_user, server->group_user) == 0 ? 1 : 0;
}
