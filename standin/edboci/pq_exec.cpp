// PQexec of the client library: the statement goes through the dialect translation,
// then to libpq's own PQexec. The other libpq functions are libpq's, reached through
// this library's dependency on it.
#include "dialect.h"

#include <libpq-fe.h>

#include <dlfcn.h>

namespace {

using PQexecFn = PGresult *(*)(PGconn *, const char *);

// libpq's PQexec, found in the libpq this library was loaded with.
PQexecFn libpq_exec()
{
    static PQexecFn fn = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void *>(&PQclear), &info) == 0 || info.dli_fname == nullptr)
            return PQexecFn{};
        void *libpq = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
        return libpq ? reinterpret_cast<PQexecFn>(dlsym(libpq, "PQexec")) : PQexecFn{};
    }();
    return fn;
}

} // namespace

extern "C" __attribute__((visibility("default"))) PGresult *PQexec(PGconn *conn, const char *query)
{
    const PQexecFn real = libpq_exec();
    if (real == nullptr)
        return nullptr;
    if (conn == nullptr || query == nullptr)
        return real(conn, query);
    const edboci::Translation tr = edboci::translate_sql(query);
    if (tr.action == edboci::Translation::Action::Ignore)
        return PQmakeEmptyPGresult(conn, PGRES_COMMAND_OK);
    return real(conn, tr.sql.c_str());
}
