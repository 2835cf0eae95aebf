// User initialisation, in the order of _init_user: the login names in the environment,
// the installation variables and the terminal, the default resources, the data
// languages, the user file and what follows it (features, multi-tenant requirements,
// the data language), the operating-system user's permission, the release levels.
// Runs once per process; the other al_env modules hold the pieces.
#include "al_env.h"
#include "al_env_int.h"

#include "al_gtenv.h"
#include "al_ldres.h"
#include "al_log.h"
#include "al_num.h"
#include "al_pscheck.h"
#include "al_saas.h"
#include "al_str.h"
#include "kelmode.h"
#include "qx_features.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// What this module keeps between calls.
struct InitUserState {
    bool done = false;  // _init_user ran
};
InitUserState g;

} // namespace

// ---- _init_user -----------------------------------------------------------------------------

namespace {

// The items of a unixuser list: separated by ":", ";" or ",", blanks and tabs around
// an item dropped, quotes grouping.
std::vector<std::string> unixuser_items(const char *list)
{
    std::vector<std::string> items;
    std::vector<std::pair<char, bool>> item;  // character, quoted
    auto finish = [&] {
        size_t b = 0, e = item.size();
        while (b < e && !item[b].second && al_is_blank(item[b].first))
            ++b;
        while (e > b && !item[e - 1].second && al_is_blank(item[e - 1].first))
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
    if (g.done)
        return NO_USER_ERROR;
    g.done = true;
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
    if (scm_group && (flags & INIT_USER_DATA_LANGS))
        al_read_data_langs_once();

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
