// The version report: product version, build identification and, on request, the
// build's configuration.
#pragma once

#include <cstdio>

void dbadm_version_report(FILE *out);
