// The server info file of the installation (lib/install/SolvaneServer.info, else
// beside the root): the server release value, the environment name and whether the
// installable unit is 64-bit. The installation's release rests on the first.
#pragma once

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
