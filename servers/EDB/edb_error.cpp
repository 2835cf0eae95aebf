// Error mapping: every failing client call ends here. The error arrives with an
// Oracle-style ORA number or, for errors only the PostgreSQL side knows, with ORA
// number 0 and a SQLSTATE; both map to the driver's own numbers through the two
// tables below, and the errors that deserve it get their details in the driver
// message.
#include "edb_native.h"
#include "edb_native_int.h"
#include "edb_text.h"

#include "edb_common.h"

#include "dbs_mesg.h"
#include "dbs_server.h"

#include "al_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

EdbErrorMapping edb_error_mapping;

namespace {

constexpr const char *kOperationNames[] = {
    "logon",  "open cursor", "parse",  "bind",          "define",      "execute",
    "fetch",  "commit",      "rollback", "close cursor", "logoff",     "execute_fetch",
    "multi_fetch", "multi_execute", "cancel", "blob", "exec cmd", "",
};

// How a row decides its number beyond the plain one.
enum class Rule {
    Plain,
    ConnectionLost,   // 510 during logon, 522 during any other operation
    EscapeString,     // 319 when the server's message names an invalid escape string, else 325
    Duplicate,        // 100 when the client text carries the server's duplicate error, else 0
    PasswordWarning,  // 0, with a one-time warning
};

struct OraRow {
    std::initializer_list<int> ora;
    int number;
    bool reported;
    Rule rule;
};

const OraRow kOraRows[] = {
    {{1, 1452, 2437}, 100, false, Rule::Plain},
    {{18, 82100}, 525, true, Rule::Plain},
    {{54, 60, 2049, 30006}, 107, false, Rule::Plain},
    {{56}, 113, false, Rule::Plain},
    {{904, 932, 1400, 1401, 1430, 1722, 1858, 12899, 24345}, 512, true, Rule::Plain},
    {{942}, 506, false, Rule::Plain},
    {{955, 48209}, 507, false, Rule::Plain},
    {{1012, 1033, 1034, 1041, 1089, 1090, 1092, 3110, 3113, 3114, 6401, 12154, 12162, 12203, 12541, 12545, 12547,
      12560, 12570, 12571, 12574, 27101, 12170},
     510, true, Rule::ConnectionLost},
    {{1017, 28000, 28001}, 540, true, Rule::Plain},
    {{1403}, 110, false, Rule::Plain},
    {{1408}, 108, false, Rule::Plain},
    {{1418, 2429}, 109, false, Rule::Plain},
    {{1424}, 325, false, Rule::EscapeString},
    {{1425}, 319, false, Rule::Plain},
    {{1427}, 310, false, Rule::Plain},
    {{1429}, 901, false, Rule::Plain},
    {{1453}, 203, false, Rule::Plain},
    {{1476}, 306, false, Rule::Plain},
    {{1489}, 307, false, Rule::Plain},
    {{1555}, 555, true, Rule::Plain},
    {{1652, 1653, 1654, 1655, 1658, 1659, 1691, 1693}, 523, true, Rule::Plain},
    {{22920}, 206, false, Rule::Plain},
    {{24338}, 0, false, Rule::Duplicate},
    {{28002}, 0, false, Rule::PasswordWarning},
    {{30001}, 317, false, Rule::Plain},
    // A call that waited longer than its time-out for the server.
    {{3156}, 313, true, Rule::Plain},
};

// What decides a SQLSTATE row beyond the state itself.
enum class Condition {
    None,
    RoleExists,       // the message holds "role " and " already exists"
    TypeExists,       // the message holds "type " and " already exists"
    MultiplePrimary,  // the message holds "multiple primary keys"
    SequenceMaximum,  // the message begins with the sequence-maximum text
    DuringLogon,      // the failing operation is the logon
};

// How a SQLSTATE row ends when nothing more specific applies: a log line with the
// details, quoted or not.
enum class Unexpected { No, Quoted, Plain };

struct StateRow {
    // Empty: any state (the last row); two characters: every state of that class.
    std::initializer_list<const char *> states;
    Condition condition;
    int number;
    bool reported;
    Unexpected log;
};

const StateRow kStateRows[] = {
    {{"22021"}, Condition::None, 205, false, Unexpected::No},
    {{"23502"}, Condition::None, 512, true, Unexpected::No},
    {{"34000"}, Condition::None, 509, false, Unexpected::No},
    {{"3F000"}, Condition::None, 2918, true, Unexpected::No},
    {{"42501"}, Condition::None, 208, true, Unexpected::No},
    {{"42703"}, Condition::None, 512, true, Unexpected::No},
    {{"42710"}, Condition::RoleExists, 2921, true, Unexpected::No},
    {{"42710"}, Condition::TypeExists, 100, false, Unexpected::No},
    {{"42P06"}, Condition::None, 2920, true, Unexpected::No},
    {{"42P16"}, Condition::MultiplePrimary, 108, false, Unexpected::No},
    {{"55000", "2200H"}, Condition::SequenceMaximum, 722, false, Unexpected::No},
    {{"55000", "2200H"}, Condition::None, 215, false, Unexpected::Quoted},
    {{"55P03"}, Condition::None, 107, false, Unexpected::No},
    // Errors of a server under load or going away, as their ORA counterparts map:
    // out of shared memory (the lock table) as ORA-18, a deadlock as ORA-60, a
    // cancelled statement (statement time-out) as a query time-out, a lost connection
    // as the connection rows.
    {{"53200"}, Condition::None, 525, true, Unexpected::No},
    {{"40P01"}, Condition::None, 107, false, Unexpected::No},
    {{"57014"}, Condition::None, 313, false, Unexpected::No},
    {{"08", "57P01", "57P02", "57P03"}, Condition::DuringLogon, 510, true, Unexpected::No},
    {{"08", "57P01", "57P02", "57P03"}, Condition::None, 522, true, Unexpected::No},
    {{}, Condition::None, 215, false, Unexpected::Plain},
};

// The ORA number of the password-expiry warning.
constexpr int kPasswordExpiring = 28002;

constexpr std::string_view kSequenceMaximum = "nextval: reached maximum value of sequence";
static_assert(kSequenceMaximum.size() == 42);

bool contains(const char *text, const char *part)
{
    return text != nullptr && std::strstr(text, part) != nullptr;
}

bool holds(Condition c, const char *message, int operation)
{
    switch (c) {
    case Condition::None: return true;
    case Condition::DuringLogon: return operation == EDB_OP_LOGON;
    case Condition::RoleExists: return contains(message, "role ") && contains(message, " already exists");
    case Condition::TypeExists: return contains(message, "type ") && contains(message, " already exists");
    case Condition::MultiplePrimary: return contains(message, "multiple primary keys");
    case Condition::SequenceMaximum:
        return message != nullptr && std::string_view(message).substr(0, kSequenceMaximum.size()) == kSequenceMaximum;
    }
    return false;
}

bool state_matches(const StateRow &row, const char *state)
{
    if (row.states.size() == 0)
        return true;
    for (const char *s : row.states)
        if (std::strlen(s) == 2 ? std::strncmp(s, state, 2) == 0 && std::strlen(state) == 5 : std::strcmp(s, state) == 0)
            return true;
    return false;
}



void password_warning(const EdbErrorDetails &d, int operation)
{
    if (edb_error_mapping.password_warning_written)
        return;
    edb_error_mapping.password_warning_written = true;
    DBS_NEW_MESSAGE("Warning");
    dbs_mesg("\nError ORA-%d occurred during %s.", d.ora, edb_operation_name(operation));
    dbs_mesg("\n%s", d.client_text);
    dbs_mesg("\nEDB error %s", d.sqlstate);
    dbs_mesg("\n%s", d.client_text);
    DBS_FLUSH_MESSAGE();
}

void write_block(const EdbErrorDetails &d, int operation, int number)
{
    DBS_NEW_MESSAGE("Oracle Error");
    if (d.ora != 0)
        dbs_mesg("\nError ORA-%d occurred during %s.", d.ora, edb_operation_name(operation));
    if (*d.client_text != '\0' && std::strcmp(d.client_text, d.server_text) != 0)
        dbs_mesg("\n%s", d.client_text);
    dbs_mesg("\nEDB SQL error code %s", d.sqlstate);
    dbs_mesg("\n%s", d.server_text);
    dbs_mesg("\nError VDB-%d returned.", number);
}

void extra_lines(int number)
{
    switch (number) {
    case DBS_DATABASE_NOT_ON:
        dbs_mesg("\nCheck the connection settings:");
        dbs_mesg("\npghost = '%s'", or_empty(edb_settings.pghost));
        dbs_mesg("\npgport = '%s'", or_empty(edb_settings.pgport));
        dbs_mesg("\npgdatabase = '%s'", or_empty(edb_settings.pgdatabase));
        break;
    case DBS_CORRUPT_DICTIONARY: dbs_mesg("\nDD incompatible with EDB table definition."); break;
    case DBS_CURSOR_INVALIDATED: dbs_mesg("\nMight be caused by an invalidated Oracle cursor due to an earlier error."); break;
    default: break;
    }
}

struct Mapping {
    int number;
    bool reported;
    Unexpected log;
};

Mapping map(const EdbErrorDetails &d, int operation)
{
    if (d.ora != 0) {
        for (const OraRow &row : kOraRows) {
            bool match = false;
            for (int ora : row.ora)
                match = match || ora == d.ora;
            if (!match)
                continue;
            switch (row.rule) {
            case Rule::Plain: return {row.number, row.reported, Unexpected::No};
            case Rule::ConnectionLost:
                return {operation == EDB_OP_LOGON ? DBS_DATABASE_NOT_ON : DBS_CONNECTION_LOST, row.reported, Unexpected::No};
            case Rule::EscapeString:
                return {contains(d.server_text, "invalid escape string") ? DBS_INVALID_ESCAPE_CHARACTER
                                                                          : DBS_INVALID_ESCAPE_SEQUENCE,
                        row.reported, Unexpected::No};
            case Rule::Duplicate:
                return {contains(d.client_text, "ERROR:  duplicate") ? DBS_DUPLICATE_VALUE : DBS_OK, row.reported,
                        Unexpected::No};
            case Rule::PasswordWarning: return {DBS_OK, false, Unexpected::No};
            }
        }
        return {d.ora + DBS_SERVER_ERRORS, true, Unexpected::No};
    }
    for (const StateRow &row : kStateRows)
        if (state_matches(row, d.sqlstate) && holds(row.condition, d.server_text, operation))
            return {row.number, row.reported, row.log};
    return {DBS_ILLEGAL_STATE, false, Unexpected::Plain};
}

} // namespace

const char *edb_operation_name(int operation)
{
    if (operation < 0 || operation >= static_cast<int>(std::size(kOperationNames)))
        return "";
    return kOperationNames[operation];
}

int edb_unwrap_604(const char *client_text)
{
    if (client_text == nullptr)
        return 604;
    const char *newline = std::strchr(client_text, '\n');
    if (newline == nullptr)
        return 604;
    // The line break and the "ORA-" of the second line; the text may end sooner.
    const char *p = newline;
    for (int i = 0; i < 5; ++i, ++p)
        if (*p == '\0')
            return 604;
    if (std::strchr(p, ':') == nullptr)
        return 604;
    const long inner = std::strtol(p, nullptr, 10);
    return inner > 0 && inner < 1000000 ? static_cast<int>(inner) : 604;
}

const EdbLastError &edb_last_error(void)
{
    return edb_error_mapping.last;
}

void edb_clear_last_error(void)
{
    edb_error_mapping.last = EdbLastError{};
}

std::vector<EdbOraRowNumbers> edb_plain_ora_rows(void)
{
    std::vector<EdbOraRowNumbers> rows;
    for (const OraRow &row : kOraRows)
        if (row.rule == Rule::Plain)
            rows.push_back({std::vector<int>(row.ora), row.number, row.reported});
    return rows;
}

EdbMappedError edb_map_error(const EdbErrorDetails &d, int operation)
{
    const Mapping m = map(d, operation);
    return {m.number, m.reported};
}

int edb_error_handle(int operation, EdbSession *)
{
    OCIError *errhp = edb_errhp();
    if (errhp == nullptr)
        return DBS_CONFIGURATION;  // the client environment does not exist: nothing to read

    sb4 ora = 0;
    OraText client[512] = "";
    OCIErrorGet(errhp, 1, nullptr, &ora, client, sizeof client, OCI_HTYPE_ERROR);
    const char *client_text = reinterpret_cast<const char *>(client);
    if (ora == 604)
        ora = edb_unwrap_604(client_text);

    OraText state[6] = "";
    OraText server[1024] = "";
    if (OCIPGErrorGet(errhp, 1, state, sizeof state, server, sizeof server, OCI_HTYPE_ERROR) == OCI_NO_DATA) {
        state[0] = '\0';
        server[0] = '\0';
    }
    const EdbErrorDetails d{ora, client_text, reinterpret_cast<const char *>(state),
                            reinterpret_cast<const char *>(server)};
    const Mapping m = map(d, operation);

    if (ora == kPasswordExpiring) {
        password_warning(d, operation);
        return 0;
    }
    // The server may quote what it was sent: a password never reaches the log.
    const std::string details = dbs_hidden(d.server_text);
    edb_error_mapping.last.number = m.number;
    std::snprintf(edb_error_mapping.last.sqlstate, sizeof edb_error_mapping.last.sqlstate, "%s", d.sqlstate);
    std::snprintf(edb_error_mapping.last.message, sizeof edb_error_mapping.last.message, "%s",
                  *d.server_text != '\0' ? details.c_str() : dbs_hidden(d.client_text).c_str());
    if (m.log == Unexpected::Quoted)
        LOG_MESG("edb_error_handle", 0, "Unexpected EDB error: SqlState='%s', details='%s'", d.sqlstate,
                 details.c_str());
    else if (m.log == Unexpected::Plain)
        LOG_MESG("edb_error_handle", 0, "Unexpected EDB error: SqlState=%s, details=%s", d.sqlstate, details.c_str());
    if (m.reported) {
        write_block(d, operation, m.number);
        extra_lines(m.number);
    }
    return m.number;
}
