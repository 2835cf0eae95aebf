// The platform layer: access checks with the effective ids, move and copy, listings.
#include "dir.h"
#include "fileio.h"

#include "child_process.h"
#include "orv_fixture.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace dbadm_test;

namespace {

// Has to start as root: the chown and the switch to nobody depend on it. Each case is asked twice,
// by root, who must pass, and by nobody, whose answer comes from the mode bits.
TEST(HalAccess, OwnCheckUsesEffectiveIdsAndGroups)
{
    TempDir tmp;
    // The child needs search permission on the directory, or its checks would fail there whatever
    // the file's own mode says.
    fs::permissions(tmp.path(), fs::perms::all);
    struct Case {
        const char *name;
        mode_t mode;
        gid_t group;
        int ask;
        bool allowed; // for the user nobody (uid and gid 65534)
    } cases[] = {
        {"other_r", 0604, 0, HAL_READ, true},
        {"other_none", 0640, 0, HAL_READ, false},
        {"group_before_other", 0406, 65534, HAL_READ, false}, // the group bits apply, not the others
        {"group_w", 0020, 65534, HAL_WRITE, true},
        {"exec", 0701, 0, HAL_EXEC, true},
        {"exists", 0000, 0, HAL_EXISTS, true},
    };
    for (const auto &c : cases) {
        fs::path p = tmp.path() / c.name;
        write_file(p, "");
        ASSERT_EQ(0, chmod(p.c_str(), c.mode));
        // Owner 0 keeps the owner digit out of play for nobody; the group decides which other
        // digit counts. Group 65534 with mode 0020 gives the middle digit and so write access,
        // group 0 with 0604 gives the last digit and so read access.
        ASSERT_EQ(0, chown(p.c_str(), 0, c.group));
        // root may do everything
        EXPECT_EQ(0, HAL_access(p.c_str(), c.ask)) << c.name;
        // Status 0 means granted, 1 refused with EACCES, 2 refused with another errno, so a
        // failure for the wrong reason does not pass as a refusal.
        int rc = run_as_nobody([&] {
            errno = 0;
            int r = HAL_access(p.c_str(), c.ask);
            if (r == 0)
                return 0;
            return errno == EACCES ? 1 : 2;
        });
        EXPECT_EQ(c.allowed ? 0 : 1, rc) << c.name;
    }
    errno = 0;
    EXPECT_EQ(-1, HAL_access((tmp.path() / "missing").c_str(), HAL_EXISTS));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(0, HAL_access_ex((tmp.path() / "exists").c_str(), HAL_EXISTS, HAL_COMPAT_SYSTEM));

    // Static, so that the lambda below can name it without a capture and still convert to a plain
    // function pointer.
    static std::string message;
    HAL_set_message_hook([](const char *text) { message = text; });
    // The file is there and the call above succeeded with HAL_COMPAT_SYSTEM, so EINVAL can come
    // only from the flag.
    EXPECT_EQ(-1, HAL_access_ex((tmp.path() / "exists").c_str(), HAL_EXISTS, 1));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ("No valid HAL compat flag specified.", message);
    HAL_set_message_hook(nullptr);
}

TEST(HalFiles, MoveRefusesWhatWouldLoseData)
{
    TempDir tmp;
    fs::path a = tmp.path() / "a", b = tmp.path() / "b";
    write_file(a, "A");
    EXPECT_EQ(-1, HAL_mv(a.c_str(), a.c_str()));
    // The "." stays in the path, so the two names differ as strings; comparing text alone would
    // miss that they are one file.
    EXPECT_EQ(-1, HAL_mv(a.c_str(), (tmp.path() / "." / "a").c_str()));
    EXPECT_EQ(-1, HAL_mv((tmp.path() / "none").c_str(), b.c_str()));
    EXPECT_EQ("A", read_file(a));

    // A source the effective user may not write stays where it is.
    fs::permissions(tmp.path(), fs::perms::all);
    // In a directory open to all, a bare rename by nobody would succeed. Mode 0644 leaves the file
    // unwritable to nobody, so EACCES has to come from a check of the source itself.
    ASSERT_EQ(0, chmod(a.c_str(), 0644));
    int rc = run_as_nobody([&] { return HAL_mv(a.c_str(), b.c_str()) == -1 && errno == EACCES ? 0 : 1; });
    EXPECT_EQ(0, rc);
    EXPECT_TRUE(fs::exists(a));

    write_file(b, "old");
    EXPECT_EQ(0, HAL_mv(a.c_str(), b.c_str()));
    EXPECT_EQ("A", read_file(b));

    // Copying a file onto itself, by whatever name, leaves it whole.
    errno = 0;
    EXPECT_EQ(0, HAL_cp(b.c_str(), (tmp.path() / "." / "b").c_str()));
    // The copy returns 0 here, so errno is what tells this case from a real copy; it was reset
    // first for that reason.
    EXPECT_EQ(EPERM, errno);
    EXPECT_EQ("A", read_file(b));
    EXPECT_EQ(-1, HAL_cp(b.c_str(), (tmp.path() / "no/dir/c").c_str()));
    EXPECT_EQ(-1, HAL_cp(tmp.path().c_str(), (tmp.path() / "c").c_str())); // a directory cannot be read
    // The failed copy of a directory must not leave an empty target behind.
    EXPECT_FALSE(fs::exists(tmp.path() / "c"));

    EXPECT_EQ(-1, HAL_change_owner(b.c_str(), nullptr, "no-such-group-here"));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(-1, HAL_diskinfo(b.c_str(), nullptr, 0, nullptr));
}

TEST(HalDirectories, HandlesAndDepth)
{
    TempDir tmp;
    write_file(tmp.path() / "d/x/y/z", "");
    // Depth 1 lists the direct entries of d: x is returned as a directory, the next read gives 0
    // for the end, and y and z never show.
    int h = HAL_opentree((tmp.path() / "d").c_str(), 1);
    ASSERT_GE(h, 0);
    HalDirEntry e;
    ASSERT_EQ(1, HAL_readdir(h, 0, &e));
    EXPECT_STREQ("x", e.name);
    EXPECT_EQ(HAL_DT_DIR, e.type);
    EXPECT_EQ(0, HAL_readdir(h, 0, &e));
    EXPECT_EQ(0, HAL_closedir(h));
    // A closed handle fails with -1 and EBADF, distinct from the 0 that marks the end of a
    // listing.
    EXPECT_EQ(-1, HAL_readdir(h, 0, &e));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(-1, HAL_closedir(h));
    EXPECT_EQ(-1, HAL_rewinddir(-5));
    EXPECT_EQ(-1, HAL_opentree((tmp.path() / "d").c_str(), -1));
    EXPECT_EQ(EINVAL, errno);
    // Freed handles are used again.
    int h2 = HAL_opendir((tmp.path() / "d").c_str());
    EXPECT_EQ(h, h2);
    HAL_closedir(h2);
}

} // namespace
