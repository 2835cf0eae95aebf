// Product features in fresh processes: the features and versions files, the
// package-combination and application-version rules, names, lists, and that the
// files are read once.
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

// Each question set runs in a new probe process over a temporary root directory, because the
// features are read once per process and a second file would go unnoticed in the first one.
class Features : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(root() / "lib/user");
        write_file(root() / "lib/tabledef6.2", "");
    }
    fs::path root() const { return tmp_.path() / "orv"; }
    fs::path features_file() const { return root() / "lib/features/current_features.xml"; }
    // Supplies the outer element, so that a test writes just its feature sets. Calling it again
    // replaces the file.
    void features(const std::string &sets)
    {
        write_file(features_file(), "<?xml version=\"1.0\"?>\n<features>\n" + sets + "</features>\n");
    }
    // Wraps the entries in the versions and apps elements.
    void versions(const std::string &entries)
    {
        write_file(root() / "lib/features/current_versions.xml",
                   "<versions>\n  <apps>\n" + entries + "  </apps>\n</versions>\n");
    }
    // The three features for a package combination.
    ProbeRun ask(const std::string &pacc, std::vector<std::string> more = {})
    {
        // The probe works through its arguments in order, so the package combination is set before
        // the first feature is asked for, and the extra steps of a test come after the three
        // standard questions.
        std::vector<std::string> args{"pacc:" + pacc, "feature:0", "feature:1", "feature:2"};
        args.insert(args.end(), more.begin(), more.end());
        return run_probe(root(), args, {{"ORV_USER", "ann"}});
    }
    // Joins the answers in the order asked, one digit each. Feature 0 is UTC-40, 1 is
    // stream-id-randomization and 2 is single-data-language-MLE, so "110" means the first two are
    // on. Extra feature steps add further digits.
    static std::string enabled(const ProbeRun &p)
    {
        std::string out;
        for (const std::string &v : p.all("feature"))
            out += v;
        return out;
    }
    TempDir tmp_;
};

TEST_F(Features, MissingFileDisablesEverythingQuietly)
{
    ProbeRun p = ask("Install", {"list_enabled", "list_exposed"});
    EXPECT_EQ(enabled(p), "000") << p.dump();
    EXPECT_TRUE(p.logs().empty()) << p.dump();
    EXPECT_EQ(p["list_enabled"], "enabled_features:");
    // The exposed names are listed whether enabled or not, and in an order that differs from the
    // feature numbers.
    EXPECT_EQ(p["list_exposed"], "features:UTC-40,single-data-language-MLE,stream-id-randomization");
}

TEST_F(Features, CorruptFileLogsOnceAndDisablesEverything)
{
    // A mismatched end tag, an empty file, bytes that are not XML, and a long text whose element
    // is not closed.
    const std::string broken[] = {"<features><featureset><feature name=\"UTC-40\"/></features>", "", "\x01\x02\xff",
                                  "<a>" + std::string(100000, 'x')};
    for (const std::string &content : broken) {
        write_file(features_file(), content);
        ProbeRun p = ask("Install", {"feature:0"});
        EXPECT_EQ(enabled(p), "0000") << p.dump();
        // Four questions but one message: the failed read is remembered and not tried again.
        ASSERT_EQ(p.logs().size(), 1u) << p.dump();
        // rfind with position 0 tests for a prefix, which leaves the wording of the parser's error
        // open.
        EXPECT_EQ(p.logs()[0].rfind("Corrupt XML file " + features_file().string() + "; error: ", 0), 0u)
            << p.dump();
    }
}

TEST_F(Features, PackageCombinationRule)
{
    // A set with pacc applies to that package combination, and a set without one applies to all of
    // them.
    features("<featureset pacc=\"Install\"><feature name=\"UTC-40\"/></featureset>\n"
             "<featureset pacc=\"B61\"><feature name=\"single-data-language-MLE\"/></featureset>\n"
             "<featureset><feature name=\"stream-id-randomization\"/></featureset>\n");
    EXPECT_EQ(enabled(ask("Install")), "110");
    EXPECT_EQ(enabled(ask("B61")), "011");
    // The comparison is case-sensitive, so "install" gets just the unconditional set.
    EXPECT_EQ(enabled(ask("install")), "010");
    // A program without a package combination is the installation tool.
    EXPECT_EQ(enabled(ask("")), "110");
}

// A set applies when the application version is at least its fromappsversion. The version comes
// from the fp_version entry whose pacc matches the program's.
TEST_F(Features, ApplicationVersionRule)
{
    features("<featureset pacc=\"Install\" fromappsversion=\"5\"><feature name=\"UTC-40\"/></featureset>\n"
             "<featureset fromappsversion=\"0\"><feature name=\"stream-id-randomization\"/></featureset>\n"
             "<featureset fromappsversion=\"99999999999\"><feature name=\"single-data-language-MLE\"/></featureset>\n");
    // Without a usable entry the version is 0, which still meets the threshold of 0 and gives
    // "010". Version 4 misses 5, while 5 meets it and gives "110". Leading digits count, so
    // "17abc" is 17, and "x" is 0. The last version exceeds even 99999999999 and enables all
    // three.
    const struct {
        const char *versions;  // null: no versions file
        std::string enabled;
    } cases[] = {
        {nullptr, "010"},
        {"    <fp_version pacc=\"Install\">4</fp_version>\n", "010"},
        {"    <fp_version pacc=\"Install\">5</fp_version>\n", "110"},
        {"    <fp_version pacc=\"Install\">17abc</fp_version>\n", "110"},
        {"    <fp_version pacc=\"B61\">9</fp_version>\n    <fp_version pacc=\"Install\">6</fp_version>\n", "110"},
        {"    <fp_version pacc=\"B61\">9</fp_version>\n", "010"},
        {"    <fp_version pacc=\"Install\">x</fp_version>\n", "010"},
        {"    <fp_version pacc=\"Install\">99999999999999</fp_version>\n", "111"},
    };
    for (const auto &c : cases) {
        // Removes the file of the previous case, which would otherwise still be there for a case
        // that wants none. Removing a file that does not exist is not an error.
        fs::remove(root() / "lib/features/current_versions.xml");
        if (c.versions != nullptr)
            versions(c.versions);
        ProbeRun p = ask("Install");
        EXPECT_EQ(enabled(p), c.enabled) << (c.versions ? c.versions : "no versions file") << p.dump();
        EXPECT_TRUE(p.logs().empty()) << p.dump();
    }
    // A corrupt versions file is logged and counts as version 0.
    write_file(root() / "lib/features/current_versions.xml", "<versions>");
    ProbeRun p = ask("Install");
    EXPECT_EQ(enabled(p), "010");
    ASSERT_EQ(p.logs().size(), 1u) << p.dump();
    EXPECT_EQ(p.logs()[0].rfind("Corrupt XML file " + (root() / "lib/features/current_versions.xml").string() +
                                    "; error: ",
                                0),
              0u);
}

TEST_F(Features, NamesAreExactAndKnown)
{
    // The valid name comes last on purpose: the three faulty elements before it are logged and
    // skipped, and UTC-40 is still enabled.
    features("<featureset>\n  <feature name=\"utc-40\"/>\n  <feature/>\n  <feature name=\"teleport\"/>\n"
             "  <feature name=\"UTC-40\"/>\n</featureset>\n");
    ProbeRun p = ask("Install");
    EXPECT_EQ(enabled(p), "100");
    const std::string file = features_file().string();
    // Messages follow the order of the elements. A missing name is reported as corruption, yet it
    // does not discard the rest of the file.
    EXPECT_EQ(p.logs(), (std::vector<std::string>{"Unknown feature 'utc-40' in XML file " + file,
                                                  "Corrupt XML file " + file + "; feature does not have a name",
                                                  "Unknown feature 'teleport' in XML file " + file}));
}

TEST_F(Features, SetsAreFoundAnywhereAndFeaturesEnabledOnce)
{
    // The sets sit one level deeper than usual, inside a group element, and
    // stream-id-randomization is named in both.
    features("<group>\n<featureset><feature name=\"stream-id-randomization\"/></featureset>\n"
             "<featureset><feature name=\"single-data-language-MLE\"/><feature name=\"stream-id-randomization\"/>"
             "</featureset>\n</group>\n");
    ProbeRun p = ask("Install", {"list_enabled", "list_enabled"});
    EXPECT_EQ(enabled(p), "011");
    EXPECT_EQ(p.all("list_enabled"),
              (std::vector<std::string>{"enabled_features:stream-id-randomization,single-data-language-MLE",
                                        "enabled_features:stream-id-randomization,single-data-language-MLE"}));
    // Built once: the same element both times.
    const auto ids = p.all("list_enabled_id");
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], ids[1]);
    // Rules out the case where both ids are equal merely because there was no element.
    EXPECT_NE(ids[0], "0");
}

// The first three answers are "100". Feature 0 is then asked again after the file is removed and
// once more after it is overwritten with broken text, and both times the answer is 1, which gives
// "10011".
TEST_F(Features, FilesAreReadOncePerProcess)
{
    features("<featureset><feature name=\"UTC-40\"/></featureset>\n");
    ProbeRun p = ask("Install", {"rm:lib/features/current_features.xml", "feature:0",
                                 "write:lib/features/current_features.xml:<broken", "feature:0"});
    EXPECT_EQ(enabled(p), "10011") << p.dump();
    // The broken text would have been logged had it been read.
    EXPECT_TRUE(p.logs().empty()) << p.dump();
}

TEST_F(Features, InitUserTurnsFeaturesIntoResources)
{
    fs::create_symlink("/usr/share/zoneinfo", root() / "lib/zoneinfo");
    // The user's own settings are the opposite of what the two features demand, so a change in the
    // second run can only come from the features.
    write_file(root() / "lib/user/uann", "unixuser:*\nutc40:0\nmle_all_data_languages:1\n");
    // No features file exists yet, so the user's values stand.
    ProbeRun plain = run_probe(root(), {"init", "user"}, {{"ORV_USER", "ann"}});
    EXPECT_EQ(plain["utc40"], "0");
    EXPECT_EQ(plain["UtcByteCount"], "4");
    EXPECT_EQ(plain["mle_all_data_languages"], "1");

    // The probe is started without a package combination and so counts as the installation tool,
    // which is why a set for Install applies to it.
    features("<featureset pacc=\"Install\"><feature name=\"UTC-40\"/><feature name=\"single-data-language-MLE\"/>"
             "</featureset>\n");
    ProbeRun p = run_probe(root(), {"init", "user"}, {{"ORV_USER", "ann"}});
    EXPECT_EQ(p["init"], "0 NO_USER_ERROR") << p.dump();
    // UTC-40 overrides the user's 0 and raises the byte count from 4 to 5, and
    // single-data-language-MLE turns the user's 1 for all data languages into 0.
    EXPECT_EQ(p["utc40"], "1");
    EXPECT_EQ(p["UtcByteCount"], "5");
    EXPECT_EQ(p["mle_all_data_languages"], "0");
}

} // namespace
