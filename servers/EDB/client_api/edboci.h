/* Types, constants and entry points of the edb-oci client library as this system
 * uses them: handle types, attributes, modes, data types and return codes, and the
 * 32 OCI functions it binds. The access layer and the client stand-in share it. */
#ifndef EDBOCI_H
#define EDBOCI_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int sword;
typedef unsigned char ub1;
typedef unsigned short ub2;
typedef unsigned int ub4;
typedef signed short sb2;
typedef signed int sb4;
typedef signed long long sb8;
typedef unsigned long long ub8;
typedef unsigned char OraText;

/* Handles and descriptors: opaque to callers. */
typedef struct OCIEnv OCIEnv;
typedef struct OCIError OCIError;
typedef struct OCISvcCtx OCISvcCtx;
typedef struct OCIStmt OCIStmt;
typedef struct OCIServer OCIServer;
typedef struct OCISession OCISession;
typedef struct OCIBind OCIBind;
typedef struct OCIDefine OCIDefine;
typedef struct OCISnapshot OCISnapshot;
typedef struct OCILobLocator OCILobLocator;
typedef struct OCIInterval OCIInterval;

typedef sb4 (*OCICallbackLobRead)(void *ctxp, const void *bufp, ub4 len, ub1 piece);
typedef sb4 (*OCICallbackLobWrite)(void *ctxp, void *bufp, ub4 *lenp, ub1 *piece);

/* Return codes. */
#define OCI_SUCCESS 0
#define OCI_SUCCESS_WITH_INFO 1
#define OCI_NO_DATA 100
#define OCI_ERROR (-1)
#define OCI_INVALID_HANDLE (-2)

/* Modes and flags: every call of this system passes the default. */
#define OCI_DEFAULT 0

/* Handle types. */
#define OCI_HTYPE_ENV 1
#define OCI_HTYPE_ERROR 2
#define OCI_HTYPE_SVCCTX 3
#define OCI_HTYPE_STMT 4
#define OCI_HTYPE_SERVER 8
#define OCI_HTYPE_SESSION 9

/* Attributes. */
#define OCI_ATTR_SERVER 6         /* service context: its server handle */
#define OCI_ATTR_SESSION 7        /* service context: its session handle */
#define OCI_ATTR_ROW_COUNT 9      /* statement: rows processed so far (ub4) */
#define OCI_ATTR_USERNAME 22      /* session: user name text */
#define OCI_ATTR_PASSWORD 23      /* session: password text */
#define OCI_ATTR_MODULE 366       /* session: module name, at most 48 bytes */
#define EDB_ATTR_SERVER_FLAG 5000 /* server: one byte, set to 1 at logon */
#define EDB_ATTR_CURSOR_TYPE 5001 /* statement: ub4, cursor type of a query */
#define EDB_ATTR_EMPTY_STRINGS 5002 /* environment: one byte, empty-string handling */
#define EDB_ATTR_CONNECT_TIMEOUT 5003 /* server: ub4 seconds a connection may take to be made; 0 none */
#define OCI_ATTR_CALL_TIMEOUT 531 /* service context: ub4 milliseconds a call may wait for the server; 0 none */

#define OCI_MODULE_MAXLEN 48
#define EDB_SERVER_FLAG_ON 1
#define EDB_CURSOR_DEFAULT 0
#define EDB_CURSOR_WITH_HOLD 1
#define EDB_EMPTY_STRINGS_NULL 4  /* value of EDB_ATTR_EMPTY_STRINGS: read empty strings as null */

/* Character sets of OCIEnvNlsCreate. */
#define EDB_CHARSET_DEFAULT 0
#define EDB_CHARSET_UTF8 6
#define EDB_NCHARSET_DEFAULT 1000

#define OCI_CRED_RDBMS 1          /* session credentials: user name and password */
#define OCI_NTV_SYNTAX 1          /* statement language: native */
#define OCI_FETCH_NEXT 2          /* fetch orientation */

/* External data types. */
#define SQLT_CHR 1   /* variable-length character string */
#define SQLT_INT 3   /* signed integer of 1, 2, 4 or 8 bytes */
#define SQLT_STR 5   /* NUL-terminated string */
#define SQLT_BIN 23  /* raw bytes */
#define SQLT_AFC 96  /* fixed-length character string, blank-padded */

/* Server version of OCIServerRelease: major in bits 24-31, minor 20-23, update
 * 12-19, port release 8-11, port update 0-7. */
#define EDB_VERSION_MAJOR(v) (((v) >> 24) & 0xFF)
#define EDB_VERSION_MINOR(v) (((v) >> 20) & 0x0F)
#define EDB_VERSION_UPDATE(v) (((v) >> 12) & 0xFF)
#define EDB_VERSION_PORT_RELEASE(v) (((v) >> 8) & 0x0F)
#define EDB_VERSION_PORT_UPDATE(v) ((v) & 0xFF)

void OCIClientVersion(sword *major_version, sword *minor_version, sword *update_num,
                      sword *patch_num, sword *port_update_num);
sword OCIEnvNlsCreate(OCIEnv **envhpp, ub4 mode, void *ctxp,
                      void *(*malocfp)(void *ctxp, size_t size),
                      void *(*ralocfp)(void *ctxp, void *memptr, size_t newsize),
                      void (*mfreefp)(void *ctxp, void *memptr), size_t xtramemsz,
                      void **usrmempp, ub2 charset, ub2 ncharset);
sword OCITerminate(ub4 mode);
sword OCIHandleAlloc(const void *parenth, void **hndlpp, ub4 type, size_t xtramem_sz,
                     void **usrmempp);
sword OCIHandleFree(void *hndlp, ub4 type);
sword OCIServerAttach(OCIServer *srvhp, OCIError *errhp, const OraText *dblink,
                      sb4 dblink_len, ub4 mode);
sword OCIServerDetach(OCIServer *srvhp, OCIError *errhp, ub4 mode);
sword OCISessionBegin(OCISvcCtx *svchp, OCIError *errhp, OCISession *usrhp, ub4 credt,
                      ub4 mode);
sword OCISessionEnd(OCISvcCtx *svchp, OCIError *errhp, OCISession *usrhp, ub4 mode);
sword OCIStmtPrepare(OCIStmt *stmtp, OCIError *errhp, const OraText *stmt, ub4 stmt_len,
                     ub4 language, ub4 mode);
sword OCIBindByName(OCIStmt *stmtp, OCIBind **bindp, OCIError *errhp,
                    const OraText *placeholder, sb4 placeh_len, void *valuep, sb4 value_sz,
                    ub2 dty, void *indp, ub2 *alenp, ub2 *rcodep, ub4 maxarr_len,
                    ub4 *curelep, ub4 mode);
sword OCIStmtExecute(OCISvcCtx *svchp, OCIStmt *stmtp, OCIError *errhp, ub4 iters,
                     ub4 rowoff, const OCISnapshot *snap_in, OCISnapshot *snap_out, ub4 mode);
sword OCIDefineByPos(OCIStmt *stmtp, OCIDefine **defnp, OCIError *errhp, ub4 position,
                     void *valuep, sb4 value_sz, ub2 dty, void *indp, ub2 *rlenp,
                     ub2 *rcodep, ub4 mode);
sword OCIDescriptorAlloc(const void *parenth, void **descpp, ub4 type, size_t xtramem_sz,
                         void **usrmempp);
sword OCIDescriptorFree(void *descp, ub4 type);
sword OCIIntervalGetDaySecond(void *hndl, OCIError *err, sb4 *dy, sb4 *hr, sb4 *mm,
                              sb4 *ss, sb4 *fsec, const OCIInterval *interval);
sword OCIIntervalSetDaySecond(void *hndl, OCIError *err, sb4 dy, sb4 hr, sb4 mm, sb4 ss,
                              sb4 fsec, OCIInterval *result);
sword OCILobRead(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 *amtp,
                 ub4 offset, void *bufp, ub4 bufl, void *ctxp, OCICallbackLobRead cbfp,
                 ub2 csid, ub1 csfrm);
sword OCILobWrite(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 *amtp,
                  ub4 offset, void *bufp, ub4 buflen, ub1 piece, void *ctxp,
                  OCICallbackLobWrite cbfp, ub2 csid, ub1 csfrm);
sword OCILobWriteAppend(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *lobp, ub4 *amtp,
                        void *bufp, ub4 bufl, ub1 piece, void *ctxp,
                        OCICallbackLobWrite cbfp, ub2 csid, ub1 csfrm);
sword OCILobGetLength(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 *lenp);
sword OCILobTrim(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 newlen);
sword OCILobAssign(OCIEnv *envhp, OCIError *errhp, const OCILobLocator *src_locp,
                   OCILobLocator **dst_locpp);
sword OCIStmtFetch(OCIStmt *stmtp, OCIError *errhp, ub4 nrows, ub2 orientation, ub4 mode);
sword OCITransCommit(OCISvcCtx *svchp, OCIError *errhp, ub4 flags);
sword OCITransRollback(OCISvcCtx *svchp, OCIError *errhp, ub4 flags);
sword OCIErrorGet(void *hndlp, ub4 recordno, OraText *sqlstate, sb4 *errcodep,
                  OraText *bufp, ub4 bufsiz, ub4 type);
/* SQLSTATE (five characters) and server message of the error recorded in an error
 * handle; OCI_NO_DATA when the error has none. */
sword OCIPGErrorGet(void *hndlp, ub4 recordno, OraText *sqlstate, ub4 sqlstatesiz,
                    OraText *bufp, ub4 bufsiz, ub4 type);
sword OCIBreak(void *hndlp, OCIError *errhp);
sword OCIServerRelease(void *hndlp, OCIError *errhp, OraText *bufp, ub4 bufsz,
                       ub1 hndltype, ub4 *version);
sword OCIAttrGet(const void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 *sizep,
                 ub4 attrtype, OCIError *errhp);
sword OCIAttrSet(void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 size,
                 ub4 attrtype, OCIError *errhp);

#ifdef __cplusplus
}
#endif

#endif
