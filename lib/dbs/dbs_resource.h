// Driver resources: one table of the settings every database driver shares, with
// reserved slots into which a driver adds its own. Values come from the defaults,
// the file "lib/defaults/db_resource" below the installation root, the file named by
// USR_DBS_RES, and environment variables (upper-case names), in rising precedence.
#pragma once

#include "al_ldres.h"

struct DbsServer;

// Shared entries, reserved slots and the end entry.
constexpr int DBS_SHARED_RESOURCES = 35;
constexpr int DBS_RESERVED_RESOURCES = 48;

// The driver table.
extern Resource dbs_resources[DBS_SHARED_RESOURCES + DBS_RESERVED_RESOURCES + 1];

// Adds a driver's own resource into the first reserved slot and sets its default.
// An existing name is left alone with a log line (result 0); without a free slot
// an exception is raised and the result is -1.
int dbs_add_resource(const char *name, void *variable, uint32_t flags, int64_t size, const char *def,
                     ResConvFunc conv, const char *envname, ResChangeFunc mutfun);
// Loads the values (defaults, resource files, environment) and holds them in range.
void dbs_set_resources(void);
// Run-time update by command string; 0, or -1 when a command failed.
int dbs_update_resources(const char *commands);
// Sets the function called after a run-time update; -1 after an exception when the
// name is unknown.
int dbs_set_resource_mutfun(const char *name, ResChangeFunc mutfun);
// Lists the driver table under the title "Driver resources" on standard output.
void dbs_log_resources(void);
// 1 when the database user and the group user are the same account.
int dbs_use_single_database_user(const DbsServer *server);

// The smallest statement buffer the access layer works with; a smaller
// max_sql_buffer is raised to it.
constexpr int DBS_MIN_SQL_BUFFER = 4096;
