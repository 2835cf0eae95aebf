// A program for the access-layer tests: each run is a fresh process, as the layer's
// process-wide state (binding, versions, the one-time warning) needs. It names
// itself for the log, takes the connection from the environment as the driver module
// takes it from the installation document, then carries out its arguments one after
// another and prints what each gave, one "key=value" line at a time.
//
//   init                  start the layer (EDB_Initialize)
//   logon USER PASSWORD   log a session on (it becomes the current one); prints the
//                         result and whether the session record is left logged on
//   dba                   log on as the server's administrator
//   logoff                log the current session off
//   show SETTING          SHOW the setting on the current session
//   exec SQL              edb_exec_sql on the current session
//   fetch N               the rows 1..3 of a query, fetched N at a time until the end
//   longsql BYTES NAME    CREATE TABLE NAME padded to BYTES with a comment
//   unbound               client functions called before anything is bound
//   setenv NAME VALUE     sets an environment variable (the stand-in's switches)
//   seqcreate NAME START, seqnext NAME, seqdrop NAME
//                         sequences in the group's schema (PROBE_GROUP)
//   checktable NUMBER INDEXES
//                         the state of the group's table "tcom<NUMBER>" expected with INDEXES
//   blobclear KEY, blobappend KEY BYTES, blobsize KEY, blobread KEY START COUNT
//                         the column "data" of the group's table "tcom001", keyed by "key"
//   blobpieces KEY BYTES PIECE
//                         BYTES of the pattern from its start appended in pieces of PIECE
//   commit, rollback      the current session's transaction
//
// Environment: PROBE_HOME, PROBE_HOST, PROBE_PORT (default the test server's),
// PROBE_GROUP and PROBE_GROUP_PASSWORD.
#include "edb_adm.h"
#include "edb_common.h"
#include "edb_native.h"
#include "oci_shlib.h"

#include "dbs_mesg.h"

#include "al_env.h"
#include "al_log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void kv(const char *key, const std::string &value)
{
    std::printf("%s=%s\n", key, value.c_str());
    std::fflush(stdout);
}

void kv(const char *key, int value)
{
    kv(key, std::to_string(value));
}

std::string env_or(const char *name, const char *fallback)
{
    const char *v = std::getenv(name);
    return v != nullptr ? v : (fallback != nullptr ? fallback : "");
}

void fill(char *buffer, const std::string &value)
{
    std::snprintf(buffer, EDB_BUF_SIZE, "%s", value.c_str());
}

EdbSession g_session{};

std::string show(const char *setting)
{
    EdbCursor cursor{};
    char value[1024] = "";
    uint16_t length = 0;
    const std::string sql = std::string("SHOW ") + setting;
    int r = edb_open_cursor(&cursor, &g_session);
    if (r == 0)
        r = edb_parse(&cursor, &g_session, sql.c_str());
    if (r == 0)
        r = edb_define(&cursor, &g_session, 1, value, sizeof value, EDB_TYPE_STRING, &length, nullptr);
    if (r == 0)
        r = edb_multi_execute(&cursor, &g_session, 0, 0, nullptr);
    int rows = 1;
    if (r == 0)
        r = edb_multi_fetch(&cursor, &g_session, &rows);
    edb_close_cursor(&cursor, &g_session);
    return r == 0 ? std::string(value) : "<error " + std::to_string(r) + ">";
}

void fetch(int n)
{
    EdbCursor cursor{};
    int32_t values[16] = {};
    int r = edb_open_cursor(&cursor, &g_session);
    if (r == 0)
        r = edb_parse(&cursor, &g_session, "select generate_series(1, 3)");
    if (r == 0)
        r = edb_define(&cursor, &g_session, 1, values, sizeof values[0], EDB_TYPE_INTEGER, nullptr, nullptr);
    if (r == 0)
        r = edb_multi_execute(&cursor, &g_session, 0, 0, nullptr);
    for (int round = 0; r == 0 && round < 5; ++round) {
        int rows = n;
        r = edb_multi_fetch(&cursor, &g_session, &rows);
        std::string got;
        for (int i = 0; i < rows; ++i)
            got += (i ? "," : "") + std::to_string(values[i]);
        kv("fetch", std::to_string(r) + " rows " + std::to_string(rows) + " [" + got + "]");
    }
    edb_close_cursor(&cursor, &g_session);
}

// The application table of the large-object commands: <group>.tcom001 (key int, data bytea).
const EdbTableDesc kBlobTable{"com", 1, false, false, 0, "key", 4, EDB_TYPE_INTEGER};
const EdbBlobColumn kBlobColumn{"data"};

// The bytes of the pattern the large-object commands write: byte i is i mod 251.
unsigned char pattern(long i)
{
    return static_cast<unsigned char>(i % 251);
}

void blob(const std::string &what, int32_t key, long a, long b)
{
    int r = 0;
    if (what == "blobclear") {
        r = entdb_blob_clear(&g_session, &kBlobTable, &kBlobColumn, &key);
    } else if (what == "blobappend") {
        // The pattern goes on where the column ends.
        int32_t size = 0;
        entdb_blob_size(&g_session, &kBlobTable, &kBlobColumn, &key, &size);
        std::string bytes(static_cast<size_t>(a), '\0');
        for (long i = 0; i < a; ++i)
            bytes[static_cast<size_t>(i)] = static_cast<char>(pattern(size + i));
        r = entdb_blob_append(&g_session, &kBlobTable, &kBlobColumn, &key, static_cast<int32_t>(a), bytes.data());
    } else if (what == "blobpieces") {
        // Piece after piece, nothing in between: the appends of one value in a row.
        std::string bytes(static_cast<size_t>(a), '\0');
        for (long i = 0; i < a; ++i)
            bytes[static_cast<size_t>(i)] = static_cast<char>(pattern(i));
        for (long done = 0; r == 0 && done < a; done += b)
            r = entdb_blob_append(&g_session, &kBlobTable, &kBlobColumn, &key, static_cast<int32_t>(std::min(b, a - done)),
                                  bytes.data() + done);
    } else if (what == "blobsize") {
        int32_t size = -1;
        r = entdb_blob_size(&g_session, &kBlobTable, &kBlobColumn, &key, &size);
        kv("size", size);
    } else if (what == "blobread") {
        std::string buffer(static_cast<size_t>(b), '\0');
        int32_t got = -1;
        int chunks = -1;
        r = entdb_blob_read(&g_session, &kBlobTable, &kBlobColumn, &key, static_cast<int32_t>(a),
                            static_cast<int32_t>(b), buffer.data(), &got, &chunks);
        bool same = got >= 0;
        for (long i = 0; same && i < got; ++i)
            same = static_cast<unsigned char>(buffer[static_cast<size_t>(i)]) == pattern(a - 1 + i);
        kv("read", std::to_string(got) + " in " + std::to_string(chunks) + (same ? " pieces, as written" : " pieces, WRONG"));
    }
    kv(what.c_str(), r);
    kv("dbs_errno", dbs_errno);
}

void unbound()
{
    dbs_errno = 0;
    kv("OCIStmtExecute", OCIStmtExecute(nullptr, nullptr, nullptr, 1, 0, nullptr, nullptr, 0));
    kv("dbs_errno", dbs_errno);
    dbs_errno = 0;
    kv("PQexec", PQexec(nullptr, "select 1") == nullptr ? "null" : "result");
    kv("PQstatus", PQstatus(nullptr));
    kv("PQresultStatus", PQresultStatus(nullptr));
    kv("PQerrorMessage", PQerrorMessage(nullptr));
    sword v[5] = {7, 7, 7, 7, 7};
    OCIClientVersion(&v[0], &v[1], &v[2], &v[3], &v[4]);
    kv("client_version_untouched", v[0] == 7 ? "yes" : "no");
    kv("dbs_errno", dbs_errno);
}

} // namespace

int main(int argc, char **argv)
{
    log_set_progname("edb_probe", LOG_DEST_FILE | LOG_DEST_STDERR);
    if (init_user() != 0) {
        kv("init_user", "failed");
        return 2;
    }
    fill(buf_entdb_home, env_or("PROBE_HOME", std::getenv("EDB_TEST_CLIENT_DIR")));
    fill(buf_entdb_host, env_or("PROBE_HOST", std::getenv("EDB_TEST_HOST")));
    fill(buf_entdb_port, env_or("PROBE_PORT", std::getenv("EDB_TEST_PORT")));
    fill(buf_group_name, env_or("PROBE_GROUP", ""));
    fill(buf_group_pwd, env_or("PROBE_GROUP_PASSWORD", ""));

    for (int i = 1; i < argc; ++i) {
        const std::string what = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (what == "init") {
            const int r = EDB_Initialize();
            kv("init", r);
            kv("dbs_errno", dbs_errno);
            kv("client", std::to_string(oci_client_version.major) + "." + std::to_string(oci_client_version.minor) +
                             "." + std::to_string(oci_client_version.update));
            kv("libpq", oci_libpq_version);
            kv("ld_library_path", env_or("LD_LIBRARY_PATH", "<unset>"));
        } else if (what == "logon" || what == "dba") {
            const std::string user = what == "dba" ? env_or("EDB_TEST_USER", "") : next();
            const std::string password = what == "dba" ? env_or("EDB_TEST_PASSWORD", "") : next();
            g_session = EdbSession{};
            const int r = edb_logon(user.c_str(), password.c_str(), &g_session);
            kv("logon", r);
            kv("session", g_session.svchp != nullptr ? "logged on" : "logged off");
            kv("server", std::to_string(EntdbServerVersion.major) + "." + std::to_string(EntdbServerVersion.minor));
        } else if (what == "logoff") {
            kv("logoff", edb_logoff(&g_session));
        } else if (what == "show") {
            const std::string setting = next();
            kv(setting.c_str(), show(setting.c_str()));
        } else if (what == "exec") {
            const std::string sql = next();
            const int r = edb_exec_sql(&g_session, "%s", sql.c_str());
            kv("exec", r);
            kv("dbs_errno", dbs_errno);
        } else if (what == "fetch") {
            fetch(std::atoi(next().c_str()));
        } else if (what == "longsql") {
            const size_t bytes = std::strtoul(next().c_str(), nullptr, 10);
            std::string sql = "CREATE TABLE " + next() + " (a int) /* ";
            sql += std::string(bytes > sql.size() + 3 ? bytes - sql.size() - 3 : 0, 'x') + " */";
            kv("exec", edb_exec_sql(&g_session, "%s", sql.c_str()));
        } else if (what == "setenv") {
            const std::string name = next();
            const std::string value = next();
            setenv(name.c_str(), value.c_str(), 1);
        } else if (what == "seqcreate") {
            const std::string name = next();
            const int r = edb_sequence_create(name.c_str(), std::strtoull(next().c_str(), nullptr, 10));
            kv("seqcreate", r);
            kv("dbs_errno", dbs_errno);
        } else if (what == "seqnext") {
            const std::string name = next();
            int64_t value = -1;
            const int r = edb_sequence_next_value(name.c_str(), &value);
            kv("seqnext", r);
            kv("value", std::to_string(value));
            kv("dbs_errno", dbs_errno);
        } else if (what == "seqdrop") {
            const std::string name = next();
            kv("seqdrop", edb_sequence_delete(name.c_str()));
            kv("dbs_errno", dbs_errno);
        } else if (what == "checktable") {
            EdbTableDesc table = kBlobTable;
            table.number = std::atoi(next().c_str());
            table.indexes = std::atoi(next().c_str());
            int state = 0;
            const int r = edb_check_table_simple(&table, &state);
            kv("checktable", std::to_string(r) + " state " + std::to_string(state) + " dbs_errno " +
                                 std::to_string(dbs_errno));
        } else if (what.rfind("blob", 0) == 0) {
            const int32_t key = static_cast<int32_t>(std::atol(next().c_str()));
            long a = 0, b = 0;
            if (what == "blobappend")
                a = std::atol(next().c_str());
            if (what == "blobread" || what == "blobpieces") {
                a = std::atol(next().c_str());
                b = std::atol(next().c_str());
            }
            blob(what, key, a, b);
        } else if (what == "commit") {
            kv("commit", edb_commit(&g_session));
        } else if (what == "rollback") {
            kv("rollback", edb_rollback(&g_session));
        } else if (what == "unbound") {
            unbound();
        } else {
            kv("unknown", what);
            return 2;
        }
    }
    return 0;
}
