// Connection validation: the installer's first step against the server. It proves
// that the administrator can log on and that the server suits, tells whether the
// group and installation accounts can be reused, and declares the choices that need
// a live server: the database, the tablespace and three tuning settings.
#include "edb_adm.h"
#include "edb_adm_int.h"
#include "edb_dba_util.h"
#include "edb_text.h"

#include "dbadm.h"

#include "dbs_mesg.h"

#include "al_alloc.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace edb;

namespace {

// Checks the server and the three accounts in a strict order and then declares the choices that
// depend on a live server. db_ValidateConnect starts the access layer if needed, tests the
// administrator's logon and keeps a session in dba_login, which owns_tables and query_names then
// use. A failing account check marks the parameter concerned invalid and ends the action. After
// the checks, kTuning and the names collected in TextList become configuration parameters. The
// mark ConnectChkDone, put at the end, makes db_Initialize start the access layer on later runs.
struct Tuning {
    const char *name;
    const char *value;  // also the default
    const char *minimum;
    const char *maximum;
};
// db_ValidateInput reads the last two back under the names kArrayFetch and kArrayInsert, so the
// spellings must stay equal.
constexpr Tuning kTuning[] = {
    {"zadaz.edb.lck_timeout", "10", "0", "9999"},
    {"zadaz.edb.cfg_arr_f", "5", "1", "100"},
    {"zadaz.edb.cfg_arr_i", "1", "1", "100"},
};



// A list of texts for a drop-down, from the pools, ended by an empty string.
class TextList {
public:
    // Keeps one place free for the end mark. The first call makes room for 10: nine entries fit,
    // and the tenth finds 9 + 1 >= 10 and moves to an array of 20. If that allocation fails, the
    // new text is dropped and the list stays as it was.
    void add(const std::string &text)
    {
        // Room for the next entry and the end: doubled whenever it would run out.
        if (count_ + 1 >= capacity_) {
            const int grown = capacity_ == 0 ? 10 : capacity_ * 2;
            auto *bigger = static_cast<char **>(
                mal_allocater_c(50, static_cast<long>(sizeof(char *)) * grown, MAL_SRC, MAL_BASE_FREE | MAL_FREEABLE, 0));
            if (bigger == nullptr)
                return;
            for (int i = 0; i < count_; ++i)
                bigger[i] = entries_[i];
            entries_ = bigger;
            capacity_ = grown;
        }
        entries_[count_++] = mal_strsave_c(50, text.c_str(), MAL_BASE_FREE | MAL_FREEABLE, 0, MAL_SRC);
        // Written after each entry, because the copy into a bigger array leaves the old end mark
        // behind.
        entries_[count_] = const_cast<char *>("");
    }
    // A list that never got an entry has no array, so a static one with just the end mark stands
    // in and the caller need not test for null.
    DbadmList list()
    {
        if (entries_ == nullptr)
            add_end();
        return entries_;
    }
    // An empty list gives the empty string, so the result can serve directly as a parameter's
    // default.
    const char *first() const { return count_ > 0 ? entries_[0] : ""; }

private:
    void add_end()
    {
        static const char *empty[] = {""};
        entries_ = const_cast<char **>(empty);
    }
    char **entries_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
};

// The names one text query of the administrator's session gives, in order, in the
// internal character set. With usable, only the names it accepts and that the
// internal character set holds.
TextList query_names(const char *sql, bool (*usable)(const std::string &name) = nullptr)
{
    TextList list;
    if (EdbAdminLogon() != 0)
        return list;
    EdbTextColumn value;
    const EdbDefine defines[] = {value.define(), {nullptr, 0, 0, nullptr}};
    EdbQueryRows(edb_module.dba_login, sql, defines, [&] {
        bool converted = true;
        const std::string name = edb_from_server(value.str().c_str(), &converted);
        if (usable == nullptr || (converted && usable(name)))
            list.add(name);
        return true;
    });
    return list;
}

// Whether the group owns data in any database of the server: 1, 0, or -1 when the
// question failed.
int owns_tables(const char *group)
{
    std::printf("EDB_user_owns_tables( %s )\n", group);
    int32_t one = 0;
    const EdbDefine defines[] = {{nullptr, EDB_TYPE_INTEGER, sizeof one, &one}, {nullptr, 0, 0, nullptr}};
    // Ownership of relations is recorded cluster-wide: a table of the group in any
    // database counts, not only in the administrator's.
    const int fetched = EdbQueryOne(edb_module.dba_login,
                                    "SELECT 1 FROM pg_shdepend d JOIN pg_roles r ON r.oid = d.refobjid "
                                    "WHERE d.deptype = 'o' AND d.classid = 'pg_class'::regclass AND lower(r.rolname) = " +
                                        edb_sql_name(group),
                                    defines);
    if (fetched == 0) {
        std::printf("owner has at least one table: %d\n", one);
        return 1;
    }
    if (fetched == DBS_END_OF_FILE) {
        std::printf("owner has no tables\n");
        return 0;
    }
    dbs_errno = fetched;
    return -1;
}

// A check of the server that could not be made: the driver error, as the logon's.
int check_failed(const char *parameter)
{
    dbadmSetAuthParamValid(parameter, 0);
    return report(3, ERR_ACCESS_LAYER,
                  format("Mirel Error = %d, pghost = '%s', pgport = '%s'", dbs_errno, edb_module.entdb_host, edb_module.entdb_port));
}

int check_accounts_shared()
{
    bool shared = false;
    if (std::strcmp(edb_module.dba_name, edb_module.group_name) == 0) {
        std::printf("DBA and group account shared\n");
        dbadmSetAuthParamValid(kAutGroup, 0);
        shared = true;
    }
    if (std::strcmp(edb_module.dba_name, edb_module.user_name) == 0) {
        std::printf("DBA and install-user account shared\n");
        dbadmSetAuthParamValid(kAutUser, 0);
        shared = true;
    }
    if (std::strcmp(edb_module.group_name, edb_module.user_name) == 0) {
        std::printf("Group and install-user account shared\n");
        if (std::strcmp(edb_module.group_pwd, edb_module.user_pwd) != 0) {
            std::printf("Passwords differ (error!)\n");
            dbadmSetAuthParamValid(kAutGroup, 0);
            dbadmSetAuthParamValid(kAutUser, 0);
            return report(3, ERR_SHARED_OR_GROUP_PASSWORD, "Entdb accounts are shared, but passwords differ");
        }
        std::printf("Passwords are equal\n");
    }
    if (shared)
        return report(3, ERR_SHARED_OR_GROUP_PASSWORD, "Entdb accounts are shared, but passwords differ");
    return 0;
}

// The names the accounts will have on the server: not empty, and within what the
// server keeps (the group leaves room for its role). The parameter is marked invalid,
// so that the installer asks again, and the report names it.
int check_account_names(bool uninstall)
{
    struct Name {
        const char *parameter;
        const char *name;
        size_t limit;
        int code;
    };
    const Name names[] = {
        {kAutGroup, edb_module.group_name, EDB_MAX_GROUP_BYTES, ERR_AUTH_READ_GROUP},
        {kAutUser, edb_module.user_name, EDB_MAX_NAME_BYTES, ERR_USERS_FILE},
    };
    for (const Name &n : names) {
        if (uninstall && n.parameter == kAutUser)
            continue;  // removal never touches the installation user
        const std::string problem = edb_name_problem(n.name, n.limit);
        if (problem.empty())
            continue;
        std::printf("Name of %s refused: %s\n", n.parameter, problem.c_str());
        dbadmSetAuthParamValid(n.parameter, 0);
        return report(3, n.code, format("%s\n%s", n.parameter, problem.c_str()));
    }
    return 0;
}

int check_group()
{
    const int exists = EDB_user_exists(edb_module.group_name);
    if (exists < 0)
        return check_failed(kAutGroup);
    if (exists == 0) {
        std::printf("MIREL GROUP does not exist\n");
        return 0;
    }
    std::printf("Edb Database MIREL GROUP already exists\n");
    const int owns = owns_tables(edb_module.group_name);
    if (owns < 0)
        return check_failed(kAutGroup);
    if (owns > 0) {
        dbadmSetAuthParamValid(kAutGroup, 0);
        return report(3, ERR_OWNER_HAS_DATA, format("Mirel table owner %s already exists and owns data", edb_module.group_name));
    }
    std::printf("MIREL GROUP exists, but owns no tables\n");
    if (!EdbLoginIsValid(edb_module.group_name, edb_module.group_pwd)) {
        dbadmSetAuthParamValid(kAutGroup, 0);
        return report(3, ERR_SHARED_OR_GROUP_PASSWORD,
                      format("The Entdb password of the existing Mirel table owner %s is not correct", edb_module.group_name));
    }
    return 0;
}

int check_user()
{
    const int exists = EDB_user_exists(edb_module.user_name);
    if (exists < 0)
        return check_failed(kAutUser);
    if (exists == 0) {
        std::printf("INSTALL USER does not exist\n");
        return 0;
    }
    std::printf("Edb Database INSTALL USER already exists\n");
    if (!EdbLoginIsValid(edb_module.user_name, edb_module.user_pwd)) {
        dbadmSetAuthParamValid(kAutUser, 0);
        return report(3, ERR_USER_PASSWORD,
                      format("The Entdb password of the existing installation user %s is not correct", edb_module.user_name));
    }
    return 0;
}

} // namespace

int db_ValidateConnect(int set)
{
    struct stat st {};
    if (stat(edb_module.entdb_home, &st) != 0) {
        std::printf("Entdb home does not exist\n");
        dbadmSetConnectParamValid(kPath, 0);
        return report(3, ERR_ACCESS_LAYER, format("Entdb Home '%s' does not exist", edb_module.entdb_home));
    }
    char value[EDB_BUF_SIZE];
    const bool uninstall = dbadmAttributeGet("DATABASE_UNINSTALL", value) == 0 && std::strcmp(value, "TRUE") == 0;
    if (check_account_names(uninstall) != 0 || check_accounts_shared() != 0)
        return 1;

    if (dbadmPrivateAttributeGet("ConnectChkDone", value) != 0) {
        std::printf("Initialize Entdb\n");
        if (EDB_Initialize() != 0) {
            std::string text = format("Can not connect to Entdb.\nEntdb Home = '%s', ", edb_module.entdb_home);
            dbadmSetConnectParamValid(kPath, 0);
            if (set == kOptionSetId) {
                text += format("pghost = '%s', ", edb_module.entdb_host);
                text += format("pgport = '%s', ", edb_module.entdb_port);
                dbadmSetConnectParamValid(kHost, 0);
                dbadmSetConnectParamValid(kPort, 0);
            }
            return report(3, ERR_ACCESS_LAYER, text);
        }
    }

    // The administrator's logon is tested by making the session the checks below use:
    // one session for the whole check.
    if (EdbAdminLogon() != 0) {
        std::printf("Edb Database DBA login Failed\n");
        dbadmSetAuthParamValid(kAutDba, 0);
        return report(3, ERR_ACCESS_LAYER,
                      format("Mirel Error = %d, pghost = '%s', pgport = '%s'", dbs_errno, edb_module.entdb_host, edb_module.entdb_port));
    }
    std::printf("Edb Database DBA login succeeded\n");
    if (uninstall) {
        std::printf("Uninstall active, so no user check\n");
        return 0;
    }

    const EdbServerVersion &v = EntdbServerVersion;
    if (edb_server_needs_feature_test(v) && !edb_server_has_halvo_features(edb_module.dba_login)) {
        dbadmSetAuthParamValid(kAutDba, 0);
        return report(2, ERR_ACCESS_LAYER,
                      format("EnterpriseDB %d.%d.%d does not have Halvo QX features\n", v.major, v.minor, v.update));
    }
    if (check_group() != 0 || check_user() != 0)
        return 1;

    dbadmDatabaseExists(0);
    int result = 0;
    for (const Tuning &t : kTuning) {
        result = dbadmConfigParamAddEx(set, t.name, t.value, t.value, t.minimum, t.maximum, DBADM_TYPE_UINT, 0, 0);
        if (result != 0)
            break;
    }

    std::printf("EDB_get_databases()\n");
    // Only databases that creation can use: UTF-8 with the ICU root collation, not a
    // template, taking connections, named in lower case (creation lower-cases the name)
    // with characters the connect string can carry.
    TextList databases = query_names("SELECT cast( datname as varchar2) FROM   pg_database WHERE  datistemplate = false  "
                                     "AND   lower( daticu ) = 'lroot' AND datallowconn "
                                     "AND pg_encoding_to_char(encoding) = 'UTF8' AND datname = lower(datname) ORDER BY 1",
                                     connectable_name);
    if (result == 0)
        result = dbadmConfigParamAddDropdown(set, kDatabase, nullptr, edb_module.group_name, databases.list(), 1);

    std::printf("EDB_get_tablespaces()\n");
    TextList tablespaces =
        query_names("SELECT cast( spcname as varchar2) FROM   pg_tablespace WHERE  spcname != 'pg_global' ORDER BY 1");
    if (result == 0)
        result = dbadmConfigParamAddDropdownList(set, kTablespace, nullptr, tablespaces.first(), tablespaces.list(), 1);

    dbadmPrivateAttributePut("ConnectChkDone", "TRUE");
    return result;
}
