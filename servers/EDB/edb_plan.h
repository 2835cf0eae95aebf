// Plan mode: the actions run as they always do, but every statement that would change
// the server is recorded instead of sent, and answered as the server would answer it;
// what would happen is printed, one "PLAN" line per decision, and summed up at the end.
// Queries and session settings still go to the server, so that every decision is made
// from the server's own catalog, exactly as the real run makes it.
#pragma once

#include <string>

struct EdbSession;

// Starts plan mode for the run; verbose prints each statement beside its decision.
void edb_plan_start(bool verbose);
bool edb_planning(void);

// For the access layer: whether the statement would change the server. If so, it is
// recorded, its decision printed, and result receives what the server would answer
// (0, or the driver error it would give, such as a name already taken).
bool edb_plan_intercept(EdbSession *session, const std::string &sql, int *result);

// A decision the handlers make without a statement of their own: verb ("keep",
// "create", "drop", ...) and what it is about; count is what it adds to its verb's
// total (objects dropped, say).
void edb_plan_note(const char *verb, const std::string &what, long count = 1);
// A failure the run would report: its code and text.
void edb_plan_fail(int code, const std::string &text);
// The database creation would make is only planned: the steps inside it are decided
// as for a new database.
void edb_plan_new_database(bool planned);
bool edb_plan_database_is_new(void);

// The last line: the totals, or the failure.
void edb_plan_summary(void);
