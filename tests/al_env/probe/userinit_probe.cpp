// A program for the user-initialisation tests: each run is a fresh process, as the
// once-only steps need. It names itself for the log, then carries out its arguments
// one after another and prints what each found, one "key=value" line at a time;
// every logged message appears as a "log: " line where it happened.
//
// PROBE_NOW (seconds since the epoch) fixes the clock of the time-of-day checks.
#include "al_env.h"
#include "al_gtenv.h"
#include "al_log.h"
#include "al_num.h"
#include "al_pscheck.h"
#include "al_strm.h"
#include "al_tz.h"
#include "kelmode.h"
#include "qx_features.h"
#include "xmlobj.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

time_t fixed_now()
{
    return static_cast<time_t>(std::strtoll(std::getenv("PROBE_NOW"), nullptr, 10));
}

void print_log(const char *, const char *text, int)
{
    std::string line = text;
    for (size_t p = 0; (p = line.find('\n', p)) != std::string::npos;)
        line.replace(p, 1, "\\n");
    std::printf("log: %s\n", line.c_str());
    std::fflush(stdout);
}

void kv(const char *key, const std::string &value)
{
    std::printf("%s=%s\n", key, value.c_str());
    std::fflush(stdout);
}

std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v != nullptr ? v : "<unset>";
}

void report_user()
{
    kv("mireluser", MIRELUSERNAME);
    kv("user_name", user_info.user_name);
    kv("USERNAME", env("USERNAME"));
    kv("LOGNAME", env("LOGNAME"));
    kv("USER", env("USER"));
    kv("MIREL_SCM_GRP", env("MIREL_SCM_GRP"));
    const mode_t mask = umask(0);
    umask(mask);
    char octal[8];
    std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(mask));
    kv("umask", octal);
    char cwd[1024];
    kv("cwd", getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?");
    kv("pacc", user_info.package_combination);
    kv("compnr", std::to_string(user_info.compnr));
    kv("compnr_max", std::to_string(compnr_max()));
    kv("extended_company_range", std::to_string(user_info.extended_company_range));
    kv("usertype", std::string(1, get_mirel_user_type()));
    kv("termauth", std::to_string(user_info.termauth));
    kv("TERM_", TERM_);
    kv("TERMINAL", TERMINAL);
    kv("terminal", user_info.terminal);
    kv("timezone", user_info.timezone);
    kv("zone", tz_get_zone());
    kv("utc40", std::to_string(user_info.utc40));
    kv("UtcByteCount", std::to_string(UtcByteCount));
    kv("mle_all_data_languages", std::to_string(user_info.mle_all_data_languages));
    kv("company", user_info.company);
    kv("number_compat", std::to_string(al_get_number_compat_mode()));
    kv("DEBUG_LEVEL", std::to_string(DEBUG_LEVEL));
}

// An element and the name attributes of its children: "name:a,b".
std::string list_text(_XmlNode *list)
{
    if (list == nullptr)
        return "<none>";
    std::string out = std::string(xmlGetNameValue(list)) + ":";
    for (_XmlNode *child = xmlGetFChild(list); child != nullptr; child = xmlGetRSib(child)) {
        const char *name = xmlGetAttributeValue(child, "name");
        out += std::string(out.back() == ':' ? "" : ",") + (name != nullptr ? name : "?");
    }
    return out;
}

void report_data_langs()
{
    kv("no_langs", std::to_string(get_no_data_langs()));
    kv("with_hidden", std::to_string(get_no_data_langs_with_hidden()));
    kv("current", std::to_string(get_current_data_lang_ix()));
    std::string all;
    int index = -1;
    const char *code = nullptr;
    char status = 0;
    while (get_next_data_lang(&index, &code, &status))
        all += "[" + std::string(code) + "]" + status;
    kv("langs", all);
}

// key:rest of an argument.
std::string rest_of(const std::string &arg, const std::string &key)
{
    return arg.substr(key.size() + 1);
}

bool is(const std::string &arg, const std::string &key)
{
    return arg == key || arg.rfind(key + ":", 0) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (std::getenv("PROBE_NOW") != nullptr)
        tz_set_clock(fixed_now);
    log_set_log_hook(print_log);
    log_set_progname("probe", 0);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "init") {
            const int rc = init_user();
            kv("init", std::to_string(rc) + " " + get_init_user_error_string(rc));
        } else if (is(arg, "init_flags")) {
            const int rc = _init_user(std::atoi(rest_of(arg, "init_flags").c_str()));
            kv("init", std::to_string(rc) + " " + get_init_user_error_string(rc));
        } else if (arg == "user") {
            report_user();
        } else if (arg == "datalangs") {
            report_data_langs();
        } else if (arg == "version") {
            kv("version", std::to_string(get_SolvaneServerVersion()));
        } else if (is(arg, "write")) {
            // write:<path below the root>:<text>, "\n" written as a line end.
            std::string spec = rest_of(arg, "write");
            const size_t colon = spec.find(':');
            std::string text = spec.substr(colon + 1);
            for (size_t p = 0; (p = text.find("\\n", p)) != std::string::npos;)
                text.replace(p, 2, "\n");
            std::ofstream(std::string(get_orv()) + "/" + spec.substr(0, colon), std::ios::trunc) << text;
        } else if (is(arg, "rm")) {
            std::remove((std::string(get_orv()) + "/" + rest_of(arg, "rm")).c_str());
        } else if (is(arg, "pacc")) {
            std::snprintf(user_info.package_combination, sizeof user_info.package_combination, "%s",
                          rest_of(arg, "pacc").c_str());
        } else if (arg == "tools") {
            kv("tools", determine_tools_pVRC());
        } else if (arg == "determine") {
            kv("determine", std::to_string(determine_DT_version()));
        } else if (is(arg, "set_dt")) {
            kv("set_dt", std::to_string(set_DT_version(rest_of(arg, "set_dt").c_str())));
        } else if (arg == "levels") {
            kv("levels", std::to_string(is_GTEQ_Level1()) + std::to_string(is_GTEQ_Level2()) +
                             std::to_string(is_GTEQ_Level3()) + std::to_string(is_GTEQ_Level4()));
        } else if (arg == "legacy") {
            const int legacy = is_EQ_LegacyRelease();
            kv("legacy", std::to_string(legacy) + " kelmode " + std::to_string(KelGetMode()));
        } else if (is(arg, "feature")) {
            kv("feature", std::to_string(FeatureIsEnabled(std::atoi(rest_of(arg, "feature").c_str()))));
        } else if (arg == "list_enabled") {
            _XmlNode *list = FeatureListEnabled();
            kv("list_enabled", list_text(list));
            kv("list_enabled_id", std::to_string(xmlGetNodeId(list)));
        } else if (arg == "list_exposed") {
            kv("list_exposed", list_text(FeatureListExposed()));
        } else if (arg == "dt_version") {
            kv("dt_version", get_DT_version());
        } else if (arg == "release") {
            const char *release = get_release_ex(1, 0);
            kv("release", release != nullptr ? release : "<none>");
        } else {
            std::fprintf(stderr, "probe: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    return 0;
}
