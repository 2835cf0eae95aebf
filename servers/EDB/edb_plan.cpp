// Plan mode (see edb_plan.h). The statements the driver module sends have a few fixed
// forms; each form that changes the server has a rule here: what the server would
// answer (asked of the catalog, as the real run's answer depends on what is there) and
// what the decision is called in the plan.
#include "edb_plan.h"

#include "edb_native.h"
#include "edb_text.h"

#include "adm_plan.h"
#include "dbs_mesg.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

namespace {

// Whether the database creation would make is only planned: then the steps inside it
// are decided as for a new database.
bool planned_new_database = false;

// The accounts and roles the plan has made so far, as the server names them, and the
// memberships it has granted ("role TO member").
std::set<std::string> made_roles;
std::set<std::string> made_grants;

struct Token {
    enum Kind { Word, Name, Literal, Other } kind;
    std::string text;  // a word in upper case; a name or literal without its quotes
};

// The statement in words, quoted names and literals (quotes doubled inside).
std::vector<Token> tokens_of(const std::string &sql)
{
    std::vector<Token> out;
    for (size_t i = 0; i < sql.size();) {
        const char c = sql[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '"' || c == '\'') {
            std::string text;
            size_t j = i + 1;
            for (; j < sql.size(); ++j) {
                if (sql[j] == c) {
                    if (j + 1 < sql.size() && sql[j + 1] == c) {
                        text += c;
                        ++j;
                        continue;
                    }
                    break;
                }
                text += sql[j];
            }
            out.push_back({c == '"' ? Token::Name : Token::Literal, text});
            i = j + 1;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            size_t j = i;
            std::string text;
            while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_'))
                text += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[j++])));
            out.push_back({Token::Word, text});
            i = j;
        } else {
            out.push_back({Token::Other, std::string(1, c)});
            ++i;
        }
    }
    return out;
}

// Whether the tokens begin with the pattern: words as themselves, "$" for a quoted
// name (whose text goes to names, in order).
bool form(const std::vector<Token> &t, std::initializer_list<const char *> pattern, std::vector<std::string> &names)
{
    names.clear();
    size_t i = 0;
    for (const char *p : pattern) {
        if (i >= t.size())
            return false;
        if (std::string(p) == "$") {
            if (t[i].kind != Token::Name)
                return false;
            names.push_back(t[i].text);
        } else if (t[i].kind != Token::Word || t[i].text != p) {
            return false;
        }
        ++i;
    }
    return true;
}

std::string literal(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Whether the query finds a row, asked on the session of the statement.
bool found(EdbSession *session, const std::string &sql)
{
    int32_t one = 0;
    return edb_select_one(session, sql.c_str(), &one, sizeof one, EDB_TYPE_INTEGER, nullptr) == 0;
}

bool role_exists(EdbSession *session, const std::string &role)
{
    return made_roles.count(role) != 0 || found(session, "SELECT 1 FROM pg_roles WHERE rolname = " + literal(role));
}

// The statement as the plan shows it: no password, even as a verifier.
std::string shown(const std::string &sql)
{
    std::string out = sql;
    const size_t at = out.find(" PASSWORD '");
    if (at != std::string::npos) {
        size_t end = at + 11;
        while (end < out.size() && !(out[end] == '\'' && (end + 1 >= out.size() || out[end + 1] != '\'')))
            end += out[end] == '\'' ? 2 : 1;
        out.replace(at + 10, end + 1 - (at + 10), "<<HIDDEN>>");
    }
    return dbs_hidden(out.c_str());
}

std::string display(const std::string &name)
{
    return edb_from_server(name.c_str());
}

void line(const char *verb, const std::string &what, const std::string &statement, long count)
{
    dbadm_plan_line(verb, what, statement, count);
}

// The words of statements that leave the server as it is: queries, the session's own
// settings, the ends of transactions.
bool leaves_server_alone(const std::vector<Token> &t)
{
    if (t.empty() || t[0].kind != Token::Word)
        return false;
    for (const char *w : {"SELECT", "WITH", "SHOW", "SET", "BEGIN", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE"})
        if (t[0].text == w)
            return true;
    return t.size() > 1 && t[0].text == "ALTER" && t[1].kind == Token::Word && t[1].text == "SESSION";
}

} // namespace

void edb_plan_new_database(bool planned)
{
    planned_new_database = planned;
}

bool edb_plan_made(const std::string &role)
{
    return dbadm_planning() && made_roles.count(role) != 0;
}

bool edb_plan_database_is_new(void)
{
    return dbadm_planning() && planned_new_database;
}

bool edb_plan_intercept(EdbSession *session, const std::string &sql, int *result)
{
    if (!dbadm_planning())
        return false;
    const std::vector<Token> t = tokens_of(sql);
    if (leaves_server_alone(t))
        return false;
    *result = 0;
    const std::string statement = shown(sql);
    std::vector<std::string> n;
    if (form(t, {"CREATE", "DATABASE", "$"}, n)) {
        line("create", "database " + display(n[0]) + " (UTF8, ICU root)", statement, 1);
    } else if (form(t, {"CREATE", "USER", "$"}, n)) {
        if (role_exists(session, n[0]))
            *result = DBS_USER_NAME_TAKEN;
        else
            made_roles.insert(n[0]);
        line("create", "account " + display(n[0]), statement, 1);
    } else if (form(t, {"CREATE", "ROLE", "$"}, n)) {
        const bool there = role_exists(session, n[0]);
        *result = there ? DBS_ROLE_NAME_TAKEN : 0;
        if (!there)
            made_roles.insert(n[0]);
        line(there ? "keep" : "create", "role " + display(n[0]), statement, 1);
    } else if (form(t, {"CREATE", "SCHEMA", "AUTHORIZATION", "$"}, n)) {
        const bool there =
            !planned_new_database && found(session, "SELECT 1 FROM pg_namespace WHERE nspname = " + literal(n[0]));
        *result = there ? DBS_USER_NAME_TAKEN : 0;
        line(there ? "keep" : "create", "schema " + display(n[0]), statement, 1);
    } else if (form(t, {"GRANT", "CREATE", "ON", "TABLESPACE", "$", "TO", "$"}, n)) {
        const bool there = found(session, "SELECT 1 FROM pg_roles r, pg_tablespace s WHERE r.rolname = " + literal(n[1]) +
                                              " AND s.spcname = " + literal(n[0]) +
                                              " AND has_tablespace_privilege(r.oid, s.oid, 'CREATE')");
        line(there ? "keep" : "grant", "CREATE ON TABLESPACE " + display(n[0]) + " TO " + display(n[1]), statement, 1);
    } else if (form(t, {"ALTER", "USER", "$", "DEFAULT", "TABLESPACE", "$"}, n)) {
        const bool there = found(session, "SELECT 1 FROM pg_db_role_setting s JOIN pg_roles r ON r.oid = s.setrole "
                                          "WHERE r.rolname = " + literal(n[0]) + " AND s.setdatabase = 0 AND " +
                                              literal("default_tablespace=" + n[1]) + " = ANY (s.setconfig)");
        line(there ? "keep" : "grant", "DEFAULT TABLESPACE " + display(n[1]) + " TO " + display(n[0]), statement, 1);
    } else if (form(t, {"GRANT", "USAGE", "ON", "SCHEMA", "$", "TO", "$"}, n)) {
        const bool there = !planned_new_database &&
                           found(session, "SELECT 1 FROM pg_namespace s, pg_roles r WHERE s.nspname = " + literal(n[0]) +
                                              " AND r.rolname = " + literal(n[1]) +
                                              " AND has_schema_privilege(r.oid, s.oid, 'USAGE')");
        line(there ? "keep" : "grant", "USAGE ON SCHEMA " + display(n[0]) + " TO " + display(n[1]), statement, 1);
    } else if (form(t, {"GRANT", "$", "TO", "$"}, n)) {
        const std::string grant = n[0] + " TO " + n[1];
        const bool there = !made_grants.insert(grant).second ||
                           found(session, "SELECT 1 FROM pg_auth_members m JOIN pg_roles a ON a.oid = m.roleid JOIN "
                                          "pg_roles b ON b.oid = m.member WHERE a.rolname = " +
                                              literal(n[0]) + " AND b.rolname = " + literal(n[1]));
        line(there ? "keep" : "grant", display(n[0]) + " TO " + display(n[1]), statement, 1);
    } else if (form(t, {"DROP", "OWNED", "BY", "$"}, n)) {
        char database[EDB_MAX_NAME_BYTES * 4 + 1] = "";
        if (session == nullptr ||
            edb_select_one(session, "SELECT current_database()", database, sizeof database, EDB_TYPE_STRING, nullptr) != 0)
            database[0] = '\0';
        line("drop", "what is left of " + display(n[0]) + " in " + display(database) + " (schemas, privileges)",
             statement, 1);
    } else if (form(t, {"DROP", "USER", "$"}, n)) {
        const bool there = role_exists(session, n[0]);
        *result = there ? 0 : DBS_OBJECT_MISSING;
        line(there ? "drop" : "none", "account " + display(n[0]) + (there ? "" : " (there is none)"), statement, 1);
    } else if (form(t, {"DROP", "ROLE", "$"}, n)) {
        const bool there = role_exists(session, n[0]);
        *result = there ? 0 : DBS_OBJECT_MISSING;
        line(there ? "drop" : "none", "role " + display(n[0]) + (there ? "" : " (there is none)"), statement, 1);
    } else if (!t.empty() && t[0].kind == Token::Word && t[0].text == "DROP") {
        // A batch of the removal: its objects are counted where the removal sums them
        // up; the batch itself shows with its statement.
        if (dbadm_plan_verbose()) {
            long items = 1;
            for (const Token &k : t)
                items += k.kind == Token::Other && k.text == "," ? 1 : 0;
            dbadm_plan_line("drop", std::to_string(items) + " in one batch", statement, 0);
        }
    } else {
        line("change", "the server", statement.empty() ? sql : statement, 0);
    }
    return true;
}

