// The binding of the client libraries inside: the list of the functions bound, and
// the binding's state in one record.
#pragma once

#include "oci_shlib.h"

// The bound functions, in binding order: result type, name, parameters, arguments,
// and the result of a call while unbound.
#define EDB_CLIENT_FUNCTIONS(X)                                                                                       \
    X(PGconn *, PQsetdbLogin,                                                                                        \
      (const char *h, const char *p, const char *o, const char *t, const char *d, const char *l, const char *w),   \
      (h, p, o, t, d, l, w), nullptr)                                                                                \
    X(void, PQfinish, (PGconn * c), (c), (void)0)                                                                    \
    X(int, PQstatus, (const PGconn *c), (c), 1)                                                                      \
    X(char *, PQerrorMessage, (const PGconn *c), (c), const_cast<char *>(kUnboundText))                             \
    X(PGresult *, PQexec, (PGconn * c, const char *q), (c, q), nullptr)                                              \
    X(void, PQclear, (PGresult * r), (r), (void)0)                                                                   \
    X(int, PQresultStatus, (const PGresult *r), (r), 7)                                                              \
    X(char *, PQresultErrorMessage, (const PGresult *r), (r), const_cast<char *>(kUnboundText))                     \
    X(int, PQlibVersion, (void), (), 0)                                                                              \
    X(int, PQsocket, (const PGconn *c), (c), -1)                                                                     \
    X(int, PQntuples, (const PGresult *r), (r), 0)                                                                   \
    X(char *, PQgetvalue, (const PGresult *r, int row, int column), (r, row, column), const_cast<char *>(""))       \
    X(void, OCIClientVersion, (sword * a, sword * b, sword * c, sword * d, sword * e), (a, b, c, d, e), (void)0)   \
    X(sword, OCIEnvNlsCreate,                                                                                        \
      (OCIEnv * *e, ub4 m, void *c, void *(*ma)(void *, size_t), void *(*ra)(void *, void *, size_t),              \
       void (*mf)(void *, void *), size_t x, void **u, ub2 cs, ub2 ncs),                                             \
      (e, m, c, ma, ra, mf, x, u, cs, ncs), OCI_ERROR)                                                              \
    X(sword, OCITerminate, (ub4 m), (m), OCI_ERROR)                                                                  \
    X(sword, OCIHandleAlloc, (const void *p, void **h, ub4 t, size_t x, void **u), (p, h, t, x, u), OCI_ERROR)     \
    X(sword, OCIHandleFree, (void *h, ub4 t), (h, t), OCI_ERROR)                                                     \
    X(sword, OCIServerAttach, (OCIServer * s, OCIError *e, const OraText *d, sb4 l, ub4 m), (s, e, d, l, m),        \
      OCI_ERROR)                                                                                                     \
    X(sword, OCIServerDetach, (OCIServer * s, OCIError *e, ub4 m), (s, e, m), OCI_ERROR)                            \
    X(sword, OCISessionBegin, (OCISvcCtx * s, OCIError *e, OCISession *u, ub4 c, ub4 m), (s, e, u, c, m),          \
      OCI_ERROR)                                                                                                     \
    X(sword, OCISessionEnd, (OCISvcCtx * s, OCIError *e, OCISession *u, ub4 m), (s, e, u, m), OCI_ERROR)           \
    X(sword, OCIStmtPrepare, (OCIStmt * s, OCIError *e, const OraText *t, ub4 l, ub4 g, ub4 m),                    \
      (s, e, t, l, g, m), OCI_ERROR)                                                                                 \
    X(sword, OCIBindByName,                                                                                          \
      (OCIStmt * s, OCIBind **b, OCIError *e, const OraText *p, sb4 pl, void *v, sb4 vs, ub2 d, void *i, ub2 *al, \
       ub2 *rc, ub4 ma, ub4 *ce, ub4 m),                                                                             \
      (s, b, e, p, pl, v, vs, d, i, al, rc, ma, ce, m), OCI_ERROR)                                                  \
    X(sword, OCIStmtExecute,                                                                                         \
      (OCISvcCtx * c, OCIStmt *s, OCIError *e, ub4 i, ub4 r, const OCISnapshot *si, OCISnapshot *so, ub4 m),      \
      (c, s, e, i, r, si, so, m), OCI_ERROR)                                                                         \
    X(sword, OCIDefineByPos,                                                                                         \
      (OCIStmt * s, OCIDefine **d, OCIError *e, ub4 p, void *v, sb4 vs, ub2 t, void *i, ub2 *rl, ub2 *rc, ub4 m),  \
      (s, d, e, p, v, vs, t, i, rl, rc, m), OCI_ERROR)                                                              \
    X(sword, OCIDescriptorAlloc, (const void *p, void **d, ub4 t, size_t x, void **u), (p, d, t, x, u), OCI_ERROR) \
    X(sword, OCIDescriptorFree, (void *d, ub4 t), (d, t), OCI_ERROR)                                                 \
    X(sword, OCIIntervalGetDaySecond,                                                                                \
      (void *h, OCIError *e, sb4 *dy, sb4 *hr, sb4 *mm, sb4 *ss, sb4 *fs, const OCIInterval *i),                   \
      (h, e, dy, hr, mm, ss, fs, i), OCI_ERROR)                                                                      \
    X(sword, OCIIntervalSetDaySecond,                                                                                \
      (void *h, OCIError *e, sb4 dy, sb4 hr, sb4 mm, sb4 ss, sb4 fs, OCIInterval *r),                              \
      (h, e, dy, hr, mm, ss, fs, r), OCI_ERROR)                                                                      \
    X(sword, OCILobRead,                                                                                             \
      (OCISvcCtx * s, OCIError *e, OCILobLocator *l, ub4 *a, ub4 o, void *b, ub4 bl, void *c,                      \
       OCICallbackLobRead f, ub2 cs, ub1 cf),                                                                        \
      (s, e, l, a, o, b, bl, c, f, cs, cf), OCI_ERROR)                                                              \
    X(sword, OCILobWrite,                                                                                            \
      (OCISvcCtx * s, OCIError *e, OCILobLocator *l, ub4 *a, ub4 o, void *b, ub4 bl, ub1 p, void *c,               \
       OCICallbackLobWrite f, ub2 cs, ub1 cf),                                                                       \
      (s, e, l, a, o, b, bl, p, c, f, cs, cf), OCI_ERROR)                                                           \
    X(sword, OCILobWriteAppend,                                                                                      \
      (OCISvcCtx * s, OCIError *e, OCILobLocator *l, ub4 *a, void *b, ub4 bl, ub1 p, void *c,                      \
       OCICallbackLobWrite f, ub2 cs, ub1 cf),                                                                       \
      (s, e, l, a, b, bl, p, c, f, cs, cf), OCI_ERROR)                                                              \
    X(sword, OCILobGetLength, (OCISvcCtx * s, OCIError *e, OCILobLocator *l, ub4 *n), (s, e, l, n), OCI_ERROR)     \
    X(sword, OCILobTrim, (OCISvcCtx * s, OCIError *e, OCILobLocator *l, ub4 n), (s, e, l, n), OCI_ERROR)           \
    X(sword, OCILobAssign, (OCIEnv * v, OCIError *e, const OCILobLocator *s, OCILobLocator **d), (v, e, s, d),     \
      OCI_ERROR)                                                                                                     \
    X(sword, OCIStmtFetch, (OCIStmt * s, OCIError *e, ub4 n, ub2 o, ub4 m), (s, e, n, o, m), OCI_ERROR)            \
    X(sword, OCITransCommit, (OCISvcCtx * s, OCIError *e, ub4 f), (s, e, f), OCI_ERROR)                             \
    X(sword, OCITransRollback, (OCISvcCtx * s, OCIError *e, ub4 f), (s, e, f), OCI_ERROR)                           \
    X(sword, OCIErrorGet, (void *h, ub4 r, OraText *s, sb4 *c, OraText *b, ub4 bs, ub4 t), (h, r, s, c, b, bs, t), \
      OCI_ERROR)                                                                                                     \
    X(sword, OCIPGErrorGet, (void *h, ub4 r, OraText *s, ub4 ss, OraText *b, ub4 bs, ub4 t),                       \
      (h, r, s, ss, b, bs, t), OCI_ERROR)                                                                            \
    X(sword, OCIBreak, (void *h, OCIError *e), (h, e), OCI_ERROR)                                                    \
    X(sword, OCIServerRelease, (void *h, OCIError *e, OraText *b, ub4 bs, ub1 t, ub4 *v), (h, e, b, bs, t, v),     \
      OCI_ERROR)                                                                                                     \
    X(sword, OCIAttrGet, (const void *h, ub4 t, void *a, ub4 *s, ub4 at, OCIError *e), (h, t, a, s, at, e),        \
      OCI_ERROR)                                                                                                     \
    X(sword, OCIAttrSet, (void *h, ub4 t, void *a, ub4 s, ub4 at, OCIError *e), (h, t, a, s, at, e), OCI_ERROR)


// The binding's state. Each function has a typed slot, null until bound; a binding
// that stops early leaves the rest null, and a call of one of those fails with 402
// instead of going through a null pointer. The client's version is read right after
// OCIClientVersion is bound, libpq's after PQlibVersion; both are zero until then.
struct OciBinding {
#define EDB_SLOT(ret, name, params, args, failure) decltype(&::name) name = nullptr;
    EDB_CLIENT_FUNCTIONS(EDB_SLOT)
#undef EDB_SLOT
    OciClientVersion client_version{};
    int libpq_version = 0;
};
extern OciBinding oci_binding;
