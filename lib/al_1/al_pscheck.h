// Which release of the application server the installation is: the server release
// value of the server info file (al_srvinfo.h), the development-tools version of the
// installation, and the four release levels derived from them.
#pragma once

#include "al_srvinfo.h"

#include <cstddef>

// The full physical name of an object ("F_OBJ:name") that exists: 1, or 0 when no
// candidate exists or the name does not fit into size bytes.
int al_full_object_name(const char *object, char *buffer, size_t size);

// The development-tools version, taken from the directory of the tools object.
// Ends the process when the user's package combination is not known yet.
const char *determine_tools_pVRC(void);
const char *get_DT_version(void);

// Compute the release levels: 1 when the result is consistent, else 0.
int determine_DT_version(void);
int set_DT_version(const char *version);
int _determine_DT_version(const char *version, int flag);

// The release levels, each implying the lower ones; computed on first use.
int is_GTEQ_Level1(void);
int is_GTEQ_Level2(void);
int is_GTEQ_Level3(void);
int is_GTEQ_Level4(void);
// 1 when no release level is reached; then the KEL mode is made native.
int is_EQ_LegacyRelease(void);
