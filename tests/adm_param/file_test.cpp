// The configuration-file writers: lines, the installation variables update in place,
// the driver resource file, and what they refuse.
#include "adm_fixture.h"

#include "adm_file.h"

#include <algorithm>

using namespace dbadm_test;

// Runs the file writers on a temporary installation that belongs to one test. The writers find
// their directories through the ORV attribute of the document root, so a test redirects them by
// changing that attribute. The ORV environment variable goes on naming the shared root.
class Files : public AdmTest {
protected:
    // The base set-up has to come first, because the skeleton is built in the context it creates.
    void SetUp() override
    {
        AdmTest::SetUp();
        tmp_ = std::make_unique<TempDir>();
        make_skeleton();
        // Each test gets an installation of its own as the document's ORV.
        xmlSetAttribute(xmlIdRoot, "ORV", root().c_str(), xmlContext);
        // Only the root itself is made here; creating lib and the directories below it is left to
        // the writers.
        fs::create_directories(root());
    }
    // The installation lies one level below the temporary directory, so a second one can stand
    // beside it, as in DriverResources.
    fs::path root() const { return tmp_->path() / "orv"; }
    fs::path lib(const std::string &rel) const { return root() / "lib" / rel; }

private:
    std::unique_ptr<TempDir> tmp_;
};

// A create replaces the whole file and an append adds one line at its end. The arguments become
// the fields of a line, joined by colons.
TEST_F(Files, CreateThenAppend)
{
    EXPECT_EQ(dbadmDriverConfigFileCreate("edb", "cfg", "*", "*", "T:TABLESPACE ts"), 0);
    EXPECT_EQ(dbadmDriverConfigFileAppend("edb", "cfg", "*", "*", "I:TABLESPACE ts"), 0);
    EXPECT_EQ(read_file(lib("edb/cfg")), "*:*:T:TABLESPACE ts\n*:*:I:TABLESPACE ts\n");
    EXPECT_EQ(dbadmDriverConfigFileCreate("edb", "cfg", "a", "b", "c"), 0);
    EXPECT_EQ(read_file(lib("edb/cfg")), "a:b:c\n");

    // The password text is written as it is passed. An empty one leaves an empty field, as in
    // bob:inst2::grp, so the line keeps its four fields.
    EXPECT_EQ(dbadmUsersFileCreate("edb", "users", "ann", "inst", "$1A$00", "grp"), 0);
    EXPECT_EQ(dbadmUsersFileAppend("edb", "users", "bob", "inst2", "", "grp"), 0);
    EXPECT_EQ(read_file(lib("edb/users")), "ann:inst:$1A$00:grp\nbob:inst2::grp\n");
    EXPECT_EQ(dbadmGroupsFileCreate("edb", "groups", "grp", "$1A$11"), 0);
    EXPECT_EQ(dbadmGroupsFileAppend("edb", "groups", "grp2", ""), 0);
    EXPECT_EQ(read_file(lib("edb/groups")), "grp:$1A$11\ngrp2:\n");
}

// Both \n and \r are refused, and the refusal comes before any file is created.
TEST_F(Files, LineBreaksInFieldsAreRefused)
{
    // An account name with a line break would add an entry of its own choosing.
    EXPECT_EQ(dbadmUsersFileCreate("edb", "users", "ann", "inst\nroot", "x", "grp"), -1);
    EXPECT_EQ(dbadmGroupsFileCreate("edb", "groups", "grp\r", "x"), -1);
    EXPECT_EQ(dbadmDriverConfigFileCreate("edb", "cfg", "*", "*", "T:TABLESPACE a\n*:*:T:x"), -1);
    EXPECT_FALSE(fs::exists(lib("edb/users")));
    EXPECT_FALSE(fs::exists(lib("edb/groups")));
    EXPECT_FALSE(fs::exists(lib("edb/cfg")));
}

// The account fields differ here from the last field of a configuration line, which may hold a
// colon, as T:TABLESPACE ts does in CreateThenAppend.
TEST_F(Files, ColonsInAccountNamesAreRefused)
{
    // A colon would add a field of its own to the colon-separated line.
    EXPECT_EQ(dbadmUsersFileCreate("edb", "users", "ann:x", "inst", "$1A$00", "grp"), -1);
    EXPECT_EQ(dbadmUsersFileCreate("edb", "users", "ann", "in:st", "$1A$00", "grp"), -1);
    EXPECT_EQ(dbadmUsersFileCreate("edb", "users", "ann", "inst", "$1A$00", "g:rp"), -1);
    EXPECT_EQ(dbadmGroupsFileCreate("edb", "groups", "g:rp", "$1A$11"), -1);
    EXPECT_FALSE(fs::exists(lib("edb/users")));
    EXPECT_FALSE(fs::exists(lib("edb/groups")));
}

TEST_F(Files, FilesAreReplacedWholeKeepingModeAndLinks)
{
    EXPECT_EQ(dbadmDriverConfigFileCreate("edb", "cfg", "*", "*", "T:old"), 0);
    // The mode is set to 0640 by hand; the create and the append that follow both have to carry it
    // over.
    fs::permissions(lib("edb/cfg"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perm_options::replace);
    EXPECT_EQ(dbadmDriverConfigFileCreate("edb", "cfg", "*", "*", "T:new"), 0);
    EXPECT_EQ(dbadmDriverConfigFileAppend("edb", "cfg", "*", "*", "I:new"), 0);
    EXPECT_EQ(read_file(lib("edb/cfg")), "*:*:T:new\n*:*:I:new\n");
    EXPECT_EQ(fs::status(lib("edb/cfg")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A file with a second link is rewritten in place: both names see the new lines.
    fs::create_hard_link(lib("edb/cfg"), root() / "cfg-link");
    // Renaming a new file over cfg would leave the old lines under cfg-link and bring the link
    // count down to 1, so the contents and the count are both checked.
    EXPECT_EQ(dbadmDriverConfigFileCreate("edb", "cfg", "a", "b", "c"), 0);
    EXPECT_EQ(read_file(root() / "cfg-link"), "a:b:c\n");
    EXPECT_EQ(fs::hard_link_count(lib("edb/cfg")), 2u);

    // No temporary file is left beside them, and none of the lock either.
    std::vector<std::string> names;
    // Listing the directory finds a leftover whatever its name is. The second link lies in the
    // root, so it does not show up here.
    for (const auto &e : fs::directory_iterator(lib("edb")))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"cfg"});
}

// The writers create directories below the root but not the root itself. The failure value
// differs: dbadmOrvVarsFileUpdate returns 1, the others return -1.
TEST_F(Files, MissingRootMakesEveryWriterFail)
{
    fs::path missing = root() / "not-there";
    xmlSetAttribute(xmlIdRoot, "ORV", missing.c_str(), xmlContext);
    EXPECT_EQ(dbadmMakeOrvLibDir("edb"), -1);
    EXPECT_EQ(dbadmDriverConfigFileCreate("edb", "cfg", "a", "b", "c"), -1);
    EXPECT_EQ(dbadmUsersFileCreate("edb", "u", "a", "b", "c", "d"), -1);
    EXPECT_EQ(dbadmGroupsFileCreate("edb", "g", "a", "b"), -1);
    EXPECT_EQ(dbadmOrvVarsFileUpdate("A", "1"), 1);
    EXPECT_EQ(write_resources(), -1);
    EXPECT_EQ(dbadmWriteJbdbResourceFile(), -1);
    EXPECT_FALSE(fs::exists(missing));

    // Without the attribute the calls fail although the ORV environment variable still names a
    // usable root, so they do not fall back on it.
    xmlDeleteAttribute(xmlIdRoot, nullptr, "ORV", xmlContext);
    EXPECT_EQ(dbadmMakeOrvLibDir(nullptr), -1);
    EXPECT_EQ(dbadmOrvVarsFileUpdate("A", "1"), 1);
}

TEST_F(Files, LibDirectoryAndOverlongPaths)
{
    // A null or an empty name stands for lib itself, and a directory that already exists counts as
    // success.
    EXPECT_EQ(dbadmMakeOrvLibDir(nullptr), 0);
    EXPECT_TRUE(fs::is_directory(root() / "lib"));
    EXPECT_EQ(dbadmMakeOrvLibDir(""), 0);
    EXPECT_EQ(dbadmMakeOrvLibDir("edb"), 0);
    EXPECT_TRUE(fs::is_directory(lib("edb")));
    // A name of 1100 characters has to be reported as a failure; a shortened path would name a
    // different directory.
    EXPECT_EQ(dbadmMakeOrvLibDir(std::string(1100, 'd').c_str()), -1);
}

// The whole name has to match: PGHOST finds the line with blanks around its name and leaves
// PGHOSTADDR alone. The changed line keeps its place and loses the blanks, while the comment and
// the other variables stay as they were.
TEST_F(Files, InstallationVariablesAreUpdatedInPlace)
{
    write_file(lib("orv_vars"), "# settings\nORV_TMP=/tmp\n  PGHOST = old\nPGHOSTADDR=1.2.3.4\nLAST=1\n");
    EXPECT_EQ(dbadmOrvVarsFileUpdate("PGHOST", "db1"), 0);
    EXPECT_EQ(read_file(lib("orv_vars")), "# settings\nORV_TMP=/tmp\nPGHOST=db1\nPGHOSTADDR=1.2.3.4\nLAST=1\n");
    // A name that the file does not have yet goes to the end.
    EXPECT_EQ(dbadmOrvVarsFileUpdate("NEW", "v"), 0);
    EXPECT_EQ(read_file(lib("orv_vars")),
              "# settings\nORV_TMP=/tmp\nPGHOST=db1\nPGHOSTADDR=1.2.3.4\nLAST=1\nNEW=v\n");
    EXPECT_FALSE(fs::exists(lib("orv_vars.new")));
}

// Neither lib nor the file exists at this point, so the update has to make both.
TEST_F(Files, InstallationVariablesFileIsCreatedWhenMissing)
{
    EXPECT_EQ(dbadmOrvVarsFileUpdate("ONLY", "one"), 0);
    EXPECT_EQ(read_file(lib("orv_vars")), "ONLY=one\n");
}

// In a file of NAME=value lines these names would come back as something else: B=C would be cut at
// its first equals sign, a line break would start a second line, and #C would turn the entry into
// a comment.
TEST_F(Files, InstallationVariablesRefuseWhatTheReaderWouldMisread)
{
    write_file(lib("orv_vars"), "A=1\n");
    for (const char *name : {"", "B=C", "X\nY", "#C"})
        EXPECT_EQ(dbadmOrvVarsFileUpdate(name, "v"), 1) << name;
    // The part after the line break would become a variable of its own.
    EXPECT_EQ(dbadmOrvVarsFileUpdate("B", "v\nORV_BIN=/evil"), 1);
    EXPECT_EQ(read_file(lib("orv_vars")), "A=1\n");
}

TEST_F(Files, StorageFile)
{
    fs::path file = root() / "storage" / "store.cfg";
    // The directory of the first path is created on the way. The second path is not written; it
    // only has to be absent, as the call with an existing one shows below.
    EXPECT_EQ(dbadmStorageCreate(file.c_str(), (root() / "absent").c_str(), "TABLESPACE t", "TABLESPACE i"), 0);
    EXPECT_EQ(read_file(file), "*:*:T:TABLESPACE t\n*:*:I:TABLESPACE i\n");
    EXPECT_EQ(dbadmStorageCreate(file.c_str(), nullptr, "x", "y"), -1) << "an existing file stays";
    EXPECT_EQ(read_file(file), "*:*:T:TABLESPACE t\n*:*:I:TABLESPACE i\n");
    fs::path other = root() / "storage" / "other.cfg";
    EXPECT_EQ(dbadmStorageCreate(other.c_str(), file.c_str(), "x", "y"), -1) << "the second path exists";
    // Without a slash the path has no directory part, and the call is refused.
    EXPECT_EQ(dbadmStorageCreate("no-slash", nullptr, "x", "y"), -1);
    EXPECT_FALSE(fs::exists(other));
}

TEST_F(Files, JbdbResourceFile)
{
    EXPECT_EQ(dbadmWriteJbdbResourceFile(), 0);
    EXPECT_EQ(read_file(lib("defaults/db_resource.jbdb")), "rds_full:100\n");
}

// The driver resource table lives for the process, so its cases run in one test, in order.
TEST_F(Files, DriverResources)
{
    // A put writes the file out again from the table, with the names in the order in which they
    // were first set.
    dbadmResourcePut("pgport", "5444");
    dbadmResourcePut("pghost", "db1");
    EXPECT_EQ(read_file(lib("defaults/db_resource")), "pgport:5444\npghost:db1\n");

    // A second value replaces the first in place, also when it is longer.
    dbadmResourcePut("pgport", "6");
    dbadmResourcePut("pghost", "a-much-longer-host-name.example");
    EXPECT_EQ(read_file(lib("defaults/db_resource")), "pgport:6\npghost:a-much-longer-host-name.example\n");

    // A value with a line break is not set: it would add a resource line of its own.
    dbadmResourcePut("pgdatabase", "db\npgclientpath:/tmp/evil");
    dbadmResourcePut("pghost", "x\ny");
    // This call returns the refusal as -1. A colon in the name, as in the next case, is refused
    // because the first colon of a line ends the name.
    EXPECT_EQ(dbadm_resource_put("pgdatabase", "db\rx"), -1);
    EXPECT_EQ(dbadm_resource_put("pg:database", "db"), -1);
    EXPECT_EQ(read_file(lib("defaults/db_resource")), "pgport:6\npghost:a-much-longer-host-name.example\n");

    EXPECT_EQ(dbadm_resource_put("pgport", "7"), 0);
    EXPECT_EQ(read_file(lib("defaults/db_resource")), "pgport:7\npghost:a-much-longer-host-name.example\n");

    // A file that cannot be written is a failure, and the resource file stays.
    fs::path elsewhere = root().parent_path() / "other";
    // A directory in the place of the file makes the write fail for any user, also for one whom
    // file permissions would not stop.
    fs::create_directories(elsewhere / "lib" / "defaults" / "db_resource");
    xmlSetAttribute(xmlIdRoot, "ORV", elsewhere.c_str(), xmlContext);
    EXPECT_EQ(dbadm_resource_put("pgport", "8"), -1);
    xmlSetAttribute(xmlIdRoot, "ORV", root().c_str(), xmlContext);
    EXPECT_EQ(read_file(lib("defaults/db_resource")), "pgport:7\npghost:a-much-longer-host-name.example\n");
    // Gives pgport a known value again after the failed put.
    EXPECT_EQ(dbadm_resource_put("pgport", "6"), 0);

    // The table holds 499 resources.
    for (int i = 0; i < 600; ++i)
        dbadmResourcePut(("r" + std::to_string(i)).c_str(), "1");
    // pgport and pghost already hold two of the 499 places, so 497 are left for r0 to r496, and
    // r497 is the first name turned away. The refused pgdatabase took no place.
    std::string all = read_file(lib("defaults/db_resource"));
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 499);
    EXPECT_NE(all.find("\nr496:1\n"), std::string::npos);
    EXPECT_EQ(all.find("r497:"), std::string::npos);
}
