// dbadm's command line and create mode: the new installation document and the trace
// the installer reads, byte for byte.
#include "dbadm_e2e.h"

using namespace dbadm_test;

// Each test runs the dbadm binary as a process of its own and checks its exit status, its output
// and the files it leaves. The create-mode tests write a document with -x and compare it with
// golden files or with a document edited in the test. The command-line tests vary arguments and
// environment, and tell usage errors, a missing installation root and a file that cannot be opened
// apart by status 3 or 4, 2 and 5.
class CreateMode : public DbadmTest {};

TEST_F(CreateMode, WritesTheEnterpriseDbDocumentAndTrace)
{
    RunResult r = create();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expect_golden(read_file(doc()), "e2e/golden/create.xml");
    expect_golden(r.out, "e2e/golden/create_trace.txt");
    EXPECT_EQ(r.err, "");
}

TEST_F(CreateMode, EnvironmentNameBecomesTheGroupAccount)
{
    RunResult r = create("HALVO_PROD");
    ASSERT_EQ(r.status, 0) << r.out;
    std::string d = read_file(doc());
    expect_golden(d, "e2e/golden/create_env.xml");
    EXPECT_EQ(attr_of(d, "zadaz.edb.aut_group", "VALUE"), "HALVO_PROD");
    // Everything else is the document without a name.
    RunResult plain = run_dbadm({"-x", (work() / "plain.xml").string()});
    ASSERT_EQ(plain.status, 0);
    Document expected(read_file(work() / "plain.xml"));
    // Changing this one attribute in the plain document must give the other one byte for byte, so
    // the name may not have any effect elsewhere in the file.
    expected.param("zadaz.edb.aut_group", "VALUE", "HALVO_PROD");
    EXPECT_EQ(d, expected.text());
}

TEST_F(CreateMode, ReplacesWhateverTheFileHeld)
{
    // The old content is long so that a file not truncated on opening would keep a tail of x
    // characters behind the new document.
    write_file(doc(), std::string(100000, 'x'));
    ASSERT_EQ(create().status, 0);
    std::string d = read_file(doc());
    EXPECT_EQ(d.rfind("<?xml version=\"1.0\"?>\n<!-- DBADM Input file for '<svr>'-->\n<RDBMS_INSTALLATION", 0), 0u);
    // The search is for eleven x in a row, because single ones occur in ordinary text such as
    // "xml".
    EXPECT_EQ(d.find('x' + std::string(10, 'x')), std::string::npos);
}

class CommandLine : public DbadmTest {};

TEST_F(CommandLine, UsageErrors)
{
    const std::string usage = "Usage: " + dbadm_binary().string() + " -C|-x <file> [<environment name>]\n";
    // Status 4 stands for a command line without any option, and status 3 for options that are
    // unknown, incomplete or do not go together.
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 4},                       // no argument
        {{"doc.xml"}, 4},              // a file without option
        {{"-x"}, 3},                   // option without file
        {{"-C"}, 3},
        {{"-q", "doc.xml"}, 3},        // unknown option letter
        {{"-c", "doc.xml"}, 3},        // letters are case-sensitive
        {{"-V", "extra"}, 3},          // the version option stands alone
        {{"-x", "a.xml", "-C"}, 3},    // the last option lacks its file
        {{"-n", "-x", "doc.xml"}, 3},  // a plan is made of a document's actions only
        {{"-C", "doc.xml", "--verbose"}, 3},  // verbose shows a plan
        {{"-h", "-C", "doc.xml"}, 3},  // the help option stands alone
        {{"-C", "doc.xml", "ENV", "-n"}, 3},  // a plan asked for where it would be passed over
    };
    for (const Case &c : cases) {
        RunResult r = run_dbadm(c.args);
        std::string shown;
        for (const auto &a : c.args)
            shown += a + " ";
        EXPECT_EQ(r.status, c.status) << shown;
        // The whole output is compared, so a usage error may print nothing but the first trace
        // line and the usage.
        EXPECT_EQ(r.out, ">>dbadm main\n" + usage) << shown;
    }
}

TEST_F(CommandLine, GluedFileNameIsTheSameAsASeparateOne)
{
    RunResult glued = run_dbadm({"-x" + doc().string()});
    ASSERT_EQ(glued.status, 0) << glued.out;
    // Both runs write the same file, so the first result has to be read before the second run
    // replaces it.
    std::string first = read_file(doc());
    RunResult separate = create();
    ASSERT_EQ(separate.status, 0);
    EXPECT_EQ(read_file(doc()), first);
    EXPECT_EQ(glued.out, separate.out);
}

TEST_F(CommandLine, LastOptionDecidesModeAndFile)
{
    // -x with one file, then -C with another: execute mode on the second file.
    Document d = filled({});
    // filled() has already run create mode on doc(), and its text is saved under another name for
    // this run.
    write_file(work() / "second.xml", d.text());
    RunResult r = run_dbadm({"-x", (work() / "first.xml").string(), "-C", (work() / "second.xml").string()});
    EXPECT_EQ(r.status, 0) << r.out;
    // Create mode would have written first.xml, so its absence shows that the earlier -x had no
    // effect.
    EXPECT_FALSE(fs::exists(work() / "first.xml"));
    EXPECT_NE(r.out.find("\tFound node 'RDBMS_INSTALLATION'\n"), std::string::npos);
}

TEST_F(CommandLine, OptionsAfterTheEnvironmentNameAreIgnored)
{
    // The environment name ends the options that count, so -C neither changes the mode nor names a
    // file. A -n in that place is refused instead, as the usage errors above show.
    RunResult r = run_dbadm({"-x", doc().string(), "ENV1", "-C", "other.xml"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(attr_of(read_file(doc()), "zadaz.edb.aut_group", "VALUE"), "ENV1");
    EXPECT_FALSE(fs::exists(work() / "other.xml"));
}

TEST_F(CommandLine, VersionReportGoesToStandardErrorWithoutAnInstallation)
{
    for (const char *opt : {"-V", "-v", "-version"}) {
        RunResult r = run_dbadm({opt}, {{"ORV", std::nullopt}});
        EXPECT_EQ(r.status, 0) << opt;
        // Not even the ">>dbadm main" line appears, unlike in the other modes.
        EXPECT_EQ(r.out, "") << opt;
        const std::string dashes(48, '-');
        ASSERT_EQ(r.err.rfind(dashes + "\nProduct ver.: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nBuild-type  : 64-bit\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\nDBMS ver.   : EnterpriseDB 9.5AS (shared library based)\n" + dashes + "\n"),
                  std::string::npos)
            << r.err;
        // The config spec must stay out unless CONFIGSPEC asks for it.
        EXPECT_EQ(r.err.find("Config spec"), std::string::npos);
    }
}

TEST_F(CommandLine, HelpListsTheOptionsWithoutAnInstallation)
{
    RunResult r = run_dbadm({"-h"}, {{"ORV", std::nullopt}});
    EXPECT_EQ(r.status, 0);
    // Help begins directly with the usage line, without the trace line that a usage error prints
    // before it.
    ASSERT_EQ(r.out.rfind("Usage: " + dbadm_binary().string() + " -C|-x <file> [<environment name>]\n", 0), 0u) << r.out;
    // The newline and two spaces in front tie each match to the start of a line in the option
    // list, so the usage line, which also names -x and -C, cannot satisfy it.
    for (const char *option : {"\n  -x <file> ", "\n  -C <file> ", "\n  -n ", "\n  --verbose ", "\n  -V, -v "})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST_F(CommandLine, ConfigSpecIsPrintedOnRequest)
{
    RunResult r = run_dbadm({"-V"}, {{"CONFIGSPEC", "PRINT"}});
    EXPECT_EQ(r.status, 0);
    size_t spec = r.err.find("\n\nConfig spec: \n");
    ASSERT_NE(spec, std::string::npos) << r.err;
    std::string tail = r.err.substr(spec);
    EXPECT_EQ(tail.find("\n#"), std::string::npos) << "comment lines are left out";
    // 49 is the closing rule of 48 dashes plus its newline, which must be the very end of the
    // output.
    EXPECT_EQ(tail.substr(tail.size() - 49), std::string(48, '-') + "\n");
}

TEST_F(CommandLine, MissingInstallationRoot)
{
    RunResult r = run_dbadm({"-x", doc().string()}, {{"ORV", std::nullopt}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, ">>dbadm main\nError: ORV not set\n");
    // The missing root is noticed before the document is opened, so no file may be left behind.
    EXPECT_FALSE(fs::exists(doc()));
}

TEST_F(CommandLine, FileThatCannotBeOpened)
{
    // The directories above the file do not exist either, so opening fails for writing with -x
    // just as for reading with -C.
    std::string missing = (work() / "no" / "such" / "doc.xml").string();
    for (const char *opt : {"-x", "-C"}) {
        RunResult r = run_dbadm({opt, missing});
        EXPECT_EQ(r.status, 5) << opt;
        EXPECT_EQ(r.out, ">>dbadm main\n\tOpen file\nCannot open XML file: " + missing + "\n");
    }
}
