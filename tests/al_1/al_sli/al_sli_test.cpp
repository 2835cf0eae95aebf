// Shared-library loading: search path order and contents, LD_LIBRARY_PATH handling,
// variables, flags, library names and the error texts of every failure.
#include "al_sli.h"

#include "al_gtenv.h"
#include "child_process.h"
#include "orv_fixture.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <string>
#include <vector>

namespace {

using dbadm_test::TempDir;
namespace fs = std::filesystem;

// The library under test. install() makes copies of it for the search tests, while the symbol
// tests open it in place, so the error texts they expect begin with exactly this path.
const fs::path kLibrary = SLITEST_LIBRARY;

// Path of the file a handle was loaded from.
std::string loaded_from(void *handle)
{
    link_map *map = nullptr;
    // RTLD_DI_LINKMAP hands out the loader's own record for the handle. A null handle or a failed
    // query yields an empty string, so a load that failed shows up as a path mismatch in the
    // calling test instead of a crash.
    if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return {};
    // Returned as a string copy, because the record belongs to the loader and goes away with the
    // handle; some tests close the handle right after the comparison.
    return map->l_name;
}

std::string env(const char *name)
{
    const char *value = std::getenv(name);
    // The marker keeps an unset variable apart from one that is set to an empty string, which
    // comes back as "".
    return value != nullptr ? value : "<unset>";
}

// Each test starts without the variables the loader reads, with a program of its
// own in <tmp>/prog/bin, and leaves the process as it found it.
class SliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *name : kVariables)
            saved_.emplace_back(name, nullptr);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        cwd_ = cwd;
        program_ = dir("prog/bin") / "prog";
        dbadm_test::write_file(program_, "");
        sli_set_program_path(program_.c_str());
    }

    void TearDown() override
    {
        for (void *handle : handles_)
            sli_close(handle);
        saved_.clear();
        sli_1st_libpath(nullptr);
        sli_set_program_path(nullptr);
        // Forget installation variables read from a file of this test.
        read_orv_vars((tmp_.path() / "no-root").c_str(), 1);
        ASSERT_EQ(chdir(cwd_.c_str()), 0);
    }

    // Missing parents are created too, and a directory that already exists is no error, so a test
    // can name the same one again.
    fs::path dir(const std::string &relative)
    {
        fs::path path = tmp_.path() / relative;
        fs::create_directories(path);
        return path;
    }

    // Puts a copy of the test library into a directory under a file name.
    fs::path install(const fs::path &directory, const std::string &file = "libslitest.so")
    {
        fs::create_directories(directory);
        // A real copy has an inode of its own, so dlopen does not take it for a file it already
        // has open, and the link map reports the path of this copy.
        fs::copy_file(kLibrary, directory / file, fs::copy_options::overwrite_existing);
        return directory / file;
    }

    // Registers a handle for closing in TearDown and passes it through, null included, so it can
    // wrap a load inside an expectation. A handle kept here must not be closed by the test as
    // well, or it would be closed twice.
    void *keep(void *handle)
    {
        if (handle != nullptr)
            handles_.push_back(handle);
        return handle;
    }

    TempDir tmp_;
    fs::path program_;
    // Starts as a valid string, so that streaming it into a failure message works even when the
    // call wrote nothing.
    char err_[1024] = "untouched";

private:
    static constexpr const char *kVariables[] = {"ORV", "ORV_SHLIB", "ORV_BIN", "LD_LIBRARY_PATH", "SLITEST_LIB"};
    std::list<dbadm_test::ScopedEnv> saved_;
    std::vector<void *> handles_;
    std::string cwd_;
};

TEST_F(SliTest, OpenLoadsFromInstallationShlibAndSetsLibraryPathToSearchPath)
{
    fs::path root = dir("orv");
    fs::path shlib = root / "shlib";
    fs::path lib = install(shlib);
    fs::path prog_shlib = dir("prog/shlib");
    fs::path extra = dir("extra");
    set_orv(root.c_str());
    // The installation's shlib is deliberately put last here. The expected result has it first and
    // once, which shows that the installation's place in the order wins over the place in the old
    // value.
    setenv("LD_LIBRARY_PATH", (extra.string() + ":" + shlib.string()).c_str(), 1);

    void *handle = keep(sli_open("slitest", nullptr, err_, sizeof err_));

    ASSERT_NE(handle, nullptr) << err_;
    EXPECT_EQ(loaded_from(handle), lib.string());
    // The installation's shlib, the program's shlib, then LD_LIBRARY_PATH without
    // the directory that is already in.
    EXPECT_EQ(env("LD_LIBRARY_PATH"), shlib.string() + ":" + prog_shlib.string() + ":" + extra.string());
    // The numbers 4711 and 815 are compiled into the fixture library, so calling the function and
    // reading the variable proves that both lookups return usable addresses and not merely
    // non-null ones.
    auto value = reinterpret_cast<int (*)()>(sli_fun_sym(handle, "slitest_value", err_, sizeof err_));
    ASSERT_NE(value, nullptr) << err_;
    EXPECT_EQ(value(), 4711);
    auto *data = static_cast<int *>(sli_data_sym(handle, "slitest_data", err_, sizeof err_));
    ASSERT_NE(data, nullptr) << err_;
    EXPECT_EQ(*data, 815);
}

TEST_F(SliTest, SearchOrderIsFirstPathOrvShlibProgramShlibLibraryPath)
{
    fs::path first = dir("first");
    fs::path orv_shlib = dir("orvshlib");
    fs::path prog_shlib = dir("prog/shlib");
    fs::path ld = dir("ld");
    // Four sources get one directory each, so the path a handle was loaded from tells which source
    // won the round.
    sli_1st_libpath(first.c_str());
    setenv("ORV_SHLIB", orv_shlib.c_str(), 1);
    setenv("LD_LIBRARY_PATH", ld.c_str(), 1);

    // Each round removes the copy that won the round before.
    std::vector<fs::path> copies = {install(first), install(orv_shlib), install(prog_shlib), install(ld)};
    // With all four copies present first/ wins; once that copy is gone orvshlib/ wins, then
    // prog/shlib/, then ld/. The handle is closed before its file is removed, so that the next
    // round has to search again instead of meeting a library that is still loaded.
    for (const fs::path &expected : copies) {
        void *handle = sli_load("slitest", nullptr, SLI_SEARCH, SLI_CALLER_DEFAULT, err_, sizeof err_);
        ASSERT_NE(handle, nullptr) << err_;
        EXPECT_EQ(loaded_from(handle), expected.string());
        sli_close(handle);
        fs::remove(expected);
    }
    // Without SLI_SET_LIBPATH the environment is left alone.
    EXPECT_EQ(env("LD_LIBRARY_PATH"), ld.string());
}

TEST_F(SliTest, InstallationShlibComesFromOrvBinOrTheRootsBin)
{
    fs::path root = dir("orv");
    fs::path other = dir("other");
    fs::path root_lib = install(root / "shlib");
    fs::path other_lib = install(other / "shlib");
    set_orv(root.c_str());

    // One copy at a time: two copies of one library must not be loaded together.
    void *handle = sli_load("slitest", nullptr, SLI_SEARCH, SLI_CALLER_DEFAULT, err_, sizeof err_);
    EXPECT_EQ(loaded_from(handle), root_lib.string());
    sli_close(handle);

    // The directory other/bin does not exist; its path alone is enough to lead to other/shlib
    // beside it. The copy under the root is still there, so this also shows that ORV_BIN goes
    // before the root's own bin.
    setenv("ORV_BIN", (other / "bin").c_str(), 1);
    handle = keep(sli_load("slitest", nullptr, SLI_SEARCH, SLI_CALLER_DEFAULT, err_, sizeof err_));
    EXPECT_EQ(loaded_from(handle), other_lib.string());
}

TEST_F(SliTest, ShlibDirectoryMayComeFromTheInstallationVariablesFile)
{
    fs::path root = dir("orv");
    fs::path lib = install(root / "myshlib");
    // SetUp has unset ORV_SHLIB in the environment, so the value can come from this file alone.
    // ${ORV} in it has to expand to the root for the library to be found in myshlib.
    dbadm_test::write_file(root / "lib" / "orv_vars", "ORV_SHLIB=${ORV}/myshlib\n");
    set_orv(root.c_str());
    // Called after set_orv because no path is passed: the file is found through the root that is
    // set at this moment.
    read_orv_vars(nullptr, 1);

    EXPECT_EQ(loaded_from(keep(sli_open("slitest", nullptr, err_, sizeof err_))), lib.string());
}

TEST_F(SliTest, RelativeProgramPathIsMadeAbsolute)
{
    fs::path base = dir("rel");
    fs::path lib = install(base / "shlib");
    dbadm_test::write_file(base / "bin" / "prog", "");
    // Must come before the program path is set, since "./bin/prog" has a meaning only relative to
    // the working directory.
    ASSERT_EQ(chdir(base.c_str()), 0);
    sli_set_program_path("./bin/prog");

    void *handle = keep(sli_open("slitest", nullptr, err_, sizeof err_));

    EXPECT_EQ(loaded_from(handle), lib.string());
    // No "./" and no "bin/.." may remain: the entry is compared as text with the absolute path of
    // the shlib directory.
    EXPECT_EQ(env("LD_LIBRARY_PATH"), (base / "shlib").string());
}

TEST_F(SliTest, ProgramFoundOnPathUsesTheRunningProgram)
{
    // A first word without '/' was looked up on PATH, never in the working directory.
    ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
    // A decoy: a file with the program's name lies in the working directory, and a lookup that
    // wrongly tried that directory would return it.
    dbadm_test::write_file(tmp_.path() / "tool", "");
    sli_set_program_path("tool");

    char self[4096];
    // readlink does not terminate its result, hence the byte held back in the size and the
    // terminator written by hand below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    EXPECT_STREQ(sli_program_path(), self);
}

TEST_F(SliTest, DirectoryListedTwiceIsSearchedOnce)
{
    fs::path shared = dir("shared");
    fs::path other = dir("other");
    dir("prog/shlib");
    setenv("ORV_SHLIB", (shared.string() + ":" + other.string() + ":" + shared.string()).c_str(), 1);
    // Besides the repeats, the "::" and the final ":" make empty elements, which must not reach
    // the result. Traced: ORV_SHLIB gives shared and other, the program adds prog/shlib, and
    // LD_LIBRARY_PATH has nothing new to add.
    setenv("LD_LIBRARY_PATH", (other.string() + "::" + shared.string() + ":").c_str(), 1);
    install(shared);

    ASSERT_NE(keep(sli_open("slitest", nullptr, err_, sizeof err_)), nullptr) << err_;
    EXPECT_EQ(env("LD_LIBRARY_PATH"),
              shared.string() + ":" + other.string() + ":" + (tmp_.path() / "prog/shlib").string());
}

TEST_F(SliTest, EnvironmentOnlyCallerIgnoresInstallationAndKeepsLibraryPath)
{
    fs::path orv_shlib = dir("orvshlib");
    fs::path ld = dir("ld");
    install(orv_shlib);
    setenv("ORV_SHLIB", orv_shlib.c_str(), 1);
    setenv("LD_LIBRARY_PATH", ld.c_str(), 1);

    // The one copy lies in the ORV_SHLIB directory, which this kind of caller does not search, so
    // the load fails. SLI_SET_LIBPATH is passed on purpose to show that it has no effect for such
    // a caller.
    EXPECT_EQ(sli_load("slitest", nullptr, SLI_SEARCH | SLI_SET_LIBPATH, SLI_CALLER_ENV_ONLY, err_, sizeof err_),
              nullptr);
    EXPECT_EQ(env("LD_LIBRARY_PATH"), ld.string());

    // A copy in the LD_LIBRARY_PATH directory makes the same name loadable, so the failure above
    // was due to the places searched.
    fs::path lib = install(ld);
    void *handle = keep(sli_load("slitest", nullptr, SLI_SEARCH, SLI_CALLER_ENV_ONLY, err_, sizeof err_));
    EXPECT_EQ(loaded_from(handle), lib.string());
}

TEST_F(SliTest, FoundButUnloadableFileFailsWithoutArchiveAttempt)
{
    fs::path shlib = dir("shlib");
    // The file has the right name, so the search finds it, but dlopen rejects its contents. That
    // is a different failure from a library that is found nowhere, and it is reported with the
    // full path.
    dbadm_test::write_file(shlib / "libbroken.so", "this is not a shared object\n");
    setenv("ORV_SHLIB", shlib.c_str(), 1);

    EXPECT_EQ(sli_open("broken", nullptr, err_, sizeof err_), nullptr);

    std::string expected = "Load of shared library '" + (shlib / "libbroken.so").string() + "' failed. " +
                           (shlib / "libbroken.so").string() + ": ";
    // Just the beginning is compared, because the rest is the dynamic loader's own wording. A line
    // break would mean that a second text, the one for the archive, had been appended.
    std::string text = err_;
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(text.find("libbroken.a"), std::string::npos) << text;
}

TEST_F(SliTest, LibraryFoundNowhereReportsSoAndArchive)
{
    const std::string first = "Load of shared library 'libnosuchlib.so' failed. "
                              "libnosuchlib.so: cannot open shared object file: No such file or directory";
    const std::string second = "Load of shared library 'libnosuchlib.a' failed. "
                               "libnosuchlib.a: cannot open shared object file: No such file or directory";

    // The "!member" part does not show up in the messages: both attempts are reported under names
    // built from the part before it.
    EXPECT_EQ(sli_open("nosuchlib!member", nullptr, err_, sizeof err_), nullptr);
    EXPECT_EQ(std::string(err_), first + "\n" + second);

    // The archive's text is kept only when more than 64 bytes are left after the first.
    struct Case {
        int room;
        std::string expected;
    };
    // With room 65 the line break takes 1 byte, 63 characters of the second text follow and the
    // terminator takes the last byte. With room 64 the second text is dropped completely, line
    // break included.
    for (const Case &c : {Case{65, first + "\n" + second.substr(0, 63)}, Case{64, first}}) {
        // Filled with 'x' so that the terminator has to come from the loader and not from a zeroed
        // buffer.
        std::vector<char> buffer(first.size() + static_cast<size_t>(c.room), 'x');
        EXPECT_EQ(sli_open("nosuchlib", nullptr, buffer.data(), static_cast<int>(buffer.size())), nullptr);
        EXPECT_EQ(std::string(buffer.data()), c.expected) << "room " << c.room;
    }
    // No buffer: nothing written, nothing crashes.
    EXPECT_EQ(sli_open("nosuchlib", nullptr, nullptr, 0), nullptr);
}

TEST_F(SliTest, VariableNamesTheLibraryAndTheNameIsNotTriedAfterIt)
{
    fs::path shlib = dir("shlib");
    fs::path lib = install(shlib);
    setenv("ORV_SHLIB", shlib.c_str(), 1);

    // A bare name in the variable is treated like a name argument: it gets prefix and suffix,
    // loses "!member" and is searched for.
    setenv("SLITEST_LIB", "slitest!member", 1);
    EXPECT_EQ(loaded_from(keep(sli_open("nosuchlib", "SLITEST_LIB", err_, sizeof err_))), lib.string());

    // A path in the variable is opened as it stands, although the call passes no flag for it.
    setenv("SLITEST_LIB", lib.c_str(), 1);
    EXPECT_EQ(loaded_from(keep(sli_open("nosuchlib", "SLITEST_LIB", err_, sizeof err_))), lib.string());

    // A loadable libslitest.so is on the search path, yet the call must fail: once the variable
    // has a value, the name argument is no fallback.
    setenv("SLITEST_LIB", "nosuchlib", 1);
    EXPECT_EQ(sli_open("slitest", "SLITEST_LIB", err_, sizeof err_), nullptr);
    EXPECT_EQ(std::string(err_).find("Load of shared library 'libnosuchlib.so' failed. "), 0u) << err_;

    // Empty or unset: the name is used.
    setenv("SLITEST_LIB", "", 1);
    EXPECT_EQ(loaded_from(keep(sli_open("slitest", "SLITEST_LIB", err_, sizeof err_))), lib.string());
}

TEST_F(SliTest, PathNamesAreOpenedDirectlyOnlyWithFlagOne)
{
    fs::path lib = install(dir("direct"));

    // The path is absolute and the file exists, so the flags alone decide between this success and
    // the failure below.
    EXPECT_EQ(loaded_from(keep(sli_load(lib.c_str(), nullptr, SLI_OPEN_PATH, 0, err_, sizeof err_))), lib.string());
    // A path is never searched.
    EXPECT_EQ(sli_load(lib.c_str(), nullptr, SLI_SEARCH, 0, err_, sizeof err_), nullptr);

    std::string missing = (tmp_.path() / "nowhere" / "libx.so").string();
    std::string with_member = missing + "!member";
    EXPECT_EQ(sli_load(with_member.c_str(), nullptr, SLI_OPEN_PATH | SLI_SEARCH, 0, err_, sizeof err_), nullptr);
    // This text is worded differently from the one for searched libraries. The quoted name is the
    // argument as given, with its member, while the loader's part names the path without it, which
    // shows that the member was cut off before dlopen.
    EXPECT_EQ(std::string(err_), "Load of shared library failed '" + with_member + "'. " + missing +
                                     ": cannot open shared object file: No such file or directory");
}

TEST_F(SliTest, NoPrefixFlagBuildsNameWithoutLib)
{
    fs::path shlib = dir("shlib");
    fs::path lib = install(shlib, "slitest.so");
    setenv("ORV_SHLIB", shlib.c_str(), 1);

    // Without the flag the name becomes libslitest.so, which is not in the directory; with
    // SLI_NO_PREFIX it becomes slitest.so, which is.
    EXPECT_EQ(sli_load("slitest", nullptr, SLI_SEARCH, 0, err_, sizeof err_), nullptr);
    EXPECT_EQ(loaded_from(keep(sli_load("slitest", nullptr, SLI_SEARCH | SLI_NO_PREFIX, 0, err_, sizeof err_))),
              lib.string());
}

TEST_F(SliTest, SymbolLookupFailuresWriteTheirTexts)
{
    void *handle = keep(sli_load(kLibrary.c_str(), nullptr, SLI_OPEN_PATH, 0, err_, sizeof err_));
    ASSERT_NE(handle, nullptr) << err_;

    EXPECT_EQ(sli_fun_sym(handle, "nosuch_function", err_, sizeof err_), nullptr);
    EXPECT_EQ(std::string(err_), "Load of function symbol failed 'nosuch_function'. " + kLibrary.string() +
                                     ": undefined symbol: nosuch_function");
    EXPECT_EQ(sli_data_sym(handle, "nosuch_data", err_, sizeof err_), nullptr);
    EXPECT_EQ(std::string(err_),
              "Load of symbol failed 'nosuch_data'. " + kLibrary.string() + ": undefined symbol: nosuch_data");
    // A null name is reported as 'NULL', and no text of the dynamic loader follows the period and
    // space.
    EXPECT_EQ(sli_fun_sym(handle, nullptr, err_, sizeof err_), nullptr);
    EXPECT_STREQ(err_, "Load of function symbol failed 'NULL'. ");

    // Cut to the buffer; a zero size writes nothing.
    char small[12];
    // Twelve bytes hold the eleven characters "Load of fun" and the terminator.
    EXPECT_EQ(sli_fun_sym(handle, "nosuch", small, sizeof small), nullptr);
    EXPECT_STREQ(small, "Load of fun");
    std::strcpy(small, "kept");
    EXPECT_EQ(sli_fun_sym(handle, "nosuch", small, 0), nullptr);
    EXPECT_STREQ(small, "kept");

    // A library that is not loaded has no symbols, not even the process's own.
    EXPECT_EQ(sli_fun_sym(nullptr, "malloc", err_, sizeof err_), nullptr);
    // On glibc a null handle given to dlsym means the default search scope, where malloc and
    // environ would be found. The null results therefore depend on the handle being checked before
    // any lookup.
    EXPECT_EQ(sli_data_sym(nullptr, "environ", err_, sizeof err_), nullptr);
}

TEST_F(SliTest, VersionFunctionIsNamedAfterTheLibrary)
{
    void *handle = keep(sli_load(kLibrary.c_str(), nullptr, SLI_OPEN_PATH, 0, err_, sizeof err_));
    ASSERT_NE(handle, nullptr) << err_;

    // The path need not be that of the loaded file; it just supplies the name.
    // /opt/lib/libslitest6.2.so shrinks to libslitest, which gives get_libslitest_version, and the
    // fixture library's function of that name returns 62.
    auto version = reinterpret_cast<int (*)()>(sli_get_version_fun_sym(handle, "/opt/lib/libslitest6.2.so"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(), 62);
    EXPECT_EQ(sli_get_version_fun_sym(handle, "libother.so"), nullptr);
    // A name of 300 characters must end in null as well, like a name with no matching function.
    EXPECT_EQ(sli_get_version_fun_sym(handle, std::string(300, 'a').c_str()), nullptr);
    EXPECT_EQ(sli_close(nullptr), 0);
}

TEST(SliConstructLibName, BaseNameWithoutSuffixes)
{
    struct Case {
        const char *name;
        const char *expected;
    };
    // Traced: libfoo6.2.so loses .so, then 6.2. One suffix goes at most, so a.so.a becomes a.so
    // and then a_so, as remaining dots turn into underscores. After '!' the member counts, so
    // lib.a!shr.o gives shr_o. Nothing is removed that would leave the name empty: .so and 6.2
    // stay as _so and 6_2.
    constexpr Case cases[] = {
        {"libfoo6.2.so", "libfoo"},   {"libfoo6.2.a", "libfoo"},     {"lib.x.so", "lib_x"},
        {"/usr/lib/libbar.so", "libbar"}, {"libfoo6.1", "libfoo"},   {"dir/lib.a!shr.o", "shr_o"},
        {".so", "_so"},               {"x.a", "x"},                  {"6.2", "6_2"},
        {"libz.so.1", "libz_so_1"},   {"a.so.a", "a_so"},               {"", ""},
    };
    for (const Case &c : cases) {
        char dest[64] = "untouched";
        EXPECT_EQ(sli_construct_lib_name(c.name, dest, sizeof dest), 0) << c.name;
        EXPECT_STREQ(dest, c.expected) << c.name;
    }
}

TEST(SliConstructLibName, TooSmallDestinationReportsSizeAndIsLeftAlone)
{
    char dest[9] = "untouch";
    // The size reported is that of the base name before anything is removed: libfoo6.2.so has 12
    // characters, plus the terminator. The 9 bytes would hold the final "libfoo", but the call
    // refuses them all the same.
    EXPECT_EQ(sli_construct_lib_name("/lib/libfoo6.2.so", dest, sizeof dest), 13);
    EXPECT_STREQ(dest, "untouch");
    char exact[13];
    EXPECT_EQ(sli_construct_lib_name("/lib/libfoo6.2.so", exact, sizeof exact), 0);
    EXPECT_STREQ(exact, "libfoo");
}

TEST(SliExtendPath, AddsMissingElementsOnceAndReportsTheLast)
{
    char path[64] = "";
    // The return value speaks for the last element of the list: 1 when it was added, 0 when it was
    // there already, and -1 when it did not fit.
    EXPECT_EQ(ExtendPath("/a:/b", ':', path, sizeof path), 1);
    EXPECT_STREQ(path, "/a:/b");
    EXPECT_EQ(ExtendPath("/b:/a", ':', path, sizeof path), 0);
    // "/a" as a prefix of "/ab" is no match, nor "/b" of "/bc".
    EXPECT_EQ(ExtendPath("/ab:/b::/bc", ':', path, sizeof path), 1);
    EXPECT_STREQ(path, "/a:/b:/ab:/bc");

    char trailing[16] = "/x:";
    // The separator already at the end is used, so no second one is written.
    EXPECT_EQ(ExtendPath("/y", ':', trailing, sizeof trailing), 1);
    EXPECT_STREQ(trailing, "/x:/y");
}

TEST(SliExtendPath, ElementThatDoesNotFitIsLeftOut)
{
    char path[8] = "/a";
    // ":/bcde" and the terminator need 7 more bytes, 6 remain; "/e" still fits.
    EXPECT_EQ(ExtendPath("/bcde", ':', path, sizeof path), -1);
    EXPECT_STREQ(path, "/a");
    // An element that does not fit does not stop the list. /bcde is passed over, /e is added, and
    // the result is 1 because /e came last; the reversed order below gives -1.
    EXPECT_EQ(ExtendPath("/bcde:/e", ':', path, sizeof path), 1);
    EXPECT_STREQ(path, "/a:/e");
    EXPECT_EQ(ExtendPath("/e:/bcde", ':', path, sizeof path), -1);
    EXPECT_STREQ(path, "/a:/e");

    // The boundary case: "/a:/b" and its terminator fill the six bytes exactly.
    char exact[6] = "/a";
    EXPECT_EQ(ExtendPath("/b", ':', exact, sizeof exact), 1);
    EXPECT_STREQ(exact, "/a:/b");
}

TEST_F(SliTest, AddEnvPathPrependsEveryTime)
{
    sli_addenvpath("");
    EXPECT_EQ(env("LD_LIBRARY_PATH"), "<unset>");
    sli_addenvpath("/one");
    EXPECT_EQ(env("LD_LIBRARY_PATH"), "/one");
    sli_addenvpath("/two");
    // Unlike ExtendPath, this function does not look for duplicates, so /one appears twice.
    sli_addenvpath("/one");
    EXPECT_EQ(env("LD_LIBRARY_PATH"), "/one:/two:/one");
    // An empty old value must not leave a trailing ':' behind, because the dynamic linker reads an
    // empty element as the current directory.
    setenv("LD_LIBRARY_PATH", "", 1);
    sli_addenvpath("/three");
    EXPECT_EQ(env("LD_LIBRARY_PATH"), "/three");
}

TEST_F(SliTest, OverlongSearchPathIsNotPutIntoTheEnvironment)
{
    // About 5000 bytes of distinct directories: fits the search path, not the entry.
    std::string list;
    // The number at the end makes the elements differ; equal ones would be dropped as duplicates
    // and the list would stay short. The directories need not exist.
    for (int i = 0; i < 100; ++i)
        list += (i != 0 ? ":" : "") + tmp_.path().string() + "/" + std::string(40, 'd') + std::to_string(i);
    setenv("ORV_SHLIB", list.c_str(), 1);
    setenv("LD_LIBRARY_PATH", "/kept", 1);

    // The load fails in any case. What counts is that LD_LIBRARY_PATH keeps its old value instead
    // of receiving a truncated list.
    EXPECT_EQ(sli_open("nosuchlib", nullptr, err_, sizeof err_), nullptr);
    EXPECT_EQ(env("LD_LIBRARY_PATH"), "/kept");
}

} // namespace
