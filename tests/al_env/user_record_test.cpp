// The user record's setters, the company and user-type questions, the data-language
// parser and table, the restricted variables, sign-on, the terminal code and the
// result-code names.
#include "al_env.h"
#include "al_gtenv.h"
#include "al_ldres.h"
#include "al_log.h"
#include "al_strm.h"
#include "child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using dbadm_test::run_in_child;
using dbadm_test::ScopedEnv;

namespace {

std::vector<std::string> g_messages;

void capture(const char *, const char *text, int)
{
    g_messages.push_back(text);
}

std::string g_listing;

int collect(const char *format, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    g_listing += buf;
    return n;
}

// Captures logged messages and puts the user record back afterwards.
class UserRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = user_info;
        for (const Resource *r = al_resources; r->name != nullptr && r->name[0] != '\0'; ++r)
            saved_table_.push_back(*r);
        saved_term_ = TERM_;
        saved_utc_ = UtcByteCount;
        g_messages.clear();
        log_set_dest(0);
        log_set_log_hook(capture);
    }
    void TearDown() override
    {
        log_set_log_hook(nullptr);
        user_info = saved_;
        std::copy(saved_table_.begin(), saved_table_.end(), al_resources);
        std::strcpy(TERM_, saved_term_.c_str());
        UtcByteCount = saved_utc_;
        SetUtc40ResourceHook(nullptr);
    }
    static int set(const char *name, const char *value)
    {
        return al_setres_by_name(name, al_resources, value, 1, 0);
    }

    UserInfo saved_;
    std::vector<Resource> saved_table_;  // the flags record what was set
    std::string saved_term_;
    int saved_utc_ = 4;
};

TEST_F(UserRecord, ExecPerms)
{
    const struct {
        const char *value;
        int bits;
    } cases[] = {{"1", 1}, {"2", 2}, {"3", 0}, {"", 0}, {"11", 5}, {"21", 6}, {"111", 13}, {"101", 9},
                 {"0011", 8}, {"yes", 1}, {"x11", 12}};
    for (const auto &c : cases) {
        ASSERT_EQ(set("exec_perms", c.value), 0);
        EXPECT_EQ(user_info.exec_perms, c.bits) << c.value;
    }
}

TEST_F(UserRecord, TermauthAgainstTheTerminal)
{
    std::strcpy(TERM_, "pts3");
    const struct {
        const char *value;
        int allowed;
    } cases[] = {{"tty1 pts3", 1}, {"\tpts3\t", 1}, {"tty1", 0}, {"pts", 0}, {"pts33", 0}, {"", 1}, {" \t ", 1}};
    for (const auto &c : cases) {
        ASSERT_EQ(set("termauth", c.value), 0);
        EXPECT_EQ(user_info.termauth, c.allowed) << "'" << c.value << "'";
    }
}

TEST_F(UserRecord, CompauthAndCompanyQuestions)
{
    std::memset(user_info.compauth, 0, sizeof user_info.compauth);
    user_info.usertype = 'N';
    ASSERT_EQ(set("compauth", "001007999"), 0);
    EXPECT_TRUE(g_messages.empty());
    // A broken value stops where it breaks; what came before stays.
    ASSERT_EQ(set("compauth", "012x4"), 0);
    ASSERT_EQ(set("compauth", "0200"), 0);
    EXPECT_EQ(g_messages,
              (std::vector<std::string>{"resource compauth ('012x4') is invalid", "resource compauth ('0200') is invalid"}));
    for (int company : {1, 7, 999, 12, 20})
        EXPECT_EQ(compnr_change_allowed(company), 1) << company;
    for (int company : {0, 2, 998, 1000, 5000, -1})
        EXPECT_EQ(compnr_change_allowed(company), 0) << company;
    user_info.usertype = 'S';
    EXPECT_EQ(is_mirel_super_user(), 1);
    EXPECT_EQ(compnr_change_allowed(2), 1);

    user_info.extended_company_range = 0;
    EXPECT_EQ(compnr_max(), 999);
    EXPECT_STREQ(compnr_format(), "999");
    user_info.extended_company_range = 1;
    EXPECT_EQ(compnr_max(), 9999);
    EXPECT_STREQ(compnr_format(), "9999");
}

TEST_F(UserRecord, VrcPathList)
{
    ASSERT_EQ(run_in_child([] {
                  g_messages.clear();
                  user_info.package_combination[0] = '\0';
                  set("n_vrc_path", "2");
                  set("n_vrc_path", "5");  // taken only once
                  for (const char *v : {"a", "b", "a", "c"})
                      set("vrc_path", v);
                  bool ok = user_info.n_vrc_path == 2 && user_info.n_vrc_entries == 2 &&
                            std::strcmp(user_info.vrc_path[0], "a") == 0 && std::strcmp(user_info.vrc_path[1], "b") == 0;
                  ok = ok && g_messages == std::vector<std::string>{
                                               "Too many or changed vrc_path entries, maximum 2 according to n_vrc_path"};
                  return ok ? 0 : 1;
              }),
              0);
    ASSERT_EQ(run_in_child([] {
                  g_messages.clear();
                  user_info.package_combination[0] = '\0';
                  set("vrc_path", "x");
                  bool ok = user_info.n_vrc_path == 20 && user_info.n_vrc_entries == 1 &&
                            g_messages == std::vector<std::string>{"resource n_vrc_path should be defined before vrc_path"};
                  return ok ? 0 : 1;
              }),
              0);
    // With a package combination neither is taken.
    ASSERT_EQ(run_in_child([] {
                  std::strcpy(user_info.package_combination, "B61");
                  set("n_vrc_path", "3");
                  set("vrc_path", "x");
                  return user_info.n_vrc_path == 0 && user_info.vrc_path == nullptr ? 0 : 1;
              }),
              0);
}

TEST_F(UserRecord, Utc40SetsTheTimeWidth)
{
    ASSERT_EQ(set("utc40", "yes"), 0);
    EXPECT_EQ(user_info.utc40, 1);
    EXPECT_EQ(UtcByteCount, 5);
    ASSERT_EQ(set("utc40", "0"), 0);
    EXPECT_EQ(UtcByteCount, 4);
    static int seen = -1;
    SetUtc40ResourceHook([](int on) { seen = on; });
    ASSERT_EQ(set("utc40", "1"), 0);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(UtcByteCount, 4);
}

TEST_F(UserRecord, SocketIpv6Mode)
{
    for (int mode : {-1, 0, 1}) {
        EXPECT_EQ(set_socket_ipv6_mode(mode), 0);
        EXPECT_EQ(user_info.socket_ipv6_mode, mode);
    }
    for (int mode : {-2, 2, 42})
        EXPECT_EQ(set_socket_ipv6_mode(mode), -2);
    EXPECT_EQ(user_info.socket_ipv6_mode, 1);
}

TEST_F(UserRecord, UnixuserAndOsuserShareTheField)
{
    ASSERT_EQ(set("osuser", "ann,bob"), 0);
    ASSERT_NE(user_info.unixuser, nullptr);
    EXPECT_STREQ(user_info.unixuser, "ann,bob");
    // Literal: no escapes.
    ASSERT_EQ(set("unixuser", "a\\tb"), 0);
    EXPECT_STREQ(user_info.unixuser, "a\\tb");
}

TEST_F(UserRecord, ListingHasEveryResourceWithItsDefault)
{
    // Registered in a child: the defaults apply, and the listing shows each resource.
    ASSERT_EQ(run_in_child([] {
                  al_add_resources(al_resources, "al_resources");
                  al_print_resources(al_resources, collect, "al_resources");
                  const std::string &listing = g_listing;
                  const struct {
                      const char *name, *flags, *value;
                  } expected[] = {
                      {"ghoststart", " D ", "\"<\""},
                      {"exec_perms", " D ", "1"},
                      {"compnr", " D ", "0"},
                      {"company", " D ", "\"Halvo\""},
                      {"language", "ED ", "\"2\""},
                      {"termauth", " D ", "1"},
                      {"locale", "ED ", "\"ISO-8859-1\""},
                      {"debug_level", "ED ", "0 (oct)"},
                      {"timezone", "ED ", "\"__unspecified_timezone__\""},
                      {"appl_server", " D ", "\"tarnix\""},
                      {"system_shell", " D ", "\"/bin/sh\""},
                      {"log_lock_retry_count", " D ", "200"},
                      {"allow_fallback_to_standalone_driver", "ED ", "0"},
                      {"ipc_accept_timeout", "ED ", "60"},
                      {"utc40", " D ", "0"},
                      {"mle_all_data_languages", " D ", "1"},
                  };
                  for (const auto &e : expected) {
                      char line[256];
                      std::snprintf(line, sizeof line, "\n  %-31s %s   %s\n", e.name, e.flags, e.value);
                      if (listing.find(line) == std::string::npos) {
                          std::fprintf(stderr, "missing:%s%s", line, listing.c_str());
                          return 1;
                      }
                  }
                  int count = 0;
                  for (const Resource *r = al_resources; r->name != nullptr && r->name[0] != '\0'; ++r)
                      ++count;
                  return count == 74 ? 0 : 2;
              }),
              0);
}

TEST(InitUserErrorStrings, EveryCodeHasItsName)
{
    const char *names[] = {"NO_USER_ERROR", "E_USER", "E_TERM", "E_TIME", "E_BAD_USER", "E_CONFIG", "E_SETENV"};
    for (int code = 0; code < 7; ++code)
        EXPECT_STREQ(get_init_user_error_string(code), names[code]);
    for (int code : {-1, 7, 100})
        EXPECT_STREQ(get_init_user_error_string(code), "Unknown error_string");
}

// ---- Data-language parser and table -----------------------------------------------------

class DataLangParser : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_messages.clear();
        log_set_dest(0);
        log_set_log_hook(capture);
        saved_ = data_langs;
    }
    void TearDown() override
    {
        log_set_log_hook(nullptr);
        data_langs = saved_;
    }
    int parse(const std::string &text) { return _parse_data_langs(text.data(), text.size(), &table_); }
    std::string codes() const
    {
        std::string out;
        for (int i = 0; i < table_.no_langs + table_.no_hidden; ++i)
            out += "[" + std::string(table_.langs[i].code) + "]" + table_.langs[i].status;
        return out;
    }

    DataLangTable table_;
    DataLangTable saved_;
};

TEST_F(DataLangParser, Normalisation)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {{"en_us", "en_US"}, {"EN_US", "en_US"}, {"En_uS", "en_US"}, {"nl", "nl   "}, {"NL_", "nl_  "},
                 {"_ab", "_AB  "}, {"abcdefg", "abcde"}, {"", "     "}, {"a b", "a b  "}};
    for (const auto &c : cases) {
        char out[6];
        normalize_data_lang(c.in, out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

TEST_F(DataLangParser, GoodFiles)
{
    const struct {
        std::string text;
        std::string codes;
        int langs, hidden;
    } cases[] = {
        {"en_US:b\n", "[en_US]b", 1, 0},
        {"en_US:b", "[en_US]b", 1, 0},
        {"de:+\n fr:a\n\t# comment\n#x\nEN_us:b extra\r\nNl_nl:-\n", "[en_US]b[fr   ]a[de   ]+[nl_NL]-", 2, 2},
        {"en_US:b\nnl_NL:?\n", "[en_US]b", 1, 0},
        {"a_b:b\nab:a\n", "[a_B  ]b[ab   ]a", 2, 0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(parse(c.text), 0) << c.text;
        EXPECT_EQ(codes(), c.codes) << c.text;
        EXPECT_EQ(table_.no_langs, c.langs) << c.text;
        EXPECT_EQ(table_.no_hidden, c.hidden) << c.text;
        EXPECT_EQ(table_.current, -1);
    }
}

TEST_F(DataLangParser, BadFiles)
{
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"\n", "Invalid line in data_langs (format=lllll:s) line# 1:[]"},
        {"en_US:b\n\n", "Invalid line in data_langs (format=lllll:s) line# 2:[]"},
        {"en_US\n", "Invalid line in data_langs (format=lllll:s) line# 1:[en_US]"},
        {"en_US:\n", "Invalid line in data_langs (format=lllll:s) line# 1:[en_US:]"},
        {"en-US:b\n", "Invalid line in data_langs (format=lllll:s) line# 1:[en-US:b]"},
        {"123:b\n", "Invalid line in data_langs (format=lllll:s) line# 1:[123:b]"},
        {"  \t:b\n", "Invalid line in data_langs (format=lllll:s) line# 1:[:b]"},
        {std::string("en_US:b\n\0:b\n", 12), "Invalid line in data_langs (format=lllll:s) line# 2:[]"},
        {"UND:a\n", "Data Language 'und  ' not allowed"},
        {"x:b\ny:b\n", "Multiple base data languages defined in data_langs"},
        {"# only a comment\n", "no base data language defined"},
        {"x:a\n", "no base data language defined"},
        {"x_y:b\nX_Y:-\n", "duplicate data language [x_Y  ]"},
    };
    for (const auto &c : cases) {
        g_messages.clear();
        EXPECT_EQ(parse(c.text), -1) << c.text;
        EXPECT_EQ(g_messages, (std::vector<std::string>{c.message})) << c.text;
    }
    // A long line is quoted in part.
    g_messages.clear();
    EXPECT_EQ(parse("en_US:b\n" + std::string(5000, 'x') + "\n"), -1);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "Invalid line in data_langs (format=lllll:s) line# 2:[" + std::string(200, 'x') + "]");
}

TEST_F(DataLangParser, TableHoldsAtMostSixtyThree)
{
    auto code = [](int i) { return std::string(1, static_cast<char>('a' + i / 26)) + static_cast<char>('a' + i % 26); };
    std::string text = "base:b\n";
    for (int i = 0; i < 62; ++i)
        text += code(i) + ":a\n";
    ASSERT_EQ(parse(text), 0);
    EXPECT_EQ(table_.no_langs, 63);
    EXPECT_EQ(parse(text + "zz:+\n"), -1);
    EXPECT_EQ(g_messages.back(), "Too many data languages in data_langs (at most 63)");
}

TEST_F(DataLangParser, LookupsAndIteration)
{
    ASSERT_EQ(parse("en_US:b\nnl_NL:a\nde_DE:+\n"), 0);
    data_langs = table_;
    EXPECT_EQ(get_no_data_langs(), 2);
    EXPECT_EQ(get_no_data_langs_with_hidden(), 3);
    EXPECT_STREQ(get_base_data_lang(), "en_US");
    EXPECT_STREQ(get_data_lang(2), "de_DE");
    EXPECT_STREQ(get_data_lang(63), "und  ");
    for (int bad : {-1, 3, 62, 64})
        EXPECT_STREQ(get_data_lang(bad), "<erroneous language index>") << bad;
    EXPECT_STREQ(get_current_data_lang(), "<erroneous language index>");

    const struct {
        const char *code;
        int index;
    } lookups[] = {{"nl_nl", 1}, {"NL_NL", 1}, {"de_de", 2}, {"und", 63}, {"UND  ", 63}, {"fr", -1}, {"nl_NLx", -1}};
    for (const auto &l : lookups)
        EXPECT_EQ(get_data_lang_ix(l.code), l.index) << l.code;

    EXPECT_EQ(set_current_data_lang("NL_nl"), 0);
    EXPECT_EQ(get_current_data_lang_ix(), 1);
    EXPECT_EQ(set_current_data_lang("de_DE"), 1);  // hidden
    EXPECT_EQ(get_current_data_lang_ix(), 1);
    EXPECT_EQ(set_current_data_lang_ix(2), 0);
    EXPECT_STREQ(get_current_data_lang(), "de_DE");
    EXPECT_EQ(set_current_data_lang_ix(3), 1);

    EXPECT_EQ(set_data_lang_migration(1, "nl_BE"), 0);
    EXPECT_STREQ(get_data_lang_migration(1), "nl_BE");
    EXPECT_STREQ(get_data_lang_migration(0), "en_US");
    EXPECT_STREQ(get_data_lang(1), "nl_NL");
    EXPECT_EQ(set_data_lang_migration(5, "x"), -1);

    std::string seen;
    int index = -1;
    const char *code = nullptr;
    char status = 0;
    while (get_next_data_lang(&index, &code, &status))
        seen += std::to_string(index) + code + status;
    EXPECT_EQ(seen, "0en_USb1nl_NLa2de_DE+");
}

// ---- Restricted variables and sign-on ------------------------------------------------------

TEST(RestrictedVariables, WhichMayNotBePassedOn)
{
    const struct {
        const char *variable;
        int tenant_list;
        int restricted;
    } cases[] = {
        {"USERNAME", 0, 1},          {"LOGNAME=x", 0, 1},        {"IPC_BOOT_USER", 0, 1},
        {"ORV_USER_SSO_CONTEXT_LOGIN=true", 0, 1},                {"USER", 0, 0},
        {"USERNAMES", 0, 0},         {"ORV", 0, 0},              {"ORV", 1, 1},
        {"ORV_LOG=/log", 1, 1},      {"ORV_TMP", 1, 1},          {"ORV_TMP=/tmp", 1, 1},
        {"ORV_TMP=${ORV}/tmp", 1, 0}, {"ORV_TMP=${ORV}/tmp/", 1, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_restricted_env_var(c.variable, c.tenant_list), c.restricted) << c.variable << " " << c.tenant_list;
}

TEST(RestrictedVariables, AreEmptied)
{
    EXPECT_EQ(run_in_child([] {
                  setenv("USERNAME", "u", 1);
                  setenv("IPC_BOOT_USER", "b", 1);
                  unsetenv("LOGNAME");
                  setenv("USER", "x", 1);
                  setenv("ORV_USER", "y", 1);
                  unset_restricted_env_vars();
                  bool ok = std::string(std::getenv("USERNAME")) == "" && std::string(std::getenv("IPC_BOOT_USER")) == "" &&
                            std::getenv("LOGNAME") == nullptr && std::string(std::getenv("USER")) == "x";
                  unset_user_env_vars();
                  ok = ok && std::string(std::getenv("USER")) == "" && std::string(std::getenv("ORV_USER")) == "";
                  return ok ? 0 : 1;
              }),
              0);
}

TEST(SingleSignOn, DecidedOnceFromTheEnvironment)
{
    EXPECT_EQ(run_in_child([] {
                  setenv("ORV_USER_SSO_CONTEXT_LOGIN", "", 1);
                  int first = UserLoggedInBySSO();
                  setenv("ORV_USER_SSO_CONTEXT_LOGIN", "yes", 1);
                  int second = UserLoggedInBySSO();
                  return first == 0 && second == 0 ? 0 : 1;
              }),
              0);
    EXPECT_EQ(run_in_child([] {
                  unsetenv("ORV_USER_SSO_CONTEXT_LOGIN");
                  SetUserLoggedInBySSO();
                  const char *v = std::getenv("ORV_USER_SSO_CONTEXT_LOGIN");
                  return UserLoggedInBySSO() == 1 && v != nullptr && std::string(v) == "true" ? 0 : 1;
              }),
              0);
}

TEST(SingleSignOn, SamlDocument)
{
    EXPECT_EQ(GetSAMLDocument(), nullptr);
    char *doc = ReplaceSAMLDocument(10);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(GetSAMLDocument(), doc);
    std::memset(doc, 'x', 10);
    EXPECT_EQ(doc[10], '\0');
    char *bigger = ReplaceSAMLDocument(100000);
    ASSERT_NE(bigger, nullptr);
    std::memset(bigger, 'y', 100000);
    EXPECT_EQ(GetSAMLDocument(), bigger);
    EXPECT_EQ(ReplaceSAMLDocument(static_cast<size_t>(-1)), nullptr);
    EXPECT_EQ(GetSAMLDocument(), nullptr);
}

// ---- Terminal ---------------------------------------------------------------------------------

TEST(Terminal, NameAndCodeFromTheDevice)
{
    const struct {
        const char *device;
        const char *term;
        const char *code;
    } cases[] = {
        {"/dev/pts/12", "12", "12"},   {"/dev/tty7", "tty7", "7"},        {"/dev/console", "console", "ole"},
        {"/dev/ab", "ab", "ab"},       {"/dev/pts/12345", "12345", "123"}, {"ttyS10", "ttyS10", "10"},
    };
    for (const auto &c : cases) {
        int rc = run_in_child([&c] {
            std::strcpy(TERMINAL, c.device);
            char message[64] = "unchanged";
            if (init_extern_vars(0, message, sizeof message) != 1 || message[0] != '\0')
                return 2;
            return std::strcmp(TERM_, c.term) == 0 && std::strcmp(TERMINAL, c.code) == 0 ? 0 : 1;
        });
        EXPECT_EQ(rc, 0) << c.device;
    }
}

TEST(Terminal, FromAPseudoTerminal)
{
    int rc = run_in_child([] {
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return 3;
        const char *name = ptsname(master);
        int slave = open(name, O_RDWR | O_NOCTTY);
        if (slave < 0)
            return 4;
        std::string expected = std::strrchr(name, '/') + 1;
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(slave, 1);  // the first terminal among standard input, output and error
        TERMINAL[0] = '\0';
        char message[64];
        init_extern_vars(0, message, sizeof message);
        return expected == TERM_ && expected.substr(0, 3) == TERMINAL ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
}

TEST(Terminal, FailedChangeOfDirectoryIsCutToTheBuffer)
{
    int rc = run_in_child([] {
        setenv("GETCWD", "/no/such/directory/at/all", 1);
        std::strcpy(TERMINAL, "/dev/tty9");
        char message[20];
        int result = init_extern_vars(0, message, sizeof message);
        // The terminal is determined all the same.
        return result == 0 && std::string(message) == "Changing to directo" && std::string(TERMINAL) == "9" ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    // A name too long for GETCWD is not cut to a shorter one and changed to.
    rc = run_in_child([] {
        const std::string dir = "/tmp/" + std::string(1100, 'd');
        setenv("GETCWD", dir.c_str(), 1);
        char before[4096], after[4096], message[2048];
        if (getcwd(before, sizeof before) == nullptr)
            return 3;
        int result = init_extern_vars(0, message, sizeof message);
        const std::string text = message;
        return result == 0 && getcwd(after, sizeof after) != nullptr && std::string(before) == after &&
                       text.ends_with("' failed. The error is: 36")
                   ? 0
                   : 1;
    });
    EXPECT_EQ(rc, 0);
}

} // namespace
