// The dbadm program started without arguments explains how to call it.
#include "orv_fixture.h"

using namespace dbadm_test;

class Usage : public OrvFixture {};

TEST_F(Usage, NoArgumentsPrintsUsageAndExits4)
{
    RunResult r = run_dbadm({});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "Usage: " + dbadm_binary().string() + " -C|-x <file> [<environment name>]\n");
}
