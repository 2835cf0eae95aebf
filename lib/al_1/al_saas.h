// Multi-tenant configuration: the questions the runtime asks about tenant and
// landlord roots. This installation is never a tenant and never a landlord of
// tenants, so every answer is "no".
#pragma once

// 1 when the installation root is the root of a tenant.
int saas_is_tenant_orv(void);
// 1 when root is a landlord root with multi-tenancy enabled.
int saas_orv_is_multi_tenant_enabled(const char *root);
// The tenant's package combination, or null when it has none.
const char *saas_tenant_get_package_combination(void);
