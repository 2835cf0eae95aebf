// Writing the document back in execute mode: the user's document is replaced only by
// a complete new one that keeps its mode, owner, group and links, only where the user
// may write it, in the file that was read at the start, and one run at a time.
#include "dbadm_e2e.h"

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace dbadm_test;

namespace {

struct stat stat_of(const fs::path &p)
{
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + p.string());
    return st;
}

size_t count_of(const std::string &text, const std::string &piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// A document as dbadm writes it back after a complete run: every action performed.
bool is_complete_result(const std::string &text)
{
    const std::string end = "\n</RDBMS_INSTALLATION>\n";
    return text.rfind("<?xml version=\"1.0\"?>\n<RDBMS_INSTALLATION", 0) == 0 &&
           text.find("<ACTION/>") != std::string::npos && text.size() > end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

class WriteBack : public DbadmTest {
protected:
    // Runs execute mode through a shell that first applies the given limits.
    RunResult execute_limited(const std::string &shell_prefix, const fs::path &document)
    {
        return run_program("/bin/bash",
                           {"-c", shell_prefix + " exec \"$0\" -C \"$1\"", dbadm_binary().string(), document.string()},
                           {{"ORV", root().string()}}, {}, work());
    }
    RunResult execute_limited(const std::string &shell_prefix) { return execute_limited(shell_prefix, doc()); }

    // A document of about `size` bytes more than usual: a private attribute of the
    // character c, which the writer may write escaped.
    Document padded(size_t size, char c = 'x')
    {
        Document d = filled({"DBADM_DATABASE_VALIDATE_CONF"});
        d.replace("DiscoveryDone=\"TRUE\"", "DiscoveryDone=\"TRUE\" Notes=\"" + std::string(size, c) + "\"");
        return d;
    }

    static void require_root()
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: files of another user";
    }
};

TEST_F(WriteBack, FailedWriteLeavesTheOriginalByteForByte)
{
    // A document that fits the stream buffer, and one far larger than it: each part of
    // it that reached the file must stay in a temporary file.
    for (size_t extra : {size_t{0}, size_t{40000}}) {
        Document d = padded(extra);
        write_file(doc(), d.text());
        ASSERT_GT(d.text().size(), 2048u);
        // Files may not grow beyond 1 KB (16 KB for the large one).
        RunResult r = execute_limited(extra ? "trap '' XFSZ; ulimit -f 16;" : "trap '' XFSZ; ulimit -f 1;");
        EXPECT_EQ(r.status, 7) << extra << r.out << r.err;
        EXPECT_NE(r.out.find("<<dbadmXmlFlushToFile\nCannot write XML file: " + doc().string() + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(read_file(doc()), d.text()) << extra;
        EXPECT_EQ(names_in(work()), std::vector<std::string>{"doc.xml"}) << "no temporary file is left";
    }
}

TEST_F(WriteBack, FailedSyncLeavesTheOriginal)
{
    // The new document must be on disk before it replaces the old one: fsync fails
    // for the temporary file, or for the document rewritten in place.
    const struct {
        const char *what;
        bool linked;
        const char *match;
    } cases[] = {
        {"temporary file", false, "/.doc.xml."},
        {"in place", true, "/work/doc.xml"},
    };
    for (const auto &c : cases) {
        fs::remove(work() / "second.xml");
        Document d = filled({"DBADM_DATABASE_VALIDATE_CONF"});
        write_file(doc(), d.text());
        if (c.linked)
            fs::create_hard_link(doc(), work() / "second.xml");
        RunResult r = run_dbadm({"-C", doc().string()}, fsync_fault("eio", c.match));
        EXPECT_EQ(r.status, 7) << c.what << r.out << r.err;
        EXPECT_NE(r.out.find("Cannot write XML file: " + doc().string() + "\n"), std::string::npos) << c.what;
        EXPECT_EQ(read_file(doc()), d.text()) << c.what;
        if (c.linked) {
            EXPECT_EQ(stat_of(doc()).st_nlink, 2u) << c.what;
        }
        EXPECT_EQ(names_in(work()).size(), c.linked ? 2u : 1u) << c.what;
    }
}

TEST_F(WriteBack, FailedRewriteInPlacePutsTheOriginalBack)
{
    // Written back, each ">" of the note becomes "&gt;": the new document outgrows a
    // size limit that the original keeps to.
    Document d = padded(3000, '>');
    write_file(doc(), d.text());
    fs::create_hard_link(doc(), work() / "second.xml");
    size_t limit = d.text().size() / 1024 + 1;
    ASSERT_LT(limit * 1024, d.text().size() + 3 * 3000);
    RunResult r = execute_limited("trap '' XFSZ; ulimit -f " + std::to_string(limit) + ";");
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    EXPECT_EQ(read_file(doc()), d.text());
    EXPECT_EQ(stat_of(doc()).st_nlink, 2u);
    EXPECT_EQ(stat_of(doc()).st_ino, stat_of(work() / "second.xml").st_ino);

    // Without the limit the same document is rewritten, escaped.
    ASSERT_EQ(run_dbadm({"-C", doc().string()}).status, 0);
    EXPECT_NE(read_file(work() / "second.xml").find("&gt;&gt;&gt;"), std::string::npos);
}

TEST_F(WriteBack, ReadOnlyDocumentOfItsOwnerIsNotReplaced)
{
    require_root();
    Document d = without_discovery_mark(filled({"DBADM_DATABASE_VALIDATE_CONF"}));
    write_file(doc(), d.text());
    // Nobody owns the document and its directory, and has made the document read-only.
    ASSERT_EQ(chown(work().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(doc().c_str(), 65534, 65534), 0);
    fs::permissions(doc(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
    RunResult r = execute_as_nobody(doc());
    EXPECT_EQ(r.status, 6) << r.out << r.err;
    EXPECT_NE(r.out.find("\tFind attribute in node ACTION failed\n<<dbadmActionGet\nCannot re-open XML file: " +
                         doc().string() + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(doc()), d.text());
    EXPECT_EQ(stat_of(doc()).st_mode & 07777, 0444u);
    EXPECT_EQ(names_in(work()), std::vector<std::string>{"doc.xml"});
}

TEST_F(WriteBack, DocumentOfAnotherUserKeepsOwnerGroupAndMode)
{
    require_root();
    Document d = filled({"DBADM_DATABASE_VALIDATE_CONF"});
    write_file(doc(), d.text());
    ASSERT_EQ(chown(doc().c_str(), 65534, 65534), 0);
    fs::permissions(doc(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perm_options::replace);
    RunResult r = run_dbadm({"-C", doc().string()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(is_complete_result(read_file(doc())));
    struct stat st = stat_of(doc());
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(work()), std::vector<std::string>{"doc.xml"});
}

TEST_F(WriteBack, DirectoryWithoutRoomForANewFileRewritesTheDocumentInPlace)
{
    require_root();
    Document d = without_discovery_mark(filled({"DBADM_DATABASE_VALIDATE_CONF"}));
    write_file(doc(), d.text());
    // The document may be written by anyone, but its directory takes no new file from
    // the user who runs dbadm.
    fs::permissions(doc(), fs::perms::all, fs::perm_options::add);
    fs::permissions(work(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    ino_t before = stat_of(doc()).st_ino;
    RunResult r = execute_as_nobody(doc());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string back = read_file(doc());
    EXPECT_TRUE(is_complete_result(back)) << back;
    EXPECT_NE(back.find("DATABASE_VALIDATE_CONF=\"TRUE\""), std::string::npos);
    EXPECT_EQ(stat_of(doc()).st_ino, before);
    EXPECT_EQ(stat_of(doc()).st_uid, 0u);
    EXPECT_EQ(names_in(work()), std::vector<std::string>{"doc.xml"});
}

TEST_F(WriteBack, HardLinkedDocumentKeepsItsLinks)
{
    Document d = filled({"DBADM_DATABASE_VALIDATE_CONF"});
    write_file(doc(), d.text());
    fs::create_directories(work() / "other");
    fs::create_hard_link(doc(), work() / "other" / "same.xml");
    RunResult r = run_dbadm({"-C", doc().string()});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string back = read_file(doc());
    EXPECT_TRUE(is_complete_result(back));
    EXPECT_EQ(read_file(work() / "other" / "same.xml"), back);
    EXPECT_EQ(stat_of(doc()).st_nlink, 2u);
    EXPECT_EQ(names_in(work()), (std::vector<std::string>{"doc.xml", "other"}));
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
    EXPECT_EQ(names_in(work() / "real"), std::vector<std::string>{"installation.xml"});
}

TEST_F(WriteBack, SymbolicLinkSwappedDuringTheRunDoesNotRedirectTheWrite)
{
    Document d = filled({"DBADM_DATABASE_VALIDATE_CONF"});
    fs::path real = work() / "real" / "installation.xml";
    write_file(real, d.text());
    fs::path victim = root().parent_path() / "system" / "passwd";
    write_file(victim, "root:x:0:0:root:/root:/bin/bash\n");
    fs::remove(doc());
    fs::create_symlink(real, doc());

    // The run resolves the name and waits for the document's lock; meanwhile the link
    // is pointed at another file.
    auto run = [&] {
        HeldLock lock(work() / "real");
        auto r = start_dbadm({"-C", doc().string()});
        EXPECT_TRUE(lock.wait_for_waiters(1));
        fs::remove(doc());
        fs::create_symlink(victim, doc());
        lock.release();
        int status = r->wait();
        return std::make_pair(status, r->output());
    }();
    EXPECT_EQ(run.first, 0) << run.second;
    EXPECT_EQ(read_file(victim), "root:x:0:0:root:/root:/bin/bash\n");
    EXPECT_TRUE(is_complete_result(read_file(real)));
    EXPECT_EQ(fs::read_symlink(doc()), victim);
    EXPECT_EQ(names_in(victim.parent_path()), std::vector<std::string>{"passwd"});
}

TEST_F(WriteBack, TwoRunsOnOneDocumentPerformEachActionOnce)
{
    Document d = filled({"DBADM_DATABASE_VALIDATE_CONF", "DBADM_DATABASE_VALIDATE", "DBADM_DATABASE_LOAD_START"});
    write_file(doc(), d.text());
    std::string first, second;
    int s1 = -1, s2 = -1;
    {
        // Both runs start while the document is locked, then race for it.
        HeldLock lock(work());
        auto a = start_dbadm({"-C", doc().string()});
        auto b = start_dbadm({"-C", doc().string()});
        ASSERT_TRUE(lock.wait_for_waiters(2));
        lock.release();
        s1 = a->wait();
        s2 = b->wait();
        first = a->output();
        second = b->output();
    }
    EXPECT_EQ(s1, 0) << first;
    EXPECT_EQ(s2, 0) << second;
    std::string both = first + second;
    for (const char *action : {"\tDispatching ValidateConf...\n", "\tDispatching ValidateInput...\n",
                               "\tDispatching DatabaseLoadStart...\n"})
        EXPECT_EQ(count_of(both, action), 1u) << action;
    // The later run read what the earlier one wrote: nothing left to do, and the
    // earlier run's results are kept.
    EXPECT_EQ(count_of(both, "\tRetrieve and dispatch actions\n>>dbadmActionGet\n"
                             "\tFind attribute in node ACTION failed\n"),
              1u);
    std::string back = read_file(doc());
    EXPECT_TRUE(is_complete_result(back));
    EXPECT_EQ(attr_of(back, "", "STORAGE_FILE_NAME"), (root() / "lib" / "edb" / "edb_storage_param").string());
    EXPECT_EQ(attr_of(back, "", "DATABASE_VALIDATE_CONF"), "TRUE");
    EXPECT_EQ(names_in(work()), std::vector<std::string>{"doc.xml"});
}

TEST_F(WriteBack, SignalsDuringTheWriteLeaveNoTemporaryFile)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        // The signal arrives while the new document is synced in its temporary file.
        Document d = filled({"DBADM_DATABASE_VALIDATE_CONF"});
        write_file(doc(), d.text());
        RunResult r = run_dbadm({"-C", doc().string()}, fsync_fault("signal:" + std::to_string(sig), "/.doc.xml."));
        EXPECT_EQ(r.status, 128 + sig) << sig << r.out << r.err;
        EXPECT_EQ(read_file(doc()), d.text()) << sig;
        EXPECT_EQ(names_in(work()), std::vector<std::string>{"doc.xml"}) << sig;
    }
    // Rewritten in place, the document is never left half-written: the signal waits
    // for the rewrite.
    Document d = filled({"DBADM_DATABASE_VALIDATE_CONF"});
    write_file(doc(), d.text());
    fs::create_hard_link(doc(), work() / "second.xml");
    RunResult r = run_dbadm({"-C", doc().string()}, fsync_fault("signal:15", "/work/doc.xml"));
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.out;
    EXPECT_TRUE(is_complete_result(read_file(doc())));
    EXPECT_EQ(names_in(work()), (std::vector<std::string>{"doc.xml", "second.xml"}));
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

TEST_F(WriteBack, TemporaryDocumentsOfAKilledRunGoWithTheNextRun)
{
    // What a run killed while writing the document leaves beside it, and files that
    // only look alike: another document's, other suffixes, a directory.
    const std::vector<std::string> left = {".doc.xml.0a1b2c", ".doc.xml.ffffff"};
    const std::vector<std::string> kept = {".other.xml.0a1b2c", ".doc.xml.0A1B2C", ".doc.xml.0a1b2", ".doc.xml.0a1b2c3",
                                           "doc.xml.0a1b2c"};
    for (const std::string &name : left)
        write_file(work() / name, "<RDBMS_INSTALLATION");
    for (const std::string &name : kept)
        write_file(work() / name, "not ours");
    fs::create_directory(work() / ".doc.xml.abcdef");

    RunResult r = execute(filled({"DBADM_DATABASE_VALIDATE_CONF"}));
    EXPECT_EQ(0, r.status) << r.out;
    for (const std::string &name : left)
        EXPECT_FALSE(fs::exists(work() / name)) << name;
    for (const std::string &name : kept)
        EXPECT_TRUE(fs::exists(work() / name)) << name;
    EXPECT_TRUE(fs::is_directory(work() / ".doc.xml.abcdef"));
}
