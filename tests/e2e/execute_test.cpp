// dbadm's execute mode: actions performed in turn on a filled-in document, the files
// written below the installation root, the document written back, and the early stops.
#include "dbadm_e2e.h"

#include <sys/stat.h>

using namespace dbadm_test;

// Checks dbadm's execute mode from outside: by exit status, trace, the document written back and
// the files below the root. A test usually builds a document with filled(), alters some values,
// runs execute() and reads doc.xml again. The ACTION element works as a queue: a performed action
// is taken off, and after a failure those behind it stay. Trouble found before the actions start
// has its own exit statuses and leaves the document unchanged, except for the Unicode check, which
// writes its report back.
class ExecuteMode : public DbadmTest {};

// The names edbhalvo and postgres_x begin with reserved names, so the refusal has to compare the
// whole name. config() already gave the parameter VALID as TRUE, so the check on it tells that the
// run did not turn it to FALSE.
TEST_F(ExecuteMode, ConfigurationValidationAcceptsAnOrdinaryDatabase)
{
    for (const char *name : {"halvodb", "edbhalvo", "postgres_x"}) {
        Document d = filled({"DBADM_DATABASE_VALIDATE_CONF"});
        d.param("zadaz.edb.database", "VALUE", name);
        RunResult r = execute(d);
        EXPECT_EQ(r.status, 0) << name << r.out;
        std::string back = read_file(doc());
        EXPECT_EQ(attr_of(back, "zadaz.edb.database", "VALID"), "TRUE") << name;
        EXPECT_NE(back.find("<ACTION/>"), std::string::npos);
    }
}

// The upper and mixed case names show that this comparison ignores case. A new document is made
// for each name, because the run before has changed doc.xml.
TEST_F(ExecuteMode, ConfigurationValidationRefusesSystemDatabases)
{
    for (const char *name : {"edb", "EDB", "postgres", "PostGres"}) {
        Document d = filled({"DBADM_DATABASE_VALIDATE_CONF", "DBADM_DATABASE_VALIDATE"});
        d.param("zadaz.edb.database", "VALUE", name);
        RunResult r = execute(d);
        EXPECT_EQ(r.status, 1) << name;
        std::string back = read_file(doc());
        EXPECT_EQ(attr_of(back, "zadaz.edb.database", "VALID"), "FALSE") << name;
        // The document gets code 5004 with the parameter's name as its message, while the readable
        // reason, under code 5806, is looked for in the trace.
        EXPECT_NE(back.find("ERROR_CODE=\"5004\""), std::string::npos) << name;
        EXPECT_NE(back.find("ERROR_MESSAGE=\"zadaz.edb.database\""), std::string::npos) << name;
        // Both reports appear in the trace; the action behind the failed one waits.
        EXPECT_NE(r.out.find("Error code: 5806\nError message: Can not install in system databases\n"),
                  std::string::npos);
        EXPECT_NE(back.find("<ACTION\n\t\tDBADM_DATABASE_VALIDATE=\"\"\n\t/>"), std::string::npos) << back;
        // The second action is the one that creates lib/edb, so the missing directory confirms
        // that it did not run.
        EXPECT_FALSE(fs::exists(root() / "lib" / "edb"));
    }
}

TEST_F(ExecuteMode, InputValidationWritesTheDriverFiles)
{
    Document d = filled({"DBADM_DATABASE_VALIDATE_CONF", "DBADM_DATABASE_VALIDATE"});
    // The host has to differ from localhost, or db_resource would get no pghost line.
    d.param("zadaz.edb.host", "VALUE", "dbserver.example").param("zadaz.edb.port", "VALUE", "5445");
    RunResult r = execute(d);
    ASSERT_EQ(r.status, 0) << r.out;

    std::string back = read_file(doc());
    const fs::path edb = root() / "lib" / "edb";
    // One tablespace choice gives two lines, T and I. The T line without its leading "*:*:" comes
    // back as TABLE_DEF on the root element.
    EXPECT_EQ(read_file(edb / "edb_storage_param"), "*:*:T:TABLESPACE halvo_ts\n*:*:I:TABLESPACE halvo_ts\n");
    EXPECT_EQ(read_file(edb / "edb_driver_param"), "*:*:T:group:014:0:\n*:*:I:group:014:0:\n");
    // The passwords are taken from the document that came back, so the files must hold the very
    // same encrypted text. The group's name, halvo, also closes the user's line and ties the two
    // files together.
    std::string groupPassword = attr_of(back, "zadaz.edb.aut_group", "PASSWORD");
    std::string userPassword = attr_of(back, "zadaz.edb.aut_user", "PASSWORD");
    EXPECT_EQ(read_file(edb / "edb_groups"), "halvo:" + groupPassword + "\n");
    EXPECT_EQ(read_file(edb / "edb_users"), "root:Installer:" + userPassword + ":halvo\n");
    // Exactly four entries may exist: the two parameter files, the groups and the users. A
    // leftover temporary file would fail here.
    EXPECT_EQ(std::distance(fs::directory_iterator(edb), fs::directory_iterator()), 4);

    // The whole file is compared, so the order of lines counts and extra lines fail. The limits
    // 100 and 50, the database and the tablespace come from filled(), the host and port from this
    // test.
    EXPECT_EQ(read_file(root() / "lib" / "defaults" / "db_resource"),
              "vdb_use_row_version:1\n"
              "edb_max_array_fetch:100\n"
              "edb_max_array_insert:50\n"
              "pghost:dbserver.example\n"
              "pgport:5445\n"
              "pgdatabase:halvodb\n"
              "edb_default_tablespace:halvo_ts\n");

    EXPECT_EQ(attr_of(back, "", "STORAGE_FILE_NAME"), (root() / "lib" / "edb" / "edb_storage_param").string());
    EXPECT_EQ(attr_of(back, "", "TABLE_DEF"), "T:TABLESPACE halvo_ts");
    EXPECT_NE(back.find("<ACTION/>"), std::string::npos);
    EXPECT_NE(back.find("ERROR_CODE=\"\""), std::string::npos);

    // Both actions ran, then the loop found no attribute left.
    size_t conf = r.out.find("\tAction 'DBADM_DATABASE_VALIDATE_CONF' found\n");
    size_t input = r.out.find("\tAction 'DBADM_DATABASE_VALIDATE' found\n");
    EXPECT_LT(conf, input);
    EXPECT_NE(r.out.find(">>dbadmGenerateStorage\n<<dbadmGenerateStorage\n"), std::string::npos);
    // The flush follows directly on the failed lookup, so running out of attributes is the normal
    // end of the loop and not an error.
    EXPECT_NE(r.out.find("\tFind attribute in node ACTION failed\n<<dbadmActionGet\n>>dbadmXmlFlushToFile\n"
                         "<<dbadmXmlFlushToFile\n<<dbadm main\n"),
              std::string::npos);
    // "<<dbadm main" and its line end make 13 characters, so nothing may be printed after them.
    EXPECT_EQ(r.out.substr(r.out.size() - 13), "<<dbadm main\n");
}

// Input validation runs here without the configuration check in front of it. The default localhost
// gives no pghost line but LOCALHOST does, so this comparison minds the case, unlike the one for
// system databases.
TEST_F(ExecuteMode, LocalhostAndTheClientDirectoryInTheResources)
{
    Document d = filled({"DBADM_DATABASE_VALIDATE"});
    d.param("zadaz.edb.path", "VALUE", "/opt/edb/as15");
    ASSERT_EQ(execute(d).status, 0);
    std::string res = read_file(root() / "lib" / "defaults" / "db_resource");
    EXPECT_NE(res.find("pgclientpath:/opt/edb/as15\n"), std::string::npos);
    EXPECT_EQ(res.find("pghost:"), std::string::npos) << "localhost is the default";

    // The second run uses the same root, so it meets the db_resource that the first one left and
    // must bring it up to date.
    Document upper = filled({"DBADM_DATABASE_VALIDATE"});
    upper.param("zadaz.edb.host", "VALUE", "LOCALHOST");
    ASSERT_EQ(execute(upper).status, 0);
    EXPECT_NE(read_file(root() / "lib" / "defaults" / "db_resource").find("pghost:LOCALHOST\n"),
              std::string::npos);
}

// Shows which steps depend on each other. The storage file comes before the groups file, so its
// name is already on the root element when the failure happens; the users file is given up, and
// the resources are still written. The report names the file without its directory.
TEST_F(ExecuteMode, GroupsFileFailureSkipsTheUsersFileButSetsTheResources)
{
    fs::create_directories(root() / "lib" / "edb" / "edb_groups");  // a directory cannot be written as a file
    Document d = filled({"DBADM_DATABASE_VALIDATE"});
    RunResult r = execute(d);
    // The action failed: the installer reads the report in the document.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("Implementation error"), std::string::npos);
    std::string back = read_file(doc());
    EXPECT_EQ(attr_of(back, "", "STORAGE_FILE_NAME"), (root() / "lib" / "edb" / "edb_storage_param").string());
    EXPECT_NE(back.find("ERROR_CODE=\"5024\""), std::string::npos);
    EXPECT_NE(back.find("ERROR_MESSAGE=\"edb_groups\""), std::string::npos);
    EXPECT_FALSE(fs::exists(root() / "lib" / "edb" / "edb_users"));
    EXPECT_TRUE(fs::exists(root() / "lib" / "defaults" / "db_resource"));
}

// The check fails here with 5012, and its resource file is expected nevertheless. The failure also
// keeps the action behind it in the document.
TEST_F(ExecuteMode, ConnectionCheckWritesTheJbdbResourceWhateverItsOutcome)
{
    RunResult r = execute(filled({"DBADM_DATABASE_CHECK", "DBADM_DATABASE_VALIDATE"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(root() / "lib" / "defaults" / "db_resource.jbdb"), "rds_full:100\n");
    EXPECT_NE(r.out.find("\tDispatching ValidateConnect...\n>>dbadmValidateConnect\n"), std::string::npos);
    EXPECT_NE(r.out.find("<<dbadmValidateConnect\n"), std::string::npos);
    std::string back = read_file(doc());
    EXPECT_NE(back.find("ERROR_CODE=\"5012\""), std::string::npos);
    EXPECT_NE(back.find("DBADM_DATABASE_VALIDATE=\"\""), std::string::npos);
}

TEST_F(ExecuteMode, UnknownActionEndsTheRunAndStays)
{
    // The first name is a known action with an X added, so a match by prefix would wrongly run it.
    RunResult r = execute(filled({"DBADM_DATABASE_VALIDATE_CONFX", "DBADM_DATABASE_VALIDATE"}));
    // An unknown action does not count as a failure in the exit status, yet it stops the loop, so
    // the valid action behind it is not reached.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("ACTION attribute 'DBADM_DATABASE_VALIDATE_CONFX' does not match any known actions\n"
                         "<<dbadmActionGet\n"),
              std::string::npos);
    std::string back = read_file(doc());
    EXPECT_NE(back.find("DBADM_DATABASE_VALIDATE_CONFX=\"\""), std::string::npos);
    // The equals sign in the search keeps the longer CONFX name from matching here.
    EXPECT_NE(back.find("DBADM_DATABASE_VALIDATE=\"\""), std::string::npos);
    EXPECT_FALSE(fs::exists(root() / "lib" / "edb"));
}

// The entry and exit lines of each function follow each other directly in the trace, which is how
// the test sees that nothing happens between them. Even so, the actions are taken off the list.
TEST_F(ExecuteMode, ActionsThatHaveNothingToDo)
{
    RunResult r = execute(filled({"DBADM_DATABASE_VALIDATE_STORAGE", "DBADM_DATABASE_LOAD_START",
                                  "DBADM_DATABASE_COMPLETE"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\tDispatching ValidateStorage...\n>>dbadmValidateStorage\n<<dbadmValidateStorage\n"
                         ">>dbadmActionGet\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("\tDispatching DatabaseLoadStart...\n>>dbadmDatabaseLoadStart\n<<dbadmDatabaseLoadStart\n"),
              std::string::npos);
    // The name in the trace differs from the one in the document: DBADM_DATABASE_COMPLETE is
    // dispatched as DatabaseLoadComplete.
    EXPECT_NE(r.out.find("\tDispatching DatabaseLoadComplete...\n>>dbadmDatabaseLoadComplete\n"
                         "<<dbadmDatabaseLoadComplete\n"),
              std::string::npos);
    EXPECT_NE(read_file(doc()).find("<ACTION/>"), std::string::npos);
}

TEST_F(ExecuteMode, EarlyStopsLeaveTheDocumentAlone)
{
    Document base = filled({"DBADM_DATABASE_VALIDATE"});
    // The statuses tell the stages apart: parsing 10, root 11, current set 12, its ID 13, DBA
    // password 8. CURRENT as "true" is not accepted for TRUE, and an ID of eight characters is too
    // long. Each case edits its own copy of base, so changes do not add up, and it stores the text
    // by value because text() refers into a temporary Document.
    struct Case {
        const char *what;
        std::string text;
        int status;
        std::string message;
    } cases[] = {
        {"not XML", "this is not a document", 10, "Parsing of input file '" + doc().string() + "' failed with error '"},
        {"no root", "<?xml version=\"1.0\"?>\n<OTHER/>\n", 11, "Fatal error: Find on node 'RDBMS_INSTALLATION' failed\n"},
        {"no current set", Document(base).param("zadaz.edb.optset", "CURRENT", "true").text(), 12,
         "<<dbadmOptionSetGetActive\nFailed to get active Option Set\n"},
        {"no ID", Document(base).replace("\t\tID=\"101\"\n", "").text(), 13, "Failed to get active Option Set ID\n"},
        {"ID too long", Document(base).param("zadaz.edb.optset", "ID", "00000101").text(), 13,
         "Failed to get active Option Set ID\n"},
        {"no DBA password", Document(base).param("zadaz.edb.aut_dba", "PASSWORD", "").text(), 8,
         "Error code: 5007\nError message: zadaz.edb.aut_dba\n"},
        {"undecryptable DBA password", Document(base).param("zadaz.edb.aut_dba", "PASSWORD", "$1A$00").text(), 8,
         "Decryption failed\n"},
    };
    for (const Case &c : cases) {
        // Some cases are not valid documents at all, so the text is written directly instead of
        // through a Document and execute().
        write_file(doc(), c.text);
        RunResult r = run_dbadm({"-C", doc().string()});
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << r.out;
        // The text must be the same to the last character; writing it back with other spacing
        // would already fail.
        EXPECT_EQ(read_file(doc()), c.text) << c.what;
        EXPECT_FALSE(fs::exists(root() / "lib" / "edb")) << c.what;
    }
}

TEST_F(ExecuteMode, EmptyDbaPasswordStopsBeforeAnyAction)
{
    // The attribute stays in place with an empty value, which is a different case from a missing
    // attribute.
    Document d = filled({"DBADM_DATABASE_VALIDATE"});
    d.param("zadaz.edb.aut_dba", "PASSWORD", "");
    RunResult r = execute(d);
    EXPECT_EQ(r.status, 8);
    // One unbroken piece of trace is searched for, which fixes the order: the empty value fails in
    // decryption, the message is reported, and then initialization gives up, with nothing in
    // between.
    EXPECT_NE(r.out.find("Decryption failed\n>>dbadmMessagePut\nSeverity: 3\nError code: 5007\n"
                         "Error message: zadaz.edb.aut_dba\n<<dbadmMessagePut\ndbadmInitialize failed\n"),
              std::string::npos)
        << r.out;
}

// Both the zero and the sign are accepted, and so is an ID that is no number at all, so a run with
// this action needs an ID that is present and short enough, not a numeric one.
TEST_F(ExecuteMode, OptionSetIdWithLeadingZerosAndSign)
{
    for (const char *id : {"0101", " +101", "x"}) {
        Document d = filled({"DBADM_DATABASE_VALIDATE_CONF"});
        d.param("zadaz.edb.optset", "ID", id);
        RunResult r = execute(d);
        EXPECT_EQ(r.status, 0) << id << r.out;
        // The trace must show the ID as it was written, with its space, sign or zeros.
        EXPECT_NE(r.out.find(std::string("\tValue of 'ID' is '") + id + "'\n"), std::string::npos);
    }
}

// Fixture for tests that depend on the server's release, which is set through a file in the
// installation root.
class UnicodeCheck : public DbadmTest {
protected:
    // Must be called before execute(), since the run decides by this file whether the check
    // applies. The tests call it before filled() too, so create mode sees the same release.
    void server_release(int value)
    {
        write_file(root() / "lib" / "install" / "SolvaneServer.info",
                   "Environment=halvo\nMirelVersion=" + std::to_string(value) + "\n");
    }
};

// Create mode leaves UNICODE_ENABLED at FALSE, so the filled document fails the check unchanged.
TEST_F(UnicodeCheck, NewerServersNeedUnicode)
{
    server_release(3);
    RunResult r = execute(filled({"DBADM_DATABASE_VALIDATE"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("--Unicode check\n"), std::string::npos);
    // The flush comes right after the line about dispatching, with no dbadmActionGet between them:
    // the loop is passed over, but the report still reaches the document.
    EXPECT_NE(r.out.find("Error message: Halvo QX requires locale setting Unicode\n<<dbadmMessagePut\n"
                         "\tRetrieve and dispatch actions\n>>dbadmXmlFlushToFile\n"),
              std::string::npos)
        << r.out;
    std::string back = read_file(doc());
    EXPECT_NE(back.find("ERROR_CODE=\"3\""), std::string::npos);
    EXPECT_NE(back.find("ERROR_MESSAGE=\"Halvo QX requires locale setting Unicode\""), std::string::npos);
    EXPECT_NE(back.find("DBADM_DATABASE_VALIDATE=\"\""), std::string::npos) << "no action ran";
    EXPECT_FALSE(fs::exists(root() / "lib" / "edb"));
}

// Either flag is enough by itself; in the second run UNICODE_ENABLED is still FALSE.
TEST_F(UnicodeCheck, PassesWithUnicodeOrTheDeprecatedSingleByteFlag)
{
    server_release(3);
    Document unicode = filled({"DBADM_DATABASE_VALIDATE_CONF"});
    unicode.root("UNICODE_ENABLED", "TRUE");
    EXPECT_EQ(execute(unicode).status, 0);

    Document single = filled({"DBADM_DATABASE_VALIDATE_CONF"});
    single.root("DEPRECATED_SINGLEBYTE_ENABLED", "TRUE");
    EXPECT_EQ(execute(single).status, 0);

    Document absent = filled({"DBADM_DATABASE_VALIDATE_CONF"});
    // Takes the whole attribute line out. A missing attribute passes, so just an explicit FALSE
    // leads to the refusal. If the line were not there, replace() would throw.
    absent.replace("\tUNICODE_ENABLED=\"FALSE\"\n", "");
    EXPECT_EQ(execute(absent).status, 0);
}

// With the test above this fixes the limit between 2 and 3. The document still has UNICODE_ENABLED
// at FALSE, and the trace shows that the check is left out, not passed.
TEST_F(UnicodeCheck, OlderServersAreNotChecked)
{
    server_release(2);
    RunResult r = execute(filled({"DBADM_DATABASE_VALIDATE_CONF"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("--Unicode check"), std::string::npos);
}

TEST_F(ExecuteMode, NoClearPasswordAnywhere)
{
    // The connection check goes last because it may fail, and a failure would keep the actions
    // behind it from writing their files.
    Document d = filled({"DBADM_DATABASE_VALIDATE_CONF", "DBADM_DATABASE_VALIDATE", "DBADM_DATABASE_CHECK"});
    RunResult r = execute(d);
    std::string everything = r.out + r.err;
    // The search takes in doc.xml and the generated files as well as both output streams, and it
    // has to come after the run to find them.
    for (const fs::path &f : all_files())
        everything += read_file(f);
    for (const char *secret : {kDbaPassword, kGroupPassword, kUserPassword})
        EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
    // This proves that the trace did reach a password attribute and hid its value, so the search
    // above was not passed by silence.
    EXPECT_NE(r.out.find("\tValue of 'PASSWORD' is '<<HIDDEN>>'\n"), std::string::npos);
}

TEST_F(ExecuteMode, TraceOfARunWithSeveralActions)
{
    // The whole trace, line for line, as the installer and support staff read it; the
    // temporary paths of the test stand as $ORV and $DOC.
    RunResult r = execute(filled({"DBADM_DATABASE_VALIDATE_CONF", "DBADM_DATABASE_VALIDATE",
                                  "DBADM_DATABASE_VALIDATE_STORAGE", "DBADM_DATABASE_LOAD_START",
                                  "DBADM_DATABASE_COMPLETE"}));
    // Stopping here shows the trace of a failed run instead of a long difference from the golden
    // file.
    ASSERT_EQ(r.status, 0) << r.out;
    std::string trace = r.out;
    // The paths change from run to run, so they must be replaced before the comparison. The search
    // goes on behind the inserted text: after a hit at 10, "$ORV" takes 4 characters and the next
    // search starts at 14.
    for (const auto &[from, to] : {std::pair{root().string(), std::string("$ORV")}, {doc().string(), "$DOC"}})
        for (size_t at = trace.find(from); at != std::string::npos; at = trace.find(from, at + to.size()))
            trace.replace(at, from.size(), to);
    expect_golden(trace, "e2e/golden/execute_trace.txt");
    // The trace belongs on standard output, so a successful run must leave standard error empty.
    EXPECT_EQ(r.err, "");
}
