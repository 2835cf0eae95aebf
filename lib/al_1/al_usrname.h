// Who the user is: the operating-system user and the application user it acts as,
// settled when the program names itself for the log, with the settings read before
// the user is known.
#pragma once

#include "al_records.h"

#include <string>

struct Resource;

// The settings read before the user is known (registered while the user names are
// settled).
extern Resource al_bootstrap_resources[];

// The operating-system user's login name and the application user name.
extern char OSUSERNAME[321];
extern char MIRELUSERNAME[9];

// 1 when both user names are known, else 0.
int initUsernames(int log_failures);
// Settles MIRELUSERNAME; 1 or 0.
int initMirelUserName(int log_failures);
// ORV_USER, else USER (each only when not empty), else null.
const char *getOrvUserName(void);

// Whether a user or program name may become part of a file name below the root: one
// that could leave its directory or name other files (path separators, alternatives,
// variables, remote names) never does.
bool al_usable_in_file_name(const std::string &name);
