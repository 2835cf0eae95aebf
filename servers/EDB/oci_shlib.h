// The EnterpriseDB client libraries, bound at run time: edb-oci (the OCI functions)
// and libpq (found through the same library handle). Each bound function has a
// forwarding function of the same name and signature, so the access layer calls
// OCIStmtExecute or PQexec as if the libraries were linked.
#pragma once

#include "edboci.h"

// libpq as this system uses it: connections and results are opaque; PQstatus gives
// 0 for a good connection, PQresultStatus 1 for a completed command and 2 for rows.
extern "C" {
typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

PGconn *PQsetdbLogin(const char *pghost, const char *pgport, const char *pgoptions, const char *pgtty,
                     const char *dbName, const char *login, const char *pwd);
void PQfinish(PGconn *conn);
int PQstatus(const PGconn *conn);
char *PQerrorMessage(const PGconn *conn);
PGresult *PQexec(PGconn *conn, const char *query);
void PQclear(PGresult *res);
int PQresultStatus(const PGresult *res);
char *PQresultErrorMessage(const PGresult *res);
int PQlibVersion(void);
int PQsocket(const PGconn *conn);
int PQntuples(const PGresult *res);
char *PQgetvalue(const PGresult *res, int row, int column);
}

constexpr int EDB_PQ_CONNECTION_OK = 0;
constexpr int EDB_PQ_COMMAND_OK = 1;
constexpr int EDB_PQ_TUPLES_OK = 2;

// Binds the client libraries from the directory named by the driver resource
// pgclientpath: 0, or -1 with dbs_errno 402 after a flushed driver message.
int InitOci();

// The client version (major, minor, update, patch, port update), zero until bound.
struct OciClientVersion {
    int major, minor, update, patch, port_update;
};
extern OciClientVersion &oci_client_version;
// The libpq version number, zero until bound.
extern int &oci_libpq_version;

// Number of functions bound from the client libraries, and whether one is bound.
constexpr int OCI_BOUND_FUNCTIONS = 44;
bool oci_function_bound(const char *name);
