// File name expansion: variables, alternatives, options, logical names through file
// device tables, and the small path functions.
#include "al_fpath.h"
#include "al_records.h"

#include "al_gtenv.h"
#include "al_path.h"
#include "al_str.h"
#include "al_strm.h"
#include "child_process.h"
#include "orv_fixture.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace dbadm_test;

namespace {

class FpathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = tmp_.path() / "orv";
        fs::create_directories(root_ / "lib");
        write_file(root_ / "lib/tabledef6.2", "");
        ASSERT_EQ(0, set_orv(root_.c_str()));
        // Comes after set_orv, so that the variables belong to this test's root and not to the one
        // a former test had set.
        read_orv_vars(nullptr, 1);
        // user_info is shared by the whole process and tests overwrite parts of it, so it is saved
        // as a whole and put back in TearDown.
        saved_user_ = user_info;
    }
    void TearDown() override
    {
        user_info = saved_user_;
        // Both tables are process-wide and stay loaded once read. Without the release the next
        // test would get directories from this test's file.
        free_filepath(&filedev_9128);
        free_filepath(&auditdev_9129);
    }
    // Every candidate of a name.
    std::vector<std::string> candidates(const std::string &name, const char *context = "test")
    {
        ExplosionState state{};
        std::vector<std::string> out;
        char buf[1024];
        // The same state goes into each call, since it carries the position in the list of
        // alternatives. The 0 says that the caller had no success with the previous candidate,
        // which asks for the next one. The limit of 50 ends the loop should the expansion ever
        // fail to finish.
        while (_explode_fname(context, name.c_str(), buf, sizeof buf, 0, &state) && out.size() < 50)
            out.push_back(buf);
        return out;
    }
    // Returns the expanded text, or "<fail>" when the call returns 0. The raw return value, which
    // can carry flag bits, goes to result if the caller wants it.
    std::string expand(const std::string &text, int flags = 0, const char *const *vars = nullptr,
                       size_t size = 1024, int *result = nullptr)
    {
        // One byte more than the size passed on, and filled with '#', so that the terminator has
        // to be written by the expansion itself.
        std::vector<char> buf(size + 1, '#');
        int r = _expand_fname(text.c_str(), buf.data(), size, flags, vars);
        if (result)
            *result = r;
        return r ? std::string(buf.data()) : "<fail>";
    }

    TempDir tmp_;
    fs::path root_;
    UserInfo saved_user_;
};

TEST_F(FpathTest, VariableExpansion)
{
    ScopedEnv v("FP_VAR", "value");
    ScopedEnv u("FP_UNDEF", nullptr);
    ScopedEnv rem("ORV_REM", nullptr);
    std::string r = root_.string();
    std::string pid = std::to_string(getpid());
    // A '$' that starts neither "${" nor "$$" is plain text, as in "$5". After "host!" the
    // reference ${ORV} and the "$$" stay as they are, while ${FP_VAR} in the same text is still
    // replaced. EXPAND_UNDEFINED_EMPTY forgives an undefined variable but not a name of 1024
    // characters.
    struct Case {
        std::string text;
        int flags;
        std::string result;
    } cases[] = {
        {"${ORV}/lib/x", 0, r + "/lib/x"},
        {"a$$b", 0, "a" + pid + "b"},
        {"cost $5 and $", 0, "cost $5 and $"},
        {"${FP_VAR}/${FP_VAR}", 0, "value/value"},
        {"x${FP_UNDEF}y", 0, "<fail>"},
        {"x${FP_UNDEF}y", EXPAND_UNDEFINED_EMPTY, "xy"},
        {"host!${ORV}/x:${FP_VAR}", 0, "host!${ORV}/x:value"},
        {"host!$$", 0, "host!$$"},
        {"${FP_VAR", 0, "<fail>"},
        {"${" + std::string(1024, 'N') + "}", EXPAND_UNDEFINED_EMPTY, "<fail>"},
        {"${ORV_REM}!x", 0, "<fail>"},
        {"", 0, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.result, expand(c.text, c.flags)) << c.text;

    int result = 0;
    // The reference to the dynamic elements is left in the text, and EXPAND_DYNAMIC in the result
    // tells the caller that it still has to be resolved.
    EXPECT_EQ("${DYN_PATH_ELEMS}/x", expand("${DYN_PATH_ELEMS}/x", 0, nullptr, 1024, &result));
    EXPECT_EQ(EXPAND_OK | EXPAND_DYNAMIC, result);
    expand("plain", 0, nullptr, 1024, &result);
    EXPECT_EQ(EXPAND_OK, result);

    // A list of variables replaces the lookup, the root included.
    const char *vars[] = {"A=1", "ORV=/list", nullptr};
    EXPECT_EQ("1:/list", expand("${A}:${ORV}", 0, vars));
    // FP_VAR is set in the environment at this point, so the failure shows that there is no
    // fallback from the list to the environment.
    EXPECT_EQ("<fail>", expand("${FP_VAR}", 0, vars));

    // The output must hold the text and its NUL.
    EXPECT_EQ("value", expand("${FP_VAR}", 0, nullptr, 6));
    // "value" needs six bytes with its terminator. One byte less is a failure, not a shortened
    // result.
    EXPECT_EQ("<fail>", expand("${FP_VAR}", 0, nullptr, 5));
    EXPECT_EQ("<fail>", expand("abcdef", 0, nullptr, 6));
    // Starts with old text to show that a failed expansion empties the buffer instead of leaving
    // former contents in it.
    char out[8] = "junk";
    EXPECT_EQ(0, _expand_fname("${OPEN", out, sizeof out, 0, nullptr));
    EXPECT_STREQ("", out);
    EXPECT_EQ(0, expand_fname("${FP_UNDEF}", out, sizeof out));
    EXPECT_EQ(1, expand_fname_ex("${FP_UNDEF}", out, sizeof out, EXPAND_UNDEFINED_EMPTY, nullptr));
}

TEST_F(FpathTest, AlternativesAndOptions)
{
    // Blanks at the end of an alternative are dropped, so "b  " comes out as "b".
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), candidates("a;b  ;c"));
    // Options in front of a name are consumed, and the ';' at the end does not produce an empty
    // candidate.
    EXPECT_EQ((std::vector<std::string>{"x"}), candidates("{nolog}{nofdlog}{package=zz}{cnum=7}x;"));
    // An option that is not known stays part of the file name.
    EXPECT_EQ((std::vector<std::string>{"{other}x"}), candidates("{other}x"));
    ScopedEnv u("FP_UNDEF", nullptr);
    // An alternative with an undefined variable is passed over, and the list goes on with the next
    // one.
    EXPECT_EQ((std::vector<std::string>{"b"}), candidates("${FP_UNDEF}/a;b"));

    // After the caller reports success, nothing more.
    ExplosionState state{};
    char buf[1024];
    ASSERT_EQ(1, _explode_fname("test", "one;two", buf, sizeof buf, 0, &state));
    EXPECT_STREQ("one", buf);
    EXPECT_STREQ("one", state.recorded);
    // The 1 reports that "one" worked. The state then ends the list, although "two" has not been
    // handed out.
    EXPECT_EQ(0, _explode_fname("test", "one;two", buf, sizeof buf, 1, &state));

    ExplosionState opt{};
    // The options are stored in the state, where the caller can read them next to the plain name
    // left in the buffer.
    ASSERT_EQ(1, _explode_fname("test", "{cnum=42}{package=pk}{nosyslog}n", buf, sizeof buf, 0, &opt));
    EXPECT_EQ(42, opt.company);
    EXPECT_STREQ("pk", opt.package);
    EXPECT_TRUE(opt.options & EXPLODE_NOSYSLOG);
    user_info.compnr = 5;
    ExplosionState own{};
    // Company -1 stands for the user's own company, which was set to 5 just above.
    ASSERT_EQ(1, _explode_fname("test", "{cnum=-1}n", buf, sizeof buf, 0, &own));
    EXPECT_EQ(5, own.company);
}

TEST_F(FpathTest, LogicalNameWithPathIsPlain)
{
    // This fixture writes no device table, so the results also show that a name with a path behind
    // the logical name needs no lookup; the prefix is simply removed.
    EXPECT_EQ((std::vector<std::string>{"/abs/file"}), candidates("F_OBJ:/abs/file"));
    EXPECT_EQ((std::vector<std::string>{root_.string() + "/x/y"}), candidates("F_SRC:${ORV}/x/y"));
}

class DeviceTableTest : public FpathTest {
protected:
    void SetUp() override
    {
        // The base must run first: it saves user_info before the fields are overwritten below.
        FpathTest::SetUp();
        auto &u = user_info;
        // These values steer the lookups: the user name selects the lines in braces, the package
        // combination ends the table's file name fd6.2.B61, the company fills in audit names, and
        // the language digit is appended to form names that have none.
        std::strcpy(u.user_name, "ann");
        std::strcpy(u.package_combination, "B61");
        u.compnr = 12;
        u.language = '2';
    }
};

TEST_F(DeviceTableTest, LogicalNamesMapToDirectories)
{
    ScopedEnv d("FP_DIR", "/d");
    // Keys joined by a comma share one directory list. The entry with __SKIPDIR__ is left out, so
    // otfgld has two directories, /o1 and /d/o3. The line without a colon and the one with an
    // undefined variable are ignored, and the line for bob does not apply to ann.
    write_file(root_ / "lib/fd6.2.B61",
               "# objects and forms\n"
               "otfgld,ftfgld:/o1:/o2/__SKIPDIR__:${FP_DIR}/o3\n"
               "no colon line\n"
               "stfgld:/src\n"
               "btfgld:/add\n"
               "rtfgld:/brdd1:/brdd2\n"
               "{bob}otfxxx:/bob\n"
               "{ann,cid}otfxxx:/ann\n"
               "otf:/module\n"
               "?fx:/anyfx\n"
               "*:/any\n"
               "zzz:${FP_UNDEFINED}/skipped\n");
    // Traced: otfgld0010 gives the subdirectory otfgld and, without its second and third
    // characters, the file ogld0010. As an object, rtfgld00102 is looked up as otfgld, and its
    // last digit moves on to the directory: otfgld2/ogld00102. The form ftfgld001 has no language
    // digit, so the user's 2 is appended to directory and file.
    struct Case {
        std::string name;
        std::vector<std::string> result;
    } cases[] = {
        {"F_OBJ:otfgld0010", {"/o1/otfgld/ogld0010", "/d/o3/otfgld/ogld0010"}},
        {"F_OBJ:rtfgld00102", {"/o1/otfgld2/ogld00102", "/d/o3/otfgld2/ogld00102"}},
        {"F_OBJ:rtfgld00102.dbg", {"/o1/otfgld2/ogld00102.dbg", "/d/o3/otfgld2/ogld00102.dbg"}},
        {"F_FORM:ftfgld0010000001", {"/o1/ftfgld1/fgld0010000001", "/d/o3/ftfgld1/fgld0010000001"}},
        {"F_FORM:ftfgld001", {"/o1/ftfgld2/fgld0012", "/d/o3/ftfgld2/fgld0012"}},
        {"F_SRC:stfgld001", {"/src/stfgld/sgld001"}},
        {"F_ADDF:btfgld001", {"/add/btfgld/bgld001"}},
        {"F_BRDD:rtfgld001", {"/brdd1/rtfgld/rtfgld001"}},           // first directory only
        {"F_OBJ:otfxxx001", {"/ann/otfxxx/oxxx001"}},               // the user's own line
        {"F_OBJ:otfyyy001", {"/module/otfyyy/oyyy001"}},           // first three characters
        {"F_OBJ:ofxabc", {"/anyfx/ofxabc/oabc"}},                  // "?" and characters 2 and 3
        {"F_OBJ:oqqqqq", {"/any/oqqqqq/oqqq"}},
        {"F_OBJ:xyz", {"xyz"}},                                    // not an object name
        {"F_OBJ:nothing;last", {"nothing", "last"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.result, candidates(c.name)) << c.name;
    // Nothing in this test called init_filepath, so the table was loaded by the first lookup of a
    // logical name.
    ASSERT_TRUE(filedev_9128.loaded);
    EXPECT_STREQ("B61", filedev_9128.package);
    // Strictly ascending means sorted and without repeated keys: of the two lines for otfxxx one
    // item at most remains.
    for (int i = 1; i < filedev_9128.count; ++i)
        EXPECT_LT(std::strcmp(filedev_9128.items[i - 1].key, filedev_9128.items[i].key), 0);

    // A file below the second directory is found by sopen.
    fs::path o3 = tmp_.path() / "o3";
    ScopedEnv d2("FP_DIR", tmp_.path().c_str());
    // The loaded table still holds the directories of the old FP_DIR value. Releasing it makes the
    // next lookup read the file again under the new one.
    free_filepath(&filedev_9128);
    write_file(o3 / "otfgld/ogld0010", "object");
    // /o1 comes first in the list, but the object was written below o3 alone, so sopen has to go
    // on to the second candidate after the first fails.
    Stream *s = sopen("F_OBJ:otfgld0010", "r");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ((o3 / "otfgld/ogld0010").string(), get_last_exploded_fname_ptr());
    sclose(s);
}

TEST_F(DeviceTableTest, FinalMessages)
{
    write_file(root_ / "lib/fd6.2.B61", "zzz:/z\n");
    // Runs a name through all its candidates as a caller whose attempts fail with the given errno,
    // and returns what was written to stderr. The last call, which returns 0, is the one that may
    // report.
    auto messages = [&](const std::string &name, int last_errno) {
        ::testing::internal::CaptureStderr();
        ExplosionState state{};
        char buf[1024];
        // Cleared so that an error left over from earlier work cannot cause a message.
        errno = 0;
        while (_explode_fname("ctx", name.c_str(), buf, sizeof buf, 0, &state))
            errno = last_errno; // the caller's attempt failed
        return ::testing::internal::GetCapturedStderr();
    };
    // Two messages are possible: one for a name without a line in the table and one for a failed
    // attempt. {nofdlog} silences the first, {nosyslog} the second and {nolog} both.
    EXPECT_NE(std::string::npos, messages("F_OBJ:otest", 0).find("No definition in definition file for ctx(F_OBJ:otest,"));
    EXPECT_EQ("", messages("{nolog}F_OBJ:otest", 0));
    EXPECT_EQ("", messages("{nofdlog}F_OBJ:otest", 0));
    EXPECT_NE(std::string::npos, messages("plain", EIO).find("Error during ctx(plain, plain)"));
    EXPECT_EQ("", messages("{nosyslog}plain", EIO));
    EXPECT_EQ("", messages("{nolog}plain", EIO));
    // A file that does not exist is an ordinary outcome and is not reported, unlike EIO above.
    EXPECT_EQ("", messages("plain", ENOENT));
}

TEST_F(DeviceTableTest, KeySearchWithCompanies)
{
    // The second column is the company, with '*' for any. The '#' in a directory is replaced by
    // the company number in three digits. The line for "bad" gives its company in two digits and
    // is not taken over.
    write_file(root_ / "lib/auditdef6.2",
               "tdabc123:012:/exact#\n"
               "tdabc123:013:/exact#\n"
               "tdabc123:*:/anycomp\n"
               "tdabc:*:/five\n"
               "td:012:/two\n"
               "*:*:/last\n"
               "bad:12:/skipped\n");
    ASSERT_EQ(0, init_filepath(&auditdev_9129, "lib/auditdef6.2", 0, FILEDEV_AUDIT));
    char dir[1024];
    // The search goes from specific to general. For tdabc123, company 12 has its own line and
    // gives /exact012, while 14 falls to '*'. tdabcxyz matches by its first five characters, tdqqq
    // by its first two, and zzzzz reaches the last line.
    struct Case {
        const char *name;
        int company;
        const char *dir;
    } cases[] = {
        {"tdabc123", 12, "/exact012"},
        {"tdabc123", 14, "/anycomp"},
        {"tdabcxyz", 13, "/five"},
        {"tdqqq", 12, "/two"},
        {"zzzzz", 99, "/last"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(1, find_path(c.name, dir, sizeof dir, 0, &auditdev_9129, c.company, 0)) << c.name;
        EXPECT_STREQ(c.dir, dir) << c.name;
    }
    ASSERT_EQ(1, find_path("bad", dir, sizeof dir, 0, &auditdev_9129, 12, 0)); // its own line was skipped
    EXPECT_STREQ("/last", dir);
    char small[4];
    // "/exact012" needs ten bytes, and a buffer that is too small makes the call fail even though
    // a line matches.
    EXPECT_EQ(0, find_path("tdabc123", small, sizeof small, 0, &auditdev_9129, 12, 0));

    // Audit file names.
    char out[1024];
    // No line matches the name with its leading x, so the directory is /last. The first letter
    // then becomes 'a': the subdirectory is atdabc, and the file is aabc123, the company 012 and
    // .inf.
    ASSERT_EQ(1, explode_aname("xtdabc123", out, sizeof out, 12));
    EXPECT_STREQ("/last/atdabc/aabc123012.inf", out);
    EXPECT_EQ((std::vector<std::string>{"/exact013/atdabc/aabc123013.inf"}), candidates("{cnum=13}F_AUD:tdabc123"));
    // A name on another host is not looked up in the local table. It is passed on whole, with the
    // user's company 12 added as an option so that the number is not lost.
    EXPECT_EQ((std::vector<std::string>{"hostA!{cnum=12}F_AUD:tdabc123"}), candidates("hostA!F_AUD:tdabc123"));
}

TEST_F(DeviceTableTest, PathListEntries)
{
    // The "::" puts an empty entry between the two directories; the calls below differ in how they
    // treat it.
    write_file(root_ / "lib/fd6.2.B61", "otfabc:/a::/b\n");
    ASSERT_EQ(0, init_filepath(&filedev_9128, "lib/fd6.2.B61", 0, 0));
    char dir[1024];
    ASSERT_EQ(1, find_path("otfabc", dir, sizeof dir, 0, &filedev_9128, -1, 0));
    EXPECT_STREQ("/a", dir);
    // The fourth argument chooses between starting over, 0, and going on from the last result, 1.
    // The order of these calls therefore matters. The last argument decides whether an empty entry
    // ends the list or is skipped.
    EXPECT_EQ(0, find_path("otfabc", dir, sizeof dir, 1, &filedev_9128, -1, 0)); // an empty entry ends
    ASSERT_EQ(1, find_path("otfabc", dir, sizeof dir, 0, &filedev_9128, -1, 1));
    ASSERT_EQ(1, find_path("otfabc", dir, sizeof dir, 1, &filedev_9128, -1, 1)); // unless skipped
    EXPECT_STREQ("/b", dir);
    EXPECT_EQ(0, find_path("otfabc", dir, sizeof dir, 1, &filedev_9128, -1, 1));
    // The table has no line for this key and no '*' line, so nothing is found.
    EXPECT_EQ(0, find_path("zzz", dir, sizeof dir, 0, &filedev_9128, -1, 0));
}

TEST_F(DeviceTableTest, DynamicPathElements)
{
    // One list under two keys: the second and third characters, tf and de, are the code by which
    // the elements are chosen.
    write_file(root_ / "lib/fd6.2.B61", "otfabc,odeabc:/base:/dyn/${DYN_PATH_ELEMS}/x:/end\n");
    // In "{tf,xx}t1{de}d1:d2" the key otfabc gets t1 alone, and odeabc gets d1 and d2, with one
    // directory for each element. If no element applies, or the brace is not closed, the dynamic
    // entry vanishes and its neighbours stay.
    struct Case {
        const char *elements;
        std::vector<std::string> tf;
        std::vector<std::string> de;
    } cases[] = {
        {"e1:e2", {"/base", "/dyn/e1/x", "/dyn/e2/x", "/end"}, {"/base", "/dyn/e1/x", "/dyn/e2/x", "/end"}},
        {"{tf,xx}t1{de}d1:d2", {"/base", "/dyn/t1/x", "/end"}, {"/base", "/dyn/d1/x", "/dyn/d2/x", "/end"}},
        {"{xx}q", {"/base", "/end"}, {"/base", "/end"}},
        {"{tf", {"/base", "/end"}, {"/base", "/end"}},
        {"", {"/base", "/end"}, {"/base", "/end"}},
    };
    // Collects the directories of a name: the first call starts the list, the following ones
    // continue it until 0 is returned.
    auto dirs = [&](const char *name) {
        std::vector<std::string> out;
        char dir[1024];
        for (int next = 0; find_path(name, dir, sizeof dir, next, &filedev_9128, -1, 0); next = 1)
            out.push_back(dir);
        return out;
    };
    // Loaded once, before the loop sets the variable. The different results show that the elements
    // are put in at lookup time, not when the table is read.
    ASSERT_EQ(0, init_filepath(&filedev_9128, "lib/fd6.2.B61", 0, 0));
    for (const auto &c : cases) {
        ScopedEnv e("DYN_PATH_ELEMS", c.elements);
        EXPECT_EQ(c.tf, dirs("otfabc")) << c.elements;
        EXPECT_EQ(c.de, dirs("odeabc")) << c.elements;
    }
    set_dynamic_path_elements_callback([] { return "cb"; });
    // The variable set in the loop is out of scope here, so the element "cb" comes from the
    // callback.
    EXPECT_EQ((std::vector<std::string>{"/base", "/dyn/cb/x", "/end"}), dirs("otfabc"));
    set_dynamic_path_elements_enabled(0);
    EXPECT_EQ((std::vector<std::string>{"/base", "/end"}), dirs("otfabc"));
    // The switch and the callback hold for the whole process, so both are put back for the tests
    // that follow.
    set_dynamic_path_elements_enabled(1);
    set_dynamic_path_elements_callback(nullptr);
    // Keys too short to carry a package code: the elements of the empty code.
    write_file(root_ / "lib/fd6.2.B61", "x,{ann}:/u/${DYN_PATH_ELEMS}\no:/o/${DYN_PATH_ELEMS}\n");
    ASSERT_EQ(0, init_filepath(&filedev_9128, "lib/fd6.2.B61", 0, 0));
    // "{tf}t{}all" has elements for tf and for the empty code. Keys without a code of their own
    // therefore get "all" and not "t".
    ScopedEnv e("DYN_PATH_ELEMS", "{tf}t{}all");
    EXPECT_EQ((std::vector<std::string>{"/u/all"}), dirs(""));
    EXPECT_EQ((std::vector<std::string>{"/o/all"}), dirs("o"));
}

TEST_F(DeviceTableTest, MissingTableEndsTheName)
{
    ::testing::internal::CaptureStderr();
    // The table is missing, and that ends the whole name: even "plain", which needs no table, is
    // not offered.
    EXPECT_TRUE(candidates("F_OBJ:otfgld001;plain").empty());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Can not open 'lib/fd6.2.B61' error 2")) << err;
}

// ---- Path functions ------------------------------------------------------------------

TEST(PathFunctions, OptimizePath)
{
    // Traced: a/./b//c/../d drops the '.', joins the double slash and removes c with the '..'
    // after it. At the root a '..' has nowhere to go and disappears, while in a relative path a
    // leading '..' is kept. A slash at the end survives, but an empty result becomes '.'.
    struct Case {
        const char *source;
        const char *result;
    } cases[] = {
        {"a/./b//c/../d", "a/b/d"}, {"/..", "/"},          {"/../a", "/a"},   {"../a/../../b", "../../b"},
        {"a/b/", "a/b/"},           {"", "."},             {"a/..", "."},     {"./", "."},
        {"//x//", "/x/"},           {"/", "/"},            {"a/../..", ".."}, {"x/./y/.", "x/y"},
    };
    char buf[64];
    for (const auto &c : cases) {
        ASSERT_EQ(0, optimize_path(c.source, buf, sizeof buf)) << c.source;
        EXPECT_STREQ(c.result, buf) << c.source;
    }
    char in_place[] = "a/./b/../c";
    // Source and destination may be the same buffer.
    EXPECT_EQ(0, optimize_path(in_place, in_place, sizeof in_place));
    EXPECT_STREQ("a/c", in_place);
    char tiny[4];
    EXPECT_EQ(-1, optimize_path("abcd", tiny, sizeof tiny));
    std::string many;
    // 257 components are one too many, and 256 still pass. The text of 514 characters fits easily
    // into the 2000 bytes, so the limit is on the number of components and not on the length.
    for (int i = 0; i < 257; ++i)
        many += "x/";
    std::vector<char> big(2000);
    EXPECT_EQ(-1, optimize_path(many.c_str(), big.data(), big.size()));
    many.resize(many.size() - 2);
    EXPECT_EQ(0, optimize_path(many.c_str(), big.data(), big.size()));
}

TEST(PathFunctions, DirAndBaseNames)
{
    // Slashes at the end do not count as a component: "a/b/" gives "a". A path that is nothing but
    // slashes stays "/", a bare name gives ".", and a drive letter is returned with a backslash.
    struct Case {
        const char *path;
        const char *dir;
    } cases[] = {
        {"/a/b/c", "/a/b"}, {"a/b//c", "a/b"}, {"a/b/", "a"}, {"file", "."}, {"/file", "/"},
        {"/", "/"},         {"///", "/"},      {"", "."},     {"C:/x", "C:\\"}, {"a//", "."},
    };
    char buf[64];
    for (const auto &c : cases)
        EXPECT_STREQ(c.dir, al_dirname(c.path, buf, sizeof buf)) << c.path;
    char inplace[] = "/x/y/z";
    EXPECT_EQ(inplace, al_dirname(inplace, inplace, sizeof inplace));
    EXPECT_STREQ("/x/y", inplace);
    // Without a buffer the function still returns a usable result.
    EXPECT_STREQ("/long", al_dirname("/long/name", nullptr, 0));
    char small[4];
    // A result that is too long is cut to the buffer, in contrast to optimize_path, which fails.
    EXPECT_STREQ("/lo", al_dirname("/long/name", small, sizeof small));

    EXPECT_STREQ("c", al_basename("/a/b/c"));
    // Here a slash at the end does count: the base name is empty, whereas al_dirname ignores such
    // slashes.
    EXPECT_STREQ("", al_basename("/a/b/"));
    EXPECT_STREQ("f", al_basename("host!/x/f"));
    EXPECT_STREQ("f", al_basename("f"));
}

TEST(PathFunctions, SmallHelpers)
{
    char text[] = "//a///b/c//";
    EXPECT_STREQ("/a/b/c/", reduce_slashes(text));
    char buf[1024];
    EXPECT_STREQ("a/b/c", normalize_f_name("a\\b\\c  ", buf));
    const char *plain = "a/b";
    // These are pointers being compared: when there is nothing to change, the argument itself
    // comes back and the buffer is not used.
    EXPECT_EQ(plain, normalize_f_name(plain, buf));
    const char *p = "/ab/cd/ef";
    EXPECT_EQ(p, FindFirstSlash(p));
    // The slashes are at 0, 3 and 6. -1 searches the whole string; a limit of 6 excludes position
    // 6 and finds the one at 3.
    EXPECT_EQ(p + 6, FindLastSlash(p, -1));
    EXPECT_EQ(p + 3, FindLastSlash(p, 6));
    EXPECT_EQ(nullptr, FindLastSlash(p, 1)); // the first character is not looked at
    EXPECT_EQ(1, PathIsAbsolute(p));
    EXPECT_EQ(0, PathIsAbsolute("ab"));

    char copy[8];
    // The '#' filling shows which bytes were written, in particular whether a terminator follows
    // the copied text.
    std::memset(copy, '#', sizeof copy);
    EXPECT_EQ(copy + 3, ncopystr(copy, "abc", 5, 0)); // at the copied NUL
    EXPECT_STREQ("abc", copy);
    std::memset(copy, '#', sizeof copy);
    EXPECT_EQ(copy + 5, ncopystr(copy, "abcdefgh", 5, 0)); // n characters, no NUL
    EXPECT_EQ('#', copy[5]);
    // With the last argument set, the returned pointer is one past the terminator: five characters
    // and the NUL give +6, and "ab" gives +3. Without it, a short text returns the position of the
    // NUL itself. Code that appends at the returned pointer has to know the difference.
    EXPECT_EQ(copy + 6, ncopystr(copy, "abcdefgh", 5, 1)); // terminated after n
    EXPECT_STREQ("abcde", copy);
    EXPECT_EQ(copy + 3, ncopystr(copy, "ab", 5, 1));
}

TEST(PathFunctions, MakeDirAndAbsolutePaths)
{
    TempDir tmp;
    // The relative names below need the temporary directory as working directory. The old one is
    // restored at the end, before tmp is destroyed.
    fs::path cwd = fs::current_path();
    fs::current_path(tmp.path());
    // 1 means that something was created, 0 that the directory was there already, and -1 that it
    // failed.
    EXPECT_EQ(1, make_dir("one/two/three"));
    EXPECT_TRUE(fs::is_directory(tmp.path() / "one/two/three"));
    EXPECT_EQ(0, make_dir("one/two/three"));
    EXPECT_EQ(0, make_dir("one/two"));
    EXPECT_EQ(1, make_dir((tmp.path() / "abs/x/").c_str()));
    EXPECT_TRUE(fs::is_directory(tmp.path() / "abs/x"));
    errno = 0;
    EXPECT_EQ(-1, make_dir(""));
    EXPECT_EQ(EINVAL, errno);
    write_file(tmp.path() / "file", "");
    EXPECT_EQ(-1, make_dir("file/sub"));
    EXPECT_EQ(-1, make_dir(std::string(1100, 'l').c_str()));

    char buf[1024];
    EXPECT_EQ(0, make_absolute_path("a/../b/./c", buf, sizeof buf));
    // The working directory is reported with symbolic links resolved, so the expected path has to
    // be made canonical as well.
    EXPECT_EQ((fs::canonical(tmp.path()) / "b/c").string(), buf);
    EXPECT_EQ(0, make_absolute_path("/x/../y", buf, sizeof buf));
    EXPECT_STREQ("/y", buf);
    char small[4];
    EXPECT_EQ(-1, make_absolute_path("abcd", small, sizeof small));

    // An ancestor we may not write into stops the creation.
    fs::create_directories(tmp.path() / "locked");
    // The temporary directory is opened to all users so that the child can get as far as "locked";
    // the refusal must come from that directory and not from one above it.
    fs::permissions(tmp.path(), fs::perms::all);
    fs::permissions(tmp.path() / "locked", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    std::string target = (tmp.path() / "locked/a/b").string();
    // Run as an unprivileged user, because root would pass the permission check. errno is examined
    // inside the child, since its value does not reach the parent; the exit code carries the
    // verdict.
    int rc = run_as_nobody([&] {
        errno = 0;
        return make_dir(target.c_str()) == -1 && errno == EACCES ? 0 : 1;
    });
    EXPECT_EQ(0, rc);
    EXPECT_FALSE(fs::exists(tmp.path() / "locked/a"));
    fs::current_path(cwd);
}

} // namespace
