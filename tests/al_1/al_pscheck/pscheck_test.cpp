// Release detection: lines of the server info file, its values, the server release
// value with its caching, the development-tools version and the release levels.
#include "al_pscheck.h"
#include "probe_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dbadm_test::TempDir;
using dbadm_test::write_file;
using userinit_test::ProbeRun;
using userinit_test::run_probe;
namespace fs = std::filesystem;

namespace {

// Keys match without regard to case, and blanks around the key and the equals sign are skipped.
// Only the first equals sign splits the line, so "prod=1" is a whole value. Line ends are cut off
// but a trailing blank stays, as in "42 ". An empty value counts as not found.
TEST(ServerInfoLine, ValueOfAKey)
{
    const struct {
        const char *line;
        const char *key;
        const char *value;  // null: not found
    } cases[] = {
        {"MirelVersion=3\n", "MirelVersion", "3"},
        {"  \tmirelversion = 3\n", "MirelVersion", "3"},
        {"MIRELVERSION\t=\t 42 \r\n", "MirelVersion", "42 "},
        {"MirelVersion=\n", "MirelVersion", nullptr},
        {"MirelVersion=   \n", "MirelVersion", nullptr},
        {"MirelVersion 3\n", "MirelVersion", nullptr},
        {"MirelVersionX=3\n", "MirelVersion", nullptr},
        {"Mirel=3\n", "MirelVersion", nullptr},
        {"# MirelVersion=3\n", "MirelVersion", nullptr},
        {"Environment=prod=1\n\n", "Environment", "prod=1"},
        {"Environment=x", "", nullptr},
        {"", "Environment", nullptr},
    };
    for (const auto &c : cases) {
        // Starting from -1 shows that the function itself sets the length to 0 when it finds
        // nothing.
        int length = -1;
        const char *value = getValueFromBuffer(c.line, c.key, &length);
        if (c.value == nullptr) {
            EXPECT_EQ(value, nullptr) << c.line;
            EXPECT_EQ(length, 0) << c.line;
        } else {
            ASSERT_NE(value, nullptr) << c.line;
            // Built from pointer and length, so the check does not rely on a terminator right
            // after the value.
            EXPECT_EQ(std::string(value, static_cast<size_t>(length)), c.value) << c.line;
        }
    }
    // A null line is accepted and gives null; the length pointer may be null whether or not the
    // key is found.
    EXPECT_EQ(getValueFromBuffer(nullptr, "k", nullptr), nullptr);
    EXPECT_NE(getValueFromBuffer("k=v", "K", nullptr), nullptr);
}

class ServerInfoFile : public ::testing::Test {
protected:
    void info(const std::string &content) { write_file(root() / "lib/install/SolvaneServer.info", content); }
    fs::path root() const { return tmp_.path() / "orv"; }
    // Returns "<found>:<buffer>". The buffer is filled beforehand, so "0:untouched" proves that a
    // failed lookup wrote nothing. The size handed on may be smaller than the real buffer to test
    // cutting, but must not exceed 64.
    std::string value(const char *key, int size = 64)
    {
        char buffer[64] = "untouched";
        int found = get_StringFromSolvaneServerInfo(root().c_str(), key, buffer, size);
        return std::to_string(found) + ":" + buffer;
    }
    TempDir tmp_;
};

TEST_F(ServerInfoFile, StringsOfAnotherRoot)
{
    // No info file exists yet, which counts as not found.
    EXPECT_EQ(value("MirelVersion"), "0:untouched");
    info("MirelVersion=2\nenvironment = test\n" + std::string(2000, 'x') + "Environment=hidden\nENVIRONMENT=prod\n"
         "Other=\n");
    EXPECT_EQ(value("MirelVersion"), "1:2");
    // The last line wins; the tail of a long line is not a line of its own.
    EXPECT_EQ(value("Environment"), "1:prod");
    // Size 3 leaves room for two characters and the terminator, so "prod" is cut to "pr" and still
    // counts as found.
    EXPECT_EQ(value("environment", 3), "1:pr");
    // An empty value, an unknown key, an empty key and a size of 0 all leave the buffer alone.
    EXPECT_EQ(value("Other"), "0:untouched");
    EXPECT_EQ(value("Missing"), "0:untouched");
    EXPECT_EQ(value(""), "0:untouched");
    EXPECT_EQ(value("Environment", 0), "0:untouched");
}

TEST_F(ServerInfoFile, EnvironmentNameAndWordSize)
{
    char name[16] = "";
    int is64 = -1;
    EXPECT_EQ(get_SolvaneServerOrvName(root().c_str(), name, sizeof name, &is64), 0);
    // Here the first Environment line wins, unlike in get_StringFromSolvaneServerInfo, where the
    // last one does. The 16-byte buffer takes 15 characters of the name, and any non-zero
    // word-size value, here 7, is reported as 1.
    info("Environment=production-environment\nInstallableUnitIs64Bit=7\nEnvironment=later\n");
    EXPECT_EQ(get_SolvaneServerOrvName(root().c_str(), name, sizeof name, &is64), 1);
    EXPECT_STREQ(name, "production-envi");
    EXPECT_EQ(is64, 1);
    info("InstallableUnitIs64Bit=0\n");
    // Reset so that the 0 expected below must come from this call. The return value speaks for the
    // name alone: without an Environment line it is 0, yet the word size is still delivered.
    is64 = -1;
    EXPECT_EQ(get_SolvaneServerOrvName(root().c_str(), name, sizeof name, &is64), 0);
    EXPECT_EQ(is64, 0);
}

// ---- Server release value and levels, each in a fresh process --------------------------------

class Release : public ::testing::Test {
protected:
    // Tests start on release 6.2, which the presence of an empty lib/tabledef6.2 is enough to
    // establish.
    void SetUp() override
    {
        fs::create_directories(root() / "lib/user");
        write_file(root() / "lib/tabledef6.2", "");
    }
    fs::path root() const { return tmp_.path() / "orv"; }
    // Both release files are removed first, so at most one release is in place afterwards; null
    // leaves none.
    void release(const char *r)
    {
        fs::remove(root() / "lib/tabledef6.1");
        fs::remove(root() / "lib/tabledef6.2");
        if (r != nullptr)
            write_file(root() / (std::string("lib/tabledef") + r), "");
    }
    // Null removes the file, which is a different case from an empty one: a missing file gives the
    // value -1, an empty one 0.
    void info(const char *content)
    {
        if (content == nullptr)
            fs::remove(root() / "lib/install/SolvaneServer.info");
        else
            write_file(root() / "lib/install/SolvaneServer.info", content);
    }
    // The arguments are commands carried out in order within one process, so a later one sees what
    // earlier ones cached or changed. ORV_USER makes the user "ann", whose user file is
    // lib/user/uann.
    ProbeRun probe(const std::vector<std::string> &args) { return run_probe(root(), args, {{"ORV_USER", "ann"}}); }
    TempDir tmp_;
};

// The first line with a value decides: 3 wins over a later 5, while an empty MirelVersion is
// passed over for the 2 after it. Leading digits count, so "7b" gives 7. Text without a number and
// a number too large to hold both give 0.
TEST_F(Release, ServerReleaseValue)
{
    const struct {
        const char *info;
        std::string version;
    } cases[] = {
        {"MirelVersion=3\n", "3"},
        {"Environment=x\n  mIrElVeRsIoN = 3\nMirelVersion=5\n", "3"},
        {"MirelVersion=abc\n", "0"},
        {"MirelVersion=7b\n", "7"},
        {"Environment=x\n", "0"},
        {"", "0"},
        {"MirelVersion=99999999999999999999999\n", "0"},
        {"MirelVersion=\nMirelVersion=2\n", "2"},
        {"\x01\x02\xff\0MirelVersion=2\n", "0"},
    };
    // A found value is kept for the life of a process, so each content needs a probe of its own.
    for (const auto &c : cases) {
        info(c.info);
        EXPECT_EQ(probe({"version"})["version"], c.version) << c.info;
    }
}

TEST_F(Release, MissingFileIsAskedAgainAndAFoundValueIsKept)
{
    fs::create_directories(root() / "lib/install");
    // The two -1 answers show that a missing file is not remembered, since the file written next
    // is read as 2. From then on neither the new content 3 nor the removal changes the answer.
    ProbeRun p = probe({"version", "version", "write:lib/install/SolvaneServer.info:MirelVersion=2", "version",
                        "write:lib/install/SolvaneServer.info:MirelVersion=3", "version",
                        "rm:lib/install/SolvaneServer.info", "version"});
    EXPECT_EQ(p.all("version"), (std::vector<std::string>{"-1", "-1", "2", "2", "2"})) << p.dump();
    EXPECT_TRUE(p.logs().empty()) << p.dump();
    // The parent directory of the root serves when lib/install has none.
    write_file(tmp_.path() / "SolvaneServer.info", "MirelVersion=1\n");
    // The last command of the probe above removed the file in lib/install, so only the one beside
    // the root is left to be found.
    EXPECT_EQ(probe({"version"})["version"], "1");
}

// With no tabledef file the release can come from the info file, but only value 1 is translated,
// to 6.1; value 2 leaves the release unknown.
TEST_F(Release, ServerReleaseOneMeansReleaseSixOne)
{
    release(nullptr);
    EXPECT_EQ(probe({"release"})["release"], "<none>");
    info("MirelVersion=1\n");
    EXPECT_EQ(probe({"release"})["release"], "6.1");
    info("MirelVersion=2\n");
    EXPECT_EQ(probe({"release"})["release"], "<none>");
}

TEST_F(Release, InstallRunsTakeTheLevelsFromTheServerRelease)
{
    const std::string invalid =
        "No or invalid value for Mirel version found in SolvaneServer.info, while using Development Tools version "
        "'Install'";
    // Without a MirelVersion the levels follow the release: all four for 6.2, none for 6.1. With
    // one, the value decides: 1 gives 0000, 2 gives 1110, 3 gives 1111. A value that contradicts
    // the release turns the result to 0 but keeps its levels; the flags in the message are a 1
    // followed by those levels. Values outside 1 to 3 give 1111 and result 0.
    const struct {
        const char *info;
        const char *release;
        std::string levels;
        std::string result;
        std::string log;
    } cases[] = {
        {nullptr, "6.2", "1111", "1", ""},
        {nullptr, "6.1", "0000", "1", ""},
        {"Environment=x\n", "6.1", "0000", "1", ""},
        {"Environment=x\n", "6.2", "1111", "1", ""},
        {"MirelVersion=1\n", "6.1", "0000", "1", ""},
        {"MirelVersion=1\n", "6.2", "0000", "0",
         "Install is an unexpected Development Tools version and does not match with the discovered 6.2 release "
         "(flags 10000)"},
        {"MirelVersion=2\n", "6.2", "1110", "1", ""},
        {"MirelVersion=2\n", "6.1", "1110", "0",
         "Install is an unexpected Development Tools version and does not match with the discovered 6.1 release "
         "(flags 11110)"},
        {"MirelVersion=3\n", "6.2", "1111", "1", ""},
        {"MirelVersion=4\n", "6.2", "1111", "0", invalid},
        {"MirelVersion=-5\n", "6.2", "1111", "0", invalid},
    };
    for (const auto &c : cases) {
        info(c.info);
        release(c.release);
        // The levels are asked for twice to show that the second answer equals the first and adds
        // no message.
        ProbeRun p = probe({"pacc:Install", "determine", "levels", "levels", "dt_version"});
        const std::string what = std::string(c.info ? c.info : "no file ") + c.release;
        EXPECT_EQ(p["determine"], c.result) << what;
        EXPECT_EQ(p.all("levels"), (std::vector<std::string>{c.levels, c.levels})) << what;
        EXPECT_EQ(p["dt_version"], "Install") << what;
        // Asked once: the second question logs nothing again.
        EXPECT_EQ(p.logs(), c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log}) << p.dump();
    }
}

// The levels build up with the version: ttM50 sets one, tt7.1 two, tt7.3 three, tt7.6 and later
// all four. A suffix such as "_b" makes no difference. tt7.0, a bare tt7 and tt10 are unknown
// although their neighbours are not.
TEST_F(Release, LevelsOfDevelopmentToolsVersions)
{
    const struct {
        const char *version;
        std::string levels;
        std::string result;
    } cases[] = {
        {"ttM50", "1000", "1"},    {"ttM50_b", "1000", "1"},  {"tt7.0_z", "0000", "0"}, {"tt7.1_a", "1100", "1"},
        {"tt7.2_x", "1100", "1"},  {"tt7.3_a", "1110", "1"},  {"tt7.5_z", "1110", "1"}, {"tt7.6_a", "1111", "1"},
        {"tt7.9", "1111", "1"},    {"tt8", "1111", "1"},      {"tt8.0_a", "1111", "1"}, {"tt11", "1111", "1"},
        {"tt19_a", "1111", "1"},   {"tt10", "0000", "0"},     {"tt1", "0000", "0"},     {"tt2", "0000", "0"},
        {"foo", "0000", "0"},      {"tt7", "0000", "0"},
    };
    // All versions go through one process, so the table also shows that an unknown version clears
    // earlier levels: tt7.0_z gives 0000 right after ttM50_b gave 1000.
    std::vector<std::string> args;
    for (const auto &c : cases) {
        args.push_back(std::string("set_dt:") + c.version);
        args.push_back("levels");
    }
    ProbeRun p = probe(args);
    // The loop below indexes the answers by case, so a probe that ended early must stop the test
    // here.
    ASSERT_EQ(p.all("set_dt").size(), std::size(cases)) << p.dump();
    std::vector<std::string> expected_logs;
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(p.all("set_dt")[i], cases[i].result) << cases[i].version;
        EXPECT_EQ(p.all("levels")[i], cases[i].levels) << cases[i].version;
        // One message for each unknown version, in table order; known versions log nothing, as the
        // comparison of the whole list shows.
        if (cases[i].result == "0")
            expected_logs.push_back(std::string("'") + cases[i].version + "' is an unknown Development Tools version");
    }
    EXPECT_EQ(p.logs(), expected_logs);

    // "ttM40_c" is known and sets no level: it belongs to release 6.1.
    ProbeRun on62 = probe({"set_dt:ttM40_c", "levels"});
    EXPECT_EQ(on62["set_dt"], "0");
    EXPECT_EQ(on62["levels"], "0000");
    EXPECT_TRUE(on62.logged("ttM40_c is an unexpected Development Tools version and does not match with the "
                            "discovered 6.2 release (flags 10000)"))
        << on62.dump();
    // The same version is accepted once the release fits, still without any level, and the run
    // counts as legacy.
    release("6.1");
    ProbeRun on61 = probe({"set_dt:ttM40_c", "levels", "legacy"});
    EXPECT_EQ(on61["set_dt"], "1");
    EXPECT_EQ(on61["levels"], "0000");
    EXPECT_EQ(on61["legacy"], "1 kelmode 1");
}

TEST_F(Release, DevelopmentToolsVersionFromTheToolsDirectory)
{
    // The package combination B61 selects this file, which lists the directories to search for an
    // object, separated by colons. The first holds nothing, so the search must go on to the
    // second; the name of that directory under tools becomes the version.
    write_file(root() / "lib/fd6.2.B61", "ottiex:${ORV}/nothing:${ORV}/tools/tt7.4_c\n");
    write_file(root() / "tools/tt7.4_c/ottiex/oiex1287", "");
    // No command determines the version explicitly: asking for the levels is enough to trigger the
    // search, and tt7.4 falls in the range with 1110.
    ProbeRun p = probe({"pacc:B61", "levels", "tools", "dt_version"});
    EXPECT_EQ(p["levels"], "1110") << p.dump();
    EXPECT_EQ(p["tools"], "tt7.4_c");
    EXPECT_EQ(p["dt_version"], "tt7.4_c");
    EXPECT_TRUE(p.logs().empty()) << p.dump();

    // At most 14 characters of the directory name.
    fs::rename(root() / "tools/tt7.4_c", root() / "tools/tt7.6_a_and_much_more");
    write_file(root() / "lib/fd6.2.B61", "ottiex:${ORV}/tools/tt7.6_a_and_much_more\n");
    // "tt7.6_a_and_much_more" is cut after 14 characters, to "tt7.6_a_and_mu".
    EXPECT_EQ(probe({"pacc:B61", "tools"})["tools"], "tt7.6_a_and_mu");

    // Without the object there is no version and no level.
    fs::remove_all(root() / "tools");
    ProbeRun none = probe({"pacc:B61", "determine", "levels", "tools"});
    EXPECT_EQ(none["determine"], "0");
    EXPECT_EQ(none["levels"], "0000");
    EXPECT_EQ(none["tools"], "");
    EXPECT_TRUE(none.logged("Failed to determine Development Tools version (could not explode 'F_OBJ:ottiex1287')"))
        << none.dump();
}

// No pacc command comes first, so the precondition is broken. The program ends inside "tools", and
// the "version" command after it never gets to answer.
TEST_F(Release, ToolsVersionWithoutPackageCombinationEndsTheProgram)
{
    ProbeRun p = probe({"tools", "version"});
    EXPECT_EQ(p.status, 255) << p.dump();
    EXPECT_EQ(p.logs(), (std::vector<std::string>{"determine_tools_pVRC called but user_info.package_combination is not "
                                                  "initialized (no or failed init_user() call)."}));
    EXPECT_EQ(p["version"], "<missing>");
}

// A 6.2 release leaves the KEL mode at 2, while a legacy one forces it to 1. The check is made
// twice in each process: the answer repeats, but the switch is logged once.
TEST_F(Release, LegacyReleaseSwitchesToTheNativeKelMode)
{
    write_file(root() / "lib/kel_mbstore6.2", "UTF-T\n");
    ProbeRun current = probe({"pacc:Install", "legacy", "legacy"});
    EXPECT_EQ(current.all("legacy"), (std::vector<std::string>{"0 kelmode 2", "0 kelmode 2"}));
    EXPECT_TRUE(current.logs().empty()) << current.dump();

    release("6.1");
    ProbeRun legacy = probe({"pacc:Install", "legacy", "legacy"});
    EXPECT_EQ(legacy.all("legacy"), (std::vector<std::string>{"1 kelmode 1", "1 kelmode 1"}));
    EXPECT_EQ(legacy.logs(), (std::vector<std::string>{"Compatibility with the legacy release requires the native KEL "
                                                       "mode; the KEL mode is set to native"}));
}

TEST_F(Release, InitUserTakesTheNumberModeFromTheRelease)
{
    fs::create_symlink("/usr/share/zoneinfo", root() / "lib/zoneinfo");
    // The name must match the "ann" that probe() puts into ORV_USER.
    write_file(root() / "lib/user/uann", "unixuser:*\n");
    // number_compat is 0 on release 6.2 and 1 on 6.1, with nothing but the release file changed
    // between the two runs.
    EXPECT_EQ(probe({"init", "user"})["number_compat"], "0");
    release("6.1");
    ProbeRun legacy = probe({"init", "user", "levels"});
    EXPECT_EQ(legacy["init"], "0 NO_USER_ERROR") << legacy.dump();
    EXPECT_EQ(legacy["number_compat"], "1");
    EXPECT_EQ(legacy["levels"], "0000");
}

} // namespace
