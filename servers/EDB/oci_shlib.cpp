// Run-time binding of the EnterpriseDB client libraries. One list names the 44
// functions in binding order with their signatures; from it come the typed slots,
// the forwarding functions and the binding table, so every function is bound,
// called and refused the same way. A forwarding function whose slot is not bound
// (the binding failed or stopped early) fails with driver error 402 and a message
// instead of calling through a null pointer.
#include "oci_shlib.h"
#include "oci_shlib_int.h"

#include "edb_common.h"

#include "dbs_mesg.h"

#include "al_sli.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

OciBinding oci_binding;
OciClientVersion &oci_client_version = oci_binding.client_version;
int &oci_libpq_version = oci_binding.libpq_version;

namespace {

// PQerrorMessage and PQresultErrorMessage return this text while unbound, so a caller that prints
// the result gets a string, not null. The list casts away const to fit their signatures, so the
// text must not be written to. The list may name the constant before this line because macros are
// expanded only further down.
constexpr const char *kUnboundText = "edb-oci library not bound";
// The placeholder takes pgclientpath: /opt/edb gives /opt/edb/connectors/edb-oci/lib.
constexpr const char *kLibraryDir = "%s/connectors/edb-oci/lib";

// A call of a function that is not bound: the caller gets the function's failure
// result, the log a message, and dbs_errno says why.
void unbound(const char *name)
{
    dbs_errno = DBS_CONFIGURATION;
    DBS_NEW_MESSAGE("EDBOCI error");
    dbs_mesg("\nFunction %s called while the edb-oci library is not bound.", name);
    DBS_FLUSH_MESSAGE();
}

void after_client_version()
{
    sword v[5] = {0, 0, 0, 0, 0};
    oci_binding.OCIClientVersion(&v[0], &v[1], &v[2], &v[3], &v[4]);
    oci_client_version = {v[0], v[1], v[2], v[3], v[4]};
}

void after_libpq_version()
{
    oci_libpq_version = oci_binding.PQlibVersion();
}

// One row of the binding table. The slot's type is erased to void pointer and size, so a single
// loop can fill slots of different function types.
struct Binding {
    const char *name;
    void *slot;     // the typed slot, written with the address found
    size_t size;    // of the slot
    // True for every function of the list, so one missing symbol makes InitOci fail.
    bool required;
    void (*after)();  // run right after the function is bound
};

constexpr void (*after_of(const char *name))()
{
    return std::string_view(name) == "OCIClientVersion" ? after_client_version
           : std::string_view(name) == "PQlibVersion"   ? after_libpq_version
                                                          : nullptr;
}

#define EDB_BINDING(ret, name, params, args, failure) {#name, &oci_binding.name, sizeof oci_binding.name, true, after_of(#name)},
const Binding kBindings[] = {EDB_CLIENT_FUNCTIONS(EDB_BINDING){nullptr, nullptr, 0, false, nullptr}};
#undef EDB_BINDING

// The extra one is the closing row: 41 functions make 42 rows. Adding or removing a list entry
// without adjusting OCI_BOUND_FUNCTIONS stops the build.
static_assert(std::size(kBindings) == OCI_BOUND_FUNCTIONS + 1);

// The end of a failed binding, whose message was opened with 402 already in
// dbs_errno (so that the message header carries it too): the message to the log.
int binding_failed()
{
    DBS_FLUSH_MESSAGE();
    return -1;
}

} // namespace

int InitOci()
{
    const char *client = edb_settings.pgclientpath;
    if (client == nullptr || *client == '\0') {
        dbs_errno = DBS_CONFIGURATION;
        DBS_NEW_MESSAGE("EDBOCI error");
        dbs_mesg("\nResource pgclientpath not set.");
        return binding_failed();
    }
    char dir[1024];
    std::snprintf(dir, sizeof dir, kLibraryDir, client);
    sli_addenvpath(dir);

    char err[1024] = "";
    void *handle = sli_open("edboci", nullptr, err, sizeof err);
    if (handle == nullptr) {
        dbs_errno = DBS_CONFIGURATION;
        DBS_NEW_MESSAGE("EDBOCI error");
        dbs_mesg("\nCould not load shared edboci library: %s", err);
        dbs_mesg("\npath = %s", dir);
        return binding_failed();
    }
    for (const Binding *b = kBindings; b->name != nullptr; ++b) {
        sli_fun found = sli_fun_sym(handle, b->name, err, sizeof err);
        if (found == nullptr && b->required) {
            dbs_errno = DBS_CONFIGURATION;
        DBS_NEW_MESSAGE("EDBOCI error");
            dbs_mesg("\nMissing symbols in Shared edb-oci library");
            dbs_mesg("\npath = %s", dir);
            if (oci_client_version.major != 0)
                dbs_mesg("\nedb-oci client version = %d.%d.%d.%d.%d", oci_client_version.major,
                         oci_client_version.minor, oci_client_version.update, oci_client_version.patch,
                         oci_client_version.port_update);
            dbs_mesg("\n%s", err);
            return binding_failed();
        }
        static_assert(sizeof found == sizeof oci_binding.OCIStmtExecute);
        std::memcpy(b->slot, &found, b->size);
        if (found != nullptr && b->after != nullptr)
            b->after();
    }
    return 0;
}

// Looks the name up in the table and tells whether its slot holds an address. A name that is not
// in the list gives false, the same answer as a listed function that is not bound. It does not
// start the binding itself.
bool oci_function_bound(const char *name)
{
    for (const Binding *b = kBindings; b->name != nullptr; ++b)
        if (std::strcmp(b->name, name) == 0) {
            sli_fun value = nullptr;
            // Reads the slot back the way InitOci wrote it, as raw bytes of a generic function
            // pointer.
            std::memcpy(&value, b->slot, b->size);
            return value != nullptr;
        }
    return false;
}

// The forwarding functions. OCIEnvNlsCreate binds the libraries first: the layer
// calls it before any other client function.
extern "C" {

#define EDB_FORWARD(ret, name, params, args, failure)                                                                 \
    ret name params                                                                                                  \
    {                                                                                                                \
        if (std::strcmp(#name, "OCIEnvNlsCreate") == 0 && InitOci() != 0)                                            \
            return failure;                                                                                          \
        if (oci_binding.name == nullptr) {                                                                                \
            unbound(#name);                                                                                          \
            return failure;                                                                                          \
        }                                                                                                            \
        return oci_binding.name args;                                                                                     \
    }
// Expands to functions with the client library's own names and C linkage, so callers write PQexec
// or OCIStmtExecute as usual and arrive at the slot check.
EDB_CLIENT_FUNCTIONS(EDB_FORWARD)
#undef EDB_FORWARD
}
