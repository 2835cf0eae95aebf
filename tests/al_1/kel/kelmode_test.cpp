// The KEL mode, zero-width factor and installation locale from the installation
// file. The mode is settled once per process, so every case runs in a fresh one.
#include "kelmode.h"

#include "al_records.h"
#include "orv_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace {

using dbadm_test::TempDir;
namespace fs = std::filesystem;

// Puts a backslash before each character that has a meaning in a regular expression, so the
// expected text is matched literally. Without it the bar in "2 2 ISO88596 | 2 2 ISO88596" would
// mean "either side", and the parentheses in "(KelMode=0)" would form a group and match no
// parenthesis.
std::string regex_escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (std::strchr(".[]{}()*+?^$|\\", c) != nullptr)
            out += '\\';
        out += c;
    }
    return out;
}

// Runs fn in a fresh process with ORV set to root (the mode is settled once per
// process, and a fork would inherit it) and expects it to return expected.
void expect_in_fresh_process(const fs::path &root, const std::function<std::string()> &fn,
                             const std::string &expected)
{
    // The threadsafe style starts the test binary again and runs the current test up to this
    // statement, so the child begins with no settled mode. Code ahead of the call in a test body
    // therefore runs in the child as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern may match anywhere in the child's stderr. The << and >> marks tie it to the
    // whole result: without them an expected "1 0 ISO-8859-1" would also be found inside "11 0
    // ISO-8859-1".
    EXPECT_EXIT(
        {
            setenv("ORV", root.c_str(), 1);
            std::string out = fn();
            std::fprintf(stderr, "<<%s>>", out.c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "<<" + regex_escaped(expected) + ">>");
}

std::string settings()
{
    return std::to_string(KelGetMode()) + " " + std::to_string(KelGetZeroWidthFactor()) + " " +
           KelGetInstallLocale();
}

class KelModeTest : public ::testing::Test {
protected:
    fs::path root() const { return tmp_.path(); }
    void write_store(const std::string &content)
    {
        dbadm_test::write_file(tmp_.path() / "lib" / "kel_mbstore6.2", content);
    }

    TempDir tmp_;
};

TEST_F(KelModeTest, FirstLineGivesModeFactorAndLocale)
{
    // An absent file stands apart from an empty one: nullopt writes nothing, "" writes a file of
    // length zero.
    struct Case {
        std::optional<std::string> file;
        std::string expected;  // mode, factor, locale
    };
    // Factors end up between 0 and 6: 9 gives 6, -2 and x give 0. With x the locale after it still
    // counts, but with the two-digit 12 it falls back to the default. An unknown or lower-case
    // mode name drops its factor too, so "utf-t:3" gives 1 0.
    const Case cases[] = {
        {std::nullopt, "1 0 ISO-8859-1"},
        {"", "1 0 ISO-8859-1"},
        {"UTF-T\n", "2 0 ISO-8859-1"},
        {"UTF-T:1\n", "2 1 ISO-8859-1"},
        {"UTF-T:9\n", "2 6 ISO-8859-1"},
        {"UTF-T:2:ISO88598\n", "2 2 ISO88598"},
        {"UTF-T:2:ISO88596\r\n", "2 2 ISO88596"},
        {"UTF-T:12:ISO88598\n", "2 6 ISO-8859-1"},
        {"UTF-T:x:ISO88598\n", "2 0 ISO88598"},
        {"*:3\n", "1 3 ISO-8859-1"},
        {"*:-2\n", "1 0 ISO-8859-1"},
        {"*:3\nUTF-T:5\n", "1 3 ISO-8859-1"},
        {"utf-t:3\n", "1 0 ISO-8859-1"},
        {"native\n", "1 0 ISO-8859-1"},
    };
    for (const Case &c : cases) {
        // Takes away the file of the previous case; removing a name that does not exist is no
        // error here.
        fs::remove(root() / "lib" / "kel_mbstore6.2");
        if (c.file)
            write_store(*c.file);
        SCOPED_TRACE(c.file ? *c.file : "<no file>");
        expect_in_fresh_process(root(), settings, c.expected);
    }
}

TEST_F(KelModeTest, WithoutInstallationRootTheModeIsNative)
{
    // Two ways of having no root are combined: the helper first sets ORV to a directory that does
    // not exist, then the lambda unsets it before the first query.
    fs::path none = root() / "missing";
    expect_in_fresh_process(
        none,
        [] {
            unsetenv("ORV");
            return settings();
        },
        "1 0 ISO-8859-1");
}

TEST_F(KelModeTest, FileIsReadOncePerProcess)
{
    write_store("UTF-T:2:ISO88596\n");
    fs::path store = root() / "lib" / "kel_mbstore6.2";
    expect_in_fresh_process(
        root(),
        [&store] {
            // The first call settles the values. Had the second one read the rewritten file, it
            // would give "1 4 ISO-8859-1".
            std::string before = settings();
            dbadm_test::write_file(store, "*:4\n");
            return before + " | " + settings();
        },
        "2 2 ISO88596 | 2 2 ISO88596");
}

TEST_F(KelModeTest, SetModeOverridesTheFileForTheRestOfTheProcess)
{
    write_store("UTF-T:1\n");
    expect_in_fresh_process(
        root(),
        [] {
            // KelSetMode returns the mode it replaces: 2 from the file, then the 1 just set. The
            // factor stays at the file's 1, since only the mode is overridden.
            int first = KelGetMode();
            int previous = KelSetMode(1);
            int again = KelSetMode(1);
            return std::to_string(first) + " " + std::to_string(previous) + " " + std::to_string(again) + " " +
                   std::to_string(KelGetMode()) + " " + std::to_string(KelGetZeroWidthFactor());
        },
        "2 2 1 1 1");
    // Set before the file is ever looked at: the file does not override it.
    expect_in_fresh_process(
        root(),
        [] {
            // The 0 is the mode before anything has settled it; the file would have given 2.
            int previous = KelSetMode(1);
            return std::to_string(previous) + " " + std::to_string(KelGetMode());
        },
        "0 1");
}

TEST_F(KelModeTest, TracesWithTheKelDebugBit)
{
    write_store("UTF-T:1\n");
    expect_in_fresh_process(
        root(),
        [] {
            DEBUG_LEVEL = 0x100000;
            // The helper reports through stderr itself, so the traces are captured here and handed
            // back as the result, to be printed between the marks.
            testing::internal::CaptureStderr();
            KelGetMode();
            KelSetMode(1);
            KelSetMode(7);
            return testing::internal::GetCapturedStderr();
        },
        "KEL mode initialization (KelMode=0), found UTF_T setup, KelMode set to 2 from kel_mbstore\n"
        "KelGetMode: mode Unicode\n"
        "KelSetMode: mode Native\n"
        "KelSetMode: mode Illegal Value\n");
}

} // namespace
