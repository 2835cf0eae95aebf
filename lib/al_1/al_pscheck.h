// Which release of the application server the installation is: the server release
// value of the server info file, the development-tools version of the installation,
// and the four release levels derived from them.
#pragma once

#include <cstddef>

// The server release value: -1 when the info file is missing (asked again next
// time), 0 when it has no usable "MirelVersion", else the value (kept for the run).
long get_SolvaneServerVersion(void);

// The value of line for key ("key = value", key compared without regard to case),
// or null when the line does not hold the key or its value is empty. length, when
// given, receives the value's length without the line end (0 when not found).
const char *getValueFromBuffer(const char *line, const char *key, int *length);

// The value of key in the info file below "lib/install" of root (the own root when
// null or empty), cut to size-1 characters; the last matching line wins. 1 when
// found, else 0.
int get_StringFromSolvaneServerInfo(const char *root, const char *key, char *buffer, int size);
// The environment name ("Environment") and whether the installable unit is 64-bit
// ("InstallableUnitIs64Bit", non-zero gives 1) from the same file; 1 when both were
// found, else 0.
int get_SolvaneServerOrvName(const char *root, char *buffer, int size, int *is64bit);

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
