-- What the server needs beyond PostgreSQL to answer like an EnterpriseDB server for
-- this system: run by edb-server in template0, template1, postgres and edb, so that
-- every database of the cluster has it (idempotent).
CREATE SCHEMA IF NOT EXISTS edb_compat;
GRANT USAGE ON SCHEMA edb_compat TO PUBLIC;

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_type t JOIN pg_catalog.pg_namespace n ON n.oid = t.typnamespace
                   WHERE n.nspname = 'edb_compat' AND t.typname = 'varchar2') THEN
        CREATE DOMAIN edb_compat.varchar2 AS pg_catalog.varchar;
    END IF;
END
$$;

-- daticu: the ICU locale of the database in upper case; the ICU root locale reads
-- "LROOT", the short form it was created with.
CREATE OR REPLACE VIEW edb_compat.pg_database AS
SELECT d.*,
       CASE WHEN d.datlocprovider = 'i' AND pg_catalog.lower(d.daticulocale) IN ('und', 'root') THEN 'LROOT'
            WHEN d.datlocprovider = 'i' THEN pg_catalog.upper(d.daticulocale)
       END::text AS daticu
FROM pg_catalog.pg_database d;

-- The EnterpriseDB settings that the driver's server feature test looks for.
CREATE OR REPLACE VIEW edb_compat.pg_settings AS
SELECT * FROM pg_catalog.pg_settings
UNION ALL
SELECT e.name, e.setting, NULL::text, 'EnterpriseDB'::text, e.short_desc, NULL::text, 'user'::text, 'bool'::text,
       'default'::text, NULL::text, NULL::text, NULL::text[], e.setting, e.setting, NULL::text, NULL::integer, false
FROM (VALUES ('edb_enable_shared_plan_cache', 'off', 'Shared plan cache (EnterpriseDB 9).'),
             ('edb_sharedplancache.enable', 'off', 'Shared plan cache.')) AS e(name, setting, short_desc)
WHERE NOT EXISTS (SELECT 1 FROM pg_catalog.pg_settings p WHERE p.name = e.name);

-- A name as the Oracle catalog shows it: a name the server folded to lower case (an
-- unquoted one) in upper case, any other as it is.
CREATE OR REPLACE FUNCTION edb_compat.oracle_name(n pg_catalog.name) RETURNS text
    LANGUAGE sql IMMUTABLE STRICT AS
$$ SELECT CASE WHEN n::text = pg_catalog.lower(n::text) THEN pg_catalog.upper(n::text) ELSE n::text END $$;

-- The tablespace of the database, where objects without one of their own lie.
CREATE OR REPLACE FUNCTION edb_compat.database_tablespace() RETURNS pg_catalog.oid
    LANGUAGE sql STABLE AS
$$ SELECT dattablespace FROM pg_catalog.pg_database WHERE datname = pg_catalog.current_database() $$;

-- The tables (and indexes of tables) the user may use, outside the system's own
-- schemas; the owner is the table's schema, as with an Oracle account.
CREATE OR REPLACE VIEW edb_compat.all_tables AS
SELECT edb_compat.oracle_name(n.nspname) AS owner,
       edb_compat.oracle_name(c.relname) AS table_name,
       edb_compat.oracle_name(ts.spcname) AS tablespace_name
FROM pg_catalog.pg_class c
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
LEFT JOIN pg_catalog.pg_tablespace ts
       ON ts.oid = CASE WHEN c.reltablespace <> 0 THEN c.reltablespace ELSE edb_compat.database_tablespace() END
WHERE c.relkind IN ('r', 'p')
  AND n.nspname NOT IN ('pg_catalog', 'information_schema', 'edb_compat')
  AND n.nspname !~ '^pg_(toast|temp_)'
  AND pg_catalog.has_table_privilege(c.oid, 'SELECT, INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER');

CREATE OR REPLACE VIEW edb_compat.all_indexes AS
SELECT edb_compat.oracle_name(n.nspname) AS owner,
       edb_compat.oracle_name(i.relname) AS index_name,
       edb_compat.oracle_name(tn.nspname) AS table_owner,
       edb_compat.oracle_name(t.relname) AS table_name,
       CASE WHEN x.indisunique THEN 'UNIQUE' ELSE 'NONUNIQUE' END::text AS uniqueness,
       edb_compat.oracle_name(ts.spcname) AS tablespace_name
FROM pg_catalog.pg_index x
JOIN pg_catalog.pg_class i ON i.oid = x.indexrelid
JOIN pg_catalog.pg_namespace n ON n.oid = i.relnamespace
JOIN pg_catalog.pg_class t ON t.oid = x.indrelid
JOIN pg_catalog.pg_namespace tn ON tn.oid = t.relnamespace
LEFT JOIN pg_catalog.pg_tablespace ts
       ON ts.oid = CASE WHEN i.reltablespace <> 0 THEN i.reltablespace ELSE edb_compat.database_tablespace() END
WHERE t.relkind IN ('r', 'p')
  AND tn.nspname NOT IN ('pg_catalog', 'information_schema', 'edb_compat')
  AND tn.nspname !~ '^pg_(toast|temp_)'
  AND pg_catalog.has_table_privilege(t.oid, 'SELECT, INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER');

GRANT SELECT ON edb_compat.pg_database, edb_compat.pg_settings, edb_compat.all_tables, edb_compat.all_indexes
    TO PUBLIC;

CREATE OR REPLACE FUNCTION edb_compat.empty_blob() RETURNS bytea
    LANGUAGE sql IMMUTABLE AS $$ SELECT ''::bytea $$;
