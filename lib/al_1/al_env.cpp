// User initialisation: the user record with its resource tables, and who the
// application user is (settled when the program names itself for the log).
#include "al_env.h"

#include "al_gtenv.h"
#include "al_ldres.h"
#include "al_log.h"
#include "al_strm.h"
#include "hal_user.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

unsigned int DEBUG_LEVEL = 0;

UserInfo user_info;
BootstrapInfo al_bootstrap_info;

char OSUSERNAME[321];
char MIRELUSERNAME[9];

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

// The user resources. The entries whose values go through a setter of their own
// (exec_perms, termauth, compauth, n_vrc_path, vrc_path, utc40) join with the rest
// of user initialisation.
Resource al_resources[] = {
    res("ghoststart", &user_info.ghoststart, RES_CHAR, "<"),
    res("ghostend", &user_info.ghostend, RES_CHAR, ">"),
    res("unixuser", &user_info.unixuser, RES_STRPTR | RES_LITERAL, ""),
    res("osuser", &user_info.unixuser, RES_STRPTR | RES_LITERAL, ""),
    res("usertype", &user_info.usertype, RES_CHAR, "N"),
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
    return 1;
}
