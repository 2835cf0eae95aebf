// Writers of the driver's configuration files below the installation root that the
// installation document names: driver configuration, users, groups, storage, the
// installation variables file and the driver resource files.
#pragma once

// All return 0 for success and -1 for failure, except dbadmOrvVarsFileUpdate (0 or 1).
int dbadmMakeOrvLibDir(const char *directory);

int dbadmDriverConfigFileUpdate(const char *mode, const char *directory, const char *file, const char *field1,
                                const char *field2, const char *field3);
int dbadmDriverConfigFileCreate(const char *directory, const char *file, const char *field1, const char *field2,
                                const char *field3);
int dbadmDriverConfigFileAppend(const char *directory, const char *file, const char *field1, const char *field2,
                                const char *field3);

int dbadmUsersFileUpdate(const char *mode, const char *directory, const char *file, const char *userName,
                         const char *account, const char *password, const char *group);
int dbadmUsersFileCreate(const char *directory, const char *file, const char *userName, const char *account,
                         const char *password, const char *group);
int dbadmUsersFileAppend(const char *directory, const char *file, const char *userName, const char *account,
                         const char *password, const char *group);

int dbadmGroupsFileUpdate(const char *mode, const char *directory, const char *file, const char *group,
                          const char *password);
int dbadmGroupsFileCreate(const char *directory, const char *file, const char *group, const char *password);
int dbadmGroupsFileAppend(const char *directory, const char *file, const char *group, const char *password);

int dbadmStorageCreate(const char *path, const char *secondPath, const char *tablePart, const char *indexPart);

int dbadmOrvVarsFileUpdate(const char *name, const char *value);

// Driver resources (lib/defaults/db_resource) and the fixed lib/defaults/db_resource.jbdb.
void dbadmResourcePut(const char *name, const char *value);
// As dbadmResourcePut, with a result: 0 when the resource is set and the file written,
// -1 when the value is refused (a line break; a line break or colon in the name) or the
// file cannot be written.
int dbadm_resource_put(const char *name, const char *value);
int write_resources();
int dbadmWriteJbdbResourceFile();
