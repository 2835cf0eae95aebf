// Input validation and the driver's files below the installation root: values the
// files cannot take are refused and reported, a failed step fails the action with its
// report in the document, a write error leaves the previous files, and concurrent runs
// on one root never mix their files.
#include "dbadm_e2e.h"

#include <map>

using namespace dbadm_test;

namespace {

// Each search restarts one character behind the last hit, so overlapping matches count as well:
// "aa" is found twice in "aaa". An empty piece matches at every position and gives text.size() +
// 1.
size_t count_of(const std::string &text, const std::string &piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// An attribute of the document's DB_ERROR element.
std::string db_error(const std::string &doc, const std::string &attr)
{
    size_t start = doc.find("<DB_ERROR");
    size_t end = doc.find('>', start);
    // The tab before the name and the =" behind it keep a longer attribute name from matching. A
    // start of npos is harmless here, since find then returns npos too, so the checks can wait for
    // the next line. There, pos > end turns away an attribute that belongs to a later element.
    size_t pos = doc.find("\t" + attr + "=\"", start);
    if (start == std::string::npos || pos == std::string::npos || pos > end)
        return "(none)";
    // Skips the tab, the equals sign and the opening quote around the name: for ERROR_CODE that is
    // 10 + 3 = 13 characters. The value comes back as the document spells it, with character
    // references left undecoded.
    pos += attr.size() + 3;
    return doc.substr(pos, doc.find('"', pos) - pos);
}

// Both lines are matched with their labels and line ends, so a code or message that is merely the
// beginning of a longer one does not count.
std::string report(const std::string &code, const std::string &message)
{
    return "Error code: " + code + "\nError message: " + message + "\n";
}

} // namespace

class InputValidation : public DbadmTest {
protected:
    // Every file below the root's lib directory with its content.
    std::map<fs::path, std::string> lib_files() const
    {
        // Keyed by path, so two snapshots compare equal whatever order the directory was walked
        // in. A leftover temporary file shows up as an extra key. The lib directory must exist,
        // because the iterator throws otherwise.
        std::map<fs::path, std::string> files;
        for (const auto &e : fs::recursive_directory_iterator(root() / "lib"))
            if (e.is_regular_file())
                files[e.path()] = read_file(e.path());
        return files;
    }
};

TEST_F(InputValidation, ValuesTheFilesCannotTakeAreReportedAndFailTheAction)
{
    // Every refused value contains "evil", so one search through the written files serves all
    // cases; a new case needs the word too. Line breaks are given as character references because
    // an XML parser turns a literal one in an attribute into a space.
    const struct {
        const char *what;
        const char *param;
        const char *attr;  // VALUE of a parameter
        const char *value; // as the document carries it
        // A tablespace goes into two files, so refusing it gives two reports, while a host or port
        // gives one. The list must not be empty: its back() is compared with DB_ERROR.
        std::vector<std::pair<std::string, std::string>> reports;  // in order; the last stays in DB_ERROR
    } cases[] = {
        {"line break in the tablespace", "zadaz.edb.tablespace", "VALUE", "evil_ts&#10;*:*:T:x",
         {{"5022", "edb_storage_param"}, {"5022", "db_resource"}}},
        {"carriage return in the tablespace", "zadaz.edb.tablespace", "VALUE", "evil_ts&#13;",
         {{"5022", "edb_storage_param"}, {"5022", "db_resource"}}},
        {"line break in the group account", "zadaz.edb.aut_group", "VALUE", "evilgroup&#10;root",
         {{"5024", "edb_groups"}}},
        {"colon in the group account", "zadaz.edb.aut_group", "VALUE", "evil:group", {{"5024", "edb_groups"}}},
        {"line break in the installation account", "zadaz.edb.aut_user", "VALUE", "eviluser&#10;x",
         {{"5023", "edb_users"}}},
        {"colon in the installation account", "zadaz.edb.aut_user", "VALUE", "evil:user", {{"5023", "edb_users"}}},
        {"line break in the host", "zadaz.edb.host", "VALUE", "evilhost&#10;pgport:1", {{"5022", "db_resource"}}},
        {"line break in the port", "zadaz.edb.port", "VALUE", "5444&#10;evil:1", {{"5022", "db_resource"}}},
        {"line break in the database", "zadaz.edb.database", "VALUE", "evildb&#10;x", {{"5022", "db_resource"}}},
        {"line break in the client directory", "zadaz.edb.path", "VALUE", "/opt/evil&#10;pghost:x",
         {{"5022", "db_resource"}}},
    };
    for (const auto &c : cases) {
        // Files of the previous case would otherwise remain, and the check for vdb_use_row_version
        // at the end of the loop could pass on them without this run having written anything.
        fs::remove_all(root() / "lib" / "edb");
        fs::remove_all(root() / "lib" / "defaults");
        Document d = filled({"DBADM_DATABASE_VALIDATE", "DBADM_DATABASE_LOAD_START"});
        d.param(c.param, c.attr, c.value);
        RunResult r = execute(d);
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_EQ(r.out.find("Implementation error"), std::string::npos) << c.what;
        // Exactly one hit is asked for, so a report that is missing and a report that is printed
        // twice both fail.
        for (const auto &[code, message] : c.reports)
            EXPECT_EQ(count_of(r.out, report(code, message)), 1u) << c.what << ": " << code << " " << message;
        std::string back = read_file(doc());
        EXPECT_EQ(db_error(back, "ERROR_CODE"), c.reports.back().first) << c.what;
        EXPECT_EQ(db_error(back, "ERROR_MESSAGE"), c.reports.back().second) << c.what;
        // The action failed; the one behind it waits for a later run.
        EXPECT_NE(back.find("<ACTION\n\t\tDBADM_DATABASE_LOAD_START=\"\"\n\t/>"), std::string::npos) << c.what;
        // Nothing of the refused value reached a file; the other resources are set.
        for (const auto &[path, content] : lib_files())
            EXPECT_EQ(content.find("evil"), std::string::npos) << c.what << ": " << path;
        // db_resource is written even when one of its own values was refused: only the bad entry
        // is left out, and the fixed settings still arrive.
        EXPECT_NE(read_file(root() / "lib" / "defaults" / "db_resource").find("vdb_use_row_version:1\n"),
                  std::string::npos)
            << c.what;
    }
}

TEST_F(InputValidation, UnreadableTablespaceIsReportedInTheDocument)
{
    Document d = filled({"DBADM_DATABASE_VALIDATE"});
    // The parameter is renamed rather than emptied, so a lookup by its usual name finds nothing.
    // This is a failure to read the value, reported as 5009 with the parameter's name, not a
    // refused value reported as 5022 with a file's name.
    d.replace("NAME=\"zadaz.edb.tablespace\"", "NAME=\"zadaz.edb.tablespace.other\"");
    RunResult r = execute(d);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("Implementation error"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(report("5009", "zadaz.edb.tablespace") + "<<dbadmMessagePut\n"), std::string::npos);
    // The two trace lines must be adjacent: validation ends, and the document is written next,
    // which is how the report gets into it.
    EXPECT_NE(r.out.find("<<dbadmValidateInput\n>>dbadmXmlFlushToFile\n"), std::string::npos) << r.out;
    std::string back = read_file(doc());
    EXPECT_EQ(db_error(back, "ERROR_CODE"), "5009");
    EXPECT_EQ(db_error(back, "ERROR_MESSAGE"), "zadaz.edb.tablespace");
    EXPECT_FALSE(fs::exists(root() / "lib" / "edb" / "edb_storage_param"));
}

TEST_F(InputValidation, WriteErrorLeavesThePreviousFiles)
{
    Document first = filled({"DBADM_DATABASE_VALIDATE"});
    first.param("zadaz.edb.tablespace", "VALUE", "first_ts");
    // The later comparisons need real earlier content. If this run failed, the snapshot could be
    // empty and an unchanged tree would prove nothing.
    ASSERT_EQ(execute(first).status, 0);
    const auto before = lib_files();
    ASSERT_NE(before.at(root() / "lib" / "edb" / "edb_storage_param").find("first_ts"), std::string::npos);

    // No new file below the root reaches the disk: each write is reported, the
    // document gets the report, and every file keeps its previous content.
    Document second = filled({"DBADM_DATABASE_VALIDATE"});
    second.param("zadaz.edb.tablespace", "VALUE", "second_ts");
    // The fault is aimed at paths below lib only, so the document itself can still be written and
    // carry the report in DB_ERROR.
    RunResult r = execute(second, fsync_fault("eio", (root() / "lib").string() + "/"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(count_of(r.out, report("5022", "edb_storage_param")), 1u) << r.out;
    EXPECT_EQ(count_of(r.out, report("5022", "db_resource")), 1u) << r.out;
    EXPECT_EQ(db_error(read_file(doc()), "ERROR_CODE"), "5022");
    // Comparing whole snapshots covers changed content, vanished files and leftover temporary
    // files at once.
    EXPECT_EQ(lib_files(), before);

    // Files may not grow at all: neither the driver's files nor the document change.
    write_file(doc(), second.text());
    // With XFSZ ignored, which exec passes on to dbadm, a write beyond the limit fails with an
    // error instead of killing the process. The two arguments behind the script become $0 and $1,
    // so their paths need no further quoting.
    RunResult limited = run_program(
        "/bin/bash", {"-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" -C \"$1\"", dbadm_binary().string(), doc().string()},
        {{"ORV", root().string()}}, {}, work());
    // The status is 7 and no longer 1, because the document cannot be written either. The report
    // can therefore be looked for only in the output.
    EXPECT_EQ(limited.status, 7) << limited.out;
    EXPECT_EQ(count_of(limited.out, report("5022", "edb_storage_param")), 1u) << limited.out;
    EXPECT_EQ(read_file(doc()), second.text());
    EXPECT_EQ(lib_files(), before);
    EXPECT_EQ(names_in(work()), std::vector<std::string>{"doc.xml"});
}

TEST_F(InputValidation, ConcurrentRunsOnOneRootNeverMixTheFiles)
{
    // Ten installers validate at once, each with choices of its own, in documents of
    // their own: afterwards every file holds the choices of one and the same run.
    constexpr int kRuns = 10;
    Document base = filled({});
    // All documents are copies of base, so both passwords are the same in each run and only the
    // digit n tells the runs apart.
    const std::string groupPassword = attr_of(base.text(), "zadaz.edb.aut_group", "PASSWORD");
    const std::string userPassword = attr_of(base.text(), "zadaz.edb.aut_user", "PASSWORD");
    std::vector<fs::path> docs;
    for (int i = 0; i < kRuns; ++i) {
        // n must stay a single digit, as the check of the storage file below expects exactly one.
        // It goes into each value: run 3 has ts3, db3, grp3, inst3, host3 and port 5430.
        std::string n = std::to_string(i);
        Document d = base;
        d.param("zadaz.edb.tablespace", "VALUE", "ts" + n)
            .param("zadaz.edb.database", "VALUE", "db" + n)
            .param("zadaz.edb.aut_group", "VALUE", "grp" + n)
            .param("zadaz.edb.aut_user", "VALUE", "inst" + n)
            .param("zadaz.edb.host", "VALUE", "host" + n)
            .param("zadaz.edb.port", "VALUE", "54" + n + "0");
        docs.push_back(work() / ("installer" + n) / "doc.xml");
        write_file(docs.back(), d.text());
    }
    const fs::path edb = root() / "lib" / "edb";
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<BackgroundRun>> runs;
        for (const fs::path &p : docs) {
            // A finished run takes its action out of the document, so each round puts it back. The
            // choices in the document stay as they were.
            write_file(p, Document(read_file(p)).actions({"DBADM_DATABASE_VALIDATE"}).text());
            runs.push_back(start_dbadm({"-C", p.string()}));
        }
        // Waiting starts only when all runs have been launched; a wait inside the launching loop
        // would run them one after another.
        for (auto &run : runs)
            EXPECT_EQ(run->wait(), 0) << run->output();

        std::string storage = read_file(edb / "edb_storage_param");
        ASSERT_EQ(storage.rfind("*:*:T:TABLESPACE ts", 0), 0u) << storage;
        // Which run wrote last is not known, so its digit is taken from this file and then
        // expected in the others. The prefix "*:*:T:TABLESPACE ts" has 19 characters, so
        // "*:*:T:TABLESPACE ts7" gives "7".
        std::string n = storage.substr(19, storage.find('\n') - 19);
        ASSERT_TRUE(n.size() == 1 && std::isdigit(static_cast<unsigned char>(n[0]))) << storage;
        EXPECT_EQ(storage, "*:*:T:TABLESPACE ts" + n + "\n*:*:I:TABLESPACE ts" + n + "\n") << round;
        // This file holds no choice of the installer and is the same whichever run wrote last.
        EXPECT_EQ(read_file(edb / "edb_driver_param"), "*:*:T:group:014:0:\n*:*:I:group:014:0:\n") << round;
        EXPECT_EQ(read_file(edb / "edb_groups"), "grp" + n + ":" + groupPassword + "\n") << round;
        EXPECT_EQ(read_file(edb / "edb_users"), "root:inst" + n + ":" + userPassword + ":grp" + n + "\n") << round;
        EXPECT_EQ(read_file(root() / "lib" / "defaults" / "db_resource"),
                  "vdb_use_row_version:1\nedb_max_array_fetch:100\nedb_max_array_insert:50\n"
                  "pghost:host" + n + "\npgport:54" + n + "0\npgdatabase:db" + n +
                      "\nedb_default_tablespace:ts" + n + "\n")
            << round;
        EXPECT_EQ(names_in(edb),
                  (std::vector<std::string>{"edb_driver_param", "edb_groups", "edb_storage_param", "edb_users"}));
        EXPECT_EQ(names_in(root() / "lib" / "defaults"), std::vector<std::string>{"db_resource"});
    }
}
