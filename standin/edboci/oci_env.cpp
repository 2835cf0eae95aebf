// Environment and handles, attributes, error retrieval and the client version of the
// client library.
#include "oci_internal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string.h>

namespace edboci {

namespace {

// Client version reported when the test switch is not set.
constexpr Version5 kClientVersion = {{10, 0, 5, 0, 0}};

// Parses "a[.b[.c[.d[.e]]]]" with numbers 0..255; missing numbers are 0.
bool parse_version(std::string_view text, Version5 &out)
{
    // The result is built in a local copy, so out keeps its old value when the text is rejected
    // halfway. "10.0.1" becomes {10, 0, 1, 0, 0}.
    Version5 v = {{0, 0, 0, 0, 0}};
    size_t n = 0;
    while (!text.empty()) {
        // Checked before the next number is stored, so a sixth number is refused instead of being
        // written past the end of the array.
        if (n == 5)
            return false;
        const size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        int value = -1;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars stops quietly at the first character it cannot use, so the end must be
        // compared as well: "5x" is refused for its rest, and the empty part in "1..2" for having
        // no digits. It also accepts a minus sign, hence the test for negative values.
        if (ec != std::errc() || end != part.data() + part.size() || value < 0 || value > 255)
            return false;
        v.v[n++] = value;
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
        // Catches a trailing dot. Without this test "10." would leave an empty text, end the loop
        // and pass as 10.
        if (text.empty())
            return false;
    }
    if (n == 0)
        return false;
    out = v;
    return true;
}

// A version switch from the environment; a malformed value is reported once and
// ignored.
bool version_switch(const char *name, Version5 &out)
{
    const char *value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return false;
    if (parse_version(value, out))
        return true;
    // One set serves all switch names, and insert reports whether the name is new, so each name is
    // warned about once per process even though the environment is read again on every call.
    static std::unordered_set<std::string> warned;
    if (warned.insert(name).second)
        std::fprintf(stderr, "edboci: ignoring %s='%s' (expected numbers 0-255 like 10.0.1)\n", name, value);
    return false;
}

void wipe(std::string &s)
{
    // explicit_bzero is not optimised away as a plain memset before release may be, and clear()
    // alone would leave the characters in the buffer.
    explicit_bzero(s.data(), s.size());
    s.clear();
}

// ---- attributes ----

enum class AttrKind { Byte, Count, Text, Handle };

// One row per pair of handle type and attribute. The kind matters when setting: only a Text
// attribute accepts a null value, since the other setters dereference the pointer. A setter
// returns false to refuse a value, which OCIAttrSet turns into a BadAttribute failure.
struct AttrRule {
    ub4 htype;
    ub4 attr;
    AttrKind kind;
    // set: value as passed to OCIAttrSet; get: out pointer and size of OCIAttrGet.
    // A missing function means the attribute cannot be set or read.
    bool (*set)(HandleBase *h, void *value, ub4 size);
    void (*get)(HandleBase *h, void *out, ub4 *sizep);
};

// The cast is unchecked. It holds because a row is chosen by the same handle type that any_handle
// has already compared with the handle.
template <class T> T *as(HandleBase *h) { return static_cast<T *>(h); }

// The length comes from size, not from a terminator, so the caller's text need not end in NUL. A
// null pointer gives an empty string whatever the size says.
std::string text_of(void *value, ub4 size) { return value ? std::string(static_cast<const char *>(value), size) : std::string(); }

// Hands out a pointer into the handle's own string, not a copy: it is valid only until that
// attribute is set again or the handle is freed.
void give_text(const std::string &s, void *out, ub4 *sizep)
{
    *static_cast<const OraText **>(out) = reinterpret_cast<const OraText *>(s.c_str());
    if (sizep)
        *sizep = static_cast<ub4>(s.size());
}

// The module of a begun session also names its connection on the server.
void apply_module(Session *s)
{
    if (s->server == nullptr || s->server->conn == nullptr)
        return;
    const auto tx = PQtransactionStatus(s->server->conn);
    if (tx != PQTRANS_IDLE && tx != PQTRANS_INTRANS)
        return;
    const char *values[1] = {s->module.c_str()};
    PQclear(exec_text_params(s->server->conn, "SELECT pg_catalog.set_config('application_name', $1, false)", 1, values));
}

// The server and session of a service context: handles of the same environment.
template <class T, ub4 Type, T *SvcCtx::*Member> bool set_svc_handle(HandleBase *h, void *v, ub4)
{
    T *given = as_handle<T>(v, Type);
    // Handles of another environment are refused because still_alive searches only the children of
    // the service context's own environment, so a foreign handle could never be recognised as
    // alive later.
    if (given == nullptr || given->env != h->env)
        return false;
    as<SvcCtx>(h)->*Member = given;
    return true;
}

template <class T, class Opaque, T *SvcCtx::*Member> void get_svc_handle(HandleBase *h, void *out, ub4 *)
{
    // The service context holds a plain pointer that is not reset when the server or session is
    // freed. Membership is therefore checked on each read, and a freed handle is reported as null.
    T *kept = as<SvcCtx>(h)->*Member;
    *static_cast<Opaque **>(out) = still_alive(h->env, kept) ? reinterpret_cast<Opaque *>(static_cast<HandleBase *>(kept)) : nullptr;
}

// Test switch: behave like a connector older than the empty-strings attribute.
bool old_connector() { return std::getenv("EDB_STANDIN_OLD_CONNECTOR") != nullptr; }

constexpr std::array kAttrRules = {
    AttrRule{OCI_HTYPE_ENV, EDB_ATTR_EMPTY_STRINGS, AttrKind::Byte,
             [](HandleBase *h, void *v, ub4) {
                 // The mere presence of the variable counts, even with an empty value. The refusal
                 // reaches the caller as ORA-24315, and the stored byte stays unchanged.
                 if (old_connector())
                     return false;
                 as<Env>(h)->empty_strings = *static_cast<ub1 *>(v);
                 return true;
             },
             [](HandleBase *h, void *out, ub4 *) { *static_cast<ub1 *>(out) = as<Env>(h)->empty_strings; }},
    AttrRule{OCI_HTYPE_SERVER, EDB_ATTR_SERVER_FLAG, AttrKind::Byte,
             [](HandleBase *h, void *v, ub4) {
                 as<Server>(h)->flag = *static_cast<ub1 *>(v);
                 return true;
             },
             [](HandleBase *h, void *out, ub4 *) { *static_cast<ub1 *>(out) = as<Server>(h)->flag; }},
    AttrRule{OCI_HTYPE_SERVER, EDB_ATTR_CONNECT_TIMEOUT, AttrKind::Count,
             [](HandleBase *h, void *v, ub4) {
                 as<Server>(h)->connect_timeout = *static_cast<ub4 *>(v);
                 return true;
             },
             [](HandleBase *h, void *out, ub4 *) { *static_cast<ub4 *>(out) = as<Server>(h)->connect_timeout; }},
    AttrRule{OCI_HTYPE_SVCCTX, OCI_ATTR_CALL_TIMEOUT, AttrKind::Count,
             [](HandleBase *h, void *v, ub4) {
                 auto *svc = as<SvcCtx>(h);
                 svc->call_timeout = *static_cast<ub4 *>(v);
                 // Also for the session begun already.
                 if (still_alive(svc->env, svc->server) && svc->server->conn != nullptr)
                     set_call_timeout(svc->server->conn, svc->call_timeout);
                 return true;
             },
             [](HandleBase *h, void *out, ub4 *) { *static_cast<ub4 *>(out) = as<SvcCtx>(h)->call_timeout; }},
    AttrRule{OCI_HTYPE_SVCCTX, OCI_ATTR_SERVER, AttrKind::Handle, set_svc_handle<Server, OCI_HTYPE_SERVER, &SvcCtx::server>,
             get_svc_handle<Server, OCIServer, &SvcCtx::server>},
    AttrRule{OCI_HTYPE_SVCCTX, OCI_ATTR_SESSION, AttrKind::Handle, set_svc_handle<Session, OCI_HTYPE_SESSION, &SvcCtx::session>,
             get_svc_handle<Session, OCISession, &SvcCtx::session>},
    AttrRule{OCI_HTYPE_STMT, OCI_ATTR_ROW_COUNT, AttrKind::Count, nullptr,
             [](HandleBase *h, void *out, ub4 *) { *static_cast<ub4 *>(out) = as<Stmt>(h)->row_count; }},
    AttrRule{OCI_HTYPE_STMT, EDB_ATTR_CURSOR_TYPE, AttrKind::Count,
             [](HandleBase *h, void *v, ub4) {
                 const ub4 type = *static_cast<ub4 *>(v);
                 // Other values are refused before anything is stored, so the statement keeps its
                 // previous cursor type.
                 if (type != EDB_CURSOR_DEFAULT && type != EDB_CURSOR_WITH_HOLD)
                     return false;
                 as<Stmt>(h)->cursor_type = type;
                 return true;
             },
             [](HandleBase *h, void *out, ub4 *) { *static_cast<ub4 *>(out) = as<Stmt>(h)->cursor_type; }},
    AttrRule{OCI_HTYPE_SESSION, OCI_ATTR_USERNAME, AttrKind::Text,
             [](HandleBase *h, void *v, ub4 size) {
                 as<Session>(h)->user = text_of(v, size);
                 return true;
             },
             [](HandleBase *h, void *out, ub4 *sizep) { give_text(as<Session>(h)->user, out, sizep); }},
    AttrRule{OCI_HTYPE_SESSION, OCI_ATTR_PASSWORD, AttrKind::Text,
             [](HandleBase *h, void *v, ub4 size) {
                 // The old password is wiped before the assignment, which could otherwise release
                 // or only partly overwrite the buffer that holds it.
                 wipe(as<Session>(h)->password);
                 as<Session>(h)->password = text_of(v, size);
                 return true;
             },
             nullptr}, // a password is never handed out again
    AttrRule{OCI_HTYPE_SESSION, OCI_ATTR_MODULE, AttrKind::Text,
             [](HandleBase *h, void *v, ub4 size) {
                 auto *s = as<Session>(h);
                 // A longer name is cut, not refused: of 60 bytes the first 48 are kept, and
                 // reading the attribute back gives size 48.
                 s->module = text_of(v, std::min<ub4>(size, OCI_MODULE_MAXLEN));
                 apply_module(s);
                 return true;
             },
             [](HandleBase *h, void *out, ub4 *sizep) { give_text(as<Session>(h)->module, out, sizep); }},
};

const AttrRule *attr_rule(ub4 htype, ub4 attr)
{
    for (const AttrRule &r : kAttrRules)
        if (r.htype == htype && r.attr == attr)
            return &r;
    return nullptr;
}

HandleBase *any_handle(const void *p, ub4 type)
{
    auto *h = static_cast<HandleBase *>(const_cast<void *>(p));
    // The pointer is read as a HandleBase, which is why handles are converted to HandleBase before
    // they are given out; a pointer to the derived type need not have the same address.
    if (h == nullptr || h->magic != kHandleMagic || h->type != type)
        return nullptr;
    return h;
}

// The extra memory belongs to the handle, starts zeroed and goes away with it, so the caller must
// not free it. With size 0 the caller's pointer is left untouched.
void give_user_memory(HandleBase *h, size_t size, void **usrmempp)
{
    if (size == 0 || usrmempp == nullptr)
        return;
    h->user_memory.assign(size, '\0');
    *usrmempp = h->user_memory.data();
}

void copy_text(OraText *buf, ub4 size, std::string_view text)
{
    if (buf == nullptr || size == 0)
        return;
    // Leaves room for the terminator: ten characters into a buffer of 4 become three and a NUL.
    // The test for size 0 above keeps size - 1 from wrapping around. A five-character SQLSTATE
    // needs a buffer of 6.
    const size_t n = std::min<size_t>(text.size(), size - 1);
    if (n > 0) // an empty view may have no data pointer
        std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

} // namespace

HandleBase::~HandleBase() { magic = 0; }

Env::~Env()
{
    // Freeing the environment frees every handle made under it.
    auto all = std::move(children);
    // With the set moved out, still_alive finds no children during these deletes. Otherwise
    // ~Session could follow its pointer to a server that this loop has already deleted.
    for (HandleBase *h : all)
        delete h;
}

Session::~Session()
{
    wipe(password);
    // The server may have been freed first, so it is looked up before it is touched. Its back
    // pointer is cleared only if it still names this session, which leaves a later session on the
    // same server alone.
    if (server != nullptr && still_alive(env, server) && server->session == this)
        server->session = nullptr;
}

// Compares addresses only and never dereferences h, so it can be asked about a handle that has
// already been freed.
bool still_alive(const Env *env, const HandleBase *h) { return h != nullptr && env->children.contains(const_cast<HandleBase *>(h)); }

Version5 client_version()
{
    Version5 v = kClientVersion;
    version_switch("EDB_STANDIN_CLIENT_VERSION", v);
    return v;
}

// Counts down in the environment itself: with "2" the first call stores "1" and returns true, the
// second removes the variable and returns true, and the third returns false. The change is visible
// to the whole process.
bool take_switch(const char *name)
{
    const char *value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return false;
    const std::string_view text(value);
    long count = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (ec != std::errc() || end != text.data() + text.size() || count < 0) {
        static std::unordered_set<std::string> warned;
        if (warned.insert(name).second)
            std::fprintf(stderr, "edboci: ignoring %s='%s' (expected a count like 1)\n", name, value);
        return false;
    }
    if (count == 0)
        return false;
    if (count == 1)
        unsetenv(name);
    else
        setenv(name, std::to_string(count - 1).c_str(), 1);
    return true;
}

bool server_version_switch(Version5 &out)
{
    Version5 v;
    if (!version_switch("EDB_STANDIN_SERVER_VERSION", v))
        return false;
    // Version numbers are packed, with minor just below major. A minor of 16 would spill into the
    // major bits, so 10.16 would read back as 11.0.
    if (v.v[1] > 15 || v.v[3] > 15) { // minor and port release have four bits
        static bool warned = false;
        if (!warned)
            std::fprintf(stderr, "edboci: ignoring EDB_STANDIN_SERVER_VERSION (minor and port release are 0-15)\n");
        warned = true;
        return false;
    }
    out = v;
    return true;
}

} // namespace edboci

using namespace edboci;

EDBOCI_EXPORT void OCIClientVersion(sword *major_version, sword *minor_version, sword *update_num, sword *patch_num,
                                    sword *port_update_num)
{
    const Version5 v = client_version();
    sword *out[5] = {major_version, minor_version, update_num, patch_num, port_update_num};
    // The caller may pass null for numbers it does not want.
    for (int i = 0; i < 5; ++i)
        if (out[i])
            *out[i] = v.v[i];
}

EDBOCI_EXPORT sword OCIEnvNlsCreate(OCIEnv **envhpp, ub4 mode, void *, void *(*)(void *, size_t),
                                    void *(*)(void *, void *, size_t), void (*)(void *, void *), size_t xtramemsz,
                                    void **usrmempp, ub2 charset, ub2 ncharset)
{
    if (envhpp == nullptr)
        return OCI_ERROR;
    *envhpp = nullptr;
    // No error handle can exist before the environment, so the return code is all the caller gets;
    // the output is already null by then.
    if (mode != OCI_DEFAULT)
        return OCI_ERROR;
    auto *env = new Env;
    env->charset = charset;
    env->ncharset = ncharset;
    give_user_memory(env, xtramemsz, usrmempp);
    *envhpp = reinterpret_cast<OCIEnv *>(static_cast<HandleBase *>(env));
    return OCI_SUCCESS;
}

// Releases nothing: environments and their handles go only through OCIHandleFree.
EDBOCI_EXPORT sword OCITerminate(ub4 mode) { return mode == OCI_DEFAULT ? OCI_SUCCESS : OCI_ERROR; }

EDBOCI_EXPORT sword OCIHandleAlloc(const void *parenth, void **hndlpp, ub4 type, size_t xtramem_sz, void **usrmempp)
{
    Env *env = as_handle<Env>(parenth, OCI_HTYPE_ENV);
    if (env == nullptr || hndlpp == nullptr)
        return OCI_INVALID_HANDLE;
    *hndlpp = nullptr;
    // The type is tested first, so allocating other handles does not use up a count of the switch.
    if (type == OCI_HTYPE_STMT && take_switch(kOpenCursorsSwitch)) {
        // Allocation has no error handle of its own: the error goes to those of the
        // environment, where the caller looks for it.
        for (HandleBase *child : env->children)
            if (child->type == OCI_HTYPE_ERROR)
                client_failure(static_cast<ErrorH *>(child), Cause::TooManyCursors);
        return OCI_ERROR;
    }
    HandleBase *h = nullptr;
    switch (type) {
    case OCI_HTYPE_ERROR: h = new ErrorH(env); break;
    case OCI_HTYPE_SVCCTX: h = new SvcCtx(env); break;
    case OCI_HTYPE_STMT: h = new Stmt(env); break;
    case OCI_HTYPE_SERVER: h = new Server(env); break;
    case OCI_HTYPE_SESSION: h = new Session(env); break;
    default: return OCI_ERROR;
    }
    // Registration makes the handle visible to still_alive and lets ~Env delete it; a handle left
    // out would be treated as freed and would leak.
    env->children.insert(h);
    give_user_memory(h, xtramem_sz, usrmempp);
    *hndlpp = h;
    return OCI_SUCCESS;
}

EDBOCI_EXPORT sword OCIHandleFree(void *hndlp, ub4 type)
{
    HandleBase *h = any_handle(hndlp, type);
    if (h == nullptr)
        return OCI_INVALID_HANDLE;
    // An environment has no parent to leave. Other handles must be taken out before the delete, or
    // ~Env would delete them a second time. Freeing an environment also invalidates every handle
    // allocated under it.
    if (type != OCI_HTYPE_ENV)
        h->env->children.erase(h);
    delete h;
    return OCI_SUCCESS;
}

// Attribute calls record their own failures only: the error of the last operation
// stays (a caller reads the row count between a fetch and its error handling).
EDBOCI_EXPORT sword OCIAttrSet(void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 size, ub4 attrtype,
                               OCIError *errhp)
{
    auto *err = as_handle<ErrorH>(errhp, OCI_HTYPE_ERROR);
    HandleBase *h = any_handle(trgthndlp, trghndltyp);
    if (err == nullptr || h == nullptr)
        return OCI_INVALID_HANDLE;
    const AttrRule *rule = attr_rule(trghndltyp, attrtype);
    // An unknown attribute, a read-only one and a null value for a non-text attribute all end in
    // the same error number. A null text is valid and empties the attribute.
    if (rule == nullptr || rule->set == nullptr || (attributep == nullptr && rule->kind != AttrKind::Text))
        return client_failure(err, Cause::BadAttribute, "attribute " + std::to_string(attrtype));
    if (!rule->set(h, attributep, size))
        return client_failure(err, Cause::BadAttribute, "value of attribute " + std::to_string(attrtype));
    return OCI_SUCCESS;
}

EDBOCI_EXPORT sword OCIAttrGet(const void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 *sizep, ub4 attrtype,
                               OCIError *errhp)
{
    auto *err = as_handle<ErrorH>(errhp, OCI_HTYPE_ERROR);
    HandleBase *h = any_handle(trgthndlp, trghndltyp);
    if (err == nullptr || h == nullptr)
        return OCI_INVALID_HANDLE;
    const AttrRule *rule = attr_rule(trghndltyp, attrtype);
    if (rule == nullptr || rule->get == nullptr || attributep == nullptr)
        return client_failure(err, Cause::BadAttribute, "attribute " + std::to_string(attrtype));
    // Only the text getters fill sizep; for the other kinds it stays as the caller left it.
    rule->get(h, attributep, sizep);
    return OCI_SUCCESS;
}

EDBOCI_EXPORT sword OCIErrorGet(void *hndlp, ub4 recordno, OraText *, sb4 *errcodep, OraText *bufp, ub4 bufsiz,
                                ub4 type)
{
    auto *err = as_handle<ErrorH>(hndlp, OCI_HTYPE_ERROR);
    if (err == nullptr || type != OCI_HTYPE_ERROR)
        return OCI_INVALID_HANDLE;
    // A handle holds one record, so a caller that counts recordno upwards gets OCI_NO_DATA at 2.
    // Reading does not clear the record, and without one the code is 0 and the text empty.
    const bool have = recordno == 1 && err->rec.present;
    if (errcodep)
        *errcodep = have ? err->rec.ora : 0;
    copy_text(bufp, bufsiz, have ? std::string_view(err->rec.text) : std::string_view());
    return have ? OCI_SUCCESS : OCI_NO_DATA;
}

EDBOCI_EXPORT sword OCIPGErrorGet(void *hndlp, ub4 recordno, OraText *sqlstate, ub4 sqlstatesiz, OraText *bufp,
                                  ub4 bufsiz, ub4 type)
{
    auto *err = as_handle<ErrorH>(hndlp, OCI_HTYPE_ERROR);
    if (err == nullptr || type != OCI_HTYPE_ERROR)
        return OCI_INVALID_HANDLE;
    // A record without an SQLSTATE gives OCI_NO_DATA here, although OCIErrorGet still returns its
    // number. The text also differs: this call gives the stored message, OCIErrorGet the stored
    // error text.
    const bool have = recordno == 1 && err->rec.present && !err->rec.sqlstate.empty();
    copy_text(sqlstate, sqlstatesiz, have ? std::string_view(err->rec.sqlstate) : std::string_view());
    copy_text(bufp, bufsiz, have ? std::string_view(err->rec.message) : std::string_view());
    return have ? OCI_SUCCESS : OCI_NO_DATA;
}
