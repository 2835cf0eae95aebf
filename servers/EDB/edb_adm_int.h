// What the driver module's handlers share: the parameter names of the EnterpriseDB
// option set and the module's error codes.
#pragma once

namespace edb {

constexpr const char *kPath = "zadaz.edb.path";
constexpr const char *kHost = "zadaz.edb.host";
constexpr const char *kPort = "zadaz.edb.port";
constexpr const char *kAutDba = "zadaz.edb.aut_dba";
constexpr const char *kAutGroup = "zadaz.edb.aut_group";
constexpr const char *kAutUser = "zadaz.edb.aut_user";
constexpr const char *kDatabase = "zadaz.edb.database";
constexpr const char *kTablespace = "zadaz.edb.tablespace";

constexpr int kOptionSetId = 101;

// Error codes of the module's reports.
enum : int {
    ERR_GENERAL = 1,
    ERR_DATABASE_CREATE = 1300,
    ERR_AUTH_READ_GROUP = 5008,
    ERR_ACCESS_LAYER = 5012,
    ERR_USER = 5801,
    ERR_GROUP = 5802,
    ERR_OWNER_HAS_DATA = 5803,
    ERR_SHARED_OR_GROUP_PASSWORD = 5804,
    ERR_USER_PASSWORD = 5805,
};

} // namespace edb
