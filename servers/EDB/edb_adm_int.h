// What the driver module's handlers share: the names of the EnterpriseDB option set and
// its parameters, the module's error codes, and the report of a failure.
#pragma once

#include "edb_adm.h"

#include <csignal>
#include <string>

struct EdbSession;

// The driver module's state in a run. The buffers hold what initialisation read from
// the document, anew in every run: the connection values and the three accounts,
// their names in lower case and their passwords in clear (registered as secrets, so
// that no message shows them). The environment is where the access layer connects:
// it points into the buffers until the layer's resources take over, and names the
// administrator's database or, after creation, the chosen one. The administrator's
// session, when there is one, is logged on to that database. The layer is prepared
// (records and resources) before it is started (the client library bound). While a
// libpq call waits under the call time-out, its socket is watched: the alarm's handler
// closes it (and notes so), which ends the call.
struct EdbModule {
    char entdb_home[EDB_BUF_SIZE];
    char entdb_host[EDB_BUF_SIZE];
    char entdb_port[EDB_BUF_SIZE];
    char dba_name[EDB_BUF_SIZE];
    char dba_pwd[EDB_BUF_SIZE];
    char group_name[EDB_BUF_SIZE];
    char group_pwd[EDB_BUF_SIZE];
    char user_name[EDB_BUF_SIZE];
    char user_pwd[EDB_BUF_SIZE];
    EdbEnv env;
    EdbSession *dba_login;
    bool layer_prepared;
    bool layer_started;
    volatile sig_atomic_t watched_socket;
    volatile sig_atomic_t call_timed_out;
};
extern EdbModule edb_module;

namespace edb {

constexpr const char *kOptionSetName = "zadaz.edb.optset";
constexpr int kOptionSetId = 101;

constexpr const char *kPath = "zadaz.edb.path";
constexpr const char *kHost = "zadaz.edb.host";
constexpr const char *kPort = "zadaz.edb.port";
constexpr const char *kAutDba = "zadaz.edb.aut_dba";
constexpr const char *kAutGroup = "zadaz.edb.aut_group";
constexpr const char *kAutUser = "zadaz.edb.aut_user";
constexpr const char *kDatabase = "zadaz.edb.database";
constexpr const char *kTablespace = "zadaz.edb.tablespace";
constexpr const char *kArrayFetch = "zadaz.edb.cfg_arr_f";
constexpr const char *kArrayInsert = "zadaz.edb.cfg_arr_i";

// Error codes of the module's reports.
enum : int {
    ERR_GENERAL = 1,
    ERR_DATABASE_CREATE = 1300,
    ERR_OPTION_SET = 5000,
    ERR_AUTH_DECLARE = 5001,
    ERR_CONNECT_DECLARE = 5002,
    ERR_DATABASE = 5004,
    ERR_HELP_ID = 5005,
    ERR_AUTH_READ = 5007,
    ERR_CONNECT_READ = 5008,
    ERR_AUTH_READ_GROUP = 5008,
    ERR_TABLESPACE = 5009,
    ERR_ACCESS_LAYER = 5012,
    ERR_CONFIG_FILE = 5022,
    ERR_USERS_FILE = 5023,
    ERR_GROUPS_FILE = 5024,
    ERR_USER = 5801,
    ERR_GROUP = 5802,
    ERR_OWNER_HAS_DATA = 5803,
    ERR_SHARED_OR_GROUP_PASSWORD = 5804,
    ERR_USER_PASSWORD = 5805,
    ERR_SYSTEM_DATABASE = 5806,
};

// printf into a string.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Records the failure in the document (edb_handle_error) and gives the handler's result, 1.
int report(int severity, int code, const std::string &text);

// The chosen database ("zadaz.edb.database"), in lower case as the accounts are;
// readable (may be null) tells whether the parameter could be read.
std::string chosen_database(bool *readable = nullptr);
// Whether a database name can be carried by the connect string "//host:port/name".
bool connectable_name(const std::string &name);

} // namespace edb
