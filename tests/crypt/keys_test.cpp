// The installation key file: its format, what a missing or damaged key does to
// the methods, reading it once per process, and keys of another installation.
#include "crypt_test.h"

#include "al_log.h"
#include "child_process.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace crypt_test;
using dbadm_test::TempDir;
using dbadm_test::write_file;

namespace {

const std::string kKeyA = "606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F";

} // namespace

class CryptKeyFile : public KeysFixture {
protected:
    // Makes a root whose key file holds content (none with nullopt) and uses it.
    void use_key_file(const std::optional<std::string> &content)
    {
        std::filesystem::path root = tmp_.path() / ("orv" + std::to_string(++roots_));
        std::filesystem::create_directories(root / "lib/crypt");
        if (content)
            write_file(root / "lib/crypt/keys", *content);
        use_root(root);
    }

    TempDir tmp_;
    int roots_ = 0;
};

TEST_F(CryptKeyFile, FormatAndDamage)
{
    const struct {
        const char *name;
        std::optional<std::string> content;
        int encrypt_code;  // of the known password with type 5; > 0: the known value
        int decrypt_code;  // of the known value; > 0: the known password
    } cases[] = {
        {"plain line", "$1A$:" + kKeyA + "\n", 1, 1},
        {"comments, blank lines, CRLF, no final newline",
         "# keys\n\n$1S$:" + std::string(64, '0') + "\r\n#$1A$:" + std::string(64, '1') + "\r\n$1A$:" + kKeyA, 1, 1},
        {"lower-case digits", "$1A$:606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f\n", 1, 1},
        {"the later line counts", "$1A$:" + std::string(64, 'F') + "\n$1A$:" + kKeyA + "\n", 1, 1},
        {"trailing blanks", "$1A$:" + kKeyA + "  \t\n", 1, 1},
        {"no key file", std::nullopt, -1, -3},
        {"empty key file", "", -1, -3},
        {"other roles only", "$1S$:" + kKeyA + "\n$1X$:" + kKeyA + "\n", -1, -3},
        {"commented out", "# $1A$:" + kKeyA + "\n", -1, -3},
        {"63 digits", "$1A$:" + kKeyA.substr(1) + "\n", -1, -3},
        {"65 digits", "$1A$:" + kKeyA + "0\n", -1, -3},
        {"empty key", "$1A$:\n", -1, -3},
        {"not hexadecimal", "$1A$:" + kKeyA.substr(0, 63) + "Z\n", -1, -3},
        {"tag in other case", "$1a$:" + kKeyA + "\n", -1, -3},
        {"no colon", "$1A$" + kKeyA + "\n", -1, -3},
        {"leading blank", " $1A$:" + kKeyA + "\n", -1, -3},
    };
    for (const auto &c : cases) {
        use_key_file(c.content);
        Result enc = encrypt(kKnownPassword, MIREL_CRYPT_1A);
        if (c.encrypt_code > 0) {
            EXPECT_EQ(enc.text, kKnownValue) << c.name;
        } else {
            EXPECT_EQ(enc.code, c.encrypt_code) << c.name;
            EXPECT_EQ(enc.text, "") << c.name;
        }
        Result dec = decrypt(kKnownValue, 0);
        if (c.decrypt_code > 0) {
            EXPECT_EQ(dec.text, kKnownPassword) << c.name;
        } else {
            EXPECT_EQ(dec.code, c.decrypt_code) << c.name;
        }
    }
}

TEST_F(CryptKeyFile, DamagedLineNeverReplacesAGoodKey)
{
    // Each damaged line after the good key of its method is logged by number and
    // ignored; the log never shows the file's content.
    const std::string good = "$1A$:" + kKeyA + "\n";
    const std::string other = std::string(64, 'F');
    const std::string damaged[] = {
        "$1A$:" + kKeyA.substr(1) + "\n",         // 63 digits
        "$1A$:" + kKeyA + "0\n",                   // 65 digits
        "$1A$:" + kKeyA.substr(0, 63) + "Z\n",     // not hexadecimal
        "$1A$:\n",                                 // empty
        "$1a$:" + other + "\n",                    // the tag in other case: no method of ours
        "$1A$" + other + "\n",                     // no colon
    };
    for (const std::string &line : damaged) {
        std::vector<std::string> log;
        static std::vector<std::string> *sink;
        sink = &log;
        log_set_log_hook([](const char *, const char *text, int) { sink->push_back(text); });
        use_key_file(good + line);
        EXPECT_EQ(encrypt(kKnownPassword, MIREL_CRYPT_1A).text, kKnownValue) << line;
        EXPECT_EQ(decrypt(kKnownValue, 0).text, kKnownPassword) << line;
        log_set_log_hook(nullptr);
        std::string all;
        for (const std::string &l : log)
            all += l + "\n";
        EXPECT_NE(all.find("Line 2 of the key file"), std::string::npos) << line << all;
        EXPECT_EQ(all.find(kKeyA.substr(0, 16)), std::string::npos) << all;
        EXPECT_EQ(all.find("FFFFFFFF"), std::string::npos) << all;
    }
    // A key for the tag in other case is no key for the method, also on a later line.
    use_key_file("$1A$:" + other + "\n$1a$:" + kKeyA + "\n");
    Result enc = encrypt(kKnownPassword, MIREL_CRYPT_1A);
    EXPECT_GT(enc.code, 0);
    EXPECT_NE(enc.text, kKnownValue);
}

TEST_F(CryptKeyFile, KeyFileOpenToOthersWorksWithAWarning)
{
    std::vector<std::string> log;
    static std::vector<std::string> *sink;
    sink = &log;
    log_set_log_hook([](const char *, const char *text, int) { sink->push_back(text); });
    use_key_file("$1A$:" + kKeyA + "\n");
    std::filesystem::path keys = std::filesystem::path(std::getenv("ORV")) / "lib/crypt/keys";
    std::filesystem::permissions(keys, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    EXPECT_EQ(encrypt(kKnownPassword, MIREL_CRYPT_1A).text, kKnownValue);
    EXPECT_TRUE(log.empty()) << log.front();

    std::filesystem::permissions(keys, std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    crypt_keys_forget();
    EXPECT_EQ(encrypt(kKnownPassword, MIREL_CRYPT_1A).text, kKnownValue);
    log_set_log_hook(nullptr);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("is open to other users (mode 644)"), std::string::npos) << log[0];
}

TEST_F(CryptKeyFile, AFifoIsRefusedAtOnce)
{
    std::filesystem::path root = tmp_.path() / "fifo";
    std::filesystem::create_directories(root / "lib/crypt");
    ASSERT_EQ(mkfifo((root / "lib/crypt/keys").c_str(), 0600), 0);
    use_root(root);
    // Nobody writes to the FIFO: a blocking open would never return.
    int status = dbadm_test::run_in_child([] {
        alarm(10);
        return encrypt(kKnownPassword, MIREL_CRYPT_1A).code == -1 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(CryptKeyFile, NoInstallationRoot)
{
    unsetenv("ORV");
    crypt_keys_forget();
    EXPECT_EQ(encrypt(kKnownPassword, MIREL_CRYPT_1A).code, -1);
    EXPECT_EQ(decrypt(kKnownValue, 0).code, -3);
    setenv("ORV", "", 1);
    crypt_keys_forget();
    EXPECT_EQ(encrypt(kKnownPassword, MIREL_CRYPT_1A).code, -1);
}

TEST_F(CryptKeyFile, ReadOncePerProcess)
{
    use_key_file("$1A$:" + kKeyA + "\n");
    EXPECT_EQ(encrypt(kKnownPassword, MIREL_CRYPT_1A).text, kKnownValue);
    // Changing or removing the file afterwards changes nothing for this process.
    std::filesystem::path keys = std::filesystem::path(std::getenv("ORV")) / "lib/crypt/keys";
    write_file(keys, "$1A$:" + std::string(64, '0') + "\n");
    EXPECT_EQ(encrypt(kKnownPassword, MIREL_CRYPT_1A).text, kKnownValue);
    std::filesystem::remove(keys);
    EXPECT_EQ(decrypt(kKnownValue, 0).text, kKnownPassword);
    crypt_keys_forget();
    EXPECT_EQ(decrypt(kKnownValue, 0).code, -3);
}

TEST_F(CryptKeyFile, ADirectoryIsNoKeyFile)
{
    std::filesystem::path root = tmp_.path() / "dir";
    std::filesystem::create_directories(root / "lib/crypt/keys");
    use_root(root);
    EXPECT_EQ(encrypt(kKnownPassword, MIREL_CRYPT_1A).code, -1);
}

// A value written with one installation's keys does not read back as the clear
// text with another's: the result is other text or a failure.
class CryptOtherInstallation : public dbadm_test::OrvFixture {
    ScopedOrv orv_;
};

TEST_F(CryptOtherInstallation, ValuesDoNotDecryptUnderOtherKeys)
{
    const std::string plains[] = {"secret", "0123456789abcdef", "a longer password of 33 characters"};
    std::vector<std::pair<std::string, std::string>> values;  // value, plain
    use_root(test_root());
    for (int type = 1; type <= 7; ++type)
        for (const std::string &plain : plains) {
            Result r = encrypt(plain, type);
            ASSERT_GT(r.code, 0);
            values.emplace_back(r.text, plain);
        }
    // The root of the fixture has fresh random keys.
    use_root(root());
    for (const auto &[value, plain] : values) {
        Result r = decrypt(value, 0);
        EXPECT_NE(r.text, plain) << value;
        EXPECT_EQ(r.text.find(plain), std::string::npos) << value;
    }
}
