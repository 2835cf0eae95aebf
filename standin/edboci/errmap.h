// Error numbers of the client library: which ORA number (and SQLSTATE) a failure is
// reported with, from one table of rules.
#pragma once

#include <span>
#include <string_view>

namespace edboci {

// What went wrong, as the client library sees it.
enum class Cause : unsigned char {
    BadConnectString,  // the connect string cannot be read
    HostUnknown,       // the host name does not resolve
    NoListener,        // nothing answers on the host and port
    ServerUnavailable, // the server answers but takes no connections
    NotAttached,       // session begin without an attached server
    AlreadyAttached,
    LogonFailed,       // the server refused the session
    NotLoggedOn,       // statement or transaction call without a session
    Statement,         // the server rejected a statement
    ConnectionLost,    // the connection broke during a call
    EmptyStatement,
    NotPrepared,
    NotExecuted,       // fetch without a result to fetch from
    NoData,            // fetch reached the end of the result
    Truncated,         // a fetched value did not fit its buffer
    NotAllBound,       // a placeholder has no bind
    BadBindName,       // bind of a placeholder the statement does not have
    BadPosition,       // define of a column the result does not have
    BadDataType,       // external data type or size not supported
    InvalidNumber,     // fetched text is not a number
    IntegerOverflow,   // fetched number does not fit the integer buffer
    ZeroIterations,    // non-query executed with 0 iterations
    BadAttribute,      // attribute not known for the handle type
    PasswordExpiring,  // session begun, but the password expires soon (test switch)
    RecursiveSql,      // a statement failed inside recursive SQL (test switch)
    TooManyCursors,    // the server's limit of open cursors reached (test switch)
    CallTimeout,       // a call waited longer for the server than its time-out
    NotSupported,      // function present for binding only; the last cause
};

struct OraRule {
    Cause cause;
    std::string_view sqlstate;  // SQLSTATE of the failure, empty = any
    std::string_view statement; // leading words of the statement, empty = any
    std::string_view message;   // text the failure message contains, empty = any
    int ora;                    // ORA number reported, 0 = none
    std::string_view report_sqlstate; // SQLSTATE reported when the failure has none
    std::string_view text;      // error text after "ORA-nnnnn: " when the server gave none
};

struct Failure {
    Cause cause;
    std::string_view sqlstate;  // from the server, may be empty
    std::string_view statement; // leading words, upper case ("DROP USER")
    std::string_view message;   // the failure's full message text
};

// The first rule that matches; every cause ends in a rule that matches anything.
const OraRule &ora_rule(const Failure &failure);

std::span<const OraRule> ora_rules();

} // namespace edboci
