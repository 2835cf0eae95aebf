// Single sign-on (whether the user logged in by it, and the sign-on document), and the
// variables that are never passed on to other programs.
#include "al_env.h"
#include "al_env_int.h"

#include "al_alloc.h"
#include "al_gtenv.h"
#include "al_saas.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

// ---- Single sign-on ---------------------------------------------------------------------------

namespace {

constexpr const char *kSsoVariable = "ORV_USER_SSO_CONTEXT_LOGIN";
constexpr int kSamlPool = 50;

// What this module keeps between calls.
struct SsoState {
    int sso = -1;  // not decided yet
    char *saml_document = nullptr;
};
SsoState g;

} // namespace

int UserLoggedInBySSO(void)
{
    if (g.sso < 0) {
        const char *v = std::getenv(kSsoVariable);
        g.sso = v != nullptr && *v != '\0' ? 1 : 0;
    }
    return g.sso;
}

void SetUserLoggedInBySSO(void)
{
    g.sso = 1;
    mirel_setenv(kSsoVariable, "true", 1);
}

char *ReplaceSAMLDocument(size_t length)
{
    if (g.saml_document != nullptr) {
        mal_free(g.saml_document);
        g.saml_document = nullptr;
    }
    if (length >= static_cast<size_t>(LONG_MAX) || !al_ensure_pool(kSamlPool, "SAML document")) {
        errno = ENOMEM;
        return nullptr;
    }
    g.saml_document = static_cast<char *>(mal_allocater(static_cast<long>(length) + 1, MAL_SRC,
                                                        MAL_BY_ID | MAL_FREEABLE | MAL_ZERO, kSamlPool));
    return g.saml_document;
}

char *GetSAMLDocument(void)
{
    return g.saml_document;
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

