-- What the server needs beyond PostgreSQL to answer like an EnterpriseDB server for
-- this system: run in template1 and in edb by edb-server (idempotent).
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

GRANT SELECT ON edb_compat.pg_database, edb_compat.pg_settings TO PUBLIC;

CREATE OR REPLACE FUNCTION edb_compat.empty_blob() RETURNS bytea
    LANGUAGE sql IMMUTABLE AS $$ SELECT ''::bytea $$;
