// What the parts of the access layer share inside it: the state of its sessions and
// cursors in one record, and the way to the client environment's handles.
#pragma once

#include "edb_common.h"
#include "edb_native.h"

#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

// Appended bytes of one value that are not on the server yet, and the statement that
// writes them (the bytes as :1, the key as :2).
struct EdbHeldAppend {
    std::string statement;
    std::vector<char> key;
    int key_type = 0;
    std::string bytes;
};

// The sessions and cursors of the process. The server version is zero until a logon
// reads it and is read again at every logon. The indicators are shared by every
// define: written by fetches, never read, and no fetch asks for more rows than there
// are. The module time of session names is formatted at most once a second (the text
// belongs to that second). At most one value's appends are held per session, and
// nothing is held for a session that is logged off.
struct EdbLayer {
    EdbServerVersion server_version{};
    sb2 indicators[EDB_MAX_ARRAY_FETCH]{};
    time_t name_time_second = 0;
    char name_time[32] = "";
    std::unordered_map<EdbSession *, EdbHeldAppend> held_appends;
};
extern EdbLayer edb_layer;

// The error mapping's memory between calls: whether the password-expiry warning was
// written (once a process), and what the server said about the last error read
// (empty until one is read, and after a clear).
struct EdbErrorMapping {
    bool password_warning_written = false;
    EdbLastError last{};
};
extern EdbErrorMapping edb_error_mapping;

// The ORA rows of the mapping whose numbers all map to the row's driver error alone,
// whatever the operation and the message: for a check of every number of them.
struct EdbOraRowNumbers {
    std::vector<int> ora;
    int number;
    bool reported;
};
std::vector<EdbOraRowNumbers> edb_plain_ora_rows(void);

// The client environment of the server record, and its handles; null before the
// layer is started.
EdbOciEnv *edb_oci_env(void);
OCIError *edb_errhp(void);
OCIEnv *edb_envhp(void);
