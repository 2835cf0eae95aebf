// Multi-tenant configuration of a single-tenant installation: no tenant root, no
// landlord root, no tenant package combination.
#include "al_saas.h"

#include "al_gtenv.h"

int saas_is_tenant_orv(void)
{
    return is_tenant_orv();
}

int saas_orv_is_multi_tenant_enabled(const char *)
{
    return 0;
}

const char *saas_tenant_get_package_combination(void)
{
    return nullptr;
}
