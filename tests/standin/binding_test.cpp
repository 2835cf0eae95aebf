// What binding the client library finds: the 44 functions by name, the libpq ones from
// libpq itself except PQexec, and a library built without one of them.
#include "oci_client.h"

#include <dlfcn.h>

#include <string>

namespace standin_test {
namespace {

// Checks the function table that api() fills against the loaded library, then makes some calls
// through it. The tests use the process-wide table, except the one for the build with a missing
// symbol, which opens a second library under a handle of its own and closes it again. They run
// without a fixture, so a test that needs an OCI environment creates it and frees it itself. No
// test here logs on to the server.
TEST(Binding, EveryBoundFunctionIsFoundThroughTheLibrarysHandle)
{
    const Api &a = api();
    for (const std::string &name : kBoundNames)
        EXPECT_NE(nullptr, dlsym(a.lib, name.c_str())) << name;
}

TEST(Binding, LibpqFunctionsAreLibpqsExceptPQexec)
{
    const Api &a = api();
    // This program links libpq itself, so &::PQfinish is libpq's own function.
    EXPECT_EQ(reinterpret_cast<void *>(&::PQfinish), reinterpret_cast<void *>(a.PQfinish));
    EXPECT_EQ(reinterpret_cast<void *>(&::PQsetdbLogin), reinterpret_cast<void *>(a.PQsetdbLogin));
    EXPECT_EQ(reinterpret_cast<void *>(&::PQlibVersion), reinterpret_cast<void *>(a.PQlibVersion));
    // dlsym on a handle looks in the library itself before the libraries it depends on, so a
    // PQexec defined there is found ahead of libpq's.
    EXPECT_NE(reinterpret_cast<void *>(&::PQexec), reinterpret_cast<void *>(a.PQexec));
    EXPECT_EQ(::PQlibVersion(), a.PQlibVersion());
}

TEST(Binding, TheMissingSymbolBuildLacksExactlyOneFunction)
{
    const std::string path = std::string(EDBOCI_MISSING_CLIENT_DIR) + "/connectors/edb-oci/lib/libedboci.so";
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, lib) << dlerror();
    std::vector<std::string> missing;
    for (const std::string &name : kBoundNames)
        if (dlsym(lib, name.c_str()) == nullptr)
            missing.push_back(name);
    // Comparing the whole list fails both when a further name is missing and when the expected one
    // is present after all.
    EXPECT_EQ(std::vector<std::string>{EDBOCI_MISSING_SYMBOL}, missing);
    dlclose(lib);
}

TEST(Binding, PresenceOnlyFunctionsFailWhenCalled)
{
    const Api &a = api();
    OCIEnv *env = nullptr;
    OCIError *err = nullptr;
    ASSERT_EQ(OCI_SUCCESS, a.OCIEnvNlsCreate(&env, OCI_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, 1000));
    ASSERT_EQ(OCI_SUCCESS, a.OCIHandleAlloc(env, reinterpret_cast<void **>(&err), OCI_HTYPE_ERROR, 0, nullptr));
    // Starts as a non-null pointer, so the null check after the call proves that the failing
    // allocation cleared it.
    void *desc = &desc;
    EXPECT_EQ(OCI_ERROR, a.OCIDescriptorAlloc(env, &desc, 50, 0, nullptr));
    EXPECT_EQ(nullptr, desc);
    EXPECT_EQ(OCI_ERROR, a.OCIDescriptorFree(nullptr, 50));
    ub4 len = 0;
    const sword results[] = {
        a.OCIBreak(env, err),
        a.OCILobGetLength(nullptr, err, nullptr, &len),
        a.OCILobTrim(nullptr, err, nullptr, 0),
        a.OCILobRead(nullptr, err, nullptr, &len, 1, nullptr, 0, nullptr, nullptr, 0, 0),
        a.OCILobWrite(nullptr, err, nullptr, &len, 1, nullptr, 0, 0, nullptr, nullptr, 0, 0),
        a.OCILobWriteAppend(nullptr, err, nullptr, &len, nullptr, 0, 0, nullptr, nullptr, 0, 0),
        a.OCILobAssign(env, err, nullptr, nullptr),
        a.OCIIntervalGetDaySecond(env, err, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        a.OCIIntervalSetDaySecond(env, err, 0, 0, 0, 0, 0, nullptr),
    };
    for (sword rc : results)
        EXPECT_EQ(OCI_ERROR, rc);
    sb4 code = 0;
    OraText text[512];
    // The calls above share err and run in list order, so this reads what the last of them left
    // there.
    EXPECT_EQ(OCI_SUCCESS, a.OCIErrorGet(err, 1, nullptr, &code, text, sizeof text, OCI_HTYPE_ERROR));
    EXPECT_EQ(3001, code);
    EXPECT_EQ(OCI_INVALID_HANDLE, a.OCIBreak(env, nullptr));
    a.OCIHandleFree(env, OCI_HTYPE_ENV);
}

TEST(Binding, HandlesAreCheckedByType)
{
    const Api &a = api();
    OCIEnv *env = nullptr;
    void *h = nullptr;
    ASSERT_EQ(OCI_SUCCESS, a.OCIEnvNlsCreate(&env, OCI_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, 1000));
    EXPECT_EQ(OCI_ERROR, a.OCIHandleAlloc(env, &h, 77, 0, nullptr)); // no such handle type
    ASSERT_EQ(OCI_SUCCESS, a.OCIHandleAlloc(env, &h, OCI_HTYPE_STMT, 0, nullptr));
    EXPECT_EQ(OCI_INVALID_HANDLE, a.OCIHandleFree(h, OCI_HTYPE_SERVER));
    // h is parent and output at once. The next line still frees it as a statement, so the refused
    // call must leave h as it was.
    EXPECT_EQ(OCI_INVALID_HANDLE, a.OCIHandleAlloc(h, &h, OCI_HTYPE_ERROR, 0, nullptr)); // parent is no environment
    EXPECT_EQ(OCI_SUCCESS, a.OCIHandleFree(h, OCI_HTYPE_STMT));
    // Handles still allocated go with their environment.
    ASSERT_EQ(OCI_SUCCESS, a.OCIHandleAlloc(env, &h, OCI_HTYPE_SERVER, 0, nullptr));
    EXPECT_EQ(OCI_SUCCESS, a.OCIHandleFree(env, OCI_HTYPE_ENV));
}

} // namespace
} // namespace standin_test
