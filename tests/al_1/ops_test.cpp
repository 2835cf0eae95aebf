// Operations on local files by name, files below the root and the release markers.
#include "al_gtenv.h"
#include "al_strm.h"
#include "al_records.h"

#include "child_process.h"
#include "dir.h"
#include "orv_fixture.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace dbadm_test;

namespace {

// Each test works in its own temporary directory. The installation root is its subdirectory orv,
// while path() names files beside that root, so plain names and names below ${ORV} cannot collide.
class OpsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = tmp_.path() / "orv";
        fs::create_directories(root_ / "lib");
        ASSERT_EQ(0, set_orv(root_.c_str()));
        // Loads the variables for the new root; WriteVariablesFile repeats this call to see what
        // it has just written.
        read_orv_vars(nullptr, 1);
    }
    std::string path(const std::string &name) const { return (tmp_.path() / name).string(); }

    TempDir tmp_;
    fs::path root_;
};

TEST_F(OpsTest, MakeDirectoriesByName)
{
    fs::path cwd = fs::current_path();
    // The relative name needs a known working directory. The checks up to the restore are EXPECTs,
    // which do not leave the test, so later tests do not inherit this directory.
    fs::current_path(tmp_.path());
    // 1 means created, 0 that the directory was there already. Missing parents are created on the
    // way.
    EXPECT_EQ(1, stream_mkdir("a/b/c"));
    EXPECT_TRUE(fs::is_directory(tmp_.path() / "a/b/c"));
    EXPECT_EQ(0, stream_mkdir("a/b/c"));
    fs::current_path(cwd);

    EXPECT_EQ(1, stream_mkdir("${ORV}/lib/edb"));
    EXPECT_TRUE(fs::is_directory(root_ / "lib/edb"));
    EXPECT_EQ(0, stream_access("${ORV}/lib/edb", 6));
    // Success is 1 here too, as for stream_mkdir, and not 0 as for most calls in this test; the
    // second attempt finds nothing to remove.
    EXPECT_EQ(1, stream_rmdir("${ORV}/lib/edb"));
    EXPECT_EQ(-1, stream_rmdir("${ORV}/lib/edb"));
}

TEST_F(OpsTest, NamesThatCannotBeExpanded)
{
    ScopedEnv u("OPS_UNDEFINED", nullptr);
    struct stat st;
    const char *name = "${OPS_UNDEFINED}/x";
    // The bad name is tried in both positions of the two-name calls: as the source of stream_mv
    // and as the target of stream_cp.
    for (int rc : {stream_access(name, 0), stream_mkdir(name), stream_unlink(name), stream_stat(name, &st),
                   stream_chmod(name, 0600), stream_mv(name, "y"), stream_cp("y", name)}) {
        EXPECT_EQ(-1, rc);
        EXPECT_EQ(EINVAL, errno);
    }
}

TEST_F(OpsTest, StatModeTimesAndRemoval)
{
    write_file(path("f"), "12345");
    struct stat st;
    ASSERT_EQ(0, stream_stat(path("f").c_str(), &st));
    EXPECT_EQ(5, st.st_size);
    // The mode is passed with its file type bits, as st_mode would hold it. The check below masks
    // with 07777, which leaves the permissions 0640.
    EXPECT_EQ(0, stream_chmod(path("f").c_str(), 0100640));
    ASSERT_EQ(0, stream_stat(path("f").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    // Access time first, modification time second, so st_mtime must become 2000000.
    time_t times[2] = {1000000, 2000000};
    EXPECT_EQ(0, stream_utime(path("f").c_str(), times));
    ASSERT_EQ(0, stream_stat(path("f").c_str(), &st));
    EXPECT_EQ(2000000, st.st_mtime);
    // Giving the file to its present owner and group needs no privilege, so this works for an
    // ordinary user.
    EXPECT_EQ(0, stream_chown(path("f").c_str(), getuid(), getgid()));
    // An empty user and a null group leave nothing to change, and that counts as success.
    EXPECT_EQ(0, stream_change_owner(path("f").c_str(), "", nullptr));
    // Cleared so that the EINVAL below must come from the unknown user name.
    errno = 0;
    EXPECT_EQ(-1, stream_change_owner(path("f").c_str(), "no-such-user-here", nullptr));
    EXPECT_EQ(EINVAL, errno);
    fs::create_symlink(path("f"), path("link"));
    // The last argument 1 asks for the link itself; followed, the name would show a regular file.
    ASSERT_EQ(0, stream_stat_ext(path("link").c_str(), &st, 1));
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    Stream *s = sopen(path("f").c_str(), "r");
    ASSERT_EQ(0, stream_fstat(s, &st));
    EXPECT_EQ(5, st.st_size);
    EXPECT_EQ(1, stream_isBinModeCompatible(s));
    EXPECT_GE(sfileno(s), 0);
    sclose(s);
    EXPECT_EQ(0, stream_rm(path("f").c_str()));
    EXPECT_EQ(-1, stream_unlink(path("f").c_str()));
    EXPECT_EQ(ENOENT, errno);
    // The link still exists but points to the file just removed, so there is nothing to ask the
    // disk about.
    EXPECT_EQ(-1, stream_diskinfo(path("link").c_str(), nullptr, 0, nullptr, nullptr));
}

TEST_F(OpsTest, MoveAndCopy)
{
    write_file(path("src"), "content");
    EXPECT_EQ(0, stream_cp(path("src").c_str(), path("copy").c_str()));
    EXPECT_EQ("content", read_file(path("copy")));
    // Onto itself: a copy does nothing, a move fails; neither loses the file.
    EXPECT_EQ(0, stream_cp(path("src").c_str(), path("src").c_str()));
    // Another spelling of the same file: comparing the two names as text would not notice that
    // source and target are one.
    EXPECT_EQ(0, stream_cp(path("src").c_str(), (tmp_.path() / "." / "src").c_str()));
    EXPECT_EQ("content", read_file(path("src")));
    EXPECT_EQ(-1, stream_mv(path("src").c_str(), path("src").c_str()));
    EXPECT_EQ(-1, stream_mv(path("src").c_str(), (tmp_.path() / "." / "src").c_str()));
    EXPECT_EQ("content", read_file(path("src")));

    write_file(path("target"), "old");
    // The target exists and is replaced without complaint.
    EXPECT_EQ(0, stream_mv(path("src").c_str(), path("target").c_str()));
    EXPECT_EQ("content", read_file(path("target")));
    EXPECT_FALSE(fs::exists(path("src")));
    EXPECT_EQ(-1, stream_mv(path("missing").c_str(), path("x").c_str()));
    EXPECT_EQ(-1, stream_cp(path("missing").c_str(), path("x").c_str()));
    // A failed move or copy must not leave an empty target behind.
    EXPECT_FALSE(fs::exists(path("x")));
}

TEST_F(OpsTest, MoveAcrossFileSystems)
{
    // /dev/shm is a memory file system: a rename to it fails with EXDEV.
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    struct stat a, b;
    ASSERT_EQ(0, stat(tmp_.path().c_str(), &a));
    ASSERT_EQ(0, stat("/dev/shm", &b));
    // On one file system a plain rename would succeed and the path for EXDEV would go untested.
    if (a.st_dev == b.st_dev)
        GTEST_SKIP() << "/dev/shm is on the same file system";
    write_file(path("moving"), std::string(10000, 'm'));
    // Owner-only permissions differ from what a newly created file usually gets, so the check of
    // 0600 shows that the mode was carried over.
    fs::permissions(path("moving"), fs::perms::owner_read | fs::perms::owner_write);
    // This file lies outside the temporary directory, so the process id keeps parallel runs apart.
    // The move back at the end of the test also removes it.
    std::string target = "/dev/shm/dbadm-mv-" + std::to_string(getpid());
    ASSERT_EQ(0, stream_mv(path("moving").c_str(), target.c_str()));
    EXPECT_FALSE(fs::exists(path("moving")));
    EXPECT_EQ(std::string(10000, 'm'), read_file(target));
    struct stat st;
    ASSERT_EQ(0, stat(target.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777); // the mode goes with the file
    ASSERT_EQ(0, stream_mv(target.c_str(), path("back").c_str()));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(OpsTest, DirectoryListingsAreSorted)
{
    for (const char *f : {"b", "a", "c/z", "c/y", "c/d/e"})
        write_file(tmp_.path() / "list" / f, "1234");
    // Reads to the end of the listing and marks directories with a slash, so names and types are
    // compared together.
    auto list = [](StreamDir *d, int flags = 0) {
        std::vector<std::string> out;
        while (const StreamDirEntry *e = stream_readdir(d, flags))
            out.push_back(std::string(e->name) + (e->type == HAL_DT_DIR ? "/" : ""));
        return out;
    };
    StreamDir *d = stream_opendir(path("list").c_str(), 0);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c/"}), list(d));
    // The end of a listing and an error both return null; errno 0 tells that this was the end.
    EXPECT_EQ(0, errno);
    EXPECT_EQ(0, stream_rewinddir(d));
    // The size is asked for with the flag; after the rewind the first entry is "a" with its 4
    // bytes.
    const StreamDirEntry *e = stream_readdir(d, STREAM_READDIR_STAT);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(4u, e->size);
    EXPECT_EQ(0, stream_closedir(d));

    // Depth 0 sets no limit. A directory comes before its contents, and names are relative to the
    // directory opened.
    StreamDir *t = stream_opentree(path("list").c_str(), 0, 0, 0);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c/", "c/d/", "c/d/e", "c/y", "c/z"}), list(t));
    stream_closedir(t);
    // With depth 2, names have at most two parts: "c/d/" is still listed, "c/d/e" is not.
    t = stream_opentree(path("list").c_str(), 2, 0, 0);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c/", "c/d/", "c/y", "c/z"}), list(t));
    stream_closedir(t);
    EXPECT_EQ(nullptr, stream_opentree(path("list").c_str(), 257, 0, 0));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(nullptr, stream_opendir(path("none").c_str(), 0));
    EXPECT_EQ(ENOENT, errno);
}

TEST_F(OpsTest, FilesBelowTheRoot)
{
    write_file(root_ / "lib/two", "second");
    // The entries are tried in order: lib/one does not exist, so lib/two is opened, and the last
    // exploded name tells which one it was.
    Stream *s = open_orv_file("lib/%s;lib/%s", "one", "two");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ((root_ / "lib/two").string(), get_last_exploded_fname_ptr());
    sclose(s);

    s = open_orv_file_ext("lib/new", "w");
    ASSERT_NE(nullptr, s);
    sputs("x", s);
    EXPECT_EQ(0, sclose(s));
    EXPECT_EQ("x", read_file(root_ / "lib/new"));

    // Without a remote root, remote entries are left out; with one, they follow
    // the local entry (and fail here, as no file server can be started).
    ScopedEnv rem("ORV_REM", nullptr);
    unsigned saved = DEBUG_LEVEL;
    // The hook is a plain function pointer, so its lambda cannot capture; it reaches the text
    // because that has static storage. Static also means it must be cleared before use.
    static std::string traced;
    traced.clear();
    file_set_trace_fun_hook([](const char *t) { traced += t; });
    DEBUG_LEVEL = 0x400;
    EXPECT_EQ(nullptr, open_orv_file_ext2("lib/none", "r", 3));
    EXPECT_NE(std::string::npos, traced.find("v_open_orv_file(\"lib/none\",\"r\",3)")) << traced;
    EXPECT_EQ(std::string::npos, traced.find("${ORV_REM}")) << traced;
    {
        ScopedEnv rem2("ORV_REM", "remhost");
        traced.clear();
        // No file server starter is set in this test, so the remote entry fails with ENOTSUP. In
        // the trace only the host part is expanded; ${ORV} stays in the remote name as written.
        errno = 0;
        EXPECT_EQ(nullptr, open_orv_file_ext2("lib/none", "r", 2));
        EXPECT_EQ(ENOTSUP, errno);
        EXPECT_NE(std::string::npos, traced.find("explode: ${ORV_REM}!${ORV}/lib/none, remhost!${ORV}/lib/none")) << traced;
    }
    // Both settings are global, so they are put back for the tests that follow.
    DEBUG_LEVEL = saved;
    file_set_trace_fun_hook(nullptr);

    // The call returns the previous mode, so the second one both checks the change and restores
    // the initial 3.
    EXPECT_EQ(3, set_open_orv_file_mode(1));
    EXPECT_EQ(1, set_open_orv_file_mode(3));
}

TEST_F(OpsTest, ReleaseMarkers)
{
    ASSERT_EQ(nullptr, get_release_ex(0, 0)); // neither marker, not strict: unknown
    ::testing::internal::CaptureStderr();
    // The strict form reports the missing markers on stderr but still answers "6.2". Unlike the
    // null above, this answer is held, which is why adding a marker below has no effect until
    // set_orv is called.
    EXPECT_STREQ("6.2", get_release_ex(0, 1));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Configuration error: neither tabledef6.1, nor tabledef6.2 was existent in this ORV (" + root_.string() + ")")) << err;

    write_file(root_ / "lib/tabledef6.1", "");
    EXPECT_STREQ("6.2", get_release()); // held for the run
    set_orv(root_.c_str());              // a new root is asked again
    EXPECT_STREQ("6.1", get_release());
    // This release stays "6.2" even though the marker now says 6.1.
    EXPECT_STREQ("6.2", get_ps_release());

    write_file(root_ / "lib/tabledef6.2", "");
    set_orv(root_.c_str());
    // Two markers end the process with status 1, hence a child process for the call.
    EXPECT_EXIT(get_release(), ::testing::ExitedWithCode(1),
                "Configuration error: both tabledef6.1, and tabledef6.2 exist in this ORV \\(.*\\), but only one is allowed\\.");
}

TEST_F(OpsTest, WriteVariablesFile)
{
    // The generator has no captures, so its position lives here and reaches it through the data
    // pointer. It hands out one line per call and null at the end.
    struct Lines {
        std::vector<std::string> lines;
        size_t next = 0;
    } lines{{"A=1\n", "B=two words\n"}};
    auto generator = [](void *data) -> const char * {
        auto *l = static_cast<Lines *>(data);
        return l->next < l->lines.size() ? l->lines[l->next++].c_str() : nullptr;
    };
    std::string file = (root_ / "lib/orv_vars").string();
    ASSERT_EQ(0, write_var_file(file.c_str(), generator, &lines));
    EXPECT_EQ("A=1\nB=two words\n", read_file(file));
    read_orv_vars(nullptr, 1);
    EXPECT_STREQ("two words", getvar("B"));
    // The generator has run out; without this reset the next writer would get null at once and
    // have no lines to write.
    lines.next = 0;
    EXPECT_EQ(-1, write_var_file(path("no/such/dir/vars").c_str(), generator, &lines));

    // Another process holding a lock on the file makes the writer fail.
    int ready[2], done[2];
    // Two pipes set the order: through ready the child tells that it holds the lock, through done
    // the parent lets it go.
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(done));
    pid_t child = start_child([&] {
        Stream *s = sopen(file.c_str(), "r");
        // Answers 'y' if the file was opened and locked, else 'n'. The child then blocks in read,
        // which keeps it alive with its lock while the parent tries to write.
        char c = s && stream_lock(s, STREAM_LOCK_FILE_SHARED, 0, 0) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);
        return 0;
    });
    char c = 0;
    // Waiting for this byte makes sure the lock is in place before the writer starts.
    ASSERT_EQ(1, read(ready[0], &c, 1));
    ASSERT_EQ('y', c);
    lines.next = 0;
    EXPECT_EQ(-1, write_var_file(file.c_str(), generator, &lines));
    (void)!write(done[1], "x", 1);
    wait_child(child);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);
}

} // namespace
