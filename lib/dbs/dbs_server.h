// The server context: the process-wide record of a database driver's access layer -
// its memory pool, the driver's own work area (for EnterpriseDB the client
// environment), the group account whose schema holds the tables, and the settings
// that every driver shares (the variables of the shared driver resources).
#pragma once

#include <cstdint>

// Settings shared by every database driver (see dbs_resource.cpp for their resources).
struct DbsSettings {
    char *locale = nullptr;
    int32_t vdb_max_sessions = -1;
    int32_t table_load_array_size = 100;
    int32_t dbslog = -1;
    int32_t max_sql_buffer = 128000;
    int32_t max_tables_joined = -1;
    int32_t sql_fatalerror_to_log = 1;
    int32_t dbs_ttl_sql_statements = 150;
    int32_t use_binary_columns = 0;
    int32_t shm_max_dd_cache_size = 16777216;
    int32_t hint_idx_weight_range = 1;
    int32_t reconfig_update_batch_size = 50000;
    int32_t mle_join_type = 0;
    int32_t connection_pooling_dynamic_session_name = 1;
    int32_t mirel_sql_cacherows = -1;
    int32_t sql_bind_nonkel_as_singlebyte = 1;
    int32_t log_error_506 = 0;
    int32_t undo_fix_646441 = 0;
    int32_t vdb_max_session_schedule = -1;
    int32_t rds_full = -1;
    int32_t tt_sql_trace = -1;
    char *dbslog_name = nullptr;
    int32_t max_sql_input_binds = 512;
    int32_t cs_owner = 0;
    int32_t dbs_max_sql_statements = 2;
    int32_t enable_refmsg = 0;
    int32_t use_shm_info = 1;
    int32_t hint_idx_weight_equal = 1;
    double hint_idx_weight_factor = 1;
    char *concat_expr = nullptr;
    int32_t connection_pooling = 1;
    int32_t mirel_sql_trace = 0;
    int32_t mirel_sql_compat_roles = 0;
    int32_t round_floats_if_cast_to_double = 1;
    int32_t query_comments = 0;
};

struct DbsServer {
    int pool = -1;                           // the memory pool "dbs_server"
    void *driver = nullptr;                  // the driver's work area
    const char *group_user = nullptr;        // the group account: name
    const char *group_password = nullptr;    //   and password (never copied)
    const char *database_user = nullptr;     // the installation's database user
    DbsSettings settings;
};

// Points at the driver's static record once the driver initialises; null before.
extern DbsServer *dbs_server;
// The driver module's record.
extern DbsServer static_server;

// Colour callback of the pool "dbs_server": 15 colours without names.
const char *m_color_dummy_cb(int colour, int *count);
