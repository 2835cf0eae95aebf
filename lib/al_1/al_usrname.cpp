// Who the user is. The operating-system user comes from the system; the application
// user is ORV_USER or USER, else the one a "c" file names for the operating-system
// user, else that user's own name (in lower case where the installation uses it so).
#include "al_usrname.h"

#include "al_gtenv.h"
#include "al_ldres.h"
#include "al_log.h"
#include "al_strm.h"
#include "hal_user.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

char OSUSERNAME[321];
char MIRELUSERNAME[9];

Resource al_bootstrap_resources[] = {
    al_res_string("mireluser", al_bootstrap_info.mireluser, RES_LITERAL, ""),
    al_res("high_ascii_tolerance", &al_bootstrap_info.high_ascii_tolerance, RES_INT | RES_ENV, "-1"),
    al_res("high_ascii_tolerance_strict_mode", &al_bootstrap_info.high_ascii_tolerance_strict_mode, RES_INT, "0"),
    al_res("log_size", &al_bootstrap_info.log_size, RES_INT, "2048"),
    al_res("log_rotation_count", &al_bootstrap_info.log_rotation_count, RES_INT, "5"),
    al_res("undo_fix_484756_iso88591", &al_bootstrap_info.undo_fix_484756_iso88591, RES_INT | RES_HIDDEN, "0"),
    al_res("replace_as_symbol", &al_bootstrap_info.replace_as_symbol, RES_STRPTR | RES_LITERAL | RES_CASE_WORDS, ""),
    // The program that prints the stack of a process (its id as the argument) for
    // the crash log; STACK_TRACE_PROGRAM in the environment overrides it.
    al_res("stack_trace_program", &al_bootstrap_info.stack_trace_program, RES_STRPTR | RES_LITERAL | RES_ENV,
           "/usr/bin/gstack"),
    al_res_end(),
};

namespace {

// Most characters of an application user name.
constexpr size_t kMaxMirelUserName = 8;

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

bool al_usable_in_file_name(const std::string &name)
{
    return !name.empty() && name.find_first_of("/;$!\\") == std::string::npos && name.find("..") == std::string::npos;
}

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

int initMirelUserName(int log_failures)
{
    const char *orv_user = getOrvUserName();
    std::string name = orv_user != nullptr ? orv_user : "";
    const char *boot = std::getenv("IPC_BOOT_USER");
    const std::string source = (boot != nullptr && *boot != '\0') ? boot : OSUSERNAME;

    al_add_resources(al_bootstrap_resources, "al_bootstrap_resources");

    if (name.empty() && al_usable_in_file_name(source)) {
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
            if (al_usable_in_file_name(low) &&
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
