// The orvcrypt tool end to end: a password on standard input in, the value for
// the installation document out, and back with -d; its errors and exit statuses.
#include "crypt_test.h"


using namespace crypt_test;
using namespace dbadm_test;

// Runs the orvcrypt program with a chosen argument list, standard input and environment, and
// checks its exit status and both output streams. The tests go through run(), which starts the
// tool in the fixture's installation root; a case can point ORV elsewhere or remove it. The key
// file below that root ties the parts together: the tool needs it, keys() reads it again on each
// call, and the missing-keys test edits and then deletes it. Expected values come from a round
// trip, from the shared known answer, or from fixed message texts.
class Orvcrypt : public OrvFixture {
protected:
    // An env entry holding std::nullopt stands for a variable that is not set, which the "no ORV"
    // case relies on; an empty string is a different case.
    RunResult run(const std::vector<std::string> &args, const std::string &input, const EnvChanges &env = {})
    {
        return run_in_root(orvcrypt(), args, env, input);
    }
    // Every key digit string of the root's key file, which no output may show.
    std::vector<std::string> keys() const
    {
        std::vector<std::string> digits;
        std::string content = read_file(root() / "lib/crypt/keys");
        // Takes the 64 characters behind each colon, so a line "$1A$:" plus 64 digits gives
        // exactly its key. A colon as the last character of the file would give an empty string,
        // which find() matches at position 0, and expect_no_secrets() would then fail.
        for (size_t at = content.find(":"); at != std::string::npos; at = content.find(":", at + 1))
            digits.push_back(content.substr(at + 1, 64));
        return digits;
    }
    // Keys are looked for in both streams, but the password only in standard error, because with
    // -d standard output is where it belongs. The key file is read at the time of the call, so the
    // call has to come before a test removes that file.
    void expect_no_secrets(const RunResult &r, const std::string &password)
    {
        for (const std::string &key : keys()) {
            EXPECT_EQ(r.out.find(key), std::string::npos);
            EXPECT_EQ(r.err.find(key), std::string::npos);
        }
        EXPECT_EQ(r.err.find(password), std::string::npos) << r.err;
    }
};

TEST_F(Orvcrypt, EncryptsForTheDocumentAndDecryptsBack)
{
    const std::string password = "S3cret pass";
    RunResult enc = run({}, password + "\n");
    ASSERT_EQ(enc.status, 0) << enc.err;
    EXPECT_EQ(enc.err, "");
    // 4 characters of "$1A$", 32 hexadecimal digits for the single 16-byte block that an
    // 11-character password fills, and the line end: 37.
    EXPECT_EQ(enc.out.size(), 37u);
    EXPECT_TRUE(is_tagged_value(enc.out.substr(0, enc.out.size() - 1), "$1A$")) << enc.out;
    EXPECT_EQ(enc.out.back(), '\n');
    EXPECT_EQ(enc.out.find(password), std::string::npos);
    expect_no_secrets(enc, password);

    // The value reads back with the library under the same installation's keys.
    {
        ScopedOrv orv;
        use_root(root());
        EXPECT_EQ(decrypt(enc.out.substr(0, enc.out.size() - 1), 0).text, password);
    }

    // The output goes back in unchanged, line end included, so -d has to accept a value followed
    // by a newline.
    RunResult dec = run({"-d"}, enc.out);
    EXPECT_EQ(dec.status, 0) << dec.err;
    EXPECT_EQ(dec.out, password + "\n");
    EXPECT_EQ(dec.err, "");

    // Without a final line end, and with a CRLF one, the same password goes in.
    for (const std::string &input : {password, password + "\r\n"}) {
        // A carriage return taken as part of the password would come back as "\r\n" in the
        // decrypted output and fail the comparison below.
        RunResult again = run({}, input);
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(run({"-d"}, again.out).out, password + "\n");
    }
}

TEST_F(Orvcrypt, KnownAnswerWithTheTestKeys)
{
    // The known value belongs to the keys of the shared test root, so ORV is pointed there instead
    // of at the fixture's own root.
    RunResult enc = run({}, std::string(kKnownPassword) + "\n", {{"ORV", test_root().string()}});
    EXPECT_EQ(enc.status, 0) << enc.err;
    EXPECT_EQ(enc.out, std::string(kKnownValue) + "\n");
    RunResult dec = run({"-d"}, kKnownValue, {{"ORV", test_root().string()}});
    EXPECT_EQ(dec.status, 0) << dec.err;
    EXPECT_EQ(dec.out, std::string(kKnownPassword) + "\n");
}

TEST_F(Orvcrypt, OtherInstallationDoesNotGiveTheClearText)
{
    // A wrong key may end in an error or in meaningless bytes, so neither the status nor the exact
    // output is fixed, only that the password does not appear.
    RunResult dec = run({"-d"}, kKnownValue);  // the fixture's random keys
    EXPECT_EQ(dec.out.find(kKnownPassword), std::string::npos);
}

TEST_F(Orvcrypt, Errors)
{
    // One character over the limit of 496; the last check of this test covers the limit itself.
    const std::string long_password(497, 'p');
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string input;
        EnvChanges env;
        // 2 stands for wrong arguments, environment or password input, 1 for a value that cannot
        // be decrypted.
        int status;
        std::string message;  // the whole of standard error starts with it
    } cases[] = {
        {"password as argument", {"hunter22"}, "", {}, 2,
         "orvcrypt: unknown argument (passwords are read from standard input only)\nusage: orvcrypt [-d]\n"},
        {"no ORV", {}, "pw\n", {{"ORV", std::nullopt}}, 2,
         "orvcrypt: ORV is not set; it must name the installation root\n"},
        {"empty ORV", {}, "pw\n", {{"ORV", ""}}, 2, "orvcrypt: ORV is not set; it must name the installation root\n"},
        {"no input", {}, "", {}, 2, "orvcrypt: the input is empty\n"},
        {"only a line end", {}, "\n", {}, 2, "orvcrypt: the input is empty\n"},
        {"two lines", {}, "pw\nmore\n", {}, 2, "orvcrypt: the input holds more than one line\n"},
        {"NUL byte", {}, std::string("p\0w\n", 4), {}, 2, "orvcrypt: the input holds a NUL byte\n"},
        {"too long", {}, long_password, {}, 2,
         "orvcrypt: the password is too long for the installation document (at most 496 characters)\n"},
        {"not an encrypted value", {"-d"}, "plain\n", {}, 1,
         "orvcrypt: cannot decrypt the value: the value is not an encrypted value"},
        {"bad digit", {"-d"}, "$1A$" + std::string(31, '0') + "G\n", {}, 1,
         "orvcrypt: cannot decrypt the value: the value holds a character that is not a hexadecimal digit (code -2)\n"},
        {"KMS value", {"-d"}, "$1AWSKMS$abc\n", {}, 1, "orvcrypt: cannot decrypt the value: the value is not"},
    };
    for (const auto &c : cases) {
        RunResult r = run(c.args, c.input, c.env);
        EXPECT_EQ(r.status, c.status) << c.name;
        // A failed run leaves standard output empty, so a caller that captures it never picks up
        // part of a value.
        EXPECT_EQ(r.out, "") << c.name;
        // Only the start is compared, so a case can leave out the end of a message; substr() also
        // copes with an error text shorter than expected.
        EXPECT_EQ(r.err.substr(0, c.message.size()), c.message) << c.name << ": " << r.err;
    }
    // The longest password that fits the document's field still goes.
    EXPECT_EQ(run({}, std::string(496, 'p')).status, 0);
}

TEST_F(Orvcrypt, MissingKeysAreNamed)
{
    const std::string file = (root() / "lib/crypt/keys").string();
    std::string content = read_file(file);
    size_t line = content.find("$1A$:");
    ASSERT_NE(line, std::string::npos);
    // Removes the line together with its newline: a line at 10 whose newline is at 80 loses 71
    // characters. If it is the last line and has no newline, npos + 1 wraps to 0 and the huge
    // count that results erases up to the end.
    content.erase(line, content.find('\n', line) + 1 - line);
    write_file(file, content);
    RunResult enc = run({}, "pw\n");
    EXPECT_EQ(enc.status, 1);
    EXPECT_EQ(enc.out, "");
    EXPECT_EQ(enc.err, "orvcrypt: no usable key for $1A$ in " + file +
                           " (the line is missing or not 64 hexadecimal digits)\n");
    expect_no_secrets(enc, "pw");

    RunResult dec = run({"-d"}, kKnownValue);
    EXPECT_EQ(dec.status, 1);
    EXPECT_EQ(dec.err, "orvcrypt: no usable key for $1A$ in " + file +
                           " (the line is missing or not 64 hexadecimal digits)\n");

    // A missing file is reported differently from a missing line: the message carries the system's
    // error text instead of "no usable key".
    std::filesystem::remove(file);
    RunResult none = run({}, "pw\n");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "orvcrypt: cannot read the key file " + file + ": No such file or directory\n");
}

TEST_F(Orvcrypt, Help)
{
    RunResult r = run({"-h"}, "");
    EXPECT_EQ(r.status, 0);
    // Help that was asked for goes to standard output with status 0, while the same usage line
    // after a wrong argument goes to standard error with status 2. More text may follow the first
    // line.
    EXPECT_EQ(r.out.rfind("usage: orvcrypt [-d]\n", 0), 0u) << r.out;
}
