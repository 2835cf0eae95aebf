// Writing the document back in execute mode: the user's document is replaced only by
// a complete new one, so a failed write never loses it.
#include "dbadm_e2e.h"

#include <sys/stat.h>

using namespace dbadm_test;

class WriteBack : public DbadmTest {
protected:
    // Runs execute mode through a shell that first applies the given limits.
    RunResult execute_limited(const std::string &shell_prefix)
    {
        return run_program("/bin/bash",
                           {"-c", shell_prefix + " exec \"$0\" -C \"$1\"", dbadm_binary().string(), doc().string()},
                           {{"ORV", root().string()}}, {}, work());
    }
};

TEST_F(WriteBack, FailedWriteLeavesTheOriginalByteForByte)
{
    Document d = filled({"DBADM_DATABASE_VALIDATE_CONF"});
    write_file(doc(), d.text());
    ASSERT_GT(d.text().size(), 2048u);
    // Files may not grow beyond 1 KB: the new document cannot be written.
    RunResult r = execute_limited("trap '' XFSZ; ulimit -f 1;");
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    EXPECT_NE(r.out.find("Cannot write XML file: " + doc().string() + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(doc()), d.text());
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(work()), fs::directory_iterator()), 1);
}

TEST_F(WriteBack, DirectoryWithoutRoomForANewFileKeepsTheOriginal)
{
    // Without discovery's mark the run needs no password (the key file is the
    // installation owner's alone).
    Document d = filled({});
    d.replace("<PRIVATE_ATTRIBUTES\n\t\tDiscoveryDone=\"TRUE\"\n\t/>", "<PRIVATE_ATTRIBUTES/>");
    write_file(doc(), d.text());
    // The document may be rewritten in place by anyone, but its directory takes no new
    // file from the user who runs dbadm.
    fs::permissions(work().parent_path(), fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(root().parent_path(), fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(doc(), fs::perms::all, fs::perm_options::add);
    fs::permissions(work(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    RunResult r = run_program("/usr/bin/setpriv",
                              {"--reuid=65534", "--regid=65534", "--clear-groups", dbadm_binary().string(), "-C",
                               doc().string()},
                              {{"ORV", root().string()}, {"USER", "root"}, {"ORV_USER", std::nullopt}}, {}, work());
    EXPECT_EQ(r.status, 6) << r.out << r.err;
    EXPECT_NE(r.out.find("Cannot re-open XML file: " + doc().string() + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(doc()), d.text());
}

TEST_F(WriteBack, KeepsTheModeAndFollowsSymbolicLinks)
{
    Document d = filled({"DBADM_DATABASE_VALIDATE_CONF"});
    fs::path real = work() / "real" / "installation.xml";
    write_file(real, d.text());
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perm_options::replace);
    fs::remove(doc());
    fs::create_symlink(real, doc());

    RunResult r = run_dbadm({"-C", doc().string()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::is_symlink(doc()));
    EXPECT_EQ(fs::read_symlink(doc()), real);
    std::string back = read_file(real);
    EXPECT_NE(back.find("<ACTION/>"), std::string::npos);
    EXPECT_EQ(fs::status(real).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(work() / "real"), fs::directory_iterator()), 1);
}

TEST_F(WriteBack, SecondRunReadsWhatTheFirstWrote)
{
    Document d = filled({"DBADM_DATABASE_VALIDATE_CONF"});
    ASSERT_EQ(execute(d).status, 0);
    std::string first = read_file(doc());
    // The comment line of create mode is not read back; everything else survives.
    EXPECT_EQ(first.rfind("<?xml version=\"1.0\"?>\n<RDBMS_INSTALLATION", 0), 0u);
    RunResult again = run_dbadm({"-C", doc().string()});
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(read_file(doc()), first);
}
