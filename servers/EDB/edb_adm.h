// The EnterpriseDB driver module: the action handlers that the installation driver
// calls, their shared state and their error reporting.
#pragma once

#include "dbadm_driver.h"

constexpr int EDB_BUF_SIZE = 1025;

// The driver environment handed to the access layer.
struct EdbEnv {
    const char *home;      // EnterpriseDB installation directory
    const char *host;
    const char *port;
    const char *database;  // the database to connect to
};

// The module's state is one record (edb_adm_int.h); these are its parts by the names
// the rest of the system knows them by.
extern char (&buf_entdb_home)[EDB_BUF_SIZE];
extern char (&buf_entdb_host)[EDB_BUF_SIZE];
extern char (&buf_entdb_port)[EDB_BUF_SIZE];
extern char (&buf_dba_name)[EDB_BUF_SIZE];
extern char (&buf_dba_pwd)[EDB_BUF_SIZE];
extern char (&buf_group_name)[EDB_BUF_SIZE];
extern char (&buf_group_pwd)[EDB_BUF_SIZE];
extern char (&buf_user_name)[EDB_BUF_SIZE];
extern char (&buf_user_pwd)[EDB_BUF_SIZE];
extern EdbEnv &edb_env;

// Records a failure in the document: the code in decimal and the text.
void edb_handle_error(int severity, int code, const char *text);

// Starts the database access layer for this run; 0 on success.
int EDB_Initialize();
// Starts the access layer unless it runs already: every logon goes through this.
// 0, or the driver error after the report 5012.
int EDB_EnsureInitialized();
// Creates the database (template0, UTF-8, the ICU root collation) over a libpq
// connection of its own: 0 created, 1 the statement failed, else the logon's error.
int EDB_make_database(const char *database);
// Makes the database the one every later logon of the run connects to.
void EDB_UseDatabase(const char *database);
