// Start-up of a program of the runtime: the log is handed what it takes from the
// modules above it (LogSources, al_log.h). Naming the program does this first
// (log_set_progname and its variants, declared in al_log.h and defined with this);
// a program that logs without naming itself calls al_start_log before anything else.
#pragma once

// Registers the runtime's sources with the log: the log directory of the process
// set, the temporary directory, the installation variables and the KEL conversion.
void al_start_log(void);
