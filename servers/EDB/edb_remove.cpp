// Removal of an installation: the group account with everything it owns, in every
// database of the cluster where it owns anything, then the account and its role.
// What the group owns is dropped in batches, each one statement in a transaction of
// its own, sized to the server's lock table, so that removal works for groups of any
// size and, interrupted anywhere, completes when run again.
#include "edb_adm.h"
#include "edb_adm_int.h"
#include "edb_dba_util.h"
#include "edb_native.h"
#include "edb_text.h"

#include "adm_plan.h"
#include "dbadm.h"

#include "dbs_mesg.h"

#include "al_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace edb;

namespace {

// The share of the server's lock table one batch may take: the rest stays for the
// other sessions of a server in use.
constexpr long kLockShare = 4;
// When the lock settings cannot be read: one session's own share on any server.
constexpr long kFallbackLocks = 64;

// What a batch statement drops, in the order they are dropped: what depends on other
// objects before what it depends on, so that few objects go by CASCADE.
struct Kind {
    int code;             // as the object query gives it
    const char *keyword;  // DROP <keyword> IF EXISTS ... CASCADE
    const char *label;    // as the log names it
};
constexpr Kind kKinds[] = {
    {1, "VIEW", "views"},
    {2, "MATERIALIZED VIEW", "materialized views"},
    {3, "TABLE", "partitions"},
    {4, "TABLE", "tables"},
    {5, "FOREIGN TABLE", "foreign tables"},
    {6, "SEQUENCE", "sequences"},
    {7, "FUNCTION", "functions"},
    {8, "PROCEDURE", "procedures"},
    {9, "AGGREGATE", "aggregates"},
    {10, "DOMAIN", "domains"},
    {11, "TYPE", "types"},
};

const Kind *kind_of(int code)
{
    for (const Kind &k : kKinds)
        if (k.code == code)
            return &k;
    return nullptr;
}

// The objects of the role whose name is the literal %1$s, top-level ones only (an
// index, a toast table or a table's row type goes with its table): the kind, the
// name as the server quotes it, the relations that go with it, and of those the
// indexes and whether a toast table (with its index) is among them. Types that belong
// to another object (row types, array types) are left to that object.
constexpr const char *kObjectsSql =
    "WITH g AS (SELECT oid FROM pg_roles WHERE rolname = %1$s),"
    " ix AS (SELECT indrelid, count(*) AS n FROM pg_index GROUP BY indrelid) "
    "SELECT k, n, w, i, t FROM ("
    " SELECT CASE c.relkind WHEN 'v' THEN 1 WHEN 'm' THEN 2 WHEN 'f' THEN 5 WHEN 'S' THEN 6"
    "  ELSE CASE WHEN c.relispartition THEN 3 ELSE 4 END END AS k,"
    "  format('%%I.%%I', s.nspname, c.relname) AS n,"
    "  1 + coalesce(ix.n, 0) + CASE WHEN c.reltoastrelid <> 0 THEN 2 ELSE 0 END AS w,"
    "  coalesce(ix.n, 0) AS i, CASE WHEN c.reltoastrelid <> 0 THEN 1 ELSE 0 END AS t"
    " FROM pg_class c JOIN pg_namespace s ON s.oid = c.relnamespace LEFT JOIN ix ON ix.indrelid = c.oid"
    " WHERE c.relowner = (SELECT oid FROM g) AND c.relkind IN ('r', 'p', 'v', 'm', 'f', 'S')"
    "  AND s.nspname NOT LIKE 'pg\\_temp\\_%%' AND s.nspname NOT LIKE 'pg\\_toast%%'"
    " UNION ALL"
    " SELECT CASE p.prokind WHEN 'p' THEN 8 WHEN 'a' THEN 9 ELSE 7 END,"
    "  format('%%I.%%I(%%s)', s.nspname, p.proname, pg_get_function_identity_arguments(p.oid)), 1, 0, 0"
    " FROM pg_proc p JOIN pg_namespace s ON s.oid = p.pronamespace"
    " WHERE p.proowner = (SELECT oid FROM g)"
    "  AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.classid = 'pg_proc'::regclass AND d.objid = p.oid"
    "   AND d.deptype IN ('i', 'e'))"
    " UNION ALL"
    " SELECT CASE t.typtype WHEN 'd' THEN 10 ELSE 11 END, format('%%I.%%I', s.nspname, t.typname), 1, 0, 0"
    " FROM pg_type t JOIN pg_namespace s ON s.oid = t.typnamespace LEFT JOIN pg_class r ON r.oid = t.typrelid"
    " WHERE t.typowner = (SELECT oid FROM g) AND t.typtype IN ('b', 'c', 'd', 'e', 'r')"
    "  AND (t.typrelid = 0 OR r.relkind = 'c')"
    "  AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.classid = 'pg_type'::regclass AND d.objid = t.oid"
    "   AND d.deptype IN ('i', 'e'))"
    ") x ORDER BY k, n";

// The objects of other roles that depend, directly or through others, on the objects
// of the role whose name is the literal %1$s, and so go with them: the owner, the
// object as the server describes it, and the role's object it depends on (one, where
// there are several). A view is reached through its rewrite rule.
constexpr const char *kDependentsSql =
    "WITH RECURSIVE g AS (SELECT oid FROM pg_roles WHERE rolname = %1$s),"
    " owned(classid, objid) AS ("
    "  SELECT 'pg_class'::regclass::oid, oid FROM pg_class WHERE relowner = (SELECT oid FROM g)"
    "  UNION ALL SELECT 'pg_proc'::regclass::oid, oid FROM pg_proc WHERE proowner = (SELECT oid FROM g)"
    "  UNION ALL SELECT 'pg_type'::regclass::oid, oid FROM pg_type WHERE typowner = (SELECT oid FROM g)"
    "  UNION ALL SELECT 'pg_namespace'::regclass::oid, oid FROM pg_namespace WHERE nspowner = (SELECT oid FROM g)),"
    " dep(classid, objid, rootclass, rootobj) AS ("
    "  SELECT o.classid, o.objid, o.classid, o.objid FROM owned o"
    "  UNION"
    "  SELECT CASE WHEN d.classid = 'pg_rewrite'::regclass THEN 'pg_class'::regclass::oid ELSE d.classid END,"
    "   coalesce(w.ev_class, d.objid), dep.rootclass, dep.rootobj"
    "  FROM dep JOIN pg_depend d ON d.refclassid = dep.classid AND d.refobjid = dep.objid"
    "  LEFT JOIN pg_rewrite w ON d.classid = 'pg_rewrite'::regclass AND w.oid = d.objid"
    "  WHERE d.deptype IN ('n', 'a')),"
    " owners AS ("
    "  SELECT dep.classid, dep.objid, dep.rootclass, dep.rootobj, coalesce(c.relowner, p.proowner, t.typowner,"
    "   kc.relowner, kt.typowner, tc.relowner, ac.relowner, pc.relowner) AS owner"
    "  FROM dep"
    "  LEFT JOIN pg_class c ON dep.classid = 'pg_class'::regclass AND c.oid = dep.objid"
    "  LEFT JOIN pg_proc p ON dep.classid = 'pg_proc'::regclass AND p.oid = dep.objid"
    "  LEFT JOIN pg_type t ON dep.classid = 'pg_type'::regclass AND t.oid = dep.objid"
    "  LEFT JOIN pg_constraint k ON dep.classid = 'pg_constraint'::regclass AND k.oid = dep.objid"
    "  LEFT JOIN pg_class kc ON kc.oid = k.conrelid LEFT JOIN pg_type kt ON kt.oid = k.contypid"
    "  LEFT JOIN pg_trigger x ON dep.classid = 'pg_trigger'::regclass AND x.oid = dep.objid"
    "  LEFT JOIN pg_class tc ON tc.oid = x.tgrelid"
    "  LEFT JOIN pg_attrdef a ON dep.classid = 'pg_attrdef'::regclass AND a.oid = dep.objid"
    "  LEFT JOIN pg_class ac ON ac.oid = a.adrelid"
    "  LEFT JOIN pg_policy y ON dep.classid = 'pg_policy'::regclass AND y.oid = dep.objid"
    "  LEFT JOIN pg_class pc ON pc.oid = y.polrelid)"
    " SELECT cast(rolname as varchar2), object, pg_describe_object(rootclass, rootobj, 0) FROM ("
    "  SELECT DISTINCT ON (o.classid, o.objid) r.rolname, pg_describe_object(o.classid, o.objid, 0) AS object,"
    "   o.rootclass, o.rootobj"
    "  FROM owners o JOIN pg_roles r ON r.oid = o.owner WHERE o.owner <> (SELECT oid FROM g)"
    "  ORDER BY o.classid, o.objid, o.rootclass, o.rootobj) x ORDER BY 1, 2";

// The relations of the role whose name is the literal %1$s that another session holds
// a lock on, first the one in the way: the relation, the session and its user.
constexpr const char *kLockHolderSql =
    "SELECT format('%%s %%s', CASE c.relkind WHEN 'v' THEN 'view' WHEN 'm' THEN 'materialized view'"
    "  WHEN 'S' THEN 'sequence' WHEN 'i' THEN 'index' ELSE 'table' END, c.oid::regclass),"
    " format('process %%s of user %%s, lock %%s', l.pid, coalesce(a.usename, '?'), l.mode)"
    " FROM pg_locks l JOIN pg_class c ON c.oid = l.relation LEFT JOIN pg_stat_activity a ON a.pid = l.pid"
    " WHERE l.granted AND l.pid <> pg_backend_pid()"
    "  AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())"
    "  AND (c.relowner = (SELECT oid FROM pg_roles WHERE rolname = %1$s)"
    "   OR c.relnamespace IN (SELECT oid FROM pg_namespace WHERE nspowner ="
    "    (SELECT oid FROM pg_roles WHERE rolname = %1$s)))"
    " ORDER BY l.pid, c.oid LIMIT 1";

struct Item {
    const Kind *kind;
    std::string name;  // as the server quotes it, ready for a statement
    long weight;       // relations that go with it
    long indexes;      // of those, its indexes
    bool toast;        // and whether a toast table and its index
};

// Locks a batch may take for an item: the relations that go with it, about as many
// types and constraints, and the object itself.
long locks_of(const Item &item)
{
    return 2 * item.weight + 1;
}

// One removal: the names as they go to the server, and what a failure reports.
struct Removal {
    std::string group;          // lower case
    std::string group_literal;  // the group's name as a string literal
    std::string role;           // "r_" + group
    std::string role_literal;
    bool role_exists = false;   // asked once: nothing in the removal makes the role
    long lock_budget = 0;       // locks one batch may take
    std::string failure;        // what failed and why, for DB_ERROR
};

std::string kel(const std::string &utf8)
{
    return edb_from_server(utf8.c_str());
}

// What the server said about the last error, for a person to act on.
std::string server_reason()
{
    const EdbLastError &e = edb_last_error();
    if (e.message[0] == '\0')
        return dbs_error_text(dbs_errno);
    return kel(e.message);
}

// The text of the first row of a query, empty when there is none; error (may be null)
// receives the driver error of a query that failed.
std::string text_of_query(const std::string &sql, int *error = nullptr)
{
    EdbTextColumn value;
    const EdbDefine defines[] = {value.define(), {nullptr, 0, 0, nullptr}};
    const int r = EdbQueryOne(edb_module.dba_login, sql, defines);
    if (error != nullptr)
        *error = r == DBS_END_OF_FILE ? 0 : r;
    return r == 0 ? value.str() : std::string();
}

// Makes the administrator's session one on the database.
int use_database(const std::string &database)
{
    if (edb_module.dba_login != nullptr && edb_module.env.database != nullptr && database == edb_module.env.database)
        return 0;
    EdbLogoff(&edb_module.dba_login);
    EDB_UseDatabase(database.c_str());
    return EdbAdminLogon();
}

// What the account is: "group" for an account that may be removed as a group, a
// text that says why not, or empty when it does not exist. error receives the
// driver error when the question failed.
std::string account_kind(const Removal &rm, int *error)
{
    *error = 0;
    if (rm.group == edb_lower(edb_module.dba_name))
        return "the administrator account";
    // Another installation's user: a member of the role of a group that is a member of
    // it too, as creation makes them. An installation whose group is its user as well
    // is only its own, and goes.
    const std::string group_of = text_of_query(
        format("SELECT cast(g.rolname as varchar2) FROM pg_auth_members m JOIN pg_roles x ON x.oid = m.member "
               "JOIN pg_roles r ON r.oid = m.roleid JOIN pg_roles g ON r.rolname = 'r_' || g.rolname "
               "JOIN pg_auth_members gm ON gm.roleid = r.oid AND gm.member = g.oid "
               "WHERE x.rolname = %s AND g.oid <> x.oid ORDER BY 1 LIMIT 1",
               rm.group_literal.c_str()),
        error);
    if (*error != 0)
        return std::string();
    if (!group_of.empty())
        return "the installation user of " + kel(group_of);
    return text_of_query(format("SELECT CASE WHEN rolsuper THEN 'a superuser' WHEN NOT rolcanlogin THEN "
                                "'a role without login' ELSE 'group' END FROM pg_roles WHERE rolname = %s",
                                rm.group_literal.c_str()),
                         error);
}

// The databases to clean, the application's database (when given) last.
std::vector<std::string> databases_to_clean(const Removal &rm, const std::string &application, int *error)
{
    std::vector<std::string> out;
    const std::string app = edb_sql_name(application.c_str());
    EdbTextColumn name;
    const EdbDefine defines[] = {name.define(), {nullptr, 0, 0, nullptr}};
    *error = EdbQueryRows(
        edb_module.dba_login,
        format("SELECT cast(datname as varchar2) FROM pg_database WHERE oid IN (SELECT s.dbid FROM pg_shdepend s "
               "JOIN pg_roles r ON r.oid = s.refobjid WHERE r.rolname IN (%s, %s)) OR datname = %s "
               "ORDER BY datname = %s, 1",
               rm.group_literal.c_str(), rm.role_literal.c_str(), app.c_str(), app.c_str()),
        defines, [&] {
            out.push_back(kel(name.str()));
            return true;
        });
    return out;
}

// The locks one batch may take: a share of the server's lock table.
long lock_budget()
{
    int64_t slots = 0;
    const int r = edb_select_one(edb_module.dba_login,
                                 "SELECT current_setting('max_locks_per_transaction')::bigint * "
                                 "(current_setting('max_connections')::bigint + "
                                 "current_setting('max_prepared_transactions')::bigint)",
                                 &slots, sizeof slots, EDB_TYPE_INTEGER, nullptr);
    if (r != 0 || slots <= 0)
        return kFallbackLocks;
    return std::max(kFallbackLocks, static_cast<long>(slots) / kLockShare);
}

// Writes to the log which objects of other accounts go with the group's objects.
int log_dependents(const Removal &rm, const std::string &database)
{
    EdbTextColumn owner, object, root;
    const EdbDefine defines[] = {owner.define(), object.define(), root.define(), {nullptr, 0, 0, nullptr}};
    std::map<std::string, std::vector<std::string>> by_owner;
    long count = 0;
    const int r = EdbQueryRows(edb_module.dba_login, format(kDependentsSql, rm.group_literal.c_str()), defines, [&] {
        by_owner[kel(owner.str())].push_back(kel(object.str()));
        dbadm_plan_line("drop", kel(object.str()) + " of " + kel(owner.str()) + " (depends on " + kel(root.str()) + ")");
        ++count;
        return true;
    });
    if (r != 0 || count == 0)
        return r;
    std::string text = format("Removal of group %s in database %s takes %ld object%s of other accounts with it "
                              "(CASCADE):",
                              rm.group.c_str(), database.c_str(), count, count == 1 ? "" : "s");
    for (const auto &[who, objects] : by_owner) {
        text += format("\n%zu of %s:", objects.size(), who.c_str());
        for (const std::string &o : objects)
            text += "\n    " + o;
    }
    LOG_MESG("EDB_drop_group", LOG_DEST_FILE | LOG_NOTICE, "%s", text.c_str());
    return 0;
}

// The objects the group owns in the session's database, in the order they go.
int list_objects(const Removal &rm, std::vector<Item> &items)
{
    EdbTextColumn name;
    int32_t kind = 0;
    int64_t weight = 0, indexes = 0, toast = 0;
    const EdbDefine defines[] = {{nullptr, EDB_TYPE_INTEGER, sizeof kind, &kind},
                                 name.define(),
                                 {nullptr, EDB_TYPE_INTEGER, sizeof weight, &weight},
                                 {nullptr, EDB_TYPE_INTEGER, sizeof indexes, &indexes},
                                 {nullptr, EDB_TYPE_INTEGER, sizeof toast, &toast},
                                 {nullptr, 0, 0, nullptr}};
    return EdbQueryRows(edb_module.dba_login, format(kObjectsSql, rm.group_literal.c_str()), defines, [&] {
        if (const Kind *k = kind_of(kind))
            items.push_back({k, name.str(), static_cast<long>(weight), static_cast<long>(indexes), toast != 0});
        return true;
    });
}

// What a plan says of the group's objects in a database: how many, of which kinds.
void plan_objects(const Removal &rm, const std::string &database, const std::vector<Item> &items, long total)
{
    if (!dbadm_planning() || items.empty())
        return;
    std::map<std::string, long> by_kind;
    long indexes = 0, toast = 0;
    for (const Item &i : items) {
        by_kind[i.kind->code == 3 ? "tables" : i.kind->label] += 1;
        indexes += i.indexes + (i.toast ? 1 : 0);
        toast += i.toast ? 1 : 0;
    }
    std::string kinds;
    auto add = [&](const std::string &label, long n) {
        if (n > 0)
            kinds += (kinds.empty() ? "" : ", ") + label + " " + std::to_string(n);
    };
    add("tables", by_kind["tables"]);
    add("indexes", indexes);
    add("toast", toast);
    for (const auto &[label, n] : by_kind)
        if (label != "tables")
            add(label, n);
    dbadm_plan_line("drop", format("%ld objects of %s in %s (%s)", total, rm.group.c_str(), database.c_str(), kinds.c_str()),
                    "", total);
}

// What stands in the way of a batch another session locks: the object and its holder.
std::string lock_holder(const Removal &rm)
{
    EdbTextColumn object, holder;
    const EdbDefine defines[] = {object.define(), holder.define(), {nullptr, 0, 0, nullptr}};
    std::string found;
    EdbQueryRows(edb_module.dba_login, format(kLockHolderSql, rm.group_literal.c_str()), defines, [&] {
        found = kel(object.str()) + " is locked by another session (" + kel(holder.str()) + ")";
        return false;
    });
    return found;
}

// Drops the items from first on, as many as the budget allows, in one statement and
// one transaction. Returns the number dropped (0 on failure, the error in dbs_errno).
size_t drop_batch(Removal &rm, const std::vector<Item> &items, size_t first)
{
    const size_t text_limit = edb_sql_buffer_size() - 64;
    const Kind *kind = items[first].kind;
    std::string list;
    long locks = 0;
    size_t last = first;
    while (last < items.size() && items[last].kind->code == kind->code) {
        const long more = locks_of(items[last]);
        const size_t length = list.size() + items[last].name.size() + 2;
        if (last > first && (locks + more > rm.lock_budget || length > text_limit))
            break;
        if (last > first)
            list += ", ";
        list += items[last].name;
        locks += more;
        ++last;
    }
    int r = edb_exec_sql(edb_module.dba_login, "DROP %s IF EXISTS %s CASCADE", kind->keyword, list.c_str());
    if (r == 0)
        r = edb_commit(edb_module.dba_login);
    if (r != 0) {
        dbs_errno = r;
        return 0;
    }
    return last - first;
}

// The privileges of the group's role in the database of the session, when the role
// is there. 0, or the driver error.
int clean_role(const Removal &rm)
{
    if (!rm.role_exists)
        return 0;
    int r = edb_exec_sql(edb_module.dba_login, "DROP OWNED BY %s", edb_sql_identifier(rm.role.c_str()).c_str());
    if (r == 0)
        r = edb_commit(edb_module.dba_login);
    return r;
}

// Removes what the group owns in the session's database: its objects in batches,
// then what is left (its schemas, privileges and default privileges), and the
// privileges of its role. 0, or the driver error with rm.failure set.
int clean_database(Removal &rm, const std::string &database)
{
    // The catalog queries below look costly to the planner on a large catalog; their
    // compilation to machine code would take far longer than they run. A server
    // without the setting simply keeps its own.
    if (EntdbServerVersion.major >= 11)
        edb_exec_sql(edb_module.dba_login, "ALTER SESSION SET %s = %s", "jit", "off");
    edb_clear_last_error();
    std::vector<Item> items;
    if (const int r = list_objects(rm, items); r != 0) {
        rm.failure = format("listing the objects of %s in database %s: %s", rm.group.c_str(), database.c_str(),
                            server_reason().c_str());
        return r;
    }
    long total = 0;
    for (const Item &i : items)
        total += i.weight;
    plan_objects(rm, database, items, total);
    log_dependents(rm, database);
    long done = 0;
    for (size_t next = 0; next < items.size();) {
        edb_clear_last_error();
        const size_t dropped = drop_batch(rm, items, next);
        if (dropped == 0) {
            // Other sessions took more of the lock table than was left: smaller
            // batches, down to one object.
            if (dbs_errno == DBS_NO_RESOURCE && rm.lock_budget > locks_of(items[next])) {
                rm.lock_budget = std::max(1L, rm.lock_budget / 2);
                continue;
            }
            const int error = dbs_errno;
            const std::string reason = server_reason();
            std::string what = error == DBS_RECORD_LOCKED ? lock_holder(rm) : std::string();
            if (what.empty())
                what = format("dropping %s of %s in database %s (%s first)", items[next].kind->label, rm.group.c_str(),
                              database.c_str(), kel(items[next].name).c_str());
            rm.failure = what + ": " + reason;
            dbs_errno = error;
            return error;
        }
        for (size_t i = next; i < next + dropped; ++i)
            done += items[i].weight;
        next += dropped;
        std::printf("EDB_drop_group( %s ): %ld of %ld objects in %s\n", rm.group.c_str(), done, total,
                    database.c_str());
    }
    edb_clear_last_error();
    int r = edb_exec_sql(edb_module.dba_login, "DROP OWNED BY %s CASCADE", edb_sql_identifier(rm.group.c_str()).c_str());
    if (r == 0)
        r = edb_commit(edb_module.dba_login);
    if (r == 0)
        r = clean_role(rm);
    if (r != 0) {
        const int error = r;
        rm.failure = format("dropping what is left of %s in database %s: %s", rm.group.c_str(), database.c_str(),
                            server_reason().c_str());
        dbs_errno = error;
    }
    return r;
}

int drop_failed(const Removal &rm)
{
    std::string text = format("Drop Mirel group '%s' failed, dbs_errno = %d\n", rm.group.c_str(), dbs_errno);
    if (!rm.failure.empty())
        text += rm.failure + "\n";
    return report(2, ERR_GENERAL, text);
}

} // namespace

int db_DatabaseRemove(int /*set*/)
{
    char password[EDB_BUF_SIZE];
    if (dbadmAuthParamGet(kAutGroup, edb_module.group_name, password, nullptr) != 0) {
        std::memset(password, 0, sizeof password);
        return report(3, ERR_AUTH_READ_GROUP, kAutGroup);
    }
    std::memset(password, 0, sizeof password);
    Removal rm;
    rm.group = edb_lower(edb_module.group_name);
    std::snprintf(edb_module.group_name, EDB_BUF_SIZE, "%s", rm.group.c_str());
    rm.role = "r_" + rm.group;
    rm.group_literal = edb_sql_name(rm.group.c_str());
    rm.role_literal = edb_sql_name(rm.role.c_str());
    std::printf("EDB_drop_group( %s )\n", edb_module.group_name);

    // The report of a failure: the driver error, then the step and the server's reason.
    auto fail = [&](int result, const std::string &failure) {
        rm.failure = failure;
        drop_failed(rm);
        return result != 0 ? result : 1;
    };
    edb_clear_last_error();
    int r = EdbAdminLogon();
    if (r != 0)
        return fail(r, "logging on as " + std::string(edb_module.dba_name) + ": " + server_reason());

    // Only an installation's group: never an account of another kind.
    const std::string kind = account_kind(rm, &r);
    if (r != 0)
        return fail(r, "asking the server about the account: " + server_reason());
    if (!kind.empty() && kind != "group") {
        dbs_errno = DBS_ILLEGAL_ARGUMENT;
        return fail(1, format("'%s' is not removed: it is %s, not an installation's group", rm.group.c_str(),
                              kind.c_str()));
    }

    // Wherever the group (or its role) has objects or privileges, and the
    // application's database of the document. A group that does not exist has
    // nothing left anywhere; its role may still hold privileges, which go so that
    // the role can be dropped.
    bool readable = false;
    const std::string application = chosen_database(&readable);
    rm.role_exists =
        !text_of_query(format("SELECT 'y' FROM pg_roles WHERE rolname = %s", rm.role_literal.c_str()), &r).empty();
    const std::vector<std::string> databases =
        r == 0 && (kind == "group" || rm.role_exists)
            ? databases_to_clean(rm, readable && connectable_name(application) ? application : std::string(), &r)
            : std::vector<std::string>();
    if (r != 0)
        return fail(r, "finding the databases of " + rm.group + ": " + server_reason());
    if (kind == "group")
        rm.lock_budget = lock_budget();
    for (const std::string &database : databases) {
        if (!connectable_name(database)) {
            dbs_errno = DBS_ILLEGAL_ARGUMENT;
            return fail(1, format("database '%s' cannot be reached by name", database.c_str()));
        }
        edb_clear_last_error();
        if ((r = use_database(database)) != 0)
            return fail(r, format("logging on to database %s: %s", database.c_str(), server_reason().c_str()));
        if (kind == "group") {
            if ((r = clean_database(rm, database)) != 0)
                return fail(r, rm.failure);
        } else if ((r = clean_role(rm)) != 0) {
            return fail(r, format("dropping what is left of %s in database %s: %s", rm.role.c_str(),
                                  database.c_str(), server_reason().c_str()));
        }
    }

    const std::string group = edb_sql_identifier(edb_module.group_name);
    edb_clear_last_error();
    r = edb_exec_sql(edb_module.dba_login, "DROP USER %s CASCADE", group.c_str());
    if (r == DBS_OBJECT_MISSING) {
        dbs_errno = DBS_USER_MISSING;
        r = 0;
    } else if (r == DBS_USER_MISSING) {
        r = 0;
    }
    if (r != 0)
        return fail(r, "dropping the account " + rm.group + ": " + server_reason());
    const std::string role = edb_sql_identifier(rm.role.c_str());
    r = edb_exec_sql(edb_module.dba_login, "DROP ROLE %s", role.c_str());
    if (r == DBS_OBJECT_MISSING) {
        dbs_errno = DBS_ROLE_MISSING;
        return 0;
    }
    if (r == 0 || r == DBS_ROLE_MISSING)
        return 0;
    return fail(r, "dropping the role " + rm.role + ": " + server_reason());
}
