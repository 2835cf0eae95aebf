// Plan mode of a run (dbadm -n): the actions run as they always do, but nothing the
// run would change is changed. The server's changing statements are recorded by the
// driver module instead of sent; the files below the installation root and the
// document are named instead of written. What the run would do is printed on standard
// output, one "PLAN" line per decision, and summed up at the end.
#pragma once

#include <string>

// Starts plan mode for the run; verbose prints each statement beside its decision.
void dbadm_plan_start(bool verbose);
bool dbadm_planning();
bool dbadm_plan_verbose();

// One decision of the plan: verb ("create", "grant", "drop", "keep", "write", ...) and
// what it is about, the statement that carries it out beside it in verbose mode; count
// is what it adds to its verb's total. Nothing outside plan mode.
void dbadm_plan_line(const char *verb, const std::string &what, const std::string &statement = "", long count = 1);

// A file the run would write: in plan mode named ("PLAN write <path>", once however
// often the run would write it) and true, so that the caller writes nothing; false
// outside plan mode.
bool dbadm_plan_write(const std::string &path);

// A failure the run would report in DB_ERROR: its code and text, printed on one line
// and kept for the summary.
void dbadm_plan_failure(const char *code, const char *text);

// The last line of the plan: the totals, or the failure when the run would fail
// (result not 0).
void dbadm_plan_summary(int result);
