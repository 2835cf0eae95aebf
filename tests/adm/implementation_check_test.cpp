// The implementation checks after a successful driver call: a driver that skipped a
// required call of the parameter interface ends the run with status 1 (an installer
// must not read success) and the fixed text, without a newline at its end.
#include "adm_main_int.h"
#include "child_process.h"
#include "dbadm.h"
#include "orv_fixture.h"

#include <cstdio>
#include <functional>
#include <string>

using namespace dbadm_test;

namespace {

struct Outcome {
    int status;
    std::string trace;
};

// Runs body in a child whose standard output goes to a file.
Outcome in_child(const std::function<void()> &body)
{
    TempDir tmp;
    fs::path trace = tmp.path() / "trace";
    int status = run_in_child([&] {
        if (!std::freopen(trace.c_str(), "w", stdout))
            return 125;
        body();
        return 0;
    });
    return {status, read_file(trace)};
}

constexpr unsigned kAll = DBADM_CALLED_OPTION_SET_CREATE | DBADM_CALLED_HELP_ID_PUT | DBADM_CALLED_DRIVER_STRING_PUT |
                          DBADM_CALLED_STORAGE_FILE_PUT;

} // namespace

TEST(ImplementationCheck, EachMissingCallEndsTheRunWithStatusOne)
{
    const struct {
        const char *action;
        unsigned flags;  // callFlag at the check
        const char *call;
    } cases[] = {
        {"Discovery", 0, "dbadmOptionSetCreate"},
        {"Discovery", kAll & ~DBADM_CALLED_OPTION_SET_CREATE, "dbadmOptionSetCreate"},
        {"Discovery", kAll & ~DBADM_CALLED_HELP_ID_PUT, "dbadmHelpIdPutValue"},
        {"ValidateInput", kAll & ~DBADM_CALLED_DRIVER_STRING_PUT, "dbadmDriverStringPutValue"},
        {"GenerateStorage", kAll & ~DBADM_CALLED_STORAGE_FILE_PUT, "dbadmStorageFilePutValue"},
    };
    for (const auto &c : cases) {
        Outcome o = in_child([&] {
            callFlag = c.flags;
            dbadm_check_implementation(c.action);
        });
        EXPECT_EQ(o.status, 1) << c.action << " " << c.call;
        EXPECT_EQ(o.trace, std::string("Implementation error for action '") + c.action + "':\n\tNo call to " + c.call +
                               "()");
    }
}

TEST(ImplementationCheck, PassesWhenTheCallsWereMade)
{
    for (const char *action : {"Discovery", "ValidateInput", "GenerateStorage"}) {
        Outcome o = in_child([&] {
            callFlag = kAll;
            dbadm_check_implementation(action);
            std::printf("returned");
        });
        EXPECT_EQ(o.status, 0) << action;
        EXPECT_EQ(o.trace, "returned") << action;
    }
}

TEST(ImplementationCheck, StorageGenerationWithoutAStorageFile)
{
    // The driver's storage generation succeeds; nothing named the storage file.
    Outcome o = in_child([] {
        callFlag = kAll & ~DBADM_CALLED_STORAGE_FILE_PUT;
        dbadmGenerateStorage(101);
    });
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.trace, ">>dbadmGenerateStorage\nImplementation error for action 'GenerateStorage':\n"
                       "\tNo call to dbadmStorageFilePutValue()");
}
