// The error table of the client library. Rules are tried in order; the first whose
// cause matches and whose SQLSTATE, statement and message conditions hold decides.
#include "errmap.h"

#include <array>

namespace edboci {

namespace {

using C = Cause;

constexpr std::array kRules = {
    // Server attach.
    OraRule{C::BadConnectString, "", "", "", 12154, "", "could not resolve the connect identifier specified"},
    OraRule{C::HostUnknown, "", "", "", 12545, "08001", "connect failed because target host or object does not exist"},
    OraRule{C::NoListener, "", "", "", 12541, "08001", "no listener"},
    OraRule{C::ServerUnavailable, "", "", "", 1033, "57P03", "initialization or shutdown in progress"},
    OraRule{C::AlreadyAttached, "", "", "", 24309, "", "already connected to a server"},
    OraRule{C::NotAttached, "", "", "", 3114, "08003", "not connected to the server"},
    // Session begin: libpq gives no SQLSTATE for a refused connection, so the
    // server's (untranslated) message decides.
    OraRule{C::LogonFailed, "", "", "password authentication failed", 1017, "28P01", "invalid username/password; logon denied"},
    OraRule{C::LogonFailed, "", "", "no password supplied", 1017, "28P01", "invalid username/password; logon denied"},
    OraRule{C::LogonFailed, "", "", "no pg_hba.conf entry", 1017, "28000", "invalid username/password; logon denied"},
    OraRule{C::LogonFailed, "", "", "FATAL:  role \"", 1017, "28000", "invalid username/password; logon denied"},
    OraRule{C::LogonFailed, "", "", "is not permitted to log in", 1045, "28000", "user lacks CREATE SESSION privilege; logon denied"},
    OraRule{C::LogonFailed, "", "", "FATAL:  database \"", 12154, "3D000", "could not resolve the connect identifier specified"},
    OraRule{C::LogonFailed, "", "", "the database system is", 1033, "57P03", "initialization or shutdown in progress"},
    OraRule{C::LogonFailed, "", "", "Connection refused", 12541, "08001", "no listener"},
    OraRule{C::LogonFailed, "", "", "timeout expired", 12170, "08001", "TNS:Connect timeout occurred"},
    OraRule{C::LogonFailed, "", "", "", 12560, "08001", "protocol adapter error"},
    // Statements rejected by the server.
    OraRule{C::Statement, "42P01", "", "", 942, "", "table or view does not exist"},
    OraRule{C::Statement, "23505", "", "", 1, "", "unique constraint violated"},
    OraRule{C::Statement, "42704", "DROP USER", "", 1918, "", "user does not exist"},
    OraRule{C::Statement, "42704", "DROP ROLE", "", 1919, "", "role does not exist"},
    OraRule{C::Statement, "42710", "CREATE USER", "", 1920, "", "user name conflicts with another user or role name"},
    OraRule{C::Statement, "42710", "CREATE ROLE", "", 1921, "", "role name conflicts with another user or role name"},
    OraRule{C::Statement, "42P07", "", "", 955, "", "name is already used by an existing object"},
    OraRule{C::Statement, "", "", "", 0, "", ""}, // everything else: the SQLSTATE alone
    OraRule{C::ConnectionLost, "", "", "", 3113, "08006", "end-of-file on communication channel"},
    OraRule{C::NotLoggedOn, "", "", "", 1012, "08003", "not logged on"},
    // Statement handling in the client.
    OraRule{C::EmptyStatement, "", "", "", 900, "", "invalid SQL statement"},
    OraRule{C::NotPrepared, "", "", "", 24337, "", "statement handle not prepared"},
    OraRule{C::NotExecuted, "", "", "", 24338, "", "statement handle not executed"},
    OraRule{C::NoData, "", "", "", 1403, "", "no data found"},
    OraRule{C::Truncated, "", "", "", 1406, "", "fetched column value was truncated"},
    OraRule{C::NotAllBound, "", "", "", 1008, "", "not all variables bound"},
    OraRule{C::BadBindName, "", "", "", 1036, "", "illegal variable name/number"},
    OraRule{C::BadPosition, "", "", "", 1007, "", "variable not in select list"},
    OraRule{C::BadDataType, "", "", "", 3115, "", "unsupported network datatype or representation"},
    OraRule{C::InvalidNumber, "", "", "", 1722, "", "invalid number"},
    OraRule{C::IntegerOverflow, "", "", "", 1455, "", "converting column overflows integer datatype"},
    OraRule{C::ZeroIterations, "", "", "", 24333, "", "zero iteration count"},
    OraRule{C::BadAttribute, "", "", "", 24315, "", "illegal attribute type"},
    OraRule{C::PasswordExpiring, "", "", "", 28002, "", "the password will expire within 7 days"},
    OraRule{C::RecursiveSql, "", "", "", 604, "", "error occurred at recursive SQL level 1"},
    OraRule{C::TooManyCursors, "", "", "", 1000, "", "maximum open cursors exceeded"},
    OraRule{C::CallTimeout, "", "", "", 3156, "", "OCI call timed out"},
    OraRule{C::NotSupported, "", "", "", 3001, "", "unimplemented feature"},
};

// Every cause needs a last rule without conditions, so that each failure gets a number.
constexpr bool every_cause_has_a_default()
{
    // Walks the numeric values from 0 to NotSupported, so the enum must stay without gaps and
    // NotSupported must stay its last member; a cause added after it would escape this check.
    for (int c = 0; c <= static_cast<int>(C::NotSupported); ++c) {
        bool found = false;
        // A rule counts as the default when its three conditions are empty. Its ORA number may
        // still be 0, as in the catch-all for Statement, which reports no number of its own.
        for (const OraRule &r : kRules)
            found = found || (static_cast<int>(r.cause) == c && r.sqlstate.empty() &&
                              r.statement.empty() && r.message.empty());
        if (!found)
            return false;
    }
    return true;
}
// Adding a cause without a catch-all rule stops the build here, instead of letting ora_rule run
// off the table and answer with an unrelated rule.
static_assert(every_cause_has_a_default());

// The statement's leading words begin with the rule's words (whole words only).
bool statement_matches(std::string_view rule, std::string_view statement)
{
    // "DROP USER" matches "DROP USER" and "DROP USER X" but not "DROP USERS". The size comparison
    // must come first, since it keeps the index inside the view when both texts are equally long.
    // The comparison is case-sensitive, so the statement words must arrive in upper case.
    return statement.starts_with(rule) && (statement.size() == rule.size() || statement[rule.size()] == ' ');
}

bool matches(const OraRule &r, const Failure &f)
{
    // All conditions must hold together, and an empty one is skipped. SQLSTATE is compared whole,
    // whereas the message needs only to contain the rule's text. Thus 42704 with "DROP ROLE" gives
    // 1919, but 42704 with "DROP TABLE" fails the statement condition of both 42704 rules and ends
    // at the catch-all with number 0.
    return r.cause == f.cause && (r.sqlstate.empty() || r.sqlstate == f.sqlstate) &&
           (r.statement.empty() || statement_matches(r.statement, f.statement)) &&
           (r.message.empty() || f.message.find(r.message) != std::string_view::npos);
}

} // namespace

// The reference points into the constant table, so callers may keep it for the life of the
// program. The views in the failure are only read during the call.
const OraRule &ora_rule(const Failure &failure)
{
    for (const OraRule &r : kRules)
        if (matches(r, failure))
            return r;
    // The function needs a value on every path; the last entry is the NotSupported rule, number
    // 3001.
    return kRules.back(); // not reached: every cause has a catch-all rule
}

// Gives a view of the same table in matching order, without a copy, so a reader sees exactly the
// precedence that ora_rule applies.
std::span<const OraRule> ora_rules() { return kRules; }

} // namespace edboci
