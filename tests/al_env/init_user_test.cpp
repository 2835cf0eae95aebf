// init_user in fresh processes: who the user is, the user file, time zone, hours,
// company, file-creation mask, working directory, data languages, the variables it
// sets, and that it runs once.
#include "probe_support.h"

#include <gtest/gtest.h>

#include <ctime>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using dbadm_test::EnvChanges;
using dbadm_test::TempDir;
using dbadm_test::write_file;
using userinit_test::ProbeRun;
using userinit_test::run_probe;
namespace fs = std::filesystem;

namespace {

// The name of the account that runs the tests, or an empty string when the password database has
// no entry for it. The expected values must be worked out from it, because the probe runs under
// the same account.
std::string login_name()
{
    const passwd *pw = getpwuid(getuid());
    return pw != nullptr ? pw->pw_name : "";
}

// Seconds since the epoch of a time of day (UTC) on a fixed date.
std::string utc_at(int hour, int minute)
{
    // For example, 23:30 gives 1700006400 + 82800 + 1800 = 1700091000.
    return std::to_string(1700006400L + hour * 3600L + minute * 60L);  // 2023-11-15T00:00:00Z + hh:mm
}

// A root of release 6.2 with the system's zones and the user "ann".
class InitUser : public ::testing::Test {
protected:
    void SetUp() override { make_root(tmp_.path() / "orv"); }
    // Kept apart from SetUp so that a test can build further roots. root_ moves to the newest one,
    // and the helpers below write and probe there from then on.
    void make_root(const fs::path &root)
    {
        root_ = root;
        fs::create_directories(root_ / "lib/user");
        // The file is empty: the release is taken from its name, and tests add or remove such
        // files to change the release.
        write_file(root_ / "lib/tabledef6.2", "");
        fs::create_symlink("/usr/share/zoneinfo", root_ / "lib/zoneinfo");
        user_file("unixuser:*\n");
    }
    // The user file is named after the user with a "u" in front, so "ann" is described by
    // lib/user/uann. Each call replaces the whole content.
    void user_file(const std::string &content) { write_file(root_ / "lib/user/uann", content); }
    void write(const std::string &relative, const std::string &content) { write_file(root_ / relative, content); }
    ProbeRun probe(const std::vector<std::string> &args, EnvChanges env = {}, const fs::path &cwd = {})
    {
        // Adds ORV_USER only when the test has no entry for it. An entry without a value counts as
        // present, so a test can also run the probe with the variable unset.
        env.try_emplace("ORV_USER", "ann");
        return run_probe(root_, args, env, cwd);
    }

    TempDir tmp_;
    fs::path root_;
};

TEST_F(InitUser, FreshRootFromMkorvInitialises)
{
    TempDir dir;
    // The script makes the root itself, so this test uses a separate directory instead of the one
    // that SetUp prepared. It also calls run_probe directly, because probe() would add
    // ORV_USER=ann.
    const fs::path root = dir.path() / "orv";
    const EnvChanges session{{"ORV_USER", std::nullopt}, {"USER", std::nullopt}};
    auto mk = dbadm_test::run_program("/bin/bash", {(dbadm_test::source_dir() / "scripts/mkorv").string(), root.string()},
                                      session);
    ASSERT_EQ(mk.status, 0) << mk.err;
    // The steps run in the given order within one process. "init" stands there twice, which is why
    // two results are expected for it.
    ProbeRun p = run_probe(root, {"init", "user", "init"}, session);
    ASSERT_EQ(p.status, 0) << p.dump();
    EXPECT_EQ(p.all("init"), (std::vector<std::string>{"0 NO_USER_ERROR", "0 NO_USER_ERROR"})) << p.dump();
    EXPECT_TRUE(p.logs().empty()) << p.dump();
    EXPECT_EQ(p["pacc"], "");
    EXPECT_EQ(p["timezone"], "Europe/Amsterdam");
    EXPECT_EQ(p["zone"], "Europe/Amsterdam");
    EXPECT_EQ(p["usertype"], "N");
}

TEST_F(InitUser, SecondCallDoesNothing)
{
    // The first call fails (no user file); the second returns 0 without a word.
    fs::remove(root_ / "lib/user/uann");
    ProbeRun p = probe({"init", "init"});
    EXPECT_EQ(p.all("init"), (std::vector<std::string>{"4 E_BAD_USER", "0 NO_USER_ERROR"})) << p.dump();
    // Both messages come from the first call, which failed for want of the user file; the second
    // adds none.
    EXPECT_EQ(p.logs().size(), 2u) << p.dump();
}

TEST_F(InitUser, UserNamesAndFiles)
{
    struct Case {
        const char *what;
        EnvChanges env;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> removed;
        std::string init;
        std::string mireluser;
    };
    // IPC_BOOT_USER gives the login name "ANN", while the root only has a file for "ann". Whether
    // the name is lowered therefore decides between success and E_BAD_USER. Under release 6.1 the
    // name stays "ANN" and is still reported after the failure.
    const Case cases[] = {
        {"ORV_USER names the user", {}, {}, {}, "0 NO_USER_ERROR", "ann"},
        {"the u/ directory comes first",
         {},
         {{"lib/user/u/uann", "unixuser:*\ncompany:Inner\n"}},
         {},
         "0 NO_USER_ERROR",
         "ann"},
        {"without release the login name is lowered when its file exists",
         {{"ORV_USER", std::nullopt}, {"IPC_BOOT_USER", "ANN"}},
         {},
         {"lib/tabledef6.2"},
         "0 NO_USER_ERROR",
         "ann"},
        {"release 6.1 keeps the case and needs the file in that case",
         {{"ORV_USER", std::nullopt}, {"IPC_BOOT_USER", "ANN"}},
         {{"lib/tabledef6.1", ""}},
         {"lib/tabledef6.2"},
         "4 E_BAD_USER",
         "ANN"},
        {"release 6.2 lowers the login name",
         {{"ORV_USER", std::nullopt}, {"IPC_BOOT_USER", "ANN"}},
         {},
         {},
         "0 NO_USER_ERROR",
         "ann"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // A new root for each case, because the files added and removed by one case would
        // otherwise change the release or the user file for the next.
        make_root(dir.path() / "orv");
        for (const auto &[file, content] : c.files)
            write(file, content);
        for (const std::string &file : c.removed)
            fs::remove(root_ / file);
        ProbeRun p = probe({"init", "user"}, c.env);
        EXPECT_EQ(p["init"], c.init) << p.dump();
        EXPECT_EQ(p["mireluser"], c.mireluser) << p.dump();
        // Both user files exist in this case, and only the one in u/ names a company, so the value
        // shows which file was read.
        if (c.files.size() == 1 && c.files[0].first == "lib/user/u/uann") {
            EXPECT_EQ(p["company"], "Inner") << p.dump();
        }
    }
}

TEST_F(InitUser, NineCharacterUserNameStopsTheProgram)
{
    // One character over the limit of eight. This ends the program with status 1 instead of
    // returning an error code, so the probe never gets to print a result for "init".
    ProbeRun p = probe({"init"}, {{"ORV_USER", "abcdefghi"}});
    EXPECT_EQ(p.status, 1) << p.dump();
    EXPECT_TRUE(p.logged("Current user 'abcdefghi' is not a valid Mirel user: name is too long (exceeds 8 characters)"))
        << p.dump();
    EXPECT_EQ(p["init"], "<missing>");
}

TEST_F(InitUser, MissingUserFileIsReportedWithTheLastLocation)
{
    ProbeRun p = probe({"init"}, {{"ORV_USER", "bob"}});
    EXPECT_EQ(p["init"], "4 E_BAD_USER") << p.dump();
    // Two messages in a fixed order: first the missing file, with the place searched last, then
    // the general refusal. The u/ directory is tried before lib/user, so lib/user/ubob is the path
    // named.
    EXPECT_EQ(p.logs(), (std::vector<std::string>{"User file for user 'bob' does not exist. Last searched location '" +
                                                  root_.string() + "/lib/user/ubob'",
                                                  "Current user is not a valid Mirel user."}))
        << p.dump();
}

TEST_F(InitUser, UserNameNeverLeavesTheUserDirectory)
{
    // "lib/user/u" + "/../../x" would name lib/x.
    write("lib/x", "unixuser:*\ncompany:Elsewhere\n");
    // The directory must exist, because "lib/user/u/../../x" can only lead to lib/x through a real
    // directory; without it the lookup would fail for another reason. The name has exactly eight
    // characters, so the length limit does not stop it either.
    fs::create_directories(root_ / "lib/user/u");
    ProbeRun p = probe({"init", "user"}, {{"ORV_USER", "/../../x"}});
    EXPECT_EQ(p["init"], "4 E_BAD_USER") << p.dump();
    EXPECT_NE(p["company"], "Elsewhere");
}

TEST_F(InitUser, EnvironmentVariablesForChildren)
{
    const std::string login = login_name();
    // Values already in the environment are kept. Only missing ones are filled in: USERNAME and
    // LOGNAME with the login name, MIREL_SCM_GRP with the application user.
    ProbeRun kept = probe({"init", "user"}, {{"USERNAME", "keep me"}, {"LOGNAME", "me too"}});
    EXPECT_EQ(kept["USERNAME"], "keep me");
    EXPECT_EQ(kept["LOGNAME"], "me too");
    EXPECT_EQ(kept["MIREL_SCM_GRP"], "ann");
    // init_user reports through the log and leaves USER alone.
    EXPECT_EQ(kept["USER"], "<unset>");

    ProbeRun set = probe({"init", "user"}, {{"MIREL_SCM_GRP", "group"}});
    EXPECT_EQ(set["USERNAME"], login) << set.dump();
    EXPECT_EQ(set["LOGNAME"], login);
    EXPECT_EQ(set["MIREL_SCM_GRP"], "group");

    // Without the server flag USER becomes the application user.
    ProbeRun plain = probe({"init_flags:4", "user"});
    EXPECT_EQ(plain["init"], "0 NO_USER_ERROR") << plain.dump();
    EXPECT_EQ(plain["USER"], "ann");
}

TEST_F(InitUser, UnixuserDecidesWithoutTheServerFlag)
{
    const std::string login = login_name();
    // "*" admits everybody; otherwise the login name must be in the list. Commas, semicolons,
    // colons, blanks and quotes around a name are all accepted. The row with "nobody" alone
    // expects a refusal, so it holds only when the tests run under another account.
    const struct {
        std::string unixuser;
        std::string init;
    } cases[] = {
        {"*", "0 NO_USER_ERROR"},
        {"nobody, " + login, "0 NO_USER_ERROR"},
        {"nobody;\"" + login + "\"", "0 NO_USER_ERROR"},
        {" nobody : * ", "0 NO_USER_ERROR"},
        {"nobody", "4 E_BAD_USER"},
        {"no-such-user-here", "4 E_BAD_USER"},
    };
    for (const auto &c : cases) {
        user_file("unixuser:" + c.unixuser + "\n");
        EXPECT_EQ(probe({"init_flags:4"})["init"], c.init) << c.unixuser;
        // init_user does not ask.
        EXPECT_EQ(probe({"init"})["init"], "0 NO_USER_ERROR") << c.unixuser;
    }
    // A user file without any unixuser line admits no one, unlike one with "*".
    user_file("company:x\n");
    EXPECT_EQ(probe({"init_flags:4"})["init"], "4 E_BAD_USER");
}

TEST_F(InitUser, SuperUserHoursAcrossMidnight)
{
    // The start is later than the end, so the permitted time runs over midnight: from 22:00 on, or
    // up to 6:00. Both limits belong to it, which is why 22:00 and 6:00 pass while 21:59 and 6:01
    // give E_TIME.
    user_file("unixuser:*\nusertype:S\nstarttime:2200\nendtime:600\ntimezone:UTC\n");
    const struct {
        int hour, minute;
        std::string init;
    } cases[] = {
        {23, 30, "0 NO_USER_ERROR"}, {5, 0, "0 NO_USER_ERROR"},   {6, 0, "0 NO_USER_ERROR"},
        {22, 0, "0 NO_USER_ERROR"},  {12, 0, "3 E_TIME"},         {21, 59, "3 E_TIME"},
        {6, 1, "3 E_TIME"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(probe({"init"}, {{"PROBE_NOW", utc_at(c.hour, c.minute)}})["init"], c.init)
            << c.hour << ":" << c.minute;

    // With the start before the end the permitted time lies within one day: noon passes and 23:30
    // does not.
    user_file("unixuser:*\nusertype:S\nstarttime:800\nendtime:1700\ntimezone:UTC\n");
    EXPECT_EQ(probe({"init"}, {{"PROBE_NOW", utc_at(12, 0)}})["init"], "0 NO_USER_ERROR");
    ProbeRun late = probe({"init"}, {{"PROBE_NOW", utc_at(23, 30)}});
    EXPECT_EQ(late["init"], "3 E_TIME");
    EXPECT_TRUE(late.logged("Initialization of user failed with error 3 (E_TIME)")) << late.dump();

    // The hours are local time in the user's zone (UTC+1 in November).
    user_file("unixuser:*\nusertype:S\nstarttime:800\nendtime:1700\ntimezone:Europe/Amsterdam\n");
    // 7:30 UTC is 8:30 local time and permitted, 16:30 UTC is 17:30 and too late. Compared in UTC,
    // both results would be the other way round, so the pair shows that the zone is applied first.
    EXPECT_EQ(probe({"init"}, {{"PROBE_NOW", utc_at(7, 30)}})["init"], "0 NO_USER_ERROR");
    EXPECT_EQ(probe({"init"}, {{"PROBE_NOW", utc_at(16, 30)}})["init"], "3 E_TIME");
}

TEST_F(InitUser, SuperUserTerminal)
{
    // Without a terminal no name of the list matches; an ordinary user is not asked.
    user_file("unixuser:*\nusertype:S\ntermauth:tty1 pts/3\n");
    EXPECT_EQ(probe({"init"})["init"], "2 E_TERM");
    user_file("unixuser:*\ntermauth:tty1\n");
    ProbeRun p = probe({"init", "user"});
    EXPECT_EQ(p["init"], "0 NO_USER_ERROR");
    EXPECT_EQ(p["termauth"], "0");
}

TEST_F(InitUser, TimeZones)
{
    user_file("unixuser:*\ntimezone:America/New_York\n");
    ProbeRun named = probe({"init", "user"});
    EXPECT_EQ(named["zone"], "America/New_York");
    // The user file still names New York, so this shows that the MIRELTZ variable wins over the
    // file.
    ProbeRun env = probe({"init", "user"}, {{"MIRELTZ", "Asia/Tokyo"}});
    EXPECT_EQ(env["zone"], "Asia/Tokyo");
    // Zones that do not exist or leave the zone directory are not set.
    for (const char *zone : {"Mars/Olympus", "../zoneinfo/UTC", "/etc/localtime"}) {
        user_file(std::string("unixuser:*\ntimezone:") + zone + "\n");
        ProbeRun p = probe({"init", "user"});
        EXPECT_EQ(p["init"], "0 NO_USER_ERROR") << zone;
        EXPECT_EQ(p["zone"], "") << zone;
    }
    // This removes only the link in the test root, not the system's zones. A missing zone
    // directory is treated more strictly than a bad zone name: the initialisation fails.
    fs::remove(root_ / "lib/zoneinfo");
    ProbeRun none = probe({"init"});
    EXPECT_EQ(none["init"], "4 E_BAD_USER");
    EXPECT_TRUE(none.logged("Failed to set timezone directory. Check if directory '${ORV}/lib/zoneinfo' exists and is "
                            "accesible"))
        << none.dump();
}

TEST_F(InitUser, CompanyNumbers)
{
    // The limit is 999, or 9999 with the extended range. "01000" is read as decimal 1000 and
    // refused; read as octal it would be 512 and pass. An empty last column marks a number that is
    // refused and named in the log.
    const struct {
        const char *compnr;
        bool extended;
        std::string init;
        std::string stored;
    } cases[] = {
        {"42", false, "0 NO_USER_ERROR", "42"},    {"999", false, "0 NO_USER_ERROR", "999"},
        {"1000", false, "1 E_USER", ""},           {"-1", false, "1 E_USER", ""},
        {"1000", true, "0 NO_USER_ERROR", "1000"}, {"9999", true, "0 NO_USER_ERROR", "9999"},
        {"10000", true, "1 E_USER", ""},          {"01000", false, "1 E_USER", ""},
    };
    for (const auto &c : cases) {
        // The user file always says 7, so a stored 42 or 999 shows that ORV_COMPNR wins over the
        // file.
        user_file(std::string("unixuser:*\ncompnr:7\nextended_company_range:") + (c.extended ? "1" : "0") + "\n");
        ProbeRun p = probe({"init", "user"}, {{"ORV_COMPNR", c.compnr}});
        EXPECT_EQ(p["init"], c.init) << c.compnr << (c.extended ? " extended" : "") << p.dump();
        if (!c.stored.empty())
            EXPECT_EQ(p["compnr"], c.stored) << c.compnr;
        else
            EXPECT_TRUE(p.logged("Invalid ORV_COMPNR = " + std::to_string(std::stoi(c.compnr)))) << p.dump();
    }
    // The environment switches the extended range on as well.
    EXPECT_EQ(probe({"init"}, {{"ORV_COMPNR", "5000"}, {"EXTENDED_COMPANY_RANGE", "1"}})["init"], "0 NO_USER_ERROR");
    // A server release before the extended numbers switches the range off afterwards.
    user_file("unixuser:*\nextended_company_range:1\n");
    write("lib/install/SolvaneServer.info", "MirelVersion=2\n");
    // The number 1000 is checked while the extended range is still on and passes. Only after that
    // is the range switched off, so the run succeeds although the maximum reported at the end is
    // 999.
    ProbeRun old = probe({"init", "user"}, {{"ORV_COMPNR", "1000"}});
    EXPECT_EQ(old["init"], "0 NO_USER_ERROR");
    EXPECT_EQ(old["extended_company_range"], "0");
    EXPECT_EQ(old["compnr_max"], "999");
}

TEST_F(InitUser, FileCreationMask)
{
    // The probe inherits this mask, so the expected values do not depend on the shell that started
    // the tests.
    const mode_t saved = umask(022);
    // With no BMASK the inherited 022 becomes 026. A BMASK of 0 still gives 026 and 027 gives 027,
    // but with USE_BMASK_AS_ABSOLUTE set to 1 the value 002 is taken as it stands. The last row
    // supplies BMASK through lib/orv_vars instead of the environment.
    const struct {
        EnvChanges env;
        const char *orv_vars;
        std::string mask;
    } cases[] = {
        {{}, nullptr, "026"},
        {{{"BMASK", "027"}}, nullptr, "027"},
        {{{"BMASK", "002"}, {"USE_BMASK_AS_ABSOLUTE", "1"}}, nullptr, "002"},
        {{{"BMASK", "0"}, {"USE_BMASK_AS_ABSOLUTE", "0"}}, nullptr, "026"},
        {{}, "BMASK=077\n", "077"},
    };
    for (const auto &c : cases) {
        // Removes what an earlier row may have written, so that each row sees only its own
        // settings.
        fs::remove(root_ / "lib/orv_vars");
        if (c.orv_vars != nullptr)
            write("lib/orv_vars", c.orv_vars);
        EXPECT_EQ(probe({"init", "user"}, c.env)["umask"], c.mask);
    }
    // Without the installation variables the mask stays.
    EXPECT_EQ(probe({"init_flags:5", "user"}, {{"BMASK", "077"}})["umask"], "022");
    // The mask belongs to the whole test process and must be put back for the tests that follow.
    umask(saved);
}

TEST_F(InitUser, WorkingDirectoryPackageCombinationAndDefaults)
{
    const fs::path work = tmp_.path() / "work";
    fs::create_directories(work);
    // The user file names no company, so the value comes from the defaults. The file named after
    // the program wins over the one for all programs.
    write("lib/defaults/all", "company:All\ndateformat:DDMMYY\n");
    write("lib/defaults/probe", "company:Probe\n");
    ProbeRun p = probe({"init", "user"}, {{"GETCWD", work.string()}, {"PACKAGE_COMB", "B61x1234567"}});
    EXPECT_EQ(p["init"], "0 NO_USER_ERROR") << p.dump();
    EXPECT_EQ(p["cwd"], work.string());
    // The package combination is cut to eight characters.
    EXPECT_EQ(p["pacc"], "B61x1234");
    EXPECT_EQ(p["company"], "Probe");

    // A directory that cannot be entered is a configuration error, E_CONFIG, and the message ends
    // with the system's error number, 2 for a path that does not exist.
    ProbeRun bad = probe({"init"}, {{"GETCWD", (tmp_.path() / "missing").string()}});
    EXPECT_EQ(bad["init"], "5 E_CONFIG");
    EXPECT_TRUE(bad.logged("Failed to initialize external variables: Changing to directory '" +
                           (tmp_.path() / "missing").string() + "' failed. The error is: 2"))
        << bad.dump();
}

TEST_F(InitUser, DebugLevelFromFilesAndEnvironment)
{
    EXPECT_EQ(probe({"init", "user"}, {{"DEBUG_LEVEL", "0"}})["DEBUG_LEVEL"], "0");
    // Octal; the environment wins over the files.
    user_file("unixuser:*\ndebug_level:0100000000\n");
    // The literal in the test is octal as well: 0100000000 is 16777216, which is the decimal text
    // the probe prints. Read as decimal, the setting would give a different number.
    EXPECT_EQ(probe({"init", "user"})["DEBUG_LEVEL"], std::to_string(0100000000));
    EXPECT_EQ(probe({"init", "user"}, {{"DEBUG_LEVEL", "0200000000"}})["DEBUG_LEVEL"], std::to_string(0200000000));
}

// ---- Data languages ----------------------------------------------------------------------

class DataLanguages : public InitUser {
protected:
    // The file name carries the release and so must match the 6.2 of the root. Tests that define
    // data languages call this first, unless they check what happens without Unicode.
    void unicode() { write("lib/kel_mbstore6.2", "UTF-T\n"); }
};

TEST_F(DataLanguages, TableAndNormalisedChoice)
{
    unicode();
    // Leading blanks, a comment line, text after the status and any mix of upper and lower case
    // are accepted. The table does not keep the file order: the base language "b" comes first,
    // then the "a" ones, then "-" and "+". it_IT thus moves from the end to index 2, ahead of
    // de_DE.
    write("lib/data_langs", "# data languages\n\tnl_nl:b\n  EN_us:a this is ignored\nde_DE:-\nfr:+\nit_IT:a\n");
    const struct {
        EnvChanges env;
        std::string datalang;  // in the user file
        std::string init;
        std::string current;
    } cases[] = {
        {{}, "", "0 NO_USER_ERROR", "0"},
        {{}, "en_us", "0 NO_USER_ERROR", "1"},
        {{}, "EN_US", "0 NO_USER_ERROR", "1"},
        {{{"ORV_DATA_LANG", "It_it"}}, "en_US", "0 NO_USER_ERROR", "2"},
        {{}, "de_DE", "1 E_USER", ""},  // hidden
        {{}, "xx", "1 E_USER", ""},
    };
    for (const auto &c : cases) {
        // With no choice the base language, index 0, is current. ORV_DATA_LANG wins over the user
        // file, and both are compared without regard to case.
        user_file("unixuser:*\n" + (c.datalang.empty() ? "" : "datalang:" + c.datalang + "\n"));
        ProbeRun p = probe({"init", "datalangs"}, c.env);
        EXPECT_EQ(p["init"], c.init) << c.datalang << p.dump();
        EXPECT_EQ(p["langs"], "[nl_NL]b[en_US]a[it_IT]a[de_DE]-[fr   ]+");
        // Three languages count as available, and all five when the "-" and "+" entries are
        // included.
        EXPECT_EQ(p["no_langs"], "3");
        EXPECT_EQ(p["with_hidden"], "5");
        if (!c.current.empty())
            EXPECT_EQ(p["current"], c.current) << c.datalang;
        else
            EXPECT_EQ(p.logs().front(), "data language [" + c.datalang + "] not found or not fully available");
    }
}

TEST_F(DataLanguages, RequireUnicode)
{
    write("lib/data_langs", "en_US:b\n");
    // One base language alone is enough to require Unicode. The same file is accepted below, once
    // the root is in Unicode mode.
    ProbeRun p = probe({"init"});
    EXPECT_EQ(p["init"], "1 E_USER") << p.dump();
    EXPECT_EQ(p.logs(), (std::vector<std::string>{"Using multiple data languages requires Unicode mode, but this ORV "
                                                  "does not run in Unicode mode."}));
    unicode();
    EXPECT_EQ(probe({"init"})["init"], "0 NO_USER_ERROR");
}

TEST_F(DataLanguages, MissingOrEmptyFileMeansNone)
{
    // The first round has no file, the second an empty one. In both the user's datalang is ignored
    // rather than refused, although en_US is not defined anywhere, and the table reports -1.
    for (bool empty : {false, true}) {
        if (empty)
            write("lib/data_langs", "");
        user_file("unixuser:*\ndatalang:en_US\n");
        ProbeRun p = probe({"init", "datalangs"});
        EXPECT_EQ(p["init"], "0 NO_USER_ERROR") << p.dump();
        EXPECT_EQ(p["no_langs"], "-1");
        EXPECT_EQ(p["with_hidden"], "-1");
        EXPECT_EQ(p["current"], "-1");
    }
    // Only init_user and init_tarnix_user use data languages.
    unicode();
    write("lib/data_langs", "en_US:b\n");
    EXPECT_EQ(probe({"init_flags:2", "datalangs"})["no_langs"], "-1");
}

TEST_F(DataLanguages, UnusableFileEndsTheProgram)
{
    unicode();
    // Lines are counted from 1, and a blank line is invalid rather than skipped. A language has at
    // most five characters, so "Duplicate" fails on its form. "en_US" and "EN_us" collide because
    // names are brought to one case before they are compared. Exactly one base language must
    // exist.
    const struct {
        const char *file;
        const char *message;
    } cases[] = {
        {"en_US:b\n\nnl_NL:a\n", "Invalid line in data_langs (format=lllll:s) line# 2:[]"},
        {"en_US:b\nDuplicate:a\n", "Invalid line in data_langs (format=lllll:s) line# 2:[Duplicate:a]"},
        {"und:b\n", "Data Language 'und  ' not allowed"},
        {"en_US:b\nnl_NL:b\n", "Multiple base data languages defined in data_langs"},
        {"en_US:a\n", "no base data language defined"},
        {"en_US:b\nEN_us:+\n", "duplicate data language [en_US]"},
    };
    for (const auto &c : cases) {
        write("lib/data_langs", c.file);
        ProbeRun p = probe({"init", "user"});
        // These errors end the program during "init", so no result is printed for it and the
        // single message is all that the log holds.
        EXPECT_EQ(p.status, 1) << c.file << p.dump();
        EXPECT_EQ(p["init"], "<missing>") << c.file;
        EXPECT_EQ(p.logs(), (std::vector<std::string>{c.message})) << p.dump();
    }
    // An unknown status is reported and the line passed over.
    write("lib/data_langs", "en_US:b\nnl_NL:x\n");
    ProbeRun p = probe({"init", "datalangs"});
    EXPECT_EQ(p["init"], "0 NO_USER_ERROR");
    EXPECT_EQ(p["langs"], "[en_US]b");
    EXPECT_TRUE(p.logged("Invalid status x at language nl_NL in data_langs")) << p.dump();
}

} // namespace
