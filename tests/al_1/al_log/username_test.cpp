// Who the application user is: ORV_USER and USER, the operating-system user's
// "c" file, the lower-case rules by release, and the length limit.
#include "al_gtenv.h"
#include "al_log.h"
#include "al_usrname.h"
#include "child_process.h"
#include "hal_user.h"
#include "orv_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

using dbadm_test::run_in_child_for_text;
using dbadm_test::TempDir;
using dbadm_test::write_file;
namespace fs = std::filesystem;

namespace {

// An env entry that holds no value unsets the variable in the child, and one with an empty string
// sets it to empty.
struct NameCase {
    const char *what;
    std::map<std::string, std::optional<std::string>> env;
    std::map<std::string, std::string> files;  // below the root
    std::string expected;                      // "<result> <MIRELUSERNAME>|<messages>"
};

// Settles the user names in a child with the given environment and root, and
// returns the result, the name and the messages logged.
std::string settle(const NameCase &c)
{
    TempDir dir;
    const fs::path root = dir.path() / "orv";
    fs::create_directories(root / "lib/user");
    for (const auto &[name, content] : c.files)
        write_file(root / name, content);
    // The environment, the global name buffers and the log hook are changed in a child, so one
    // case cannot influence the next.
    return run_in_child_for_text([&c, &root] {
        // Names inherited from whoever runs the tests would otherwise decide the result. The
        // case's own entries come after this and so win.
        for (const char *v : {"ORV_USER", "USER", "IPC_BOOT_USER"})
            unsetenv(v);
        for (const auto &[name, value] : c.env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        set_orv(root.c_str());
        // As in a fresh process: nothing settled yet.
        OSUSERNAME[0] = '\0';
        // The name is part of the result, so a leftover would show up in it: the too long case
        // expects nothing between "0 " and the bar.
        MIRELUSERNAME[0] = '\0';
        user_info.user_name[0] = '\0';
        // Static because the hook below is a lambda without captures and could not reach an
        // ordinary local variable.
        static std::string messages;
        log_set_dest(0);
        log_set_log_hook([](const char *, const char *text, int) { messages += std::string(text) + "\n"; });
        int rc = initUsernames(1);
        std::string out = std::to_string(rc) + " " + MIRELUSERNAME + "|" + messages;
        // On success the user record must hold the same name. A difference adds text that makes
        // the comparison with expected fail.
        out += rc == 1 && std::string(user_info.user_name) != MIRELUSERNAME ? "<user record differs>" : "";
        return out;
    });
}

} // namespace

TEST(UserNames, SettledFromEnvironmentFilesAndRelease)
{
    // Some rows plant a file that would change the result if the wrong rule applied. With release
    // 6.1 the file uadmin is present, yet ADMIN keeps its case; "Chief" stays capitalised despite
    // release 6.2; reading c../x would give "wrong". The name abcdefghi has nine characters, one
    // over the limit.
    const NameCase cases[] = {
        {"ORV_USER first, as written", {{"ORV_USER", "Boss"}, {"USER", "carl"}}, {}, "1 Boss|"},
        {"USER next", {{"USER", "carl"}}, {}, "1 carl|"},
        {"empty ORV_USER does not count", {{"ORV_USER", ""}, {"USER", "carl"}}, {}, "1 carl|"},
        {"no release, lower-case user file", {{"IPC_BOOT_USER", "ADMIN"}}, {{"lib/user/uadmin", ""}}, "1 admin|"},
        {"no release, lower-case r file", {{"IPC_BOOT_USER", "ADMIN"}}, {{"lib/user/radmin", ""}}, "1 admin|"},
        {"no release, no file: unchanged", {{"IPC_BOOT_USER", "ADMIN"}}, {}, "1 ADMIN|"},
        {"release 6.1 keeps the case",
         {{"IPC_BOOT_USER", "ADMIN"}},
         {{"lib/tabledef6.1", ""}, {"lib/user/uadmin", ""}},
         "1 ADMIN|"},
        {"release 6.2 lower-cases", {{"IPC_BOOT_USER", "ADMIN"}}, {{"lib/tabledef6.2", ""}}, "1 admin|"},
        {"the c file names the user",
         {{"IPC_BOOT_USER", "ADMIN"}},
         {{"lib/user/c/cADMIN", "# application user\nmireluser: Chief\n"}, {"lib/tabledef6.2", ""}},
         "1 Chief|"},
        {"too long", {{"ORV_USER", "abcdefghi"}}, {},
         "0 |Current user 'abcdefghi' is not a valid Mirel user: name is too long (exceeds 8 characters)\n"},
        {"a name that could leave the user directory is not used in a path",
         {{"IPC_BOOT_USER", "../x"}},
         {{"lib/user/c/c../x", "mireluser: wrong\n"}},
         "1 ../x|"},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(settle(c), c.expected) << c.what;
}

TEST(UserNames, CFileWithoutTheResourceIsReported)
{
    // A c file lacking the resource is not fatal: the result is still 1 and the name stays ops.
    // The message contains the temporary root, so it is checked in pieces and expected stays
    // unused.
    NameCase c{"", {{"IPC_BOOT_USER", "ops"}}, {{"lib/user/c/cops", "other: 1\n"}}, ""};
    std::string out = settle(c);
    EXPECT_EQ(out.substr(0, 6), "1 ops|") << out;
    EXPECT_NE(out.find("mireluser resource not found in resource file '"), std::string::npos) << out;
    EXPECT_NE(out.find("/lib/user/c/cops'"), std::string::npos) << out;
}

TEST(UserNames, OperatingSystemUserWhenNothingElseNamesOne)
{
    NameCase c{"", {}, {}, ""};
    std::string out = settle(c);
    char expected[321];
    // Stops the test on failure, as the buffer has no initial value to compare with.
    ASSERT_EQ(HAL_CurUserName(expected, sizeof expected), 0);
    EXPECT_EQ(out, std::string("1 ") + expected + "|");
}
