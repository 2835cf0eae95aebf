// Installation root, installation variables and standard directories.
#include "al_gtenv.h"

#include "child_process.h"
#include "orv_fixture.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace dbadm_test;

namespace {

// Checks how the installation root, the variables of lib/orv_vars and the directories named by
// them are resolved. The fixture builds a root with lib and tmp inside a temporary directory,
// makes it the current root and reads the variables again, so a test starts without a variables
// file. Tests then write that file through vars() and look names up with var(), or set environment
// variables that take precedence over it. Root and variables belong to the process, so the root
// has to be set before the variables are read.
class GtenvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = tmp_.path() / "orv";
        fs::create_directories(root_ / "lib");
        fs::create_directories(root_ / "tmp");
        // The root comes first because the path of the variables file is derived from it.
        ASSERT_EQ(0, set_orv(root_.c_str()));
        read_orv_vars(nullptr, 1);
    }
    // Writes lib/orv_vars and reads it again.
    void vars(const std::string &text)
    {
        write_file(root_ / "lib/orv_vars", text);
        read_orv_vars(nullptr, 1);
    }
    // Maps a null result to "<null>", so that an undefined variable differs from an empty one and
    // no std::string is built from a null pointer.
    std::string var(const char *name)
    {
        const char *v = getvar(name);
        return v ? v : "<null>";
    }

    TempDir tmp_;
    fs::path root_;
    // The environment wins over the variables file and the built-in defaults, so a value inherited
    // from the caller's shell would change the expected paths. Members are built before SetUp()
    // runs, so the four names are already cleared when the variables are read.
    ScopedEnv orv_tmp_{"ORV_TMP", nullptr};
    ScopedEnv orv_log_{"ORV_LOG", nullptr};
    ScopedEnv orv_bin_{"ORV_BIN", nullptr};
    ScopedEnv pset_{"ORV_LOG_PSET_SUBDIR", nullptr};
};

TEST_F(GtenvTest, SetOrvCleansThePath)
{
    struct Case {
        const char *given;
        // Expected both from get_orv() and in the environment variable ORV, which set_orv() has to
        // keep equal.
        const char *root;
    } cases[] = {
        {"/a/b/", "/a/b"},
        {"/", "/"},
        {"C:\\orv\\x", "C:/orv/x"},
        {"/a//", "/a/"}, // only one slash goes
    };
    for (const auto &c : cases) {
        EXPECT_EQ(0, set_orv(c.given));
        EXPECT_STREQ(c.root, get_orv()) << c.given;
        EXPECT_STREQ(c.root, std::getenv("ORV")) << c.given;
    }
    EXPECT_EQ(-1, set_orv(""));
    EXPECT_EQ(-1, set_orv(nullptr));
    // An overlong root is not refused: 2000 characters are accepted with 0 and cut to 1023.
    std::string longer(2000, 'x');
    longer[0] = '/';
    EXPECT_EQ(0, set_orv(longer.c_str()));
    EXPECT_EQ(1023u, std::strlen(get_orv()));
    // The root outlives the test body, so the cut path is replaced by the fixture's root.
    set_orv(root_.c_str());
}

TEST_F(GtenvTest, VariablesFileRules)
{
    ScopedEnv in_env("GT_FROM_ENV", "environment");
    // Must be undefined for certain, because GT_GONE=${GT_UNKNOWN}x expects the reference to
    // vanish and leave "x".
    ScopedEnv unknown("GT_UNKNOWN", nullptr);
    // Each line stands for one rule. A line needs an equals sign and a name before it, and a
    // comment line defines nothing even with an equals sign in it. The split is at the first
    // equals sign, so GT_EQ keeps "a=b".
    vars("# a comment=not a variable\n"
         "no equals sign here\n"
         "  GT_BLANKS \t=  value with blanks \n"
         "=empty name\n"
         "GT_FIRST=one\n"
         "GT_FIRST=two\n"
         "GT_FROM_ENV=file\n"
         "ORV=/elsewhere\n"
         "ORV_NAME=name\n"
         "GT_BIN=${ORV}/bin\n"
         "GT_GONE=${GT_UNKNOWN}x\n"
         "GT_LOCAL=${ORV_LOCAL}/y\n"
         "GT_OPEN=a${GT_FIRST\n"
         "GT_SHORT=${A}b\n"
         "GT_CHAIN=${GT_FIRST}-${GT_FROM_ENV}\n"
         "GT_CRLF=dos\r\n"
         "GT_CR=in\rside\n"
         "GT_EQ=a=b\n"
         "GT_LAST=no newline");
    // Blanks around a name are dropped but those in the value stay. The first of two definitions
    // wins, the environment beats the file, and GT_CHAIN shows that references follow the same
    // order: "one" from the file, "environment" from outside. References that are unterminated, or
    // that name A or ORV_LOCAL, stay as written. A carriage return goes only directly before the
    // newline.
    struct Case {
        const char *name;
        std::string value;
    } cases[] = {
        {"GT_BLANKS", "  value with blanks "},
        {"GT_FIRST", "one"},
        {"GT_FROM_ENV", "environment"},
        {"ORV", root_.string()},
        {"ORV_NAME", "<null>"},
        {"GT_BIN", root_.string() + "/bin"},
        {"GT_GONE", "x"},
        {"GT_LOCAL", "${ORV_LOCAL}/y"},
        {"GT_OPEN", "a${GT_FIRST"},
        {"GT_SHORT", "${A}b"},
        {"GT_CHAIN", "one-environment"},
        {"GT_CRLF", "dos"},
        {"GT_CR", "in\rside"},
        {"GT_EQ", "a=b"},
        {"GT_LAST", "no newline"},
        {"# a comment", "<null>"},
        {"no equals sign here", "<null>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.value, var(c.name)) << c.name;

    // One variable serves all three lookups, so the last check also shows that a failed lookup
    // stores its own origin instead of leaving the previous one.
    int origin = -1;
    EXPECT_NE(nullptr, _getvar("GT_FIRST", &origin));
    EXPECT_EQ(VAR_ORIGIN_FILE, origin);
    EXPECT_NE(nullptr, _getvar("GT_FROM_ENV", &origin));
    EXPECT_EQ(VAR_ORIGIN_ENV, origin);
    EXPECT_EQ(nullptr, _getvar("GT_NOWHERE", &origin));
    EXPECT_EQ(VAR_ORIGIN_NONE, origin);
}

TEST_F(GtenvTest, ReReadTakesNamesThatOnlyTheEnvironmentHas)
{
    vars("GT_PUT=from file\nGT_PUT2=${GT_PUT}!\n");
    // Cleared after the file was read, so both names are unknown to the environment when they are
    // exported. The guards also cover the changes that the calls below make to the environment.
    ScopedEnv a("GT_PUT", nullptr), b("GT_PUT2", nullptr);
    read_and_put_orv_vars_to_system_env(nullptr, 0);
    EXPECT_STREQ("from file", std::getenv("GT_PUT"));
    EXPECT_STREQ("from file!", std::getenv("GT_PUT2"));

    // The environment now has both; a plain read would skip them, a re-read takes
    // the file's (new) values.
    write_file(root_ / "lib/orv_vars", "GT_PUT=changed\n");
    // The 1 asks for the re-read; the call above passed 0.
    read_and_put_orv_vars_to_system_env(nullptr, 1);
    EXPECT_STREQ("changed", std::getenv("GT_PUT"));
    EXPECT_STREQ("from file!", std::getenv("GT_PUT2")); // not in the file any more: left alone
}

TEST_F(GtenvTest, OverlongValuesAndLines)
{
    // A value that grows past 8191 characters by expansion stays as written.
    std::string big(5000, 'b');
    ::testing::internal::CaptureStderr();
    // GT_BIG itself fits with 5000 characters. Two references to it would give 10000, more than
    // 8191, so GT_TWICE keeps its unexpanded text and a message goes to stderr.
    vars("GT_BIG=" + big + "\nGT_TWICE=${GT_BIG}${GT_BIG}\n");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(big, var("GT_BIG"));
    EXPECT_EQ("${GT_BIG}${GT_BIG}", var("GT_TWICE"));
    EXPECT_NE(std::string::npos, err.find("no space to expand '${GT_BIG}${GT_BIG}'")) << err;

    // A line longer than 8190 characters is cut; its rest is not a line of its own.
    std::string value(8190 - 8, 'v');
    // "GT_LONG=" has 8 characters and the value 8182, so the limit of 8190 falls exactly before
    // "INJECTED=1". If reading went on there, the tail would define a variable. Reading resumes
    // after the newline, with GT_AFTER.
    vars("GT_LONG=" + value + "INJECTED=1\nGT_AFTER=ok\n");
    EXPECT_EQ(value, var("GT_LONG"));
    EXPECT_EQ("<null>", var("INJECTED"));
    EXPECT_EQ("ok", var("GT_AFTER"));
}

TEST_F(GtenvTest, MissingFileGivesNoVariables)
{
    fs::remove(root_ / "lib/orv_vars");
    read_orv_vars(nullptr, 1);
    EXPECT_EQ(nullptr, getvar("GT_FIRST"));
    int calls = 0;
    // Counts through the data pointer, and returns 0 so that reading goes on. The total of 2 below
    // also shows that the missing file led to no call.
    auto count = [](const char *, const char *, void *data, int) {
        ++*static_cast<int *>(data);
        return 0;
    };
    EXPECT_EQ(-1, read_var_file((root_ / "lib/orv_vars").c_str(), count, &calls, 0));
    write_file(root_ / "lib/v", "A=1\nB=2\n");
    EXPECT_EQ(0, read_var_file((root_ / "lib/v").c_str(), count, &calls, 0));
    EXPECT_EQ(2, calls);
    // A non-zero result from the callback turns the whole read into a failure, although the file
    // itself is readable.
    auto fail = [](const char *, const char *, void *, int) { return 1; };
    EXPECT_EQ(-1, read_var_file((root_ / "lib/v").c_str(), fail, nullptr, 0));
}

TEST_F(GtenvTest, MirelSetenv)
{
    ScopedEnv guard("GT_SET", nullptr);
    EXPECT_EQ(0, mirel_setenv("GT_SET", "one", 0));
    EXPECT_STREQ("one", std::getenv("GT_SET"));
    // Without the overwrite flag a different value is refused with -2 and the old one stays, while
    // setting the same value again succeeds.
    EXPECT_EQ(-2, mirel_setenv("GT_SET", "two", 0));
    EXPECT_EQ(0, mirel_setenv("GT_SET", "one", 0));
    // A null value sets the variable to an empty string; it does not remove it.
    EXPECT_EQ(0, mirel_setenv("GT_SET", nullptr, 1));
    EXPECT_STREQ("", std::getenv("GT_SET"));
    EXPECT_EQ(-1, mirel_setenv("GT=SET", "x", 1));
}

TEST_F(GtenvTest, VarsPathFollowsTheRoot)
{
    char buf[1024];
    EXPECT_EQ(root_.string() + "/lib/orv_vars", get_orv_vars_path(nullptr, buf, sizeof buf));
    EXPECT_STREQ("/other/lib/orv_vars", get_orv_vars_path("/other", buf, sizeof buf));
    // The path needs 19 characters and a terminator. With 8 bytes the result is null, not a
    // shortened path that would name another file.
    char small[8];
    EXPECT_EQ(nullptr, get_orv_vars_path("/other", small, sizeof small));
}

TEST_F(GtenvTest, TemporaryDirectoryFallsBackWithOneLogLine)
{
    // Readable and searchable but not writable. The check has to run as an unprivileged user,
    // because root is not held back by permission bits.
    fs::path ro = tmp_.path() / "readonly";
    fs::create_directories(ro);
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                            fs::perms::others_exec);
    // The other user must be able to pass through the temporary directory and the root, and to
    // write to the fallback directory.
    fs::permissions(tmp_.path(), fs::perms::all);
    fs::permissions(root_, fs::perms::all);
    fs::permissions(root_ / "tmp", fs::perms::all);
    ScopedEnv t("ORV_TMP", ro.c_str());
    int rc = run_as_nobody([&] {
        ::testing::internal::CaptureStderr();
        const char *d = get_orv_tmp();
        std::string err = ::testing::internal::GetCapturedStderr();
        std::string expected_line = ro.string() + ": not accessible/writable; defaulting to $ORV/tmp";
        // The result codes tell the failures apart: 1 for a wrong directory, 2 for a message that
        // is missing or repeated.
        if (!d || (root_ / "tmp").string() != d)
            return 1;
        size_t at = err.find(expected_line);
        // The second search starts behind the first match, so it finds only a repetition.
        if (at == std::string::npos || err.find("not accessible", at + expected_line.size()) != std::string::npos)
            return 2;
        return 0;
    });
    EXPECT_EQ(0, rc);

    // A usable ORV_TMP is taken as it is, symbols expanded.
    ScopedEnv t2("ORV_TMP", "${ORV}/tmp");
    EXPECT_EQ((root_ / "tmp").string(), get_orv_tmp());
}

TEST_F(GtenvTest, LogDirectories)
{
    char buf[1024];
    EXPECT_EQ(root_.string() + "/log", get_orv_log(buf, sizeof buf));
    {
        ScopedEnv l("ORV_LOG", "${ORV}/mylog");
        EXPECT_EQ(root_.string() + "/mylog", get_orv_log(buf, sizeof buf));
        ScopedEnv p("ORV_LOG_PSET_SUBDIR", "pset1");
        EXPECT_EQ(root_.string() + "/mylog/pset1", get_pset_log(buf, sizeof buf));
    }
    {
        // A log variable that names itself is not followed round and round.
        ScopedEnv l("ORV_LOG", "${ORV_LOG}/x");
        // The result is the default directory, as if ORV_LOG were not set.
        EXPECT_EQ(root_.string() + "/log", get_orv_log(buf, sizeof buf));
    }
    // With the guards of the inner blocks gone, the environment has no subdirectory name, so the
    // one from the file counts.
    vars("ORV_LOG_PSET_SUBDIR=fromfile\n");
    EXPECT_EQ(root_.string() + "/log/fromfile", get_pset_log(buf, sizeof buf));
}

TEST_F(GtenvTest, BinariesAndPrograms)
{
    // The directory does not exist yet: the path is built without looking at the disk.
    EXPECT_EQ(root_.string() + "/bin", get_orv_bin());
    fs::create_directories(root_ / "bin");
    write_file(root_ / "bin/tool6.2", "");
    char buf[1024];
    // The program is asked for as "tool" and found as "tool6.2". The result is 1 when such a file
    // exists and 0 when not.
    EXPECT_EQ(1, expand_mirel_prog("tool", buf, sizeof buf));
    EXPECT_EQ(root_.string() + "/bin/tool6.2", buf);
    EXPECT_EQ(0, expand_mirel_prog("other", buf, sizeof buf));
    ScopedEnv b("ORV_BIN", "/opt/bin");
    EXPECT_STREQ("/opt/bin", get_orv_bin());
    // ORV_BIN moves only the program directory; the others still follow the root.
    EXPECT_EQ(root_.string() + "/proc", get_orv_proc(nullptr, buf, sizeof buf));
    EXPECT_STREQ("/r/appdata", get_orv_appdata("/r", buf, sizeof buf));
}

TEST_F(GtenvTest, ExpandSymbolicNames)
{
    ScopedEnv bin("ORV_BIN", "/b");
    ScopedEnv local("ORV_LL_LOCAL", nullptr);
    std::string r = root_.string();
    // The '#' filling would show up in the result if the returned length covered more than was
    // written.
    auto expand = [](const std::string &text, size_t size, size_t count) {
        std::string buf(size, '#');
        size_t n = expand_symbolic_names(buf.data(), size, text.c_str(), count);
        return buf.substr(0, n);
    };
    // Unknown names such as ${OTHER} are copied as they stand, but ${ORV_LOCAL} ends the output. A
    // directory is written whole or not at all: "x" and the root need r.size() + 2 bytes with the
    // terminator, one more than given, so only "x" remains.
    struct Case {
        std::string text;
        size_t size;
        size_t count;
        std::string result;
    } cases[] = {
        {"${ORV}/lib", 1024, 100, r + "/lib"},
        {"${ORV_BIN}:${ORV_LL}", 1024, 100, "/b:" + r},
        {"$HOME/$$/${OTHER}", 1024, 100, "$HOME/$$/${OTHER}"},
        {"${ORV_LOG}", 1024, 100, r + "/log"},
        {"abcdef", 4, 100, "abc"},                // size - 1 characters at most
        {"abcdef", 1024, 3, "abc"},               // count characters of the text
        {"x${ORV}", r.size() + 1, 100, "x"},      // the root does not fit any more
        {"a${ORV_LOCAL}b", 1024, 100, "a"},       // unknown directory: stop
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.result, expand(c.text, c.size, c.count)) << c.text;
}

} // namespace
