// Handle records and shared helpers of the client library's OCI functions, which
// run over one libpq connection per logged-on session.
#pragma once

#include "edboci.h"
#include "errmap.h"

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#define EDBOCI_EXPORT extern "C" __attribute__((visibility("default")))

namespace edboci {

constexpr std::uint32_t kHandleMagic = 0x4544424f; // "EDBO"

struct Env;

struct HandleBase {
    explicit HandleBase(ub4 t, Env *e) : type(t), env(e) {}
    virtual ~HandleBase();
    HandleBase(const HandleBase &) = delete;
    HandleBase &operator=(const HandleBase &) = delete;

    std::uint32_t magic = kHandleMagic;
    ub4 type;
    Env *env;
    std::vector<char> user_memory; // the extra memory a caller may ask for
};

struct Env : HandleBase {
    Env() : HandleBase(OCI_HTYPE_ENV, this) {}
    ~Env() override;
    std::unordered_set<HandleBase *> children;
    ub1 empty_strings = 0; // EDB_ATTR_EMPTY_STRINGS
    ub2 charset = 0;
    ub2 ncharset = 0;
    bool empty_strings_null() const { return empty_strings == EDB_EMPTY_STRINGS_NULL; }
};

struct ErrorRecord {
    bool present = false;
    int ora = 0;
    std::string text;     // "ORA-nnnnn: ..." or the client's message
    std::string sqlstate; // five characters, or empty
    std::string message;  // the server's message
};

struct ErrorH : HandleBase {
    explicit ErrorH(Env *e) : HandleBase(OCI_HTYPE_ERROR, e) {}
    ErrorRecord rec;
};

struct Session;

struct Server : HandleBase {
    explicit Server(Env *e) : HandleBase(OCI_HTYPE_SERVER, e) {}
    ~Server() override;
    bool attached = false;
    std::string host, port, database;
    PGconn *conn = nullptr; // open while a session is begun on this server
    Session *session = nullptr;
    ub1 flag = 0; // EDB_ATTR_SERVER_FLAG
    ub4 connect_timeout = 0; // EDB_ATTR_CONNECT_TIMEOUT, seconds; 0 (the default) none
};

struct Session : HandleBase {
    explicit Session(Env *e) : HandleBase(OCI_HTYPE_SESSION, e) {}
    ~Session() override;
    std::string user, password, module;
    Server *server = nullptr; // set while the session is begun
};

struct SvcCtx : HandleBase {
    explicit SvcCtx(Env *e) : HandleBase(OCI_HTYPE_SVCCTX, e) {}
    Server *server = nullptr;
    Session *session = nullptr;
    ub4 call_timeout = 0; // OCI_ATTR_CALL_TIMEOUT, milliseconds; 0 none
};

struct Bind {
    std::string name; // upper case, without the colon
    void *value = nullptr;
    sb4 size = 0;
    ub2 dty = 0;
    sb2 *ind = nullptr;
    ub2 *alen = nullptr;
};

struct Define {
    void *value = nullptr;
    sb4 size = 0;
    ub2 dty = 0;
    sb2 *ind = nullptr;
    ub2 *rlen = nullptr;
    ub2 *rcode = nullptr;
};

struct Stmt : HandleBase {
    explicit Stmt(Env *e) : HandleBase(OCI_HTYPE_STMT, e) {}
    ~Stmt() override;
    void drop_result();

    bool prepared = false;
    bool ignored = false;             // accepted without sending (dialect translation)
    bool together = false;            // several statements that succeed or fail as one
    bool is_query = false;
    std::string lead;                 // leading words of the statement as written
    std::string sql;                  // statement as sent, placeholders as $n
    std::vector<std::string> placeholders; // upper-case names, index = n - 1
    std::vector<std::unique_ptr<Bind>> binds;
    std::vector<std::unique_ptr<Define>> defines; // index = position - 1
    ub4 cursor_type = EDB_CURSOR_DEFAULT;

    bool executed = false;
    std::string exec_failure;         // message of a failed execution
    PGresult *result = nullptr;       // rows of an executed query
    int next_row = 0;
    ub4 row_count = 0;
};

// The handle behind a caller's pointer when it is one of type t, else null.
template <class T> T *as_handle(const void *p, ub4 t)
{
    auto *h = static_cast<HandleBase *>(const_cast<void *>(p));
    if (h == nullptr || h->magic != kHandleMagic || h->type != t)
        return nullptr;
    return static_cast<T *>(h);
}

// A handle remembered in another (the server of a service context) is used only
// while its environment still owns it.
bool still_alive(const Env *env, const HandleBase *h);

// Error recording; each returns OCI_ERROR for the caller to pass on.
void clear_error(ErrorH *err);
sword client_failure(ErrorH *err, Cause cause, std::string_view detail = {});
sword logon_failure(ErrorH *err, PGconn *conn);
sword statement_failure(ErrorH *err, PGconn *conn, const PGresult *res, std::string_view lead);
// Records a condition that comes with a success status (truncation, end of data).
void note_condition(ErrorH *err, Cause cause);

// Runs a statement under the client's transaction rules (see README.md).
enum class TxClass { Read, Write, Control, Setting, Ddl };
TxClass tx_class(std::string_view sql);

struct Params {
    std::vector<std::string> data;
    std::vector<const char *> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    std::vector<unsigned> types;
};

// together: sql is several statements without parameters, sent as one simple query
// so that they take effect together or not at all.
PGresult *run_statement(PGconn *conn, TxClass cls, const std::string &sql, const Params &params, bool together = false);
bool result_ok(const PGresult *res);

// A statement without parameters, within the connection's call time-out.
PGresult *exec_plain(PGconn *conn, const char *sql);
PGresult *exec_text_params(PGconn *conn, const char *sql, int count, const char *const *values);

// The call time-out of a connection (milliseconds, 0 none): a call that waits longer
// for the server gives up, and the connection is closed. Forgotten when it finishes.
void set_call_timeout(PGconn *conn, unsigned milliseconds);
void finish_connection(PGconn *conn);
// Whether the connection's last call gave up for the time-out (asked once).
bool call_timed_out(PGconn *conn);

// The connection a service context reaches, or null when it has no live session.
PGconn *connection_of(SvcCtx *svc);

// Test switches that make the next calls fail or warn as a server would: the value
// of the variable is how many more times the switch fires, counted down in the
// process environment (removed when it reaches 0). True when it fires now.
constexpr const char *kPasswordExpirySwitch = "EDB_STANDIN_PASSWORD_EXPIRY";
constexpr const char *kRecursiveErrorSwitch = "EDB_STANDIN_RECURSIVE_ERROR";
constexpr const char *kOpenCursorsSwitch = "EDB_STANDIN_OPEN_CURSORS_EXCEEDED";
bool take_switch(const char *name);

// Version switches for tests: values from the environment, else the defaults.
struct Version5 {
    int v[5];
};
Version5 client_version();
// The reported server version, or false when the switch is not set.
bool server_version_switch(Version5 &out);

} // namespace edboci
