// The user's settings: the user resources with their setters, the default resource
// files and the user file, and what follows from them (user type, companies, date
// formats). The values land in the user record of al_records.h.
#include "al_env.h"
#include "al_env_int.h"

#include "al_alloc.h"
#include "al_fpath.h"
#include "al_gtenv.h"
#include "al_ldres.h"
#include "al_log.h"
#include "al_mesg.h"
#include "al_str.h"
#include "al_strm.h"
#include "al_tz.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// Setters of the user resources whose text is not simply converted to the type.
namespace {

int cnv_exec_perms(Resource *res, const char *value);
int cnv_termauth(Resource *res, const char *value);
int cnv_compauth(Resource *res, const char *value);
int cnv_n_vrc_path(Resource *res, const char *value);
int cnv_vrc_path(Resource *res, const char *value);
int cnv_utc40(Resource *res, const char *value);

} // namespace

// The user resources, in the order in which they are listed.
Resource al_resources[] = {
    al_res("ghoststart", &user_info.ghoststart, RES_CHAR, "<"),
    al_res("ghostend", &user_info.ghostend, RES_CHAR, ">"),
    al_res("unixuser", &user_info.unixuser, RES_STRPTR | RES_LITERAL, ""),
    al_res("osuser", &user_info.unixuser, RES_STRPTR | RES_LITERAL, ""),
    al_res("usertype", &user_info.usertype, RES_CHAR, "N"),
    al_res_conv("exec_perms", &user_info.exec_perms, RES_BYTE, "1", cnv_exec_perms),
    al_res_string("startmenu", user_info.startmenu, 0, ""),
    al_res("compnr", &user_info.compnr, RES_SHORT, nullptr),
    al_res_string("company", user_info.company, 0, "Halvo"),
    al_res("language", &user_info.language, RES_CHAR | RES_ENV, "2", "ORV_LANG"),
    al_res_string("datalang", user_info.datalang, RES_ENV, "", "ORV_DATA_LANG"),
    al_res_string("dateformat", user_info.dateformat, 0, "YYMMDD"),
    al_res("datesep", &user_info.datesep, RES_CHAR, "/"),
    al_res("timesep", &user_info.timesep, RES_CHAR, ":"),
    al_res("thousep", &user_info.thousep, RES_CHAR, "."),
    al_res("radixchar", &user_info.radixchar, RES_CHAR, ","),
    al_res("starttime", &user_info.starttime, RES_SHORT, "0"),
    al_res("endtime", &user_info.endtime, RES_SHORT, "2400"),
    al_res_conv("termauth", &user_info.termauth, RES_SHORT, "", cnv_termauth),
    al_res_conv("compauth", user_info.compauth, RES_CHAR, nullptr, cnv_compauth),
    al_res("history", &user_info.history, RES_BYTE, "0"),
    al_res_string("passwd", user_info.passwd, RES_LITERAL, nullptr),
    al_res("lockdelay", &user_info.lockdelay, RES_SHORT, "-1"),
    al_res("1st_dow", &user_info.first_dow, RES_CHAR, "1"),
    al_res_string("pacc", user_info.package_combination, 0, nullptr),
    al_res_string("shell", user_info.shell, 0, nullptr),
    al_res("domaincheck", &user_info.domaincheck, RES_SHORT, "0"),
    al_res("overflow_ch", &user_info.overflow_ch, RES_CHAR, "!"),
    al_res("hide_ch", &user_info.hide_ch, RES_CHAR, "+"),
    al_res("noref_ch", &user_info.noref_ch, RES_CHAR, "*"),
    al_res("input_ch", &user_info.input_ch, RES_CHAR, "u"),
    al_res("timer", &user_info.timer, RES_SHORT, "0"),
    al_res("max_main", &user_info.max_main, RES_BYTE, "5"),
    al_res_string("locale", user_info.locale, RES_ENV | RES_RUNTIME, "ISO-8859-1", "ORV_LOCALE"),
    al_res_conv("n_vrc_path", &user_info.n_vrc_path, RES_SHORT, nullptr, cnv_n_vrc_path),
    // No type of its own: every value goes through the setter into the list.
    al_res_conv("vrc_path", &user_info.vrc_path, 0, nullptr, cnv_vrc_path),
    al_res("bidi", &user_info.bidi, RES_INT, "1"),
    al_res("print_delay", &user_info.print_delay, RES_INT, "1"),
    al_res("all_dev", &user_info.all_dev, RES_INT, "1"),
    Resource{"debug_level", &DEBUG_LEVEL, RES_BITSET | RES_OCT | RES_CONV | RES_ENV, 0, "0", al_res_cnv_add_bits,
             "DEBUG_LEVEL", nullptr},
    al_res("appl_server", &user_info.appl_server, RES_STRPTR, "tarnix"),
    al_res_string("std_program", user_info.std_program, RES_ENV, "", "ORV_STD_PROGRAM"),
    al_res("startprogram", &user_info.startprogram, RES_STRPTR, ""),
    al_res("startprogram_gui", &user_info.startprogram_gui, RES_STRPTR, ""),
    al_res("system_shell", &user_info.system_shell, RES_STRPTR, "/bin/sh"),
    al_res_string("timeam", user_info.timeam, 0, "am"),
    al_res_string("timepm", user_info.timepm, 0, "pm"),
    al_res_string("timezone", user_info.timezone, RES_ENV, "__unspecified_timezone__", "MIRELTZ"),
    al_res("sens_labeling_enabled", &user_info.sens_labeling_enabled, RES_INT, "0"),
    al_res("sens_non_sens_printing_device", &user_info.sens_non_sens_printing_device, RES_INT, "0"),
    al_res_string("hostname", user_info.hostname, 0, nullptr),
    al_res("log_errorhook", &user_info.log_errorhook, RES_STRPTR, nullptr),
    al_res("use_extra_logging", &user_info.use_extra_logging, RES_INT, "1"),
    al_res("use_utc_logtimes", &user_info.use_utc_logtimes, RES_INT, "1"),
    al_res("log_lock_retry_count", &user_info.log_lock_retry_count, RES_INT, "200"),
    al_res("unicode_l2d", &user_info.unicode_l2d, RES_INT | RES_ENV, "1", "NEWBIDI"),
    al_res("stp_win_def", &user_info.stp_win_def, RES_INT, "0"),
    al_res("def_textg", &user_info.def_textg, RES_STRPTR, ""),
    al_res("def_textf", &user_info.def_textf, RES_STRPTR, ""),
    al_res("text_auth", &user_info.text_auth, RES_STRPTR, ""),
    al_res("roles", &user_info.roles, RES_STRPTR, nullptr),
    al_res("stp_old_options", &user_info.stp_old_options, RES_INT, "0"),
    al_res("stp_session_code", &user_info.stp_session_code, RES_INT, "0"),
    al_res("enable_all_logs", &user_info.enable_all_logs, RES_INT | RES_ENV, "0", "ENABLE_ALL_LOGS"),
    al_res("toolbar1", &user_info.toolbar1, RES_INT, "0"),
    al_res("toolbar2", &user_info.toolbar2, RES_INT, "0"),
    al_res("hide_format_errors", &user_info.hide_format_errors, RES_INT | RES_ENV, nullptr, "HIDE_FORMAT_ERRORS"),
    al_res("allow_fallback_to_standalone_driver", &user_info.allow_fallback_to_standalone_driver, RES_INT | RES_ENV,
        "0"),
    al_res("extended_company_range", &user_info.extended_company_range, RES_INT | RES_ENV, "0"),
    al_res("socket_ipv6_mode", &user_info.socket_ipv6_mode, RES_INT | RES_ENV, "1"),
    al_res("ipc_accept_timeout", &user_info.ipc_accept_timeout, RES_INT | RES_ENV, "60"),
    al_res("force_point_as_currency_decimal_point", &user_info.force_point_as_currency_decimal_point,
        RES_INT | RES_ENV, "0"),
    al_res_conv("utc40", &user_info.utc40, RES_BYTE, "0", cnv_utc40),
    al_res("mle_all_data_languages", &user_info.mle_all_data_languages, RES_INT, "1"),
    al_res_end(),
};

// ---- Setters of the user resources ---------------------------------------------------

namespace {

void default_utc40_hook(int on)
{
    UtcByteCount = on ? 5 : 4;
}

// What this module keeps between calls.
struct UserFileState {
    Utc40ResourceHook utc40_hook = default_utc40_hook;
    bool defaults_loaded = false;      // al_load_default_res ran
    char date_formats[2][2][16] = {};  // [four-digit year][separated]
};
UserFileState g;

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
        while (al_is_blank(*p))
            ++p;
        const char *start = p;
        while (*p != '\0' && !al_is_blank(*p))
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
    g.utc40_hook(*static_cast<unsigned char *>(res->value) != 0);
    return 0;
}

} // namespace

void SetUtc40ResourceHook(Utc40ResourceHook hook)
{
    g.utc40_hook = hook != nullptr ? hook : default_utc40_hook;
}

int set_socket_ipv6_mode(int mode)
{
    if (mode < -1 || mode > 1)
        return -2;
    user_info.socket_ipv6_mode = mode;
    return 0;
}

// ---- User type, companies, date formats ------------------------------------------------

int is_mirel_super_user(void)
{
    return user_info.usertype == 'S' ? 1 : 0;
}

char get_mirel_user_type(void)
{
    return g.defaults_loaded && user_info.usertype != '\0' ? user_info.usertype : '?';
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
            ncopystr(g.date_formats[four][separated], out.c_str(), sizeof g.date_formats[0][0] - 1, 1);
        }
    }
}

const char *get_formatted_date(int four_digit_year, int separated)
{
    return g.date_formats[four_digit_year ? 1 : 0][separated ? 1 : 0];
}

// ---- Default resources and the user file ----------------------------------------------------

void al_load_default_res(int keep_undefined)
{
    if (g.defaults_loaded)
        return;
    g.defaults_loaded = true;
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
    if (al_usable_in_file_name(progname)) {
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
    if (al_usable_in_file_name(name)) {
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
        const bool cut = al_orv_compnr_text().size() > kept && al_orv_compnr_text().compare(0, kept, ORV_COMPNR) == 0;
        const char *text = cut ? al_orv_compnr_text().c_str() : ORV_COMPNR;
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
    return NO_USER_ERROR;
}

