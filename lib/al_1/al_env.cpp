// User initialisation: the user record with its resource tables, and who the
// application user is (settled when the program names itself for the log).
#include "al_env.h"

#include "al_alloc.h"
#include "al_fpath.h"
#include "al_gtenv.h"
#include "al_ldres.h"
#include "al_log.h"
#include "al_mesg.h"
#include "al_num.h"
#include "al_pscheck.h"
#include "al_saas.h"
#include "al_str.h"
#include "al_strm.h"
#include "al_tz.h"
#include "hal_user.h"
#include "kelmode.h"
#include "qx_features.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <strings.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

unsigned int DEBUG_LEVEL = 0;

UserInfo user_info;
BootstrapInfo al_bootstrap_info;

char OSUSERNAME[321];
char MIRELUSERNAME[9];

char TERM_[32];
char TERMINAL[21];
char GETCWD[1024];
char PACKAGE_COMB[16];
char ORV_COMPNR[5];

DataLangTable data_langs;

namespace {

// Most characters of an application user name.
constexpr size_t kMaxMirelUserName = 8;

constexpr Resource res(const char *name, void *value, uint32_t flags, const char *def, const char *env = nullptr,
                       int64_t size = 0)
{
    return Resource{name, value, flags, size, def, nullptr, env, nullptr};
}

template <size_t N>
constexpr Resource res_string(const char *name, char (&value)[N], uint32_t extra, const char *def,
                              const char *env = nullptr)
{
    return Resource{name, value, RES_STRING | extra, static_cast<int64_t>(N), def, nullptr, env, nullptr};
}

constexpr Resource res_end() { return Resource{"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr}; }

} // namespace

// Setters of the user resources whose text is not simply converted to the type.
namespace {

int cnv_exec_perms(Resource *res, const char *value);
int cnv_termauth(Resource *res, const char *value);
int cnv_compauth(Resource *res, const char *value);
int cnv_n_vrc_path(Resource *res, const char *value);
int cnv_vrc_path(Resource *res, const char *value);
int cnv_utc40(Resource *res, const char *value);

constexpr Resource res_conv(const char *name, void *value, uint32_t type, const char *def, ResConvFunc conv)
{
    return Resource{name, value, type | RES_CONV, 0, def, conv, nullptr, nullptr};
}

} // namespace

// The user resources, in the order in which they are listed.
Resource al_resources[] = {
    res("ghoststart", &user_info.ghoststart, RES_CHAR, "<"),
    res("ghostend", &user_info.ghostend, RES_CHAR, ">"),
    res("unixuser", &user_info.unixuser, RES_STRPTR | RES_LITERAL, ""),
    res("osuser", &user_info.unixuser, RES_STRPTR | RES_LITERAL, ""),
    res("usertype", &user_info.usertype, RES_CHAR, "N"),
    res_conv("exec_perms", &user_info.exec_perms, RES_BYTE, "1", cnv_exec_perms),
    res_string("startmenu", user_info.startmenu, 0, ""),
    res("compnr", &user_info.compnr, RES_SHORT, nullptr),
    res_string("company", user_info.company, 0, "Halvo"),
    res("language", &user_info.language, RES_CHAR | RES_ENV, "2", "ORV_LANG"),
    res_string("datalang", user_info.datalang, RES_ENV, "", "ORV_DATA_LANG"),
    res_string("dateformat", user_info.dateformat, 0, "YYMMDD"),
    res("datesep", &user_info.datesep, RES_CHAR, "/"),
    res("timesep", &user_info.timesep, RES_CHAR, ":"),
    res("thousep", &user_info.thousep, RES_CHAR, "."),
    res("radixchar", &user_info.radixchar, RES_CHAR, ","),
    res("starttime", &user_info.starttime, RES_SHORT, "0"),
    res("endtime", &user_info.endtime, RES_SHORT, "2400"),
    res_conv("termauth", &user_info.termauth, RES_SHORT, "", cnv_termauth),
    res_conv("compauth", user_info.compauth, RES_CHAR, nullptr, cnv_compauth),
    res("history", &user_info.history, RES_BYTE, "0"),
    res_string("passwd", user_info.passwd, RES_LITERAL, nullptr),
    res("lockdelay", &user_info.lockdelay, RES_SHORT, "-1"),
    res("1st_dow", &user_info.first_dow, RES_CHAR, "1"),
    res_string("pacc", user_info.package_combination, 0, nullptr),
    res_string("shell", user_info.shell, 0, nullptr),
    res("domaincheck", &user_info.domaincheck, RES_SHORT, "0"),
    res("overflow_ch", &user_info.overflow_ch, RES_CHAR, "!"),
    res("hide_ch", &user_info.hide_ch, RES_CHAR, "+"),
    res("noref_ch", &user_info.noref_ch, RES_CHAR, "*"),
    res("input_ch", &user_info.input_ch, RES_CHAR, "u"),
    res("timer", &user_info.timer, RES_SHORT, "0"),
    res("max_main", &user_info.max_main, RES_BYTE, "5"),
    res_string("locale", user_info.locale, RES_ENV | RES_RUNTIME, "ISO-8859-1", "ORV_LOCALE"),
    res_conv("n_vrc_path", &user_info.n_vrc_path, RES_SHORT, nullptr, cnv_n_vrc_path),
    // No type of its own: every value goes through the setter into the list.
    res_conv("vrc_path", &user_info.vrc_path, 0, nullptr, cnv_vrc_path),
    res("bidi", &user_info.bidi, RES_INT, "1"),
    res("print_delay", &user_info.print_delay, RES_INT, "1"),
    res("all_dev", &user_info.all_dev, RES_INT, "1"),
    Resource{"debug_level", &DEBUG_LEVEL, RES_BITSET | RES_OCT | RES_CONV | RES_ENV, 0, "0", al_res_cnv_add_bits,
             "DEBUG_LEVEL", nullptr},
    res("appl_server", &user_info.appl_server, RES_STRPTR, "tarnix"),
    res_string("std_program", user_info.std_program, RES_ENV, "", "ORV_STD_PROGRAM"),
    res("startprogram", &user_info.startprogram, RES_STRPTR, ""),
    res("startprogram_gui", &user_info.startprogram_gui, RES_STRPTR, ""),
    res("system_shell", &user_info.system_shell, RES_STRPTR, "/bin/sh"),
    res_string("timeam", user_info.timeam, 0, "am"),
    res_string("timepm", user_info.timepm, 0, "pm"),
    res_string("timezone", user_info.timezone, RES_ENV, "__unspecified_timezone__", "MIRELTZ"),
    res("sens_labeling_enabled", &user_info.sens_labeling_enabled, RES_INT, "0"),
    res("sens_non_sens_printing_device", &user_info.sens_non_sens_printing_device, RES_INT, "0"),
    res_string("hostname", user_info.hostname, 0, nullptr),
    res("log_errorhook", &user_info.log_errorhook, RES_STRPTR, nullptr),
    res("use_extra_logging", &user_info.use_extra_logging, RES_INT, "1"),
    res("use_utc_logtimes", &user_info.use_utc_logtimes, RES_INT, "1"),
    res("log_lock_retry_count", &user_info.log_lock_retry_count, RES_INT, "200"),
    res("unicode_l2d", &user_info.unicode_l2d, RES_INT | RES_ENV, "1", "NEWBIDI"),
    res("stp_win_def", &user_info.stp_win_def, RES_INT, "0"),
    res("def_textg", &user_info.def_textg, RES_STRPTR, ""),
    res("def_textf", &user_info.def_textf, RES_STRPTR, ""),
    res("text_auth", &user_info.text_auth, RES_STRPTR, ""),
    res("roles", &user_info.roles, RES_STRPTR, nullptr),
    res("stp_old_options", &user_info.stp_old_options, RES_INT, "0"),
    res("stp_session_code", &user_info.stp_session_code, RES_INT, "0"),
    res("enable_all_logs", &user_info.enable_all_logs, RES_INT | RES_ENV, "0", "ENABLE_ALL_LOGS"),
    res("toolbar1", &user_info.toolbar1, RES_INT, "0"),
    res("toolbar2", &user_info.toolbar2, RES_INT, "0"),
    res("hide_format_errors", &user_info.hide_format_errors, RES_INT | RES_ENV, nullptr, "HIDE_FORMAT_ERRORS"),
    res("allow_fallback_to_standalone_driver", &user_info.allow_fallback_to_standalone_driver, RES_INT | RES_ENV,
        "0"),
    res("extended_company_range", &user_info.extended_company_range, RES_INT | RES_ENV, "0"),
    res("socket_ipv6_mode", &user_info.socket_ipv6_mode, RES_INT | RES_ENV, "1"),
    res("ipc_accept_timeout", &user_info.ipc_accept_timeout, RES_INT | RES_ENV, "60"),
    res("force_point_as_currency_decimal_point", &user_info.force_point_as_currency_decimal_point,
        RES_INT | RES_ENV, "0"),
    res_conv("utc40", &user_info.utc40, RES_BYTE, "0", cnv_utc40),
    res("mle_all_data_languages", &user_info.mle_all_data_languages, RES_INT, "1"),
    res_end(),
};

Resource al_bootstrap_resources[] = {
    res_string("mireluser", al_bootstrap_info.mireluser, RES_LITERAL, ""),
    res("high_ascii_tolerance", &al_bootstrap_info.high_ascii_tolerance, RES_INT | RES_ENV, "-1"),
    res("high_ascii_tolerance_strict_mode", &al_bootstrap_info.high_ascii_tolerance_strict_mode, RES_INT, "0"),
    res("log_size", &al_bootstrap_info.log_size, RES_INT, "2048"),
    res("log_rotation_count", &al_bootstrap_info.log_rotation_count, RES_INT, "5"),
    res("undo_fix_484756_iso88591", &al_bootstrap_info.undo_fix_484756_iso88591, RES_INT | RES_HIDDEN, "0"),
    res("replace_as_symbol", &al_bootstrap_info.replace_as_symbol, RES_STRPTR | RES_LITERAL | RES_CASE_WORDS, ""),
    // The program that prints the stack of a process (its id as the argument) for
    // the crash log; STACK_TRACE_PROGRAM in the environment overrides it.
    res("stack_trace_program", &al_bootstrap_info.stack_trace_program, RES_STRPTR | RES_LITERAL | RES_ENV,
        "/usr/bin/gstack"),
    res_end(),
};

const char *getOrvUserName(void)
{
    const char *name = std::getenv("ORV_USER");
    if (name != nullptr && *name != '\0')
        return name;
    name = std::getenv("USER");
    if (name != nullptr && *name != '\0')
        return name;
    return nullptr;
}

namespace {

// A user name goes into file names below the root: one that could leave the user
// directory or name other files (path separators, alternatives, variables, remote
// names) never names a file.
bool usable_in_file_name(const std::string &name)
{
    return !name.empty() && name.find_first_of("/;$!\\") == std::string::npos && name.find("..") == std::string::npos;
}

bool orv_file_exists(const char *format, const std::string &name, int open_bits)
{
    Stream *fp = open_orv_file_ext2(format, "r", open_bits, name.c_str());
    if (fp == nullptr)
        return false;
    sclose(fp);
    return true;
}

std::string lower(const std::string &s)
{
    std::string out = s;
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

int initMirelUserName(int log_failures)
{
    const char *orv_user = getOrvUserName();
    std::string name = orv_user != nullptr ? orv_user : "";
    const char *boot = std::getenv("IPC_BOOT_USER");
    const std::string source = (boot != nullptr && *boot != '\0') ? boot : OSUSERNAME;

    al_add_resources(al_bootstrap_resources, "al_bootstrap_resources");

    if (name.empty() && usable_in_file_name(source)) {
        Stream *fp = open_orv_file_ext2("lib/user/c/c%s", "rt", 5, source.c_str());
        if (fp != nullptr) {
            const std::string physical = std::string("@") + get_last_exploded_fname_ptr();
            sclose(fp);
            al_load_specified_res_ext(physical.c_str(), nullptr, 1, 0);
            if (al_bootstrap_info.mireluser[0] != '\0')
                name = al_bootstrap_info.mireluser;
            else if (log_failures)
                LOG_MESG("user", 0, "mireluser resource not found in resource file '%s'", physical.c_str() + 1);
        }
    }
    if (name.empty()) {
        name = source;
        const char *release = get_release_ex(1, 0);
        if (release == nullptr) {
            // Without a release, the lower-case name is used when the installation
            // knows the user under it.
            const std::string low = lower(source.substr(0, 9));
            if (usable_in_file_name(low) &&
                (orv_file_exists("lib/user/r%s", low, 1) || orv_file_exists("lib/user/u%s", low, 1)))
                name = lower(name);
        } else if (std::strcmp(release, "6.1") != 0) {
            name = lower(name);
        }
    }
    if (name.size() > kMaxMirelUserName) {
        if (log_failures)
            LOG_MESG("initMirelUserName", 0,
                     "Current user '%s' is not a valid Mirel user: name is too long (exceeds %d characters)",
                     name.c_str(), static_cast<int>(kMaxMirelUserName));
        return 0;
    }
    if (name.empty())
        return 0;
    std::memcpy(MIRELUSERNAME, name.c_str(), name.size() + 1);
    return 1;
}

int initUsernames(int log_failures)
{
    if (OSUSERNAME[0] == '\0' && HAL_CurUserName(OSUSERNAME, sizeof OSUSERNAME) != 0) {
        OSUSERNAME[0] = '\0';
        if (log_failures)
            LOG_MESG("initOSUserName", 0, "Getting OS user failed");
        return 0;
    }
    if (!initMirelUserName(log_failures))
        return 0;
    std::memcpy(user_info.user_name, MIRELUSERNAME, sizeof user_info.user_name);
    al_sync_fpath_user_settings();
    return 1;
}

void al_sync_fpath_user_settings(void)
{
    FpathUserSettings &u = fpath_user_settings();
    ncopystr(u.name, user_info.user_name, sizeof u.name - 1, 1);
    ncopystr(u.package_combination, user_info.package_combination, sizeof u.package_combination - 1, 1);
    u.compnr = user_info.compnr;
    u.language = user_info.language;
}

// ---- Setters of the user resources ---------------------------------------------------

namespace {

void default_utc40_hook(int on)
{
    UtcByteCount = on ? 5 : 4;
}

Utc40ResourceHook g_utc40_hook = default_utc40_hook;

// Lists of the user file are separated by blanks or tabs.
bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

int cnv_exec_perms(Resource *res, const char *value)
{
    const std::string_view v(value);
    unsigned char bits = v.empty() ? 0 : v[0] == '1' ? 1 : v[0] == '2' ? 2 : 0;
    if (v.size() > 1 && v[1] == '1')
        bits |= 4;
    if (v.size() > 2 && v[2] == '1')
        bits |= 8;
    *static_cast<unsigned char *>(res->value) = bits;
    return 0;
}

int cnv_termauth(Resource *res, const char *value)
{
    bool empty = true;
    bool match = false;
    for (const char *p = value; *p != '\0';) {
        while (is_blank(*p))
            ++p;
        const char *start = p;
        while (*p != '\0' && !is_blank(*p))
            ++p;
        if (p == start)
            continue;
        empty = false;
        if (std::string_view(start, static_cast<size_t>(p - start)) == TERM_)
            match = true;
    }
    *static_cast<int16_t *>(res->value) = (empty || match) ? 1 : 0;
    return 0;
}

int cnv_compauth(Resource *res, const char *value)
{
    auto *map = static_cast<unsigned char *>(res->value);
    for (const char *p = value; *p != '\0'; p += 3) {
        if (!std::isdigit(static_cast<unsigned char>(p[0])) || !std::isdigit(static_cast<unsigned char>(p[1])) ||
            !std::isdigit(static_cast<unsigned char>(p[2]))) {
            LOG_MESG("user", 0, "resource compauth ('%s') is invalid", value);
            break;
        }
        const int company = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
        map[company / 8] = static_cast<unsigned char>(map[company / 8] | (1u << (company % 8)));
    }
    return 0;
}

int cnv_n_vrc_path(Resource *res, const char *value)
{
    auto *capacity = static_cast<int16_t *>(res->value);
    if (user_info.package_combination[0] == '\0' && *capacity == 0) {
        long n = std::strtol(value, nullptr, 10);
        *capacity = static_cast<int16_t>(n < 0 ? 0 : n > SHRT_MAX ? SHRT_MAX : n);
    }
    return 0;
}

int cnv_vrc_path(Resource *, const char *value)
{
    if (user_info.package_combination[0] != '\0')
        return 0;
    if (user_info.vrc_path == nullptr) {
        if (user_info.n_vrc_path <= 0) {
            LOG_MESG("user", 0, "%s", al_message(AL_VRCN));
            user_info.n_vrc_path = 20;
        }
        user_info.vrc_path = static_cast<char **>(
            mal_allocater(static_cast<long>(sizeof(char *)) * user_info.n_vrc_path, MAL_SRC,
                          MAL_BASE_FREE | MAL_FREEABLE | MAL_ZERO, 0));
        if (user_info.vrc_path == nullptr)
            return -1;
        user_info.n_vrc_entries = 0;
    }
    for (int i = 0; i < user_info.n_vrc_entries; ++i)
        if (std::strcmp(user_info.vrc_path[i], value) == 0)
            return 0;
    if (user_info.n_vrc_entries >= user_info.n_vrc_path) {
        LOG_MESG("user", 0, al_message(AL_MAXVRC), static_cast<int>(user_info.n_vrc_path));
        return -1;
    }
    char *copy = mal_strsave(value, MAL_BASE_FREE | MAL_FREEABLE, 0, MAL_SRC);
    if (copy == nullptr)
        return -1;
    user_info.vrc_path[user_info.n_vrc_entries++] = copy;
    return 0;
}

int cnv_utc40(Resource *res, const char *value)
{
    *static_cast<unsigned char *>(res->value) = static_cast<unsigned char>(std::strtol(value, nullptr, 10));
    g_utc40_hook(*static_cast<unsigned char *>(res->value) != 0);
    return 0;
}

} // namespace

void SetUtc40ResourceHook(Utc40ResourceHook hook)
{
    g_utc40_hook = hook != nullptr ? hook : default_utc40_hook;
}

int set_socket_ipv6_mode(int mode)
{
    if (mode < -1 || mode > 1)
        return -2;
    user_info.socket_ipv6_mode = mode;
    return 0;
}

// ---- User type, companies, date formats ------------------------------------------------

namespace {

bool g_defaults_loaded = false;

char g_date_formats[2][2][16];  // [four-digit year][separated]

} // namespace

int is_mirel_super_user(void)
{
    return user_info.usertype == 'S' ? 1 : 0;
}

char get_mirel_user_type(void)
{
    return g_defaults_loaded && user_info.usertype != '\0' ? user_info.usertype : '?';
}

int compnr_max(void)
{
    return user_info.extended_company_range ? 9999 : 999;
}

const char *compnr_format(void)
{
    return user_info.extended_company_range ? "9999" : "999";
}

int compnr_change_allowed(int company)
{
    if (is_mirel_super_user())
        return 1;
    if (company < 0 || company >= AL_COMPAUTH_BYTES * 8)
        return 0;
    return (user_info.compauth[company / 8] >> (company % 8)) & 1;
}

void set_formatted_date(void)
{
    const std::string_view format(user_info.dateformat);
    for (int four = 0; four < 2; ++four) {
        // A two-letter year becomes a four-letter one; the parts are the runs of one letter.
        std::vector<std::string> parts;
        for (size_t i = 0; i < format.size();) {
            size_t j = i;
            while (j < format.size() && format[j] == format[i])
                ++j;
            std::string part(format.substr(i, j - i));
            if (four && part == "YY")
                part = "YYYY";
            parts.push_back(part);
            i = j;
        }
        for (int separated = 0; separated < 2; ++separated) {
            std::string out;
            for (size_t k = 0; k < parts.size(); ++k) {
                if (separated && k > 0 && user_info.datesep != '\0')
                    out += user_info.datesep;
                out += parts[k];
            }
            ncopystr(g_date_formats[four][separated], out.c_str(), sizeof g_date_formats[0][0] - 1, 1);
        }
    }
}

const char *get_formatted_date(int four_digit_year, int separated)
{
    return g_date_formats[four_digit_year ? 1 : 0][separated ? 1 : 0];
}

// ---- Installation variables and the terminal ----------------------------------------------

namespace {

void put_message(char *message, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
void put_message(char *message, size_t size, const char *format, ...)
{
    if (message == nullptr || size == 0)
        return;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, size, format, ap);
    va_end(ap);
}

long octal_var(const char *name, long fallback)
{
    const char *v = getvar(name);
    if (v == nullptr || *v == '\0')
        return fallback;
    return std::strtol(v, nullptr, 8);
}

// Copies a variable into a field; false when it had to be cut.
bool copy_var(char *field, size_t size, const char *name)
{
    const char *v = getvar(name);
    ncopystr(field, v != nullptr ? v : "", size - 1, 1);
    return v == nullptr || std::strlen(v) < size;
}

// The whole company number as given: ORV_COMPNR holds four characters, and a longer
// number must not pass as its first four digits.
std::string g_orv_compnr_text;

void copy_compnr()
{
    copy_var(ORV_COMPNR, sizeof ORV_COMPNR, "ORV_COMPNR");
    const char *v = getvar("ORV_COMPNR");
    g_orv_compnr_text = v != nullptr ? v : "";
}

// TERM_ and TERMINAL from a device name: the name without its directory, and the
// first three digits of its trailing digits, else its last three characters.
void set_terminal(const char *device)
{
    const char *slash = std::strrchr(device, '/');
    ncopystr(TERM_, slash != nullptr ? slash + 1 : device, sizeof TERM_ - 1, 1);
    const std::string_view name(TERM_);
    size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    std::string code;
    if (digits < name.size())
        code = std::string(name.substr(digits, 3));
    else
        code = std::string(name.substr(name.size() > 3 ? name.size() - 3 : 0));
    ncopystr(TERMINAL, code.c_str(), sizeof TERMINAL - 1, 1);
}

} // namespace

int init_extern_vars(int tenant, char *message, size_t size)
{
    put_message(message, size, "%s", "");
    const long bmask = octal_var("BMASK", 6);
    const long absolute = octal_var("USE_BMASK_AS_ABSOLUTE", 0);
    const mode_t current = umask(0);
    umask(absolute ? static_cast<mode_t>(bmask & 0777) : static_cast<mode_t>((current | bmask | 6) & 0777));

    int result = 1;
    if (tenant) {
        copy_compnr();
        if (get_orv_appdata(nullptr, GETCWD, sizeof GETCWD) == nullptr || chdir(GETCWD) != 0) {
            put_message(message, size, "Changing to directory '%s' failed. The error is: %d", GETCWD, errno);
            return 0;
        }
        return 1;
    }
    // A directory name that does not fit is not changed to in part.
    const bool whole = copy_var(GETCWD, sizeof GETCWD, "GETCWD");
    copy_var(PACKAGE_COMB, sizeof PACKAGE_COMB, "PACKAGE_COMB");
    copy_compnr();
    if (GETCWD[0] != '\0' && (!whole || chdir(GETCWD) != 0)) {
        put_message(message, size, "Changing to directory '%s' failed. The error is: %d", GETCWD,
                    whole ? errno : ENAMETOOLONG);
        result = 0;
    }

    std::string device = TERMINAL;
    if (device.empty()) {
        char name[256];
        for (int fd = 0; fd <= 2 && device.empty(); ++fd)
            if (isatty(fd) && ttyname_r(fd, name, sizeof name) == 0)
                device = name;
    }
    if (!device.empty())
        set_terminal(device.c_str());
    return result;
}

// ---- Default resources and the user file ----------------------------------------------------

void al_load_default_res(int keep_undefined)
{
    if (g_defaults_loaded)
        return;
    g_defaults_loaded = true;
    const char *progname = log_get_progname();
    if (progname == nullptr || *progname == '\0') {
        LOG_MESG("user", 0, "Program error: progname unknown");
        return;
    }
    const char *env = std::getenv("DEBUG_LEVEL");
    if (env != nullptr && *env != '\0')
        DEBUG_LEVEL |= static_cast<unsigned int>(std::strtoul(env, nullptr, 8));
    if (DEBUG_LEVEL != 0) {
        char text[16];
        std::snprintf(text, sizeof text, "%o", DEBUG_LEVEL);
        if (al_override_resource_by_name("debug_level", al_resources, text) != 0)
            std::fputs("Failed to update 'debug_level' resource\n", stderr);
    }
    al_add_resources(al_resources, "al_resources");
    al_loadres("lib/defaults/all", keep_undefined);
    // The program's own defaults; a name that would leave the directory has none.
    if (usable_in_file_name(progname)) {
        const std::string own = std::string("lib/defaults/") + progname;
        al_loadres(own.c_str(), keep_undefined);
    }
    if (user_info.enable_all_logs > 0)
        al_never_disable_log_mesg();
    if (static_cast<unsigned int>(al_bootstrap_info.high_ascii_tolerance_strict_mode) >= 2) {
        LOG_MESG("high_ascii_tolerance_strict_mode", 0,
                 "Illegal value for resource high_ascii_tolerance_strict_mode: %d; value is reset to %d",
                 al_bootstrap_info.high_ascii_tolerance_strict_mode, 1);
        al_bootstrap_info.high_ascii_tolerance_strict_mode = 1;
    }
}

namespace {

constexpr const char *kUnspecifiedZone = "__unspecified_timezone__";
constexpr const char *kDefaultZone = "Europe/Amsterdam";
constexpr const char *kZoneDirectory = "lib/zoneinfo";

// The physical name of the file that the last failed open below the root tried.
std::string last_searched_location()
{
    const char *last = get_last_exploded_fname_ptr();
    char physical[1024];
    if (expand_fname(last, physical, sizeof physical) != 0)
        return physical;
    return last;
}

// Whether a super user may work at the local time now (hhmm); a period whose start
// is not before its end runs across midnight.
bool within_hours(int now, int start, int end)
{
    if (start < end)
        return start <= now && now <= end;
    return now >= start || now <= end;
}

} // namespace

int read_user_info(const char *user_name, int keep_undefined)
{
    ncopystr(user_info.user_name, user_name != nullptr ? user_name : "", sizeof user_info.user_name - 1, 1);
    const char *progname = log_get_progname();
    if (progname == nullptr || *progname == '\0') {
        LOG_MESG("user", 0, "Program error: progname unknown");
        return E_USER;
    }
    const std::string name = user_info.user_name;
    Stream *fp = nullptr;
    std::string last;
    if (usable_in_file_name(name)) {
        fp = open_orv_file_ext2("lib/user/u/u%s", "rt", ORV_OPEN_OWN_ROOT, name.c_str());
        if (fp == nullptr)
            fp = open_orv_file_ext2("lib/user/u%s", "rt", ORV_OPEN_OWN_ROOT, name.c_str());
        if (fp == nullptr)
            last = last_searched_location();
    } else {
        // A name that could leave the user directory never names a user file.
        last = std::string(get_orv()) + "/lib/user/u" + name;
    }
    if (fp == nullptr) {
        LOG_MESG("user", 0, "User file for user '%s' does not exist. Last searched location '%s'", name.c_str(),
                 last.c_str());
        return E_BAD_USER;
    }
    const std::string physical = std::string("@") + get_last_exploded_fname_ptr();
    sclose(fp);
    al_load_specified_res_ext(physical.c_str(), nullptr, 0, keep_undefined);
    set_formatted_date();

    const std::string zone_dir = std::string(get_orv_landlord()) + "/" + kZoneDirectory;
    if (tz_set_zone_dir(zone_dir.c_str()) != 0) {
        LOG_MESG("user", 0, "Failed to set timezone directory. Check if directory '${ORV}/%s' exists and is accesible",
                 kZoneDirectory);
        return E_BAD_USER;
    }
    if (std::strcmp(user_info.timezone, kUnspecifiedZone) == 0) {
        ncopystr(user_info.timezone, kDefaultZone, sizeof user_info.timezone - 1, 1);
        tz_set_default_zone(kDefaultZone);
    } else {
        tz_set_zone(user_info.timezone);
    }

    if (is_mirel_super_user()) {
        if (user_info.termauth == 0)
            return E_TERM;
        const time_t now = tz_now();
        struct tm local;
        if (localtime_r(&now, &local) == nullptr ||
            !within_hours(local.tm_hour * 100 + local.tm_min, user_info.starttime, user_info.endtime))
            return E_TIME;
    }

    ncopystr(user_info.terminal, TERMINAL, sizeof user_info.terminal - 1, 1);
    if (PACKAGE_COMB[0] != '\0')
        ncopystr(user_info.package_combination, PACKAGE_COMB, sizeof user_info.package_combination - 1, 1);
    if (ORV_COMPNR[0] != '\0') {
        const size_t kept = std::strlen(ORV_COMPNR);
        const bool cut = g_orv_compnr_text.size() > kept && g_orv_compnr_text.compare(0, kept, ORV_COMPNR) == 0;
        const char *text = cut ? g_orv_compnr_text.c_str() : ORV_COMPNR;
        errno = 0;
        long company = std::strtol(text, nullptr, 10);
        if (errno == ERANGE || company > INT_MAX || company < INT_MIN)
            company = company < 0 ? INT_MIN : INT_MAX;
        if (company < 0 || company > compnr_max()) {
            LOG_MESG("user", 0, "Invalid ORV_COMPNR = %d", static_cast<int>(company));
            return E_USER;
        }
        user_info.compnr = static_cast<int16_t>(company);
    }
    al_sync_fpath_user_settings();
    return NO_USER_ERROR;
}

// ---- Data languages -----------------------------------------------------------------------

namespace {

constexpr const char *kUndefinedDataLang = "und  ";
constexpr const char *kErroneousDataLang = "<erroneous language index>";
constexpr int kDataLangWidth = 5;
// A data-language file holds a few dozen short lines; anything larger is not one.
constexpr int64_t kMaxDataLangsFile = 16 * 1024 * 1024;
// Most characters of a line quoted in a message.
constexpr size_t kQuotedLine = 200;
// The memory pool of the file's text.
constexpr int kDataLangsPool = 33;

bool g_data_langs_read = false;

int total_data_langs()
{
    return data_langs.no_langs < 0 ? 0 : data_langs.no_langs + data_langs.no_hidden;
}

bool ensure_pool(int id, const char *name)
{
    return mal_pool_of_id(id) != nullptr || mal_reserve_id(id, 8192, nullptr, "%s", name) == id;
}

// The data-language table cannot be used: the program must not go on with it.
[[noreturn]] void end_without_data_langs()
{
    std::exit(1);
}

bool same_code_ignoring_case(const char *a, const char *b)
{
    return strncasecmp(a, b, kDataLangWidth) == 0;
}

} // namespace

void normalize_data_lang(const char *code, char out[6])
{
    bool after = false;
    int i = 0;
    for (; i < kDataLangWidth && code != nullptr && code[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(code[i]);
        if (c == '_')
            after = true;
        out[i] = static_cast<char>(after ? std::toupper(c) : std::tolower(c));
    }
    for (; i < kDataLangWidth; ++i)
        out[i] = ' ';
    out[kDataLangWidth] = '\0';
}

int _parse_data_langs(const char *text, size_t length, DataLangTable *table)
{
    *table = DataLangTable{};
    if (text == nullptr || length == 0)
        return 0;
    char scan_format[32];
    std::snprintf(scan_format, sizeof scan_format, "%%%d[a-zA-Z_ ]:%%c", kDataLangWidth);

    DataLang base{};
    bool have_base = false;
    std::vector<DataLang> available;
    std::vector<DataLang> hidden;
    int lineno = 0;
    for (size_t pos = 0; pos < length;) {
        const void *nl = std::memchr(text + pos, '\n', length - pos);
        const size_t end = nl != nullptr ? static_cast<size_t>(static_cast<const char *>(nl) - text) : length;
        std::string_view line(text + pos, end - pos);
        pos = end + 1;
        ++lineno;
        size_t first = 0;
        while (first < line.size() && is_blank(line[first]))
            ++first;
        line.remove_prefix(first);
        if (!line.empty() && line.front() == '#')
            continue;
        // The scan looks at no more than a code, its colon and the status.
        const std::string entry(line.substr(0, 16));
        char code[kDataLangWidth + 1] = "";
        char status = '\0';
        if (std::sscanf(entry.c_str(), scan_format, code, &status) != 2) {
            const std::string quoted(line.substr(0, kQuotedLine));
            LOG_MESG("user", 0, "Invalid line in data_langs (format=lllll:s) line# %d:[%s]", lineno, quoted.c_str());
            return -1;
        }
        DataLang lang{};
        normalize_data_lang(code, lang.code);
        if (std::strcmp(lang.code, kUndefinedDataLang) == 0) {
            LOG_MESG("user", 0, "Data Language '%s' not allowed", lang.code);
            return -1;
        }
        lang.status = status;
        if (status == 'b') {
            if (have_base) {
                LOG_MESG("user", 0, "Multiple base data languages defined in data_langs");
                return -1;
            }
            base = lang;
            have_base = true;
        } else if (status == 'a') {
            available.push_back(lang);
        } else if (status == '+' || status == '-') {
            hidden.push_back(lang);
        } else {
            LOG_MESG("user", 0, "Invalid status %c at language %s in data_langs", status, lang.code);
            continue;
        }
        if ((have_base ? 1 : 0) + available.size() + hidden.size() > static_cast<size_t>(AL_MAX_DATA_LANGS)) {
            LOG_MESG("user", 0, "Too many data languages in data_langs (at most %d)", AL_MAX_DATA_LANGS);
            return -1;
        }
    }
    if (!have_base) {
        LOG_MESG("user", 0, "no base data language defined");
        return -1;
    }
    std::vector<DataLang> all{base};
    all.insert(all.end(), available.begin(), available.end());
    all.insert(all.end(), hidden.begin(), hidden.end());
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j)
            if (same_code_ignoring_case(all[i].code, all[j].code)) {
                LOG_MESG("user", 0, "duplicate data language [%s]", all[j].code);
                return -1;
            }
    std::copy(all.begin(), all.end(), table->langs);
    table->no_langs = static_cast<int>(1 + available.size());
    table->no_hidden = static_cast<int>(hidden.size());
    return 0;
}

namespace {

// Reads "lib/data_langs" once; a missing or empty file leaves no data languages.
void read_data_langs()
{
    g_data_langs_read = true;
    Stream *fp = open_orv_file_ext2("lib/data_langs", "r", ORV_OPEN_OWN_ROOT);
    if (fp == nullptr)
        return;
    const int64_t size = sseek(fp, 0, SEEK_END);
    if (size <= 0 || sseek(fp, 0, SEEK_SET) != 0) {
        sclose(fp);
        return;
    }
    if (size > kMaxDataLangsFile) {
        sclose(fp);
        LOG_MESG("user", 0, "data_langs is too large (%lld bytes, at most %lld)", static_cast<long long>(size),
                 static_cast<long long>(kMaxDataLangsFile));
        end_without_data_langs();
    }
    char *text = nullptr;
    if (ensure_pool(kDataLangsPool, "data languages"))
        text = static_cast<char *>(mal_allocater(static_cast<long>(size) + 1, MAL_SRC, MAL_BY_ID | MAL_FREEABLE,
                                                 kDataLangsPool));
    if (text == nullptr) {
        sclose(fp);
        return;
    }
    long n = sread_blok(text, static_cast<size_t>(size), fp);
    sclose(fp);
    if (n < 0)
        n = 0;
    text[n] = '\0';
    const int rc = _parse_data_langs(text, static_cast<size_t>(n), &data_langs);
    mal_free(text);
    if (rc != 0)
        end_without_data_langs();
    if (data_langs.no_langs >= 0)
        data_langs.current = 0;
}

} // namespace

int get_no_data_langs(void)
{
    return data_langs.no_langs;
}

int get_no_data_langs_with_hidden(void)
{
    return data_langs.no_langs < 0 ? -1 : data_langs.no_langs + data_langs.no_hidden;
}

int get_current_data_lang_ix(void)
{
    return data_langs.current;
}

const char *get_data_lang(int index)
{
    if (index == AL_UNDEFINED_DATA_LANG_IX)
        return kUndefinedDataLang;
    if (index < 0 || index >= total_data_langs())
        return kErroneousDataLang;
    return data_langs.langs[index].code;
}

const char *get_current_data_lang(void)
{
    return get_data_lang(data_langs.current);
}

const char *get_base_data_lang(void)
{
    return get_data_lang(0);
}

int get_data_lang_ix(const char *code)
{
    if (code == nullptr)
        return -1;
    char padded[kDataLangWidth + 1];
    size_t n = 0;
    for (; n < static_cast<size_t>(kDataLangWidth) && code[n] != '\0'; ++n)
        padded[n] = code[n];
    if (code[n] != '\0')
        return -1;  // longer than any code
    for (; n < static_cast<size_t>(kDataLangWidth); ++n)
        padded[n] = ' ';
    padded[kDataLangWidth] = '\0';
    if (same_code_ignoring_case(padded, kUndefinedDataLang))
        return AL_UNDEFINED_DATA_LANG_IX;
    for (int i = 0; i < total_data_langs(); ++i)
        if (same_code_ignoring_case(padded, data_langs.langs[i].code))
            return i;
    return -1;
}

int set_current_data_lang(const char *code)
{
    if (code == nullptr)
        return 1;
    char normal[kDataLangWidth + 1];
    normalize_data_lang(code, normal);
    for (int i = 0; i < data_langs.no_langs; ++i)
        if (std::strcmp(normal, data_langs.langs[i].code) == 0) {
            data_langs.current = i;
            return 0;
        }
    return 1;
}

int set_current_data_lang_ix(int index)
{
    if (index < 0 || index >= total_data_langs())
        return 1;
    data_langs.current = index;
    return 0;
}

int get_next_data_lang(int *index, const char **code, char *status)
{
    if (index == nullptr)
        return 0;
    const int next = *index < 0 ? 0 : *index + 1;
    if (next >= total_data_langs())
        return 0;
    *index = next;
    if (code != nullptr)
        *code = data_langs.langs[next].code;
    if (status != nullptr)
        *status = data_langs.langs[next].status;
    return 1;
}

int set_data_lang_migration(int index, const char *code)
{
    if (index < 0 || index >= total_data_langs() || code == nullptr)
        return -1;
    ncopystr(data_langs.langs[index].migration, code, kDataLangWidth, 1);
    return 0;
}

const char *get_data_lang_migration(int index)
{
    if (index >= 0 && index < total_data_langs() && data_langs.langs[index].migration[0] != '\0')
        return data_langs.langs[index].migration;
    return get_data_lang(index);
}

// ---- Single sign-on ---------------------------------------------------------------------------

namespace {

constexpr const char *kSsoVariable = "ORV_USER_SSO_CONTEXT_LOGIN";
constexpr int kSamlPool = 50;

int g_sso = -1;  // not decided yet
char *g_saml_document = nullptr;

} // namespace

int UserLoggedInBySSO(void)
{
    if (g_sso < 0) {
        const char *v = std::getenv(kSsoVariable);
        g_sso = v != nullptr && *v != '\0' ? 1 : 0;
    }
    return g_sso;
}

void SetUserLoggedInBySSO(void)
{
    g_sso = 1;
    mirel_setenv(kSsoVariable, "true", 1);
}

char *ReplaceSAMLDocument(size_t length)
{
    if (g_saml_document != nullptr) {
        mal_free(g_saml_document);
        g_saml_document = nullptr;
    }
    if (length >= static_cast<size_t>(LONG_MAX) || !ensure_pool(kSamlPool, "SAML document")) {
        errno = ENOMEM;
        return nullptr;
    }
    g_saml_document = static_cast<char *>(mal_allocater(static_cast<long>(length) + 1, MAL_SRC,
                                                        MAL_BY_ID | MAL_FREEABLE | MAL_ZERO, kSamlPool));
    return g_saml_document;
}

char *GetSAMLDocument(void)
{
    return g_saml_document;
}

// ---- Variables not passed on -------------------------------------------------------------------

namespace {

struct RestrictedVar {
    const char *name;
    const char *allowed;  // the one value that may be passed on, or null
};

constexpr std::array<RestrictedVar, 4> restrictedVars{{
    {"ORV_USER_SSO_CONTEXT_LOGIN", nullptr},
    {"IPC_BOOT_USER", nullptr},
    {"USERNAME", nullptr},
    {"LOGNAME", nullptr},
}};

constexpr std::array<RestrictedVar, 3> restrictedTenantVars{{
    {"ORV", nullptr},
    {"ORV_LOG", nullptr},
    {"ORV_TMP", "${ORV}/tmp"},
}};

void empty_if_set(const char *name)
{
    if (std::getenv(name) != nullptr)
        mirel_setenv(name, "", 1);
}

} // namespace

void unset_user_env_vars(void)
{
    empty_if_set("USER");
    empty_if_set("ORV_USER");
}

void unset_restricted_env_vars(void)
{
    for (const RestrictedVar &v : restrictedVars)
        empty_if_set(v.name);
    if (saas_is_tenant_orv())
        for (const RestrictedVar &v : restrictedTenantVars)
            empty_if_set(v.name);
}

int is_restricted_env_var(const char *variable, int include_tenant_list)
{
    if (variable == nullptr)
        return 0;
    const std::string_view text(variable);
    const size_t eq = text.find('=');
    const std::string_view name = text.substr(0, eq);
    auto restricted = [&](const RestrictedVar &v) {
        if (name != v.name)
            return false;
        return eq == std::string_view::npos || v.allowed == nullptr || text.substr(eq + 1) != v.allowed;
    };
    for (const RestrictedVar &v : restrictedVars)
        if (restricted(v))
            return 1;
    if (include_tenant_list)
        for (const RestrictedVar &v : restrictedTenantVars)
            if (restricted(v))
                return 1;
    return 0;
}

// ---- _init_user -----------------------------------------------------------------------------

namespace {

bool g_init_user_done = false;

// The items of a unixuser list: separated by ":", ";" or ",", blanks and tabs around
// an item dropped, quotes grouping.
std::vector<std::string> unixuser_items(const char *list)
{
    std::vector<std::string> items;
    std::vector<std::pair<char, bool>> item;  // character, quoted
    auto finish = [&] {
        size_t b = 0, e = item.size();
        while (b < e && !item[b].second && is_blank(item[b].first))
            ++b;
        while (e > b && !item[e - 1].second && is_blank(item[e - 1].first))
            --e;
        std::string text;
        for (size_t i = b; i < e; ++i)
            text += item[i].first;
        items.push_back(text);
        item.clear();
    };
    char quote = '\0';
    for (const char *p = list; *p != '\0'; ++p) {
        if (quote != '\0') {
            if (*p == quote)
                quote = '\0';
            else
                item.emplace_back(*p, true);
        } else if (*p == '"' || *p == '\'') {
            quote = *p;
        } else if (*p == ':' || *p == ';' || *p == ',') {
            finish();
        } else {
            item.emplace_back(*p, false);
        }
    }
    finish();
    return items;
}

// Whether the operating-system user may act as the application user.
bool unixuser_allows(const char *list)
{
    if (list == nullptr || *list == '\0')
        return false;
    const uid_t uid = getuid();
    for (const std::string &item : unixuser_items(list)) {
        if (item == "*")
            return true;
        if (item.empty())
            continue;
        struct passwd entry;
        struct passwd *found = nullptr;
        std::vector<char> buffer(16384);
        if (getpwnam_r(item.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_uid == uid)
            return true;
    }
    return false;
}

// What follows a user file that was read: the tenant's package combination, the
// product features, the multi-tenant requirements and the data language.
int after_user_file(int flags, bool tenant, bool landlord)
{
    if (tenant) {
        const char *pacc = saas_tenant_get_package_combination();
        if (pacc != nullptr && *pacc != '\0')
            ncopystr(user_info.package_combination, pacc, sizeof user_info.package_combination - 1, 1);
        al_sync_fpath_user_settings();
    }
    if (FeatureIsEnabled(FEATURE_UTC_40))
        al_override_resource_by_name("utc40", al_resources, "yes");
    if (FeatureIsEnabled(FEATURE_SINGLE_DATA_LANGUAGE_MLE))
        if (Resource *r = al_findres_by_name("mle_all_data_languages", 0, al_resources, 0))
            al_setres_ext(r, "0", 0, 1);
    if (tenant || landlord) {
        if (KelGetMode() != KEL_MODE_UNICODE) {
            LOG_MESG("user", 0, "Running in a landlord or tenant ORV requires that Unicode is enabled, but it is not.");
            return E_CONFIG;
        }
        if (user_info.utc40 == 0) {
            LOG_MESG("user", 0, "Running in a landlord or tenant ORV requires that UTC40 is enabled, but it is not.");
            return E_CONFIG;
        }
        if (al_bootstrap_info.high_ascii_tolerance > 0) {
            LOG_MESG("user", 0, "Enabling high_ascii_tolerance in a landlord or tenant ORV is not allowed.");
            return E_CONFIG;
        }
    }
    if ((flags & INIT_USER_DATA_LANGS) && user_info.datalang[0] != '\0' && data_langs.no_langs >= 0 &&
        set_current_data_lang(user_info.datalang) != 0) {
        LOG_MESG("user", 0, "data language [%s] not found or not fully available", user_info.datalang);
        return E_USER;
    }
    if (data_langs.no_langs > 0 && KelGetMode() != KEL_MODE_UNICODE) {
        LOG_MESG("user", 0, "Using multiple data languages requires Unicode mode, but this ORV does not run in Unicode mode.");
        return E_USER;
    }
    return NO_USER_ERROR;
}

constexpr std::array<const char *, 7> kInitUserErrorNames{
    "NO_USER_ERROR", "E_USER", "E_TERM", "E_TIME", "E_BAD_USER", "E_CONFIG", "E_SETENV",
};

} // namespace

const char *get_init_user_error_string(int code)
{
    if (code < 0 || code >= static_cast<int>(kInitUserErrorNames.size()))
        return "Unknown error_string";
    return kInitUserErrorNames[static_cast<size_t>(code)];
}

int _init_user(int flags)
{
    if (g_init_user_done)
        return NO_USER_ERROR;
    g_init_user_done = true;
    al_set_number_compat_mode(0);

    for (const char *name : {"USERNAME", "LOGNAME"})
        if (std::getenv(name) == nullptr && mirel_setenv(name, OSUSERNAME, 1) != 0)
            return E_SETENV;

    const bool tenant = saas_is_tenant_orv() != 0;
    const bool landlord = saas_orv_is_multi_tenant_enabled(get_orv()) != 0;

    if (!(flags & INIT_USER_NO_EXTERN_VARS)) {
        char reason[512];
        if (!init_extern_vars(tenant ? 1 : 0, reason, sizeof reason)) {
            LOG_MESG("user", 0, "Failed to initialize external variables: %s", reason);
            return E_CONFIG;
        }
    }
    const int keep_undefined = flags & INIT_USER_NO_EXTERN_VARS;
    al_load_default_res(keep_undefined);

    bool scm_group = getvar("MIREL_SCM_GRP") != nullptr;
    if (!scm_group)
        scm_group = mirel_setenv("MIREL_SCM_GRP", MIRELUSERNAME, 1) == 0;
    if (scm_group && (flags & INIT_USER_DATA_LANGS) && !g_data_langs_read)
        read_data_langs();

    int code = read_user_info(MIRELUSERNAME, keep_undefined);
    if (code == NO_USER_ERROR) {
        code = after_user_file(flags, tenant, landlord);
        if (code != NO_USER_ERROR)
            return code;
    }

    if (flags & INIT_USER_SERVER) {
        if (code == E_BAD_USER) {
            LOG_MESG("user", 0, "Current user is not a valid Mirel user.\n");
            return code;
        }
        if (code != NO_USER_ERROR) {
            LOG_MESG("user", 0, "Initialization of user failed with error %d (%s)\n", code,
                     get_init_user_error_string(code));
            return code;
        }
    } else {
        if (mirel_setenv("USER", MIRELUSERNAME, 1) != 0)
            return E_SETENV;
        if (!unixuser_allows(user_info.unixuser))
            return E_BAD_USER;
        if (code != NO_USER_ERROR)
            return code;
    }

    // The release levels need the package combination. Before one is known the run
    // is an installation run, which the installation tool makes of it right after.
    if (user_info.package_combination[0] == '\0')
        _determine_DT_version("Install", 0);
    if (!is_GTEQ_Level4())
        user_info.extended_company_range = 0;
    al_set_number_compat_mode(is_EQ_LegacyRelease());
    return NO_USER_ERROR;
}

int init_user(void)
{
    return _init_user(INIT_USER_SERVER | INIT_USER_DATA_LANGS);
}

int init_server_user(void)
{
    return _init_user(INIT_USER_SERVER);
}

int init_tarnix_user(void)
{
    return _init_user(INIT_USER_NO_EXTERN_VARS | INIT_USER_DATA_LANGS);
}
