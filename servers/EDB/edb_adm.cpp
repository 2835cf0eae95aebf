// The EnterpriseDB driver module: discovery of a new installation document, the
// start of every run, configuration and input validation, and the actions that have
// nothing to do for EnterpriseDB.
#include "edb_adm.h"
#include "edb_adm_int.h"

#include "edb_common.h"
#include "edb_native.h"
#include "edb_native_int.h"
#include "edb_text.h"

#include "adm_file.h"
#include "dbadm.h"

#include "dbs_mesg.h"
#include "dbs_resource.h"
#include "dbs_server.h"

#include "al_alloc.h"
#include "al_records.h"
#include "al_log.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

EdbModule edb_module{{}, {}, {}, {}, {}, {}, {}, {}, {},
                     {edb_module.entdb_home, edb_module.entdb_host, edb_module.entdb_port, "edb"},
                     nullptr, false, false, -1, 0};
char (&buf_entdb_home)[EDB_BUF_SIZE] = edb_module.entdb_home;
char (&buf_entdb_host)[EDB_BUF_SIZE] = edb_module.entdb_host;
char (&buf_entdb_port)[EDB_BUF_SIZE] = edb_module.entdb_port;
char (&buf_dba_name)[EDB_BUF_SIZE] = edb_module.dba_name;
char (&buf_dba_pwd)[EDB_BUF_SIZE] = edb_module.dba_pwd;
char (&buf_group_name)[EDB_BUF_SIZE] = edb_module.group_name;
char (&buf_group_pwd)[EDB_BUF_SIZE] = edb_module.group_pwd;
char (&buf_user_name)[EDB_BUF_SIZE] = edb_module.user_name;
char (&buf_user_pwd)[EDB_BUF_SIZE] = edb_module.user_pwd;
EdbEnv &edb_env = edb_module.env;
EdbSession *&dba_login = edb_module.dba_login;

using namespace edb;

namespace {

struct ConnectParam {
    const char *name;
    // Must hold EDB_BUF_SIZE bytes, because db_Discovery writes the fallback with that limit.
    char *buffer;
    const char *fallback;  // stored when the buffer is empty at discovery
};
const ConnectParam kConnectParams[] = {
    {kPath, edb_module.entdb_home, nullptr},
    {kHost, edb_module.entdb_host, "localhost"},
    {kPort, edb_module.entdb_port, "5444"},
};

struct AuthParam {
    const char *name;
    char *user;
    char *password;
    int kind;
    // 1 only for the administrator, whose logon db_ValidateConnect still tests when an uninstall
    // is active; it returns before the other two accounts are looked up on the server.
    int neededForUninstall;
};
const AuthParam kAuthParams[] = {
    {kAutDba, edb_module.dba_name, edb_module.dba_pwd, DBADM_ACCOUNT_DBA, 1},
    {kAutGroup, edb_module.group_name, edb_module.group_pwd, DBADM_ACCOUNT_GROUP, 0},
    {kAutUser, edb_module.user_name, edb_module.user_pwd, DBADM_ACCOUNT_CURRENT_USER, 0},
};

struct HelpId {
    int kind;
    int id;
    // Goes into the progress line and, when the id is refused, into the error report.
    const char *label;
};
constexpr HelpId kHelpIds[] = {
    {DBADM_HELP_OPTION_SET, 5801, "Option Set"},      {DBADM_HELP_AUTHENTICATION, 5802, "Auth Param"},
    {DBADM_HELP_CONNECT, 5803, "Connect Param"},      {DBADM_HELP_CONFIGURATION, 5804, "Config Param"},
    {DBADM_HELP_STORAGE, 5805, "Storage Param"},      {DBADM_HELP_RESOURCE, 5807, "Resource file"},
    {DBADM_HELP_STORAGE_FILE, 5806, "Storage File"},  {DBADM_HELP_PARAM_FILE, 5808, "Driver param file"},
};

// The driver's fixed configuration files; the writers take their last components.
constexpr const char *kStorageParamFile = "lib/edb/edb_storage_param";
constexpr const char *kDriverParamFile = "lib/edb/edb_driver_param";
constexpr const char *kGroupsFile = "lib/edb/edb_groups";
constexpr const char *kUsersFile = "lib/edb/edb_users";
constexpr const char *kEdbDir = "edb";

// Gives the part after the last slash, so lib/edb/edb_users becomes edb_users; a path without a
// slash comes back whole. The result points into the argument and lives only as long as it does.
const char *base_name(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void lower_case(char *text)
{
    const std::string lower = edb_lower(text);
    std::memcpy(text, lower.c_str(), lower.size() + 1);
}

bool equals_ignoring_case(const char *a, const char *b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    // Both strings must have ended for a match: edb against edb2 leaves the loop with the end on
    // one side and 2 on the other, which gives false.
    return *a == *b;
}

// The configuration parameter's value; an unreadable parameter reads as empty.
std::string config_value(const char *name, bool *readable = nullptr)
{
    char value[EDB_BUF_SIZE] = "";
    // The call's result is what tells an unreadable parameter from an empty one, since both give
    // an empty string; a caller that needs the difference passes readable.
    bool ok = dbadmConfigParamGet(name, value, nullptr, nullptr, nullptr) == 0;
    if (readable)
        *readable = ok;
    return ok ? value : "";
}

} // namespace

std::string edb::format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    return text;
}

int edb::report(int severity, int code, const std::string &text)
{
    edb_handle_error(severity, code, text.c_str());
    return 1;
}

// The code is turned into decimal digits because the message call takes it as text: ERR_TABLESPACE
// arrives as 5009. A null text is recorded as an empty one.
void edb_handle_error(int severity, int code, const char *text)
{
    char codeText[32];
    std::snprintf(codeText, sizeof codeText, "%d", code);
    dbadmMessagePut(severity, codeText, text ? text : "");
}

namespace {

// The connection values the access layer uses, as edb_module.env shows them.
void point_env_at_resources()
{
    edb_module.env = {edb_settings.pgclientpath, edb_settings.pghost, edb_settings.pgport, edb_settings.pgdatabase};
}

} // namespace

namespace {

// Everything the access layer needs but the client library: the server record, its
// pool and work area, the driver's resources and the driver environment. Once a run.
int prepare_layer()
{
    if (edb_module.layer_prepared)
        return 0;
    dbs_errno = 0;
    dbs_server = &static_server;
    dbs_register_log_source();
    static_server.pool = mal_reserve_id(0, 0, m_color_dummy_cb, "dbs_server");
    void *work = mal_allocater_c(50, sizeof(EdbOciEnv), MAL_SRC, MAL_BY_ID | MAL_FREEABLE | MAL_ZERO,
                                 static_server.pool);
    if (work == nullptr) {
        dbs_errno = DBS_MEMORY;
        return 1;
    }
    static_server.driver = work;
    // The group account's session and the schema names use the document's accounts.
    static_server.group_user = edb_module.group_name;
    static_server.group_password = edb_module.group_pwd;
    static_server.database_user = edb_module.user_name;
    for (const char *secret : {edb_module.dba_pwd, edb_module.group_pwd, edb_module.user_pwd})
        dbs_hide_secret(secret);

    initialize_driver_fixed_properties(&static_server);
    initialize_driver_resources(&static_server);
    dbs_set_resources();
    edb_set_connection_resources(edb_module.entdb_home, edb_module.entdb_host, edb_module.entdb_port, "edb");
    point_env_at_resources();

    const unsigned int level = DEBUG_LEVEL;
    DEBUG_LEVEL |= 0x200;
    dbs_log_resources();
    DEBUG_LEVEL = level;
    edb_module.layer_prepared = true;
    return 0;
}

} // namespace

int EDB_Initialize()
{
    if (prepare_layer() != 0)
        return 1;
    if (edb_initialize(edb_oci_env()) != 0)
        return 1;
    edb_module.layer_started = true;
    return 0;
}

int EDB_EnsureInitialized()
{
    if (edb_module.layer_started)
        return 0;
    if (EDB_Initialize() == 0)
        return 0;
    edb_handle_error(3, ERR_ACCESS_LAYER, "");
    return dbs_errno != 0 ? dbs_errno : DBS_CONFIGURATION;
}

// Passes null for directory, host and port, which keeps them, and then refreshes edb_env so that
// it shows the new database.
void EDB_UseDatabase(const char *database)
{
    edb_set_connection_resources(nullptr, nullptr, nullptr, database);
    point_env_at_resources();
}

// Declares the option set first, then the connection parameters, the accounts and the help ids.
// The first refusal is reported and its code returned at once, without the mark DiscoveryDone, so
// db_Initialize goes on doing nothing.
int db_Discovery(const char *environmentName)
{
    dbadmAttributeSet("SINGLEBYTE_DISABLED", "TRUE");
    dbadmAttributeSet("MULTIBYTE_DISABLED", "TRUE");
    if (int r = dbadmDatabaseValidateConf(1); r != 0) {
        edb_handle_error(3, ERR_OPTION_SET, "");
        return r;
    }
    std::printf("Edb Optionset: %s\n", kOptionSetName);
    if (int r = dbadmOptionSetCreate(kOptionSetId, kOptionSetName); r != 0) {
        edb_handle_error(3, ERR_OPTION_SET, kOptionSetName);
        return r;
    }
    for (const ConnectParam &p : kConnectParams) {
        std::printf("Edb Connect Param: %s\n", p.name);
        // A value already in the buffer wins over the fallback: an empty port is declared as 5444,
        // while 5445 stays 5445. The path has no fallback and may be declared empty.
        if (p.fallback && !*p.buffer)
            std::snprintf(p.buffer, EDB_BUF_SIZE, "%s", p.fallback);
        if (int r = dbadmConnectParamAdd(DBADM_ALL_OPTION_SETS, p.name, p.buffer); r != 0) {
            edb_handle_error(3, ERR_CONNECT_DECLARE, p.name);
            return r;
        }
    }
    for (const AuthParam &p : kAuthParams) {
        std::printf("Edb Authentication Param: %s\n", p.name);
        // The suggested account depends on the kind: enterprisedb for the administrator, the
        // environment's name for the group (empty when that is null), and an empty name for the
        // installation user.
        const char *account = p.kind == DBADM_ACCOUNT_DBA     ? "enterprisedb"
                              : p.kind == DBADM_ACCOUNT_GROUP ? (environmentName ? environmentName : "")
                                                              : "";
        if (int r = dbadmAuthParamAdd(DBADM_ALL_OPTION_SETS, p.name, account, nullptr, p.kind, p.neededForUninstall);
            r != 0) {
            edb_handle_error(3, ERR_AUTH_DECLARE, p.name);
            return r;
        }
    }
    for (const HelpId &h : kHelpIds) {
        std::printf("Edb Help ID: %s\n", h.label);
        if (int r = dbadmHelpIdPutValue(h.kind, h.id); r != 0) {
            edb_handle_error(3, ERR_HELP_ID, h.label);
            return r;
        }
    }
    // Put only after every declaration succeeded; db_Initialize takes it as the sign that the
    // parameters can be read.
    dbadmPrivateAttributePut("DiscoveryDone", "TRUE");
    return 0;
}

int db_Initialize()
{
    char value[EDB_BUF_SIZE];
    if (dbadmPrivateAttributeGet("DiscoveryDone", value) != 0) {
        std::printf("Edb Discovery not yet finished, no Entdb initialization needed.\n");
        return 0;
    }
    std::printf("Edb Initialize Entdb Settings\n");
    for (const ConnectParam &p : kConnectParams) {
        if (int r = dbadmConnectParamGet(p.name, p.buffer); r != 0) {
            edb_handle_error(3, ERR_CONNECT_READ, p.name);
            return r;
        }
    }
    if (*edb_module.entdb_home) {
        // The environment keeps the string: it comes from the pools, exactly as long
        // as needed, and goes back only when the environment refuses it.
        size_t size = std::strlen(edb_module.entdb_home) + 14;
        char *entry = static_cast<char *>(mal_allocater(static_cast<long>(size), MAL_SRC, MAL_BASE_FREE | MAL_FREEABLE, 0));
        if (entry) {
            std::snprintf(entry, size, "%s=%s", "PGCLIENTPATH", edb_module.entdb_home);
            if (putenv(entry) != 0)
                mal_free_loc(entry, MAL_SRC);
        }
    }
    for (const AuthParam &p : kAuthParams) {
        int r = dbadmAuthParamGet(p.name, p.user, p.password, nullptr);
        lower_case(p.user);
        if (r != 0) {
            edb_handle_error(3, ERR_AUTH_READ, p.name);
            return r;
        }
    }
    if (dbadmPrivateAttributeGet("ConnectChkDone", value) != 0)
        return 0;
    std::printf("Edb Initialize Entdb Settings\n");
    // The client library is bound at the first logon: a run whose actions never reach
    // the server does not load it.
    if (prepare_layer() != 0)
        edb_handle_error(3, ERR_ACCESS_LAYER, "");
    return 0;
}

namespace {

// A chosen name longer than the server keeps is refused while the installer can still
// change it: the parameter is marked invalid and the report names it. An empty name
// is left to the checks that own it.
bool name_fits(const char *parameter, const std::string &name, int code)
{
    if (name.empty())
        return true;
    const std::string problem = edb_name_problem(name.c_str(), EDB_MAX_NAME_BYTES);
    if (problem.empty())
        return true;
    dbadmSetConfigParamValid(parameter, 0);
    edb_handle_error(3, code, format("%s\n%s", parameter, problem.c_str()).c_str());
    return false;
}

} // namespace

int db_ValidateConf(int /*set*/)
{
    std::string database = config_value(kDatabase);
    if (equals_ignoring_case(database.c_str(), "edb") || equals_ignoring_case(database.c_str(), "postgres")) {
        edb_handle_error(3, ERR_SYSTEM_DATABASE, "Can not install in system databases");
        dbadmSetConfigParamValid(kDatabase, 0);
        edb_handle_error(3, ERR_DATABASE, kDatabase);
        return 1;
    }
    return name_fits(kDatabase, database, ERR_DATABASE) ? 0 : 1;
}

// The driver resource file that input validation fills.
constexpr const char *kResourceFile = "db_resource";

int db_ValidateInput(int /*set*/)
{
    char tableText[EDB_BUF_SIZE] = "";
    char indexText[EDB_BUF_SIZE] = "";
    bool tablespaceRead = false;
    std::string tablespace = config_value(kTablespace, &tablespaceRead);
    std::snprintf(tableText, sizeof tableText, "T:TABLESPACE %s", tablespace.c_str());
    std::snprintf(indexText, sizeof indexText, "I:TABLESPACE %s", tablespace.c_str());

    // Steps that fail are reported and skip the files after them; the resources are
    // set whatever happened. A failed step fails the action, so that the installer
    // gets the document back with the report.
    bool filesWritten = [&] {
        if (!tablespaceRead) {
            edb_handle_error(3, ERR_TABLESPACE, kTablespace);
            return false;
        }
        if (!name_fits(kTablespace, tablespace, ERR_TABLESPACE))
            return false;
        const char *storage = base_name(kStorageParamFile);
        if (dbadmDriverConfigFileCreate(kEdbDir, storage, "*", "*", tableText) != 0 ||
            dbadmDriverConfigFileAppend(kEdbDir, storage, "*", "*", indexText) != 0) {
            edb_handle_error(3, ERR_CONFIG_FILE, storage);
            return false;
        }
        if (dbadmStorageFilePutValue(kEdbDir, storage) != 0) {
            edb_handle_error(3, ERR_DATABASE, storage);
            return false;
        }
        const char *driver = base_name(kDriverParamFile);
        if (dbadmDriverConfigFileCreate(kEdbDir, driver, "*", "*", "T:group:014:0:") != 0 ||
            dbadmDriverConfigFileAppend(kEdbDir, driver, "*", "*", "I:group:014:0:") != 0) {
            edb_handle_error(3, ERR_CONFIG_FILE, driver);
            return false;
        }
        char group[EDB_BUF_SIZE] = "", groupEncrypted[EDB_BUF_SIZE] = "";
        char password[EDB_BUF_SIZE];
        int r = dbadmAuthParamGet(kAutGroup, group, password, groupEncrypted);
        std::memset(password, 0, sizeof password);
        if (r != 0) {
            edb_handle_error(3, ERR_CONNECT_READ, kAutGroup);
            return false;
        }
        const char *groups = base_name(kGroupsFile);
        if (dbadmGroupsFileCreate(kEdbDir, groups, group, groupEncrypted) != 0) {
            edb_handle_error(3, ERR_GROUPS_FILE, groups);
            return false;
        }
        char account[EDB_BUF_SIZE] = "", accountEncrypted[EDB_BUF_SIZE] = "";
        r = dbadmAuthParamGet(kAutUser, account, password, accountEncrypted);
        std::memset(password, 0, sizeof password);
        if (r != 0) {
            edb_handle_error(3, ERR_USERS_FILE, kAutUser);
            return false;
        }
        const char *users = base_name(kUsersFile);
        if (dbadmUsersFileCreate(kEdbDir, users, user_info.user_name, account, accountEncrypted, group) != 0) {
            edb_handle_error(3, ERR_USERS_FILE, users);
            return false;
        }
        return true;
    }();

    // The driver string of this configuration: where the tables go.
    dbadmDriverStringPutValue(tableText);

    // A value the resource file cannot take (a line break) is not set and, like a
    // file that cannot be written, reported once after all the others are set.
    bool resourcesWritten = true;
    auto put = [&](const char *name, const char *value) {
        if (dbadm_resource_put(name, value) != 0)
            resourcesWritten = false;
    };
    put("vdb_use_row_version", "1");
    bool arrayFetch = false, arrayInsert = false;
    std::string fetch = config_value(kArrayFetch, &arrayFetch);
    if (arrayFetch)
        put("edb_max_array_fetch", fetch.c_str());
    std::string insert = config_value(kArrayInsert, &arrayInsert);
    if (arrayInsert)
        put("edb_max_array_insert", insert.c_str());
    if (*edb_module.env.home)
        put("pgclientpath", edb_module.env.home);
    if (*edb_module.env.host && std::strcmp(edb_module.env.host, "localhost") != 0)
        put("pghost", edb_module.env.host);
    if (*edb_module.env.port)
        put("pgport", edb_module.env.port);
    // The database in lower case, as creation names it.
    if (std::string database = config_value(kDatabase); !database.empty()) {
        lower_case(database.data());
        put("pgdatabase", database.c_str());
    }
    if (std::string ts = config_value(kTablespace); !ts.empty())
        put("edb_default_tablespace", ts.c_str());
    if (!resourcesWritten)
        edb_handle_error(3, ERR_CONFIG_FILE, kResourceFile);
    return filesWritten && resourcesWritten && arrayInsert ? 0 : 1;
}

// Nothing to do for EnterpriseDB: the storage file is named by input validation.
int db_GenerateStorage(int /*set*/) { return 0; }
int db_ValidateStorage(int /*set*/) { return 0; }
int db_DatabaseLoadStart(int /*set*/) { return 0; }
int db_DatabaseLoadComplete(int /*set*/) { return 0; }
