// Resource files: the line syntax, program classes, comments, empty values, long
// lines, bad bytes, and the order in which files, environment and code win.
#include "al_ldres.h"
#include "al_log.h"
#include "child_process.h"
#include "orv_fixture.h"
#include "res_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using dbadm_test::TempDir;
using dbadm_test::write_file;
using dbadm_test::run_in_child_for_text;
using res_test::LogCapture;

namespace {

// The entry with an empty name closes a resource table.
constexpr Resource kEnd{"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr};

// The variables of the loader tests and their table.
struct LoadTable {
    int32_t i = 0, a = 0, b = 0, exact = 0;
    int16_t s = 0;
    char c = 0;
    char str[32] = "", str2[32] = "", cls[16] = "", cls2[16] = "", cls3[16] = "", tab[16] = "", crlf[16] = "";
    // The starting texts show what an empty value does: "keep" must survive, while "set" must be
    // cleared because its entry has RES_EMPTY_OK.
    char empty[8] = "keep", emptyok[8] = "set";
    int32_t env = 0;
    Resource table[20];

    // The entries point at members of this same object, so use it in place: the table of a copy
    // would still write to the original. The size given for a string must match its buffer, and a
    // new entry goes before kEnd, within the 20 places of the table.
    LoadTable()
    {
        int k = 0;
        table[k++] = {"lr_int", &i, RES_INT, 0, nullptr, nullptr, nullptr, nullptr};
        table[k++] = {"lr_str", str, RES_STRING, 32, nullptr, nullptr, nullptr, nullptr};
        table[k++] = {"lr_str2", str2, RES_STRING, 32, nullptr, nullptr, nullptr, nullptr};
        table[k++] = {"lr_char", &c, RES_CHAR, 0, nullptr, nullptr, nullptr, nullptr};
        table[k++] = {"lr_short", &s, RES_SHORT, 0, nullptr, nullptr, nullptr, nullptr};
        table[k++] = {"lr_class", cls, RES_STRING, 16, nullptr, nullptr, nullptr, nullptr};
        table[k++] = {"lr_class2", cls2, RES_STRING, 16, nullptr, nullptr, nullptr, nullptr};
        table[k++] = {"lr_class3", cls3, RES_STRING, 16, nullptr, nullptr, nullptr, nullptr};
        table[k++] = {"lr_empty", empty, RES_STRING, 8, nullptr, nullptr, nullptr, nullptr};
        table[k++] = {"lr_emptyok", emptyok, RES_STRING | RES_EMPTY_OK, 8, nullptr, nullptr, nullptr, nullptr};
        table[k++] = {"lr_tab", tab, RES_STRING, 16, nullptr, nullptr, nullptr, nullptr};
        table[k++] = {"lr_crlf", crlf, RES_STRING, 16, nullptr, nullptr, nullptr, nullptr};
        table[k++] = {"lr_a", &a, RES_INT, 0, nullptr, nullptr, nullptr, nullptr};
        table[k++] = {"lr_b", &b, RES_INT, 0, nullptr, nullptr, nullptr, nullptr};
        table[k++] = {"lr_exact", &exact, RES_INT, 0, nullptr, nullptr, nullptr, nullptr};
        // The only entry tied to an environment variable; the precedence test sets LR_ENV_TEST to
        // compete with the files.
        table[k++] = {"lr_env", &env, RES_INT | RES_ENV, 0, "1", nullptr, "LR_ENV_TEST", nullptr};
        table[k++] = kEnd;
    }
};

} // namespace

TEST(ResourceFile, LineSyntaxClassesAndMessages)
{
    TempDir dir;
    const std::string file = (dir.path() / "res").string();
    write_file(file, "# comment\n"
                     "! another comment\n"
                     "   \n"
                     "lr_int: 5\n"
                     "lr_str : spaced\n"
                     "lr_str2:   two  words   \n"
                     "*lr_char: x\n"
                     ".lr_short:7\n"
                     "myprog.lr_class: mine\n"
                     "otherprog.lr_class2: theirs\n"
                     "MyProg*lr_class3: upper\n"
                     "no colon here\n"
                     ": empty name\n"
                     "lr_empty:   \n"
                     "lr_emptyok:\n"
                     "lr_undeclared: x\n"
                     "lr_tab:\tval\t  \n"
                     "lr_crlf: crlf\r\n"
                     "\t lr_int: 6\n");
    std::string out = run_in_child_for_text([&file] {
        // The class is matched against this name without its directory and dot and without regard
        // to case: "myprog." and "MyProg*" both apply, "otherprog." does not.
        log_set_progname_no_orv("/opt/bin/My.Prog", 0);
        LoadTable t;
        LogCapture log;
        int n = al_load_specified_res_ext(("@" + file).c_str(), t.table, 0, 0);
        return std::to_string(n) + "|" + std::to_string(t.i) + "|" + t.str + "|" + t.str2 + "|" + t.c + "|" +
               std::to_string(t.s) + "|" + t.cls + "|" + t.cls2 + "|" + t.cls3 + "|" + t.empty + "|" +
               t.emptyok + "|" + t.tab + "|" + t.crlf + "|\n" + log.all();
    });
    // Ten lines count: lr_int twice, and lr_str2, lr_char, lr_short, lr_class, lr_class3,
    // lr_emptyok, lr_tab and lr_crlf once each. "lr_str " with a space before the colon does not
    // match lr_str, and the undeclared name is passed over silently. Spaces at the end of a value
    // go, but a tab before them stays, as in "val\t"; the carriage return of lr_crlf is dropped.
    EXPECT_EQ(out, "10|6||two  words|x|7|mine||upper|keep||val\t|crlf|\n"
                   "Missing ':' at line 12 of " + file + "\n"
                   "Empty resource name at line 13 of " + file + "\n"
                   "Unexpected end of line at line 14 in file " + file + "\n");
}

TEST(ResourceFile, LongLinesAreSkippedAndCountedOnce)
{
    TempDir dir;
    const std::string file = (dir.path() / "long").string();
    // The name and colon take 9 characters and the final digit 1, so 8181 spaces bring the line to
    // 8191, a length that must still be read.
    const std::string exact = "lr_exact:" + std::string(8191 - 10, ' ') + "9";  // 8191 characters
    ASSERT_EQ(exact.size(), 8191u);
    write_file(file, "lr_a: 1\n"
                     "lr_b: " + std::string(20000, '7') + "\n"
                     "lr_b: 2\n" + exact + "\n"
                     "lr_int: " + std::string(9000, '3'));  // too long, no line end
    std::string out = run_in_child_for_text([&file] {
        LoadTable t;
        LogCapture log;
        int n = al_load_specified_res_ext(("@" + file).c_str(), t.table, 0, 0);
        return std::to_string(n) + " " + std::to_string(t.a) + " " + std::to_string(t.b) + " " +
               std::to_string(t.exact) + " " + std::to_string(t.i) + "\n" + log.all();
    });
    EXPECT_EQ(out, "3 1 2 9 0\n"
                   "Ignoring line 2 of '" + file + "', because line is too long\n"
                   "Ignoring line 5 of '" + file + "', because line is too long\n");
}

TEST(ResourceFile, BadBytesAndStrayEscapesNeverCrash)
{
    TempDir dir;
    const std::string file = (dir.path() / "bad").string();
    std::string content = "lr_str: a^\nlr_str2: b\\\nlr_tab: \x9b\x01\n";
    // The length is given because a string built from the literal alone would end at the zero
    // byte. The value ends there too: lr_int becomes 4 and "junk" is ignored.
    content += std::string("lr_int: 4\0junk\n", 15);
    content += std::string("\0\0\0:\n", 5);
    // The file ends in a lone backslash without a line end, so the reader meets an escape with
    // nothing after it.
    content += "\xff\xfe:\x80\nlr_char:\\";
    write_file(file, content);
    std::string out = run_in_child_for_text([&file] {
        LoadTable t;
        LogCapture log;
        int n = al_load_specified_res_ext(("@" + file).c_str(), t.table, 0, 0);
        // The character is printed as a number because it is expected to be 0, which would not
        // show in the text. Messages are captured but not compared here.
        return std::to_string(n) + "|" + t.str + "|" + t.str2 + "|" + t.tab + "|" + std::to_string(t.i) + "|" +
               std::to_string(static_cast<int>(t.c));
    });
    // The five are lr_str, lr_str2, lr_tab, lr_int and lr_char; a stray ^ or backslash at the end
    // of a value is dropped.
    EXPECT_EQ(out, "5|a|b||4|0");
}

TEST(ResourceFile, LaterLinesAndFilesOverrideButTheEnvironmentWins)
{
    TempDir dir;
    const std::string first = (dir.path() / "first").string();
    const std::string second = (dir.path() / "second").string();
    write_file(first, "lr_a: 1\nlr_a: 2\nlr_b: 3\nlr_env: 10\n");
    write_file(second, "lr_b: 4\nlr_env: 11\n");
    std::string out = run_in_child_for_text([&] {
        // Set before the table is loaded, so that 99 has to hold against the 10 and then the 11
        // from the files.
        setenv("LR_ENV_TEST", "99", 1);
        LoadTable t;
        al_load_specified_res_ext(("@" + first).c_str(), t.table, 0, 0);
        al_load_specified_res_ext(("@" + second).c_str(), t.table, 0, 0);
        std::string r = std::to_string(t.a) + " " + std::to_string(t.b) + " " + std::to_string(t.env);
        // An override from code beats even the environment: 99 becomes 12. The earlier values are
        // already in r, so both states appear in the result.
        al_override_resource_by_name("lr_env", t.table, "12");
        return r + " " + std::to_string(t.env);
    });
    EXPECT_EQ(out, "2 4 99 12");
}

TEST(ResourceFile, RegisteredTablesUndefinedNamesAndMissingFiles)
{
    TempDir dir;
    const std::string root = (dir.path() / "orv").string();
    // The file holds a backslash and a t, not a tab; the loader turns the pair into a tab.
    write_file(root + "/lib/defaults/all", "lr_a: 8\nlr_free: kept\\tvalue\n");
    std::string out = run_in_child_for_text([&root] {
        setenv("ORV", root.c_str(), 1);
        // Static because registration keeps pointing at this table: al_loadres, which is given no
        // table, writes into t through it.
        static LoadTable t;
        al_add_resources(t.table, "loader");
        LogCapture log;
        // With 0 only the declared lr_a counts, and lr_free cannot be looked up afterwards. With 1
        // the same file gives 2, and lr_free is kept for al_getres_by_name.
        std::string r = std::to_string(al_loadres("lib/defaults/all", 0)) + " ";
        char buf[32] = "";
        r += std::to_string(al_getres_by_name("lr_free", buf, sizeof buf)) + " ";
        r += std::to_string(al_loadres("lib/defaults/all", 1)) + " ";
        r += std::to_string(al_getres_by_name("lr_free", buf, sizeof buf)) + ":" + buf + " ";
        r += std::to_string(t.a) + " ";
        r += std::to_string(al_loadres("lib/defaults/none", 1)) + " ";
        r += std::to_string(al_load_specified_res_ext("@/nonexistent/file", t.table, 0, 0));
        return r + "|" + log.all();
    });
    // Nothing follows the bar: neither the unknown name nor the two missing files, which return
    // -1, may write a message.
    EXPECT_EQ(out, "1 -1 2 1:kept\tvalue 8 -1 -1|");
}
