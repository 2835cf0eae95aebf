// Plan mode in the driver module (see adm_plan.h): the statements that would change the
// server are recorded instead of sent, and answered as the server would answer them.
// Queries and session settings still go to the server, so that every decision is made
// from the server's own catalog, exactly as the real run makes it.
#pragma once

#include <string>

struct EdbSession;

// For the access layer: whether the statement would change the server. If so (in plan
// mode only), it is recorded, its decision printed, and result receives what the server
// would answer (0, or the driver error it would give, such as a name already taken).
bool edb_plan_intercept(EdbSession *session, const std::string &sql, int *result);

// Whether an earlier step of the plan made the account or role of that name (as the
// server has it): the later steps find it there, as in the real run.
bool edb_plan_made(const std::string &role);

// The database creation would make is only planned: the steps inside it are decided
// as for a new database.
void edb_plan_new_database(bool planned);
bool edb_plan_database_is_new(void);
