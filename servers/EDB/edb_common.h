// The EnterpriseDB driver's properties and resources: the fixed names of its
// configuration files, its resources in reserved slots of the driver table,
// and the sizes derived from them.
#pragma once

#include <cstdint>

struct DbsServer;

// The EnterpriseDB driver's settings (the variables of its resources).
struct EdbSettings {
    char *pgclientpath = nullptr;  // client installation directory
    char *pghost = nullptr;        // server host; empty allows the localhost retry
    char *pgport = nullptr;        // server port
    char *pgdatabase = nullptr;    // database (service) name
    int32_t first_rows_hint = 2;
    int32_t edb_max_array_fetch = 5;
    int32_t edb_max_array_insert = 1;
    int32_t edb_qdb_iter_exec_all = 1;
    int32_t retained_cursors = 50;
    int32_t edb_hint_no_hints = 0;
    double edb_lock_timeout = 30;  // seconds; 0 or less sends none
    int32_t edb_connect_timeout = 30;  // seconds a connection may take; 0 none
    int32_t edb_call_timeout = 300;    // seconds a call may wait for the server; 0 none
    char *edb_alter_session = nullptr;
    char *edb_default_tablespace = nullptr;
    int32_t _edb_accept_all_versions = 0;
    char *_edb_use_hold_cursors_on_sessions = nullptr;
};
extern EdbSettings edb_settings;

// The driver's configuration files below the installation root.
struct EdbFixedProperties {
    const char *users_file;
    const char *groups_file;
    const char *storage_file;
    const char *storage_param_file;
    const char *driver_param_file;
};
extern const EdbFixedProperties edb_fixed_properties;

// What initialize_driver_variable_properties derives.
struct EdbVariableProperties {
    char *sql_buffer = nullptr;  // max_sql_buffer bytes
    bool array_insert = false;
    const char *first_rows_clause = "FETCH FIRST %d ROWS ONLY";
    unsigned flags = 0;          // 0x1000 in the Unicode character-set mode
};
extern EdbVariableProperties edb_variable_properties;
// The size of the shared indicator array, and so the most rows of one array fetch.
constexpr int EDB_MAX_ARRAY_FETCH = 30000;

void initialize_driver_fixed_properties(DbsServer *server);
// Adds the EnterpriseDB resources to the driver table.
void initialize_driver_resources(DbsServer *server);
void initialize_driver_variable_properties(DbsServer *server);

// Sets the connection resources (client directory, host, port, database) from the
// installation document, over the files and the environment. Null leaves one as it is.
void edb_set_connection_resources(const char *home, const char *host, const char *port, const char *database);

// Always 0: the driver offers no compression.
int edb_supports_compression(void);
