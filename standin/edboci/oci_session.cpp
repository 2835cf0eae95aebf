// Server attach, sessions, transactions and error recording of the client library.
// A session is one libpq connection; statements follow Oracle's transaction rules.
#include "oci_internal.h"

#include "sqlscan.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace edboci {

namespace {

// The call time-out of each open connection, and the connections whose last call
// gave up.
std::unordered_map<PGconn *, unsigned> g_call_timeouts;
std::unordered_set<PGconn *> g_gave_up;

unsigned call_timeout_of(PGconn *conn)
{
    const auto it = g_call_timeouts.find(conn);
    return it != g_call_timeouts.end() ? it->second : 0;
}

void give_up(PGconn *conn)
{
    g_gave_up.insert(conn);
    shutdown(PQsocket(conn), SHUT_RDWR);
}

// Error messages from libpq usually end in a newline, which would break up the text once it is
// stored in an error record. Newlines and spaces inside the message stay.
std::string trimmed(std::string_view s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.remove_suffix(1);
    return std::string(s);
}

// Pads the number with zeros to five digits, so 604 gives "ORA-00604: " in front of the text. The
// 16-byte buffer holds the prefix for numbers of up to nine digits.
std::string ora_text(int ora, std::string_view text)
{
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "ORA-%05d: ", ora);
    return prefix + std::string(text);
}

// Replaces the whole record, so nothing of an earlier error shows through. Setting present is what
// tells a filled record from the blank one clear_error leaves.
void record(ErrorH *err, int ora, std::string text, std::string sqlstate, std::string message)
{
    err->rec = ErrorRecord{true, ora, std::move(text), std::move(sqlstate), std::move(message)};
}

// Statement classes for the transaction rules, by the statement's first word.
struct TxRule {
    std::string_view word;
    TxClass cls;
};

// The words are in upper case because tx_class folds the first word before comparing. WITH counts
// as a write since a common table expression may hold an INSERT, UPDATE or DELETE. A word that is
// not listed falls to Ddl in tx_class, which means the open transaction is committed before the
// statement runs.
constexpr std::array kTxRules = {
    TxRule{"SELECT", TxClass::Read},     TxRule{"VALUES", TxClass::Read},    TxRule{"TABLE", TxClass::Read},
    TxRule{"SHOW", TxClass::Read},       TxRule{"EXPLAIN", TxClass::Read},   TxRule{"INSERT", TxClass::Write},
    TxRule{"UPDATE", TxClass::Write},    TxRule{"DELETE", TxClass::Write},   TxRule{"MERGE", TxClass::Write},
    TxRule{"WITH", TxClass::Write},      TxRule{"LOCK", TxClass::Write},     TxRule{"CALL", TxClass::Write},
    TxRule{"DO", TxClass::Write},        TxRule{"BEGIN", TxClass::Control},  TxRule{"START", TxClass::Control},
    TxRule{"COMMIT", TxClass::Control},  TxRule{"END", TxClass::Control},    TxRule{"ROLLBACK", TxClass::Control},
    TxRule{"ABORT", TxClass::Control},   TxRule{"SAVEPOINT", TxClass::Control}, TxRule{"RELEASE", TxClass::Control},
    TxRule{"PREPARE", TxClass::Control}, TxRule{"SET", TxClass::Setting},   TxRule{"RESET", TxClass::Setting},
};

// A SELECT that locks rows ("FOR UPDATE", "FOR SHARE", ...) changes the database.
bool locks_rows(const std::vector<Token> &t)
{
    // Written as i + 1 < size rather than i < size - 1, which would wrap round for an empty list.
    // The pairs with NO and KEY stand for FOR NO KEY UPDATE and FOR KEY SHARE.
    for (size_t i = 0; i + 1 < t.size(); ++i)
        if (is_keyword(t[i], "FOR") &&
            (is_keyword(t[i + 1], "UPDATE") || is_keyword(t[i + 1], "SHARE") || is_keyword(t[i + 1], "NO") ||
             is_keyword(t[i + 1], "KEY")))
            return true;
    return false;
}

// One fixed name is enough because run_statement releases the savepoint before the next statement
// sets it again.
constexpr const char *kSavepoint = "SAVEPOINT edboci_statement";
constexpr const char *kRollbackToSavepoint = "ROLLBACK TO SAVEPOINT edboci_statement";
constexpr const char *kReleaseSavepoint = "RELEASE SAVEPOINT edboci_statement";

// What was sent, read back within the connection's call time-out. Several results
// (statements sent as one simple query) give the first failure, else the last.
PGresult *await_results(PGconn *conn)
{
    const unsigned timeout = call_timeout_of(conn);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    PGresult *kept = nullptr;
    for (;;) {
        while (PQisBusy(conn)) {
            int wait = -1;
            if (timeout > 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                wait = static_cast<int>(std::max<long long>(0, left.count()));
            }
            pollfd p{PQsocket(conn), POLLIN, 0};
            const int ready = poll(&p, 1, wait);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0) {
                // The server does not answer: the call gives up and the connection
                // with it, as the caller's time-out says.
                give_up(conn);
                PQclear(kept);
                return nullptr;
            }
            if (PQconsumeInput(conn) == 0)
                break;
        }
        PGresult *res = PQgetResult(conn);
        if (res == nullptr)
            break;
        if (kept != nullptr && PQresultStatus(kept) == PGRES_FATAL_ERROR) {
            PQclear(res);
            continue;
        }
        PQclear(kept);
        kept = res;
    }
    return kept;
}

PGresult *exec_params(PGconn *conn, const std::string &sql, const Params &p)
{
    if (PQsendQueryParams(conn, sql.c_str(), static_cast<int>(p.values.size()), p.types.data(), p.values.data(),
                          p.lengths.data(), p.formats.data(), 0) == 0)
        return nullptr;
    return await_results(conn);
}

// Several statements in one simple query run as one transaction (or inside the open
// one); the first failure ends them and is the result.
PGresult *exec_simple(PGconn *conn, const std::string &sql)
{
    if (PQsendQuery(conn, sql.c_str()) == 0)
        return nullptr;
    return await_results(conn);
}

// A transaction that has already failed counts as open too, since it still has to be ended with
// COMMIT or ROLLBACK before other work can go on.
bool in_transaction(PGconn *conn)
{
    const auto tx = PQtransactionStatus(conn);
    return tx == PQTRANS_INTRANS || tx == PQTRANS_INERROR;
}

// Commits what the session has done: at a session's end, and before statements
// that change the schema, as an Oracle server does.
PGresult *commit_open_transaction(PGconn *conn)
{
    if (!in_transaction(conn))
        return nullptr;
    PGresult *res = exec_plain(conn, "COMMIT");
    if (result_ok(res)) {
        PQclear(res);
        return nullptr;
    }
    return res;
}

// Parts missing from the connect string stay empty, and OCISessionBegin then leaves them out of
// the connection parameters.
struct HostPortDb {
    std::string host, port, database;
};

// "//host:port/database" (the slashes, the port and the database may be left out;
// an IPv6 host stands in brackets).
bool parse_connect_string(std::string_view s, HostPortDb &out)
{
    if (s.starts_with("//"))
        s.remove_prefix(2);
    const size_t slash = s.find('/');
    // Without a slash the position is npos, and substr then takes the rest of the string as host
    // and port.
    const std::string_view hostport = s.substr(0, slash);
    out.database = slash == std::string_view::npos ? "" : std::string(s.substr(slash + 1));
    std::string_view host = hostport, port;
    // Brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:5444"
    // gives host ::1 and port 5444. A bare "::1" is split at its first colon, leaving ":1" as the
    // port, which the digit check below refuses.
    if (hostport.starts_with("[")) {
        const size_t close = hostport.find(']');
        if (close == std::string_view::npos)
            return false;
        host = hostport.substr(1, close - 1);
        const std::string_view rest = hostport.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(":"))
            return false;
        port = rest.empty() ? rest : rest.substr(1);
    } else if (const size_t colon = hostport.find(':'); colon != std::string_view::npos) {
        host = hostport.substr(0, colon);
        port = hostport.substr(colon + 1);
    }
    for (char c : port)
        if (c < '0' || c > '9')
            return false;
    // The port is handed on as text, so just its digits and length are checked here. A second
    // slash or a space in the database part makes the string malformed.
    if (port.size() > 5 || out.database.find_first_of("/ ") != std::string::npos)
        return false;
    out.host = host;
    out.port = port;
    return true;
}

// Looked up separately so that an unknown host can be reported as HostUnknown; a failed ping would
// not tell it from a host where no server answers.
bool host_resolves(const std::string &host)
{
    if (host.empty() || host.starts_with("/"))
        return true; // the local socket
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (res)
        freeaddrinfo(res);
    return rc == 0;
}

// Names the server in attach errors, such as "db1:5444", or "local socket" when no host was given.
std::string where(const Server *srv)
{
    return (srv->host.empty() ? std::string("local socket") : srv->host) + (srv->port.empty() ? "" : ":" + srv->port);
}

// Replaces libpq's default notice processor, which prints server notices to the standard error
// stream of the calling program.
void discard_notice(void *, const char *) {}

} // namespace

PGresult *exec_plain(PGconn *conn, const char *sql) { return exec_text_params(conn, sql, 0, nullptr); }

PGresult *exec_text_params(PGconn *conn, const char *sql, int count, const char *const *values)
{
    if (PQsendQueryParams(conn, sql, count, nullptr, values, nullptr, nullptr, 0) == 0)
        return nullptr;
    return await_results(conn);
}

void set_call_timeout(PGconn *conn, unsigned milliseconds)
{
    if (conn != nullptr)
        g_call_timeouts[conn] = milliseconds;
}

void finish_connection(PGconn *conn)
{
    g_call_timeouts.erase(conn);
    g_gave_up.erase(conn);
    PQfinish(conn);
}

bool call_timed_out(PGconn *conn)
{
    return g_gave_up.erase(conn) > 0;
}

// A null result is not ok: PQresultStatus accepts null and reports a fatal error for it. Callers
// can therefore pass on what an exec helper returned without testing it first.
bool result_ok(const PGresult *res)
{
    const auto st = PQresultStatus(res);
    return res != nullptr && (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK);
}

void clear_error(ErrorH *err) { err->rec = ErrorRecord{}; }

// The detail is appended to the rule's text after a colon. The server-style message is filled only
// when the rule reports an SQLSTATE, with the detail if there is one and the rule's text
// otherwise, so the two fields are set or empty together for rules that have a text.
sword client_failure(ErrorH *err, Cause cause, std::string_view detail)
{
    const OraRule &r = ora_rule({cause, "", "", detail});
    std::string text = ora_text(r.ora, r.text);
    if (!detail.empty())
        text += ": " + std::string(detail);
    const std::string sqlstate(r.report_sqlstate);
    record(err, r.ora, std::move(text), sqlstate, sqlstate.empty() ? "" : std::string(detail.empty() ? r.text : detail));
    return OCI_ERROR;
}

// Fills the record just as a failure does and drops the OCI_ERROR, because the caller returns its
// own success status.
void note_condition(ErrorH *err, Cause cause) { client_failure(err, cause); }

// Must run before PQfinish, as the message is read from the connection. The ORA text carries the
// rule's wording, while libpq's own message goes into the message field and also takes part in
// choosing the rule.
sword logon_failure(ErrorH *err, PGconn *conn)
{
    const std::string message = trimmed(conn ? PQerrorMessage(conn) : "out of memory");
    const OraRule &r = ora_rule({Cause::LogonFailed, "", "", message});
    record(err, r.ora, ora_text(r.ora, r.text), std::string(r.report_sqlstate), message);
    return OCI_ERROR;
}

sword statement_failure(ErrorH *err, PGconn *conn, const PGresult *res, std::string_view lead)
{
    if (call_timed_out(conn))
        return client_failure(err, Cause::CallTimeout, lead);
    const bool lost = PQstatus(conn) == CONNECTION_BAD;
    const char *state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    const char *primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const std::string full = trimmed(res && *PQresultErrorMessage(res) ? PQresultErrorMessage(res) : PQerrorMessage(conn));
    const std::string message = primary ? std::string(primary) : full;
    const std::string sqlstate = state ? state : "";
    const OraRule &r = ora_rule({lost ? Cause::ConnectionLost : Cause::Statement, sqlstate, lead, full});
    const std::string reported_sqlstate = sqlstate.empty() ? std::string(r.report_sqlstate) : sqlstate;
    if (!lost && take_switch(kRecursiveErrorSwitch)) {
        // As raised inside recursive SQL: ORA-00604 on the first line, the error
        // itself on the second.
        const OraRule &outer = ora_rule({Cause::RecursiveSql, "", "", ""});
        record(err, outer.ora, ora_text(outer.ora, outer.text) + "\n" + ora_text(r.ora, message), reported_sqlstate, message);
        return OCI_ERROR;
    }
    record(err, r.ora, r.ora ? ora_text(r.ora, message) : full, reported_sqlstate, message);
    return OCI_ERROR;
}

// Comments and case do not matter for the choice as long as the scanner yields the first word:
// "select 1" is Read, while "select * from t for update" becomes Write through locks_rows. Text
// that is empty or does not start with a word is classed as Ddl.
TxClass tx_class(std::string_view sql)
{
    const std::vector<Token> t = significant_tokens(sql);
    if (t.empty() || t[0].kind != Tok::Word)
        return TxClass::Ddl;
    const std::string first = to_upper(t[0].text);
    for (const TxRule &r : kTxRules)
        if (r.word == first)
            return r.cls == TxClass::Read && locks_rows(t) ? TxClass::Write : r.cls;
    return TxClass::Ddl;
}

// The caller owns the result. It may come from a COMMIT, BEGIN or SAVEPOINT that failed before the
// statement was sent, so a failure does not prove that sql itself ran.
PGresult *run_statement(PGconn *conn, TxClass cls, const std::string &sql, const Params &params, bool together)
{
    auto exec = [&] { return together ? exec_simple(conn, sql) : exec_params(conn, sql, params); };
    // Control statements run bare: a COMMIT or ROLLBACK would end the transaction together with a
    // savepoint set around it.
    if (cls == TxClass::Control)
        return exec();
    // The earlier work is committed first and the statement then runs outside a transaction, so a
    // failing CREATE TABLE leaves the rows inserted before it committed.
    if (cls == TxClass::Ddl) {
        if (PGresult *failed = commit_open_transaction(conn))
            return failed;
        return exec();
    }
    // The first write opens the transaction, which stays open until it is committed or rolled
    // back. Reads and settings do not open one, so outside a transaction they run on their own.
    if (cls == TxClass::Write && !in_transaction(conn)) {
        PGresult *begin = exec_plain(conn, "BEGIN");
        if (!result_ok(begin))
            return begin;
        PQclear(begin);
    }
    if (!in_transaction(conn))
        return exec();
    // Inside a transaction a failed statement undoes only itself.
    PGresult *sp = exec_plain(conn, kSavepoint);
    if (!result_ok(sp))
        return sp;
    PQclear(sp);
    PGresult *res = exec();
    // Without this, PostgreSQL would refuse further statements until the whole transaction was
    // rolled back. With it, an INSERT that succeeded earlier survives a later one that hits a
    // duplicate key.
    if (!result_ok(res))
        PQclear(exec_plain(conn, kRollbackToSavepoint));
    // ROLLBACK TO keeps the savepoint itself, so it is released after a failure as well as after a
    // success; otherwise savepoints would pile up over a long transaction. The status test skips
    // the release when the transaction is still in error or the connection is gone.
    if (PQtransactionStatus(conn) == PQTRANS_INTRANS)
        PQclear(exec_plain(conn, kReleaseSavepoint));
    return res;
}

PGconn *connection_of(SvcCtx *svc)
{
    Server *srv = svc->server;
    // The liveness test has to come before srv->conn is read, because the server handle may have
    // been freed while the service context still points to it.
    if (!still_alive(svc->env, srv) || srv->conn == nullptr)
        return nullptr;
    return srv->conn;
}

Server::~Server()
{
    if (conn != nullptr)
        finish_connection(conn);
    if (session != nullptr && still_alive(env, session))
        session->server = nullptr;
}

} // namespace edboci

using namespace edboci;

EDBOCI_EXPORT sword OCIServerAttach(OCIServer *srvhp, OCIError *errhp, const OraText *dblink, sb4 dblink_len,
                                    ub4 mode)
{
    auto *err = as_handle<ErrorH>(errhp, OCI_HTYPE_ERROR);
    auto *srv = as_handle<Server>(srvhp, OCI_HTYPE_SERVER);
    if (err == nullptr || srv == nullptr)
        return OCI_INVALID_HANDLE;
    clear_error(err);
    if (mode != OCI_DEFAULT)
        return client_failure(err, Cause::NotSupported, "attach mode " + std::to_string(mode));
    if (srv->attached)
        return client_failure(err, Cause::AlreadyAttached);
    const std::string link = dblink && dblink_len > 0 ? std::string(reinterpret_cast<const char *>(dblink), dblink_len) : "";
    HostPortDb target;
    if (!parse_connect_string(link, target))
        return client_failure(err, Cause::BadConnectString, link);
    srv->host = target.host;
    srv->port = target.port;
    srv->database = target.database;
    if (!host_resolves(srv->host))
        return client_failure(err, Cause::HostUnknown, srv->host);

    // The connection is made with the credentials at session begin, which reports a
    // server that does not answer as the attach would. Only the local socket (no
    // host) is tried here, so that a caller can fall back to another host.
    if (!srv->host.empty()) {
        srv->attached = true;
        return OCI_SUCCESS;
    }
    const std::string timeout = std::to_string(srv->connect_timeout);
    const char *keys[] = {"host", "port", "connect_timeout", nullptr};
    const char *values[] = {srv->host.empty() ? nullptr : srv->host.c_str(), srv->port.empty() ? nullptr : srv->port.c_str(),
                            srv->connect_timeout > 0 ? timeout.c_str() : nullptr, nullptr};
    switch (PQpingParams(keys, values, 0)) {
    case PQPING_OK: break;
    case PQPING_REJECT: return client_failure(err, Cause::ServerUnavailable, where(srv));
    case PQPING_NO_ATTEMPT: return client_failure(err, Cause::BadConnectString, link);
    default: return client_failure(err, Cause::NoListener, where(srv));
    }
    srv->attached = true;
    return OCI_SUCCESS;
}

EDBOCI_EXPORT sword OCIServerDetach(OCIServer *srvhp, OCIError *errhp, ub4)
{
    auto *err = as_handle<ErrorH>(errhp, OCI_HTYPE_ERROR);
    auto *srv = as_handle<Server>(srvhp, OCI_HTYPE_SERVER);
    if (err == nullptr || srv == nullptr)
        return OCI_INVALID_HANDLE;
    clear_error(err);
    if (!srv->attached)
        return client_failure(err, Cause::NotAttached);
    if (srv->conn != nullptr) {
        finish_connection(srv->conn); // a session still begun ends with its transaction undone
        srv->conn = nullptr;
    }
    if (srv->session != nullptr && still_alive(srv->env, srv->session))
        srv->session->server = nullptr;
    srv->session = nullptr;
    srv->attached = false;
    return OCI_SUCCESS;
}

EDBOCI_EXPORT sword OCISessionBegin(OCISvcCtx *svchp, OCIError *errhp, OCISession *usrhp, ub4 credt, ub4 mode)
{
    auto *err = as_handle<ErrorH>(errhp, OCI_HTYPE_ERROR);
    auto *svc = as_handle<SvcCtx>(svchp, OCI_HTYPE_SVCCTX);
    auto *ses = as_handle<Session>(usrhp, OCI_HTYPE_SESSION);
    if (err == nullptr || svc == nullptr || ses == nullptr)
        return OCI_INVALID_HANDLE;
    clear_error(err);
    if (credt != OCI_CRED_RDBMS || mode != OCI_DEFAULT)
        return client_failure(err, Cause::NotSupported, "credentials " + std::to_string(credt) + ", mode " + std::to_string(mode));
    Server *srv = svc->server;
    if (!still_alive(svc->env, srv) || !srv->attached)
        return client_failure(err, Cause::NotAttached);
    if (srv->conn != nullptr)
        return client_failure(err, Cause::NotSupported, "a second session on one server");

    std::vector<const char *> keys, values;
    auto add = [&](const char *k, const char *v) { // v must outlive the connect call
        if (*v != '\0') {
            keys.push_back(k);
            values.push_back(v);
        }
    };
    add("host", srv->host.c_str());
    add("port", srv->port.c_str());
    add("dbname", srv->database.c_str());
    add("user", ses->user.c_str());
    add("password", ses->password.c_str());
    add("application_name", ses->module.c_str());
    add("client_encoding", svc->env->charset == EDB_CHARSET_UTF8 ? "UTF8" : "");
    const std::string timeout = srv->connect_timeout > 0 ? std::to_string(srv->connect_timeout) : "";
    add("connect_timeout", timeout.c_str());
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PGconn *conn = PQconnectdbParams(keys.data(), values.data(), 0);
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
        const sword rc = logon_failure(err, conn);
        PQfinish(conn);
        return rc;
    }
    PQsetNoticeProcessor(conn, discard_notice, nullptr);
    set_call_timeout(conn, svc->call_timeout);
    srv->conn = conn;
    srv->session = ses;
    ses->server = srv;
    svc->session = ses;
    if (take_switch(kPasswordExpirySwitch)) {
        note_condition(err, Cause::PasswordExpiring); // the session is begun all the same
        return OCI_SUCCESS_WITH_INFO;
    }
    return OCI_SUCCESS;
}

EDBOCI_EXPORT sword OCISessionEnd(OCISvcCtx *svchp, OCIError *errhp, OCISession *usrhp, ub4)
{
    auto *err = as_handle<ErrorH>(errhp, OCI_HTYPE_ERROR);
    auto *svc = as_handle<SvcCtx>(svchp, OCI_HTYPE_SVCCTX);
    if (err == nullptr || svc == nullptr)
        return OCI_INVALID_HANDLE;
    clear_error(err);
    Session *ses = usrhp ? as_handle<Session>(usrhp, OCI_HTYPE_SESSION) : svc->session;
    if (ses == nullptr || !still_alive(svc->env, ses))
        return OCI_INVALID_HANDLE;
    Server *srv = ses->server;
    if (srv == nullptr || !still_alive(svc->env, srv) || srv->conn == nullptr)
        return client_failure(err, Cause::NotLoggedOn);
    // Ending a session commits its transaction.
    sword rc = OCI_SUCCESS;
    if (PGresult *failed = commit_open_transaction(srv->conn)) {
        rc = statement_failure(err, srv->conn, failed, "COMMIT");
        PQclear(failed);
    }
    finish_connection(srv->conn);
    srv->conn = nullptr;
    srv->session = nullptr;
    ses->server = nullptr;
    return rc;
}

namespace {

// Shared by commit and rollback. With no transaction open it succeeds without a trip to the
// server; one that has failed is still sent the command. The command text doubles as the leading
// words for the error rules.
sword end_transaction(OCISvcCtx *svchp, OCIError *errhp, const char *sql)
{
    auto *err = as_handle<ErrorH>(errhp, OCI_HTYPE_ERROR);
    auto *svc = as_handle<SvcCtx>(svchp, OCI_HTYPE_SVCCTX);
    if (err == nullptr || svc == nullptr)
        return OCI_INVALID_HANDLE;
    clear_error(err);
    PGconn *conn = connection_of(svc);
    if (conn == nullptr)
        return client_failure(err, Cause::NotLoggedOn);
    if (!in_transaction(conn))
        return OCI_SUCCESS;
    PGresult *res = exec_plain(conn, sql);
    const sword rc = result_ok(res) ? OCI_SUCCESS : statement_failure(err, conn, res, sql);
    PQclear(res);
    return rc;
}

} // namespace

EDBOCI_EXPORT sword OCITransCommit(OCISvcCtx *svchp, OCIError *errhp, ub4)
{
    return end_transaction(svchp, errhp, "COMMIT");
}

EDBOCI_EXPORT sword OCITransRollback(OCISvcCtx *svchp, OCIError *errhp, ub4)
{
    return end_transaction(svchp, errhp, "ROLLBACK");
}

EDBOCI_EXPORT sword OCIServerRelease(void *hndlp, OCIError *errhp, OraText *bufp, ub4 bufsz, ub1 hndltype,
                                     ub4 *version)
{
    auto *err = as_handle<ErrorH>(errhp, OCI_HTYPE_ERROR);
    if (err == nullptr)
        return OCI_INVALID_HANDLE;
    // Accepts a server handle or a service context. For another handle type, or a context whose
    // server is gone, srv stays null and the call is refused before the error record is cleared.
    Server *srv = nullptr;
    if (hndltype == OCI_HTYPE_SERVER)
        srv = as_handle<Server>(hndlp, OCI_HTYPE_SERVER);
    else if (auto *svc = as_handle<SvcCtx>(hndlp, OCI_HTYPE_SVCCTX); svc && still_alive(svc->env, svc->server))
        srv = svc->server;
    if (srv == nullptr)
        return OCI_INVALID_HANDLE;
    clear_error(err);
    if (srv->conn == nullptr)
        return client_failure(err, Cause::NotLoggedOn);

    // PostgreSQL 10 and later count major.patch; the patch level becomes the update
    // number (minor has only four bits).
    const int v = PQserverVersion(srv->conn);
    // Version 150004 gives 15.0.4.0.0, and the older form 90624 gives 9.6.24.0.0. The cap of 255
    // keeps the patch level within the eight bits it gets in the packed number.
    Version5 ver = v >= 100000 ? Version5{{v / 10000, 0, std::min(v % 10000, 255), 0, 0}}
                               : Version5{{v / 10000, (v / 100) % 100 & 0x0F, v % 100, 0, 0}};
    std::string text = "PostgreSQL ";
    if (server_version_switch(ver)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%d.%d.%d.%d.%d", ver.v[0], ver.v[1], ver.v[2], ver.v[3], ver.v[4]);
        text += buf;
    } else {
        const char *sv = PQparameterStatus(srv->conn, "server_version");
        text += sv ? sv : "";
    }
    // Packs the five parts as 8, 4, 8, 4 and 8 bits from the top, so 15.0.4.0.0 becomes
    // 0x0F004000.
    if (version)
        *version = static_cast<ub4>(ver.v[0]) << 24 | static_cast<ub4>(ver.v[1]) << 20 |
                   static_cast<ub4>(ver.v[2]) << 12 | static_cast<ub4>(ver.v[3]) << 8 | static_cast<ub4>(ver.v[4]);
    if (bufp && bufsz > 0) {
        // One byte is kept for the terminating zero, and a longer text is cut without an error.
        // The test for bufsz above 0 also stops bufsz - 1 from wrapping round.
        const size_t n = std::min<size_t>(text.size(), bufsz - 1);
        std::memcpy(bufp, text.data(), n);
        bufp[n] = '\0';
    }
    return OCI_SUCCESS;
}
