// Dialect translation of the client library: the statement forms, and everything
// else (names and literals that only look like them) left unchanged.
#include "dialect.h"

#include <gtest/gtest.h>

namespace edboci {
namespace {

using Action = Translation::Action;

TEST(Translation, TranslatesTheEnterpriseDbForms)
{
    // Only the recognised part changes and the rest keeps its spelling: "create database d" stays
    // in lower case around the replaced ICU option, which is accepted with or without an equals
    // sign. Comments before the statement and a closing semicolon are dropped in the forms that
    // show them here.
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"ALTER SESSION SET timezone = UTC", "SET timezone = UTC"},
        {"alter  session\n\tset client_encoding = utf8", "SET client_encoding = utf8"},
        {"ALTER SESSION SET lock_timeout = 30000", "SET lock_timeout = 30000"},
        {"/* why */ ALTER SESSION SET search_path = 'a'", "SET search_path = 'a'"},
        {"CREATE DATABASE \"d\" TEMPLATE template0 ENCODING 'UTF8' ICU_SHORT_FORM 'LROOT'",
         "CREATE DATABASE \"d\" TEMPLATE template0 ENCODING 'UTF8' LOCALE_PROVIDER icu ICU_LOCALE 'und'"},
        {"create database d icu_short_form = 'lroot' connection limit 5",
         "create database d LOCALE_PROVIDER icu ICU_LOCALE 'und' connection limit 5"},
        {"ALTER USER \"grp\" DEFAULT TABLESPACE \"pg_default\"",
         "ALTER USER \"grp\" SET default_tablespace = \"pg_default\""},
        {"alter user grp default tablespace ts1;", "ALTER USER grp SET default_tablespace = ts1"},
    };
    for (const auto &c : cases) {
        const Translation t = translate_sql(c.in);
        EXPECT_EQ(Action::Send, t.action) << c.in;
        EXPECT_EQ(c.out, t.sql) << c.in;
        // Send is also the action for a statement left alone, so a filled form is what marks a
        // translated one.
        EXPECT_FALSE(t.form.empty()) << c.in;
    }
}

// The order matters to PostgreSQL: DROP ROLE refuses a role that still owns objects, and DROP
// OWNED BY needs the role to exist.
TEST(Translation, DropUserCascadeDropsWhatTheAccountOwnsThenTheAccount)
{
    // The \xc3\xbc bytes are a non-ASCII letter in UTF-8. A hex escape in C++ goes on for as long
    // as hex digits follow, so the p behind \xbc ends it, while a letter from a to f would become
    // part of it.
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"DROP USER \"grp\" CASCADE", "DROP OWNED BY \"grp\" CASCADE; DROP ROLE \"grp\""},
        {"drop user grp cascade;", "DROP OWNED BY grp CASCADE; DROP ROLE grp"},
        {"DROP /* c */ USER\n\"grp\" -- why\n CASCADE", "DROP OWNED BY \"grp\" CASCADE; DROP ROLE \"grp\""},
        // Names are copied exactly: doubled quotes, semicolons, comment marks and
        // other characters stay inside the one name.
        {"DROP USER \"a\"\"b; DROP TABLE t; --\" CASCADE",
         "DROP OWNED BY \"a\"\"b; DROP TABLE t; --\" CASCADE; DROP ROLE \"a\"\"b; DROP TABLE t; --\""},
        {"DROP USER \"x' /* :1 \xc3\xbc\" CASCADE", "DROP OWNED BY \"x' /* :1 \xc3\xbc\" CASCADE; DROP ROLE \"x' /* :1 \xc3\xbc\""},
        {"DROP USER gr\xc3\xbcp$1 CASCADE", "DROP OWNED BY gr\xc3\xbcp$1 CASCADE; DROP ROLE gr\xc3\xbcp$1"},
    };
    for (const auto &c : cases) {
        const Translation t = translate_sql(c.in);
        // One statement has become two, so the action differs from a plain Send: the owned objects
        // must not be gone while the account remains.
        EXPECT_EQ(Action::SendAtomic, t.action) << c.in;
        EXPECT_EQ(c.out, t.sql) << c.in;
        EXPECT_FALSE(t.form.empty()) << c.in;
    }
}

// The edb_ prefix decides, in upper or lower case, within quotes and in a name with a dot. Only
// the action is checked, since nothing is to be sent.
TEST(Translation, EnterpriseDbOnlySettingsAreIgnored)
{
    for (const char *sql : {"ALTER SESSION SET edb_early_lock_release = on", "ALTER SESSION SET \"EDB_stmt_level_tx\" = on",
                            "alter session set EDB_sharedplancache.enable = on"})
        EXPECT_EQ(Action::Ignore, translate_sql(sql).action) << sql;
}

TEST(Translation, LeavesEverythingElseAsItIs)
{
    // Many of these are one step away from a translated form: another ICU value than LROOT, a
    // clause behind the tablespace, a second user, a second statement, or the keyword inside a
    // literal, a quoted name or a comment. Anything not matched to its very end is passed on
    // whole.
    for (const char *sql : {
             "SELECT 1",
             "",
             "ALTER SESSION",
             "ALTER SESSION SET",
             "SET timezone = UTC",
             "ALTER SYSTEM SET work_mem = '4MB'",
             "CREATE DATABASE \"ICU_SHORT_FORM 'LROOT'\"",
             "CREATE DATABASE d ICU_SHORT_FORM 'AN_CX_EX'",
             "CREATE DATABASE d ICU_SHORT_FORM",
             "CREATE DATABASE d -- ICU_SHORT_FORM 'LROOT'\n",
             "SELECT 'CREATE DATABASE d ICU_SHORT_FORM ''LROOT'''",
             "CREATE TABLE t (icu_short_form text DEFAULT 'LROOT')",
             "ALTER USER u IDENTIFIED BY x DEFAULT TABLESPACE ts",
             "ALTER USER u DEFAULT TABLESPACE ts QUOTA 1M ON ts",
             "ALTER USER u DEFAULT TABLESPACE",
             "ALTER USER u PASSWORD 'DEFAULT TABLESPACE'",
             "DROP USER u",                       // PostgreSQL's own: refuses an owner of objects
             "DROP USER \"u CASCADE\"",
             "DROP USER \"u\" CASCADE\"",        // an open quoted name runs to the end
             "DROP USER \"u CASCADE",
             "DROP USER u, v CASCADE",
             "DROP USER IF EXISTS u CASCADE",
             "DROP USER u CASCADE; DROP TABLE t",
             "DROP USER u CASCADE CONSTRAINTS",
             "DROP USER 'u' CASCADE",
             "DROP USER :1 CASCADE",
             "DROP USER u -- CASCADE\n",
             "DROP ROLE u CASCADE",
         }) {
        const Translation t = translate_sql(sql);
        EXPECT_EQ(Action::Send, t.action) << sql;
        // The comparison is by content and exact, so comments, spacing and the final line break
        // must survive. The empty statement also comes back as an empty Send.
        EXPECT_EQ(sql, t.sql) << sql;
        EXPECT_TRUE(t.form.empty()) << sql;
    }
}

} // namespace
} // namespace edboci
