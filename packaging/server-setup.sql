-- The plant's journal server: what `haldra-cli --journal-server URL --setup-server`
-- does, for psql, run by the database's owner (a login that may create roles):
--   psql -v ON_ERROR_STOP=1 -d journal -f server-setup.sql
-- Running it again on a server that is up to date changes nothing but the
-- months of entry_versions made ahead. A statement that waited too long for a
-- lock stops the run; run it again later: it goes on from there. Not in one
-- transaction (no psql -1): the rows are copied to the partitions in many.
-- Made from the program's own list of steps: do not edit by hand.
\set ON_ERROR_STOP on
SET lock_timeout = '800ms';
SET statement_timeout = 0;
SELECT pg_advisory_lock(72070012);
DO $$ BEGIN IF (SELECT pg_encoding_to_char(encoding) FROM pg_database WHERE datname = current_database()) <> 'UTF8' THEN RAISE EXCEPTION 'the database % does not keep its texts in UTF-8: it is made again with ENCODING ''UTF8''', current_database(); END IF; END $$;
CREATE TABLE IF NOT EXISTS server_schema (version BIGINT NOT NULL, oldest_writer BIGINT NOT NULL, oldest_reader BIGINT NOT NULL);
INSERT INTO server_schema (version, oldest_writer, oldest_reader) SELECT 0, 0, 0 WHERE NOT EXISTS (SELECT 1 FROM server_schema);

-- Version 1: roles, the journal's tables, the versions stations add, and their rights.
SELECT version < 1 AS haldra_step FROM server_schema \gset
\if :haldra_step
DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'haldra_owner') THEN CREATE ROLE haldra_owner NOLOGIN; END IF; IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'haldra_station') THEN CREATE ROLE haldra_station NOLOGIN; END IF; IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'haldra_reader') THEN CREATE ROLE haldra_reader NOLOGIN; END IF; IF NOT pg_has_role(current_user, 'haldra_owner', 'MEMBER') THEN GRANT haldra_owner TO current_user; END IF; END $$;
GRANT USAGE, CREATE ON SCHEMA public TO haldra_owner;
CREATE TABLE IF NOT EXISTS journal_schema (version BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS profiles (id TEXT PRIMARY KEY, text TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS entries (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    station TEXT NOT NULL,
    os_user TEXT NOT NULL,
    process_id BIGINT,
    port TEXT,
    firmware TEXT,
    lamp_type TEXT,
    lamp_hours BIGINT,
    started_utc_ms BIGINT NOT NULL,
    ended_utc_ms BIGINT,
    outcome TEXT NOT NULL,
    status_word BIGINT,
    set_tenths BIGINT,
    intensity_mode TEXT,
    setpoint DOUBLE PRECISION,
    max_output DOUBLE PRECISION,
    light_guide_mm DOUBLE PRECISION,
    measured_ms BIGINT,
    dose DOUBLE PRECISION,
    intensity_reading DOUBLE PRECISION,
    run_id TEXT,
    step BIGINT,
    cycle BIGINT,
    profile_id TEXT,
    file_name TEXT,
    cycles_planned BIGINT,
    cycles_completed BIGINT,
    detail TEXT
);
SELECT NOT EXISTS (SELECT 1 FROM pg_class c JOIN pg_index i ON i.indexrelid = c.oid WHERE c.relname = 'entries_by_time' AND c.relnamespace = 'public'::regnamespace AND i.indisvalid) AS haldra_build \gset
\if :haldra_build
DROP INDEX CONCURRENTLY IF EXISTS entries_by_time;
CREATE INDEX CONCURRENTLY IF NOT EXISTS entries_by_time ON entries (started_utc_ms);
\endif
SELECT NOT EXISTS (SELECT 1 FROM pg_class c JOIN pg_index i ON i.indexrelid = c.oid WHERE c.relname = 'entries_by_kind' AND c.relnamespace = 'public'::regnamespace AND i.indisvalid) AS haldra_build \gset
\if :haldra_build
DROP INDEX CONCURRENTLY IF EXISTS entries_by_kind;
CREATE INDEX CONCURRENTLY IF NOT EXISTS entries_by_kind ON entries (kind, started_utc_ms);
\endif
SELECT NOT EXISTS (SELECT 1 FROM pg_class c JOIN pg_index i ON i.indexrelid = c.oid WHERE c.relname = 'entries_by_outcome' AND c.relnamespace = 'public'::regnamespace AND i.indisvalid) AS haldra_build \gset
\if :haldra_build
DROP INDEX CONCURRENTLY IF EXISTS entries_by_outcome;
CREATE INDEX CONCURRENTLY IF NOT EXISTS entries_by_outcome ON entries (outcome, started_utc_ms);
\endif
SELECT NOT EXISTS (SELECT 1 FROM pg_class c JOIN pg_index i ON i.indexrelid = c.oid WHERE c.relname = 'entries_by_run' AND c.relnamespace = 'public'::regnamespace AND i.indisvalid) AS haldra_build \gset
\if :haldra_build
DROP INDEX CONCURRENTLY IF EXISTS entries_by_run;
CREATE INDEX CONCURRENTLY IF NOT EXISTS entries_by_run ON entries (run_id);
\endif
SELECT NOT EXISTS (SELECT 1 FROM pg_class c JOIN pg_index i ON i.indexrelid = c.oid WHERE c.relname = 'entries_totals' AND c.relnamespace = 'public'::regnamespace AND i.indisvalid) AS haldra_build \gset
\if :haldra_build
DROP INDEX CONCURRENTLY IF EXISTS entries_totals;
CREATE INDEX CONCURRENTLY IF NOT EXISTS entries_totals ON entries (kind, started_utc_ms, outcome, measured_ms, set_tenths, intensity_mode, dose);
\endif
ALTER TABLE entries ADD COLUMN IF NOT EXISTS revision BIGINT NOT NULL DEFAULT 1;
ALTER TABLE entries ADD COLUMN IF NOT EXISTS change_seq BIGINT;
SELECT NOT EXISTS (SELECT 1 FROM pg_class c JOIN pg_index i ON i.indexrelid = c.oid WHERE c.relname = 'entries_by_change' AND c.relnamespace = 'public'::regnamespace AND i.indisvalid) AS haldra_build \gset
\if :haldra_build
DROP INDEX CONCURRENTLY IF EXISTS entries_by_change;
CREATE INDEX CONCURRENTLY IF NOT EXISTS entries_by_change ON entries (change_seq);
\endif
ALTER TABLE entries ADD COLUMN IF NOT EXISTS accepted_utc_ms BIGINT;
ALTER TABLE entries ADD COLUMN IF NOT EXISTS utc_offset_min BIGINT;
ALTER TABLE entries ADD COLUMN IF NOT EXISTS adapter_serial TEXT;
ALTER TABLE entries ADD COLUMN IF NOT EXISTS asset TEXT;
ALTER TABLE entries ADD COLUMN IF NOT EXISTS process_start TEXT;
SELECT NOT EXISTS (SELECT 1 FROM pg_class c JOIN pg_index i ON i.indexrelid = c.oid WHERE c.relname = 'entries_by_profile' AND c.relnamespace = 'public'::regnamespace AND i.indisvalid) AS haldra_build \gset
\if :haldra_build
DROP INDEX CONCURRENTLY IF EXISTS entries_by_profile;
CREATE INDEX CONCURRENTLY IF NOT EXISTS entries_by_profile ON entries (profile_id) WHERE profile_id <> '';
\endif
INSERT INTO journal_schema (version) SELECT 6 WHERE NOT EXISTS (SELECT 1 FROM journal_schema);
ALTER TABLE entries ADD COLUMN IF NOT EXISTS installation_id UUID;
ALTER TABLE entries ADD COLUMN IF NOT EXISTS received_at TIMESTAMPTZ;
ALTER TABLE entries ADD COLUMN IF NOT EXISTS written_by TEXT;
CREATE TABLE IF NOT EXISTS entry_versions (LIKE entries INCLUDING DEFAULTS, PRIMARY KEY (id, revision));
ALTER TABLE entry_versions ALTER COLUMN change_seq SET NOT NULL, ALTER COLUMN installation_id SET NOT NULL, ALTER COLUMN received_at SET DEFAULT now(), ALTER COLUMN received_at SET NOT NULL, ALTER COLUMN written_by SET DEFAULT session_user, ALTER COLUMN written_by SET NOT NULL;
SELECT NOT EXISTS (SELECT 1 FROM pg_class c JOIN pg_index i ON i.indexrelid = c.oid WHERE c.relname = 'entry_versions_by_installation' AND c.relnamespace = 'public'::regnamespace AND i.indisvalid) AS haldra_build \gset
\if :haldra_build
DROP INDEX CONCURRENTLY IF EXISTS entry_versions_by_installation;
CREATE INDEX CONCURRENTLY IF NOT EXISTS entry_versions_by_installation ON entry_versions (installation_id, change_seq);
\endif
CREATE OR REPLACE FUNCTION entry_versions_apply() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$ BEGIN INSERT INTO public.entries AS entries (id, kind, station, os_user, process_id, port, firmware, lamp_type, lamp_hours, started_utc_ms, ended_utc_ms, outcome, status_word, set_tenths, intensity_mode, setpoint, max_output, light_guide_mm, measured_ms, dose, intensity_reading, run_id, step, cycle, profile_id, file_name, cycles_planned, cycles_completed, detail, accepted_utc_ms, utc_offset_min, adapter_serial, asset, process_start, revision, installation_id, received_at, written_by) VALUES (NEW.id, NEW.kind, NEW.station, NEW.os_user, NEW.process_id, NEW.port, NEW.firmware, NEW.lamp_type, NEW.lamp_hours, NEW.started_utc_ms, NEW.ended_utc_ms, NEW.outcome, NEW.status_word, NEW.set_tenths, NEW.intensity_mode, NEW.setpoint, NEW.max_output, NEW.light_guide_mm, NEW.measured_ms, NEW.dose, NEW.intensity_reading, NEW.run_id, NEW.step, NEW.cycle, NEW.profile_id, NEW.file_name, NEW.cycles_planned, NEW.cycles_completed, NEW.detail, NEW.accepted_utc_ms, NEW.utc_offset_min, NEW.adapter_serial, NEW.asset, NEW.process_start, NEW.revision, NEW.installation_id, NEW.received_at, NEW.written_by) ON CONFLICT (id) DO UPDATE SET kind = excluded.kind, station = excluded.station, os_user = excluded.os_user, process_id = excluded.process_id, port = excluded.port, firmware = excluded.firmware, lamp_type = excluded.lamp_type, lamp_hours = excluded.lamp_hours, started_utc_ms = excluded.started_utc_ms, ended_utc_ms = excluded.ended_utc_ms, outcome = excluded.outcome, status_word = excluded.status_word, set_tenths = excluded.set_tenths, intensity_mode = excluded.intensity_mode, setpoint = excluded.setpoint, max_output = excluded.max_output, light_guide_mm = excluded.light_guide_mm, measured_ms = excluded.measured_ms, dose = excluded.dose, intensity_reading = excluded.intensity_reading, run_id = excluded.run_id, step = excluded.step, cycle = excluded.cycle, profile_id = excluded.profile_id, file_name = excluded.file_name, cycles_planned = excluded.cycles_planned, cycles_completed = excluded.cycles_completed, detail = excluded.detail, accepted_utc_ms = excluded.accepted_utc_ms, utc_offset_min = excluded.utc_offset_min, adapter_serial = excluded.adapter_serial, asset = excluded.asset, process_start = excluded.process_start, revision = excluded.revision, installation_id = excluded.installation_id, received_at = excluded.received_at, written_by = excluded.written_by WHERE entries.revision < excluded.revision; RETURN NULL; END $$;
DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgname = 'entry_versions_apply' AND tgrelid = 'public.entry_versions'::regclass) THEN CREATE TRIGGER entry_versions_apply AFTER INSERT ON entry_versions FOR EACH ROW EXECUTE FUNCTION entry_versions_apply(); END IF; END $$;
CREATE OR REPLACE FUNCTION station_resume_point(installation UUID) RETURNS BIGINT LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$ SELECT COALESCE(MAX(change_seq), 0) FROM public.entry_versions WHERE installation_id = installation $$;
ALTER TABLE server_schema OWNER TO haldra_owner;
ALTER TABLE journal_schema OWNER TO haldra_owner;
ALTER TABLE profiles OWNER TO haldra_owner;
ALTER TABLE entries OWNER TO haldra_owner;
ALTER TABLE entry_versions OWNER TO haldra_owner;
ALTER FUNCTION entry_versions_apply() OWNER TO haldra_owner;
ALTER FUNCTION station_resume_point(UUID) OWNER TO haldra_owner;
REVOKE CREATE ON SCHEMA public FROM PUBLIC;
REVOKE ALL ON FUNCTION entry_versions_apply(), station_resume_point(UUID) FROM PUBLIC;
GRANT USAGE ON SCHEMA public TO haldra_station, haldra_reader;
GRANT SELECT ON server_schema, journal_schema TO PUBLIC;
GRANT INSERT ON entry_versions, profiles TO haldra_station;
GRANT EXECUTE ON FUNCTION station_resume_point(UUID) TO haldra_station;
GRANT SELECT ON entries, profiles, entry_versions TO haldra_reader;
ALTER TABLE entry_versions ENABLE ROW LEVEL SECURITY;
DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_policies WHERE tablename = 'entry_versions' AND policyname = 'stations_add_own') THEN CREATE POLICY stations_add_own ON entry_versions FOR INSERT TO haldra_station WITH CHECK (written_by = session_user AND received_at = now()); END IF; END $$;
DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_policies WHERE tablename = 'entry_versions' AND policyname = 'readers_read_all') THEN CREATE POLICY readers_read_all ON entry_versions FOR SELECT TO haldra_reader USING (true); END IF; END $$;
UPDATE server_schema SET version = 1, oldest_writer = 1, oldest_reader = 1 WHERE version < 1;
\endif

-- Version 2: the hashes that chain each station's versions.
SELECT version < 2 AS haldra_step FROM server_schema \gset
\if :haldra_step
ALTER TABLE entry_versions ADD COLUMN IF NOT EXISTS prev_hash TEXT, ADD COLUMN IF NOT EXISTS hash TEXT;
UPDATE server_schema SET version = 2, oldest_writer = 1, oldest_reader = 1 WHERE version < 2;
\endif

-- Version 3: the stations' reports of rows waiting, and the view station_health.
SELECT version < 3 AS haldra_step FROM server_schema \gset
\if :haldra_step
CREATE TABLE IF NOT EXISTS station_reports (installation_id UUID NOT NULL, station TEXT NOT NULL, reported_at TIMESTAMPTZ NOT NULL DEFAULT now(), rows_waiting BIGINT NOT NULL, rows_refused BIGINT NOT NULL, written_by TEXT NOT NULL DEFAULT session_user);
SELECT NOT EXISTS (SELECT 1 FROM pg_class c JOIN pg_index i ON i.indexrelid = c.oid WHERE c.relname = 'station_reports_by_installation' AND c.relnamespace = 'public'::regnamespace AND i.indisvalid) AS haldra_build \gset
\if :haldra_build
DROP INDEX CONCURRENTLY IF EXISTS station_reports_by_installation;
CREATE INDEX CONCURRENTLY IF NOT EXISTS station_reports_by_installation ON station_reports (installation_id, reported_at);
\endif
CREATE OR REPLACE VIEW station_health AS WITH RECURSIVE sending (installation_id) AS ((SELECT installation_id FROM entry_versions ORDER BY installation_id LIMIT 1) UNION ALL SELECT (SELECT v.installation_id FROM entry_versions v WHERE v.installation_id > sending.installation_id ORDER BY v.installation_id LIMIT 1) FROM sending WHERE sending.installation_id IS NOT NULL), reporting (installation_id) AS ((SELECT installation_id FROM station_reports ORDER BY installation_id LIMIT 1) UNION ALL SELECT (SELECT r.installation_id FROM station_reports r WHERE r.installation_id > reporting.installation_id ORDER BY r.installation_id LIMIT 1) FROM reporting WHERE reporting.installation_id IS NOT NULL), installations AS (SELECT installation_id FROM sending WHERE installation_id IS NOT NULL UNION SELECT installation_id FROM reporting WHERE installation_id IS NOT NULL) SELECT i.installation_id, COALESCE(r.station, v.station) AS station, COALESCE(r.written_by, v.written_by) AS login, v.received_at AS last_received_at, v.started_utc_ms AS last_started_utc_ms, to_timestamp(v.started_utc_ms / 1000.0) AS last_started_at, r.reported_at, r.rows_waiting, r.rows_refused, GREATEST(v.received_at, r.reported_at) AS last_heard_at FROM installations i LEFT JOIN LATERAL (SELECT station, written_by, received_at, started_utc_ms FROM entry_versions WHERE installation_id = i.installation_id ORDER BY change_seq DESC LIMIT 1) v ON true LEFT JOIN LATERAL (SELECT station, written_by, reported_at, rows_waiting, rows_refused FROM station_reports WHERE installation_id = i.installation_id ORDER BY reported_at DESC LIMIT 1) r ON true;
ALTER TABLE station_reports OWNER TO haldra_owner;
ALTER VIEW station_health OWNER TO haldra_owner;
GRANT INSERT ON station_reports TO haldra_station;
GRANT SELECT ON station_reports, station_health TO haldra_reader;
ALTER TABLE station_reports ENABLE ROW LEVEL SECURITY;
DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_policies WHERE tablename = 'station_reports' AND policyname = 'stations_report_own') THEN CREATE POLICY stations_report_own ON station_reports FOR INSERT TO haldra_station WITH CHECK (written_by = session_user AND reported_at = now()); END IF; END $$;
DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_policies WHERE tablename = 'station_reports' AND policyname = 'readers_read_all') THEN CREATE POLICY readers_read_all ON station_reports FOR SELECT TO haldra_reader USING (true); END IF; END $$;
UPDATE server_schema SET version = 3, oldest_writer = 1, oldest_reader = 1 WHERE version < 3;
\endif

-- Version 4: entry_versions partitioned by the month of each version's start.
SELECT version < 4 AS haldra_step FROM server_schema \gset
\if :haldra_step
CREATE OR REPLACE FUNCTION entry_versions_add_months(first_ms BIGINT DEFAULT NULL) RETURNS INTEGER LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp SET lock_timeout = '800ms' AS $$ DECLARE parent REGCLASS; this_month TIMESTAMP := date_trunc('month', now() AT TIME ZONE 'UTC'); this_ms NUMERIC := extract(epoch FROM this_month) * 1000; m_start TIMESTAMP; from_ms BIGINT; until_ms BIGINT; part TEXT; made INTEGER := 0; BEGIN SELECT c.oid INTO parent FROM pg_class c WHERE c.relnamespace = 'public'::regnamespace AND c.relkind = 'p' AND c.relname IN ('entry_versions', 'entry_versions_partitioned') ORDER BY c.relname LIMIT 1; IF parent IS NULL THEN RETURN 0; END IF; m_start := date_trunc('month', to_timestamp(LEAST(GREATEST(COALESCE(first_ms, this_ms), extract(epoch FROM this_month - interval '10 years') * 1000), this_ms) / 1000.0) AT TIME ZONE 'UTC'); WHILE m_start <= this_month + interval '3 months' LOOP from_ms := extract(epoch FROM m_start) * 1000; until_ms := extract(epoch FROM m_start + interval '1 month') * 1000; part := 'entry_versions_' || to_char(m_start, 'YYYY_MM'); IF to_regclass('public.' || part) IS NULL AND NOT EXISTS (SELECT 1 FROM public.entry_versions_default WHERE started_utc_ms >= from_ms AND started_utc_ms < until_ms) THEN EXECUTE format('CREATE TABLE public.%I (LIKE %s INCLUDING DEFAULTS)', part, parent); EXECUTE format('ALTER TABLE %s ATTACH PARTITION public.%I FOR VALUES FROM (%s) TO (%s)', parent, part, from_ms, until_ms); made := made + 1; END IF; m_start := m_start + interval '1 month'; END LOOP; RETURN made; END $$;
CREATE OR REPLACE FUNCTION entry_versions_copy_new() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$ BEGIN INSERT INTO public.entry_versions_partitioned SELECT NEW.* ON CONFLICT DO NOTHING; RETURN NULL; END $$;
ALTER FUNCTION entry_versions_add_months(BIGINT) OWNER TO haldra_owner;
REVOKE ALL ON FUNCTION entry_versions_add_months(BIGINT) FROM PUBLIC;
ALTER FUNCTION entry_versions_copy_new() OWNER TO haldra_owner;
REVOKE ALL ON FUNCTION entry_versions_copy_new() FROM PUBLIC;
CREATE OR REPLACE PROCEDURE entry_versions_copy_rows(batch INTEGER) LANGUAGE plpgsql AS $$ DECLARE after_id TEXT; after_revision BIGINT; last_id TEXT; last_revision BIGINT; BEGIN LOOP EXIT WHEN (SELECT relkind FROM pg_class WHERE oid = to_regclass('public.entry_versions')) IS DISTINCT FROM 'r' OR to_regclass('public.entry_versions_copied') IS NULL; SELECT id, revision INTO after_id, after_revision FROM public.entry_versions_copied; SELECT k.id, k.revision INTO last_id, last_revision FROM (SELECT id, revision FROM public.entry_versions WHERE (id, revision) > (after_id, after_revision) ORDER BY id, revision LIMIT batch) k ORDER BY k.id DESC, k.revision DESC LIMIT 1; EXIT WHEN last_id IS NULL; INSERT INTO public.entry_versions_partitioned SELECT * FROM public.entry_versions WHERE (id, revision) > (after_id, after_revision) AND (id, revision) <= (last_id, last_revision) ON CONFLICT DO NOTHING; UPDATE public.entry_versions_copied SET id = last_id, revision = last_revision; COMMIT; END LOOP; END $$;
DO $$ BEGIN IF (SELECT relkind FROM pg_class WHERE oid = to_regclass('public.entry_versions')) = 'r' THEN IF to_regclass('public.entry_versions_partitioned') IS NULL THEN CREATE TABLE public.entry_versions_partitioned (LIKE public.entry_versions INCLUDING DEFAULTS, CONSTRAINT entry_versions_partitioned_pkey PRIMARY KEY (id, revision, started_utc_ms)) PARTITION BY RANGE (started_utc_ms); CREATE INDEX entry_versions_partitioned_by_installation ON public.entry_versions_partitioned (installation_id, change_seq); CREATE TABLE public.entry_versions_default PARTITION OF public.entry_versions_partitioned DEFAULT; ALTER TABLE public.entry_versions_partitioned OWNER TO haldra_owner; ALTER TABLE public.entry_versions_default OWNER TO haldra_owner; END IF; CREATE TABLE IF NOT EXISTS public.entry_versions_copied (id TEXT NOT NULL, revision BIGINT NOT NULL); ALTER TABLE public.entry_versions_copied OWNER TO haldra_owner; INSERT INTO public.entry_versions_copied SELECT '', -1 WHERE NOT EXISTS (SELECT 1 FROM public.entry_versions_copied); END IF; END $$;
SELECT entry_versions_add_months((SELECT MIN(started_utc_ms) FROM public.entry_versions));
DO $$ BEGIN IF (SELECT relkind FROM pg_class WHERE oid = to_regclass('public.entry_versions')) = 'r' AND NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgname = 'entry_versions_copy' AND tgrelid = 'public.entry_versions'::regclass) THEN CREATE TRIGGER entry_versions_copy AFTER INSERT ON public.entry_versions FOR EACH ROW EXECUTE FUNCTION entry_versions_copy_new(); END IF; END $$;
CALL entry_versions_copy_rows(2000);
DO $$ BEGIN IF (SELECT relkind FROM pg_class WHERE oid = to_regclass('public.entry_versions')) = 'r' THEN LOCK TABLE public.station_health, public.entry_versions, public.entry_versions_partitioned IN ACCESS EXCLUSIVE MODE; ALTER TABLE public.entry_versions RENAME TO entry_versions_unpartitioned; ALTER INDEX IF EXISTS public.entry_versions_pkey RENAME TO entry_versions_unpartitioned_pkey; ALTER INDEX IF EXISTS public.entry_versions_by_installation RENAME TO entry_versions_unpartitioned_by_installation; DROP TRIGGER entry_versions_copy ON public.entry_versions_unpartitioned; DROP TRIGGER IF EXISTS entry_versions_apply ON public.entry_versions_unpartitioned; REVOKE ALL ON public.entry_versions_unpartitioned FROM haldra_station, haldra_reader; ALTER TABLE public.entry_versions_partitioned RENAME TO entry_versions; ALTER INDEX public.entry_versions_partitioned_pkey RENAME TO entry_versions_pkey; ALTER INDEX public.entry_versions_partitioned_by_installation RENAME TO entry_versions_by_installation; CREATE TRIGGER entry_versions_apply AFTER INSERT ON public.entry_versions FOR EACH ROW EXECUTE FUNCTION entry_versions_apply(); GRANT INSERT ON public.entry_versions TO haldra_station; GRANT SELECT ON public.entry_versions TO haldra_reader; ALTER TABLE public.entry_versions ENABLE ROW LEVEL SECURITY; CREATE POLICY stations_add_own ON entry_versions FOR INSERT TO haldra_station WITH CHECK (written_by = session_user AND received_at = now()); CREATE POLICY readers_read_all ON entry_versions FOR SELECT TO haldra_reader USING (true); CREATE OR REPLACE VIEW station_health AS WITH RECURSIVE sending (installation_id) AS ((SELECT installation_id FROM entry_versions ORDER BY installation_id LIMIT 1) UNION ALL SELECT (SELECT v.installation_id FROM entry_versions v WHERE v.installation_id > sending.installation_id ORDER BY v.installation_id LIMIT 1) FROM sending WHERE sending.installation_id IS NOT NULL), reporting (installation_id) AS ((SELECT installation_id FROM station_reports ORDER BY installation_id LIMIT 1) UNION ALL SELECT (SELECT r.installation_id FROM station_reports r WHERE r.installation_id > reporting.installation_id ORDER BY r.installation_id LIMIT 1) FROM reporting WHERE reporting.installation_id IS NOT NULL), installations AS (SELECT installation_id FROM sending WHERE installation_id IS NOT NULL UNION SELECT installation_id FROM reporting WHERE installation_id IS NOT NULL) SELECT i.installation_id, COALESCE(r.station, v.station) AS station, COALESCE(r.written_by, v.written_by) AS login, v.received_at AS last_received_at, v.started_utc_ms AS last_started_utc_ms, to_timestamp(v.started_utc_ms / 1000.0) AS last_started_at, r.reported_at, r.rows_waiting, r.rows_refused, GREATEST(v.received_at, r.reported_at) AS last_heard_at FROM installations i LEFT JOIN LATERAL (SELECT station, written_by, received_at, started_utc_ms FROM entry_versions WHERE installation_id = i.installation_id ORDER BY change_seq DESC LIMIT 1) v ON true LEFT JOIN LATERAL (SELECT station, written_by, reported_at, rows_waiting, rows_refused FROM station_reports WHERE installation_id = i.installation_id ORDER BY reported_at DESC LIMIT 1) r ON true; END IF; END $$;
DO $$ DECLARE short RECORD; BEGIN IF to_regclass('public.entry_versions_unpartitioned') IS NOT NULL THEN SELECT o.installation_id, COUNT(*) AS held, COUNT(n.id) AS found INTO short FROM public.entry_versions_unpartitioned o LEFT JOIN public.entry_versions n ON n.id = o.id AND n.revision = o.revision AND n.started_utc_ms = o.started_utc_ms GROUP BY o.installation_id HAVING COUNT(*) <> COUNT(n.id) LIMIT 1; IF FOUND THEN RAISE EXCEPTION 'the partitioned entry_versions holds % of the % versions of installation % the old table holds: the old table is kept as entry_versions_unpartitioned', short.found, short.held, short.installation_id; END IF; DROP TABLE public.entry_versions_unpartitioned; END IF; END $$;
DROP PROCEDURE IF EXISTS entry_versions_copy_rows(INTEGER);
DROP FUNCTION IF EXISTS entry_versions_copy_new();
DROP TABLE IF EXISTS entry_versions_copied;
UPDATE server_schema SET version = 4, oldest_writer = 1, oldest_reader = 1 WHERE version < 4;
\endif

-- Version 5: each installation bound to the login that first wrote it.
SELECT version < 5 AS haldra_step FROM server_schema \gset
\if :haldra_step
CREATE TABLE IF NOT EXISTS installation_logins (installation_id UUID PRIMARY KEY, login TEXT NOT NULL, bound_at TIMESTAMPTZ NOT NULL DEFAULT now());
ALTER TABLE installation_logins OWNER TO haldra_owner;
GRANT SELECT ON installation_logins TO haldra_reader;
CREATE OR REPLACE FUNCTION installation_login_check() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$ DECLARE bound TEXT; BEGIN IF (SELECT rolsuper FROM pg_roles WHERE rolname = session_user) THEN RETURN NEW; END IF; SELECT login INTO bound FROM public.installation_logins WHERE installation_id = NEW.installation_id; IF NOT FOUND THEN INSERT INTO public.installation_logins (installation_id, login) VALUES (NEW.installation_id, session_user) ON CONFLICT DO NOTHING; SELECT login INTO bound FROM public.installation_logins WHERE installation_id = NEW.installation_id; END IF; IF bound IS DISTINCT FROM session_user THEN RAISE EXCEPTION 'installation % writes as %, not as %', NEW.installation_id, bound, session_user; END IF; RETURN NEW; END $$;
ALTER FUNCTION installation_login_check() OWNER TO haldra_owner;
REVOKE ALL ON FUNCTION installation_login_check() FROM PUBLIC;
INSERT INTO installation_logins (installation_id, login) SELECT DISTINCT ON (installation_id) installation_id, written_by FROM entry_versions ORDER BY installation_id, change_seq ON CONFLICT DO NOTHING;
INSERT INTO installation_logins (installation_id, login) SELECT DISTINCT ON (installation_id) installation_id, written_by FROM station_reports ORDER BY installation_id, reported_at ON CONFLICT DO NOTHING;
DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgname = 'entry_versions_login' AND tgrelid = 'public.entry_versions'::regclass) THEN CREATE TRIGGER entry_versions_login BEFORE INSERT ON entry_versions FOR EACH ROW EXECUTE FUNCTION installation_login_check(); END IF; END $$;
DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgname = 'station_reports_login' AND tgrelid = 'public.station_reports'::regclass) THEN CREATE TRIGGER station_reports_login BEFORE INSERT ON station_reports FOR EACH ROW EXECUTE FUNCTION installation_login_check(); END IF; END $$;
UPDATE server_schema SET version = 5, oldest_writer = 1, oldest_reader = 1 WHERE version < 5;
\endif

-- Version 6: who was signed in at a station, and when its journal service took a row.
SELECT version < 6 AS haldra_step FROM server_schema \gset
\if :haldra_step
ALTER TABLE entries ADD COLUMN IF NOT EXISTS operator_name TEXT, ADD COLUMN IF NOT EXISTS received_utc_ms BIGINT;
ALTER TABLE entry_versions ADD COLUMN IF NOT EXISTS operator_name TEXT, ADD COLUMN IF NOT EXISTS received_utc_ms BIGINT;
CREATE OR REPLACE FUNCTION entry_versions_apply() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$ BEGIN INSERT INTO public.entries AS entries (id, kind, station, os_user, process_id, port, firmware, lamp_type, lamp_hours, started_utc_ms, ended_utc_ms, outcome, status_word, set_tenths, intensity_mode, setpoint, max_output, light_guide_mm, measured_ms, dose, intensity_reading, run_id, step, cycle, profile_id, file_name, cycles_planned, cycles_completed, detail, accepted_utc_ms, utc_offset_min, adapter_serial, asset, process_start, operator_name, received_utc_ms, revision, installation_id, received_at, written_by) VALUES (NEW.id, NEW.kind, NEW.station, NEW.os_user, NEW.process_id, NEW.port, NEW.firmware, NEW.lamp_type, NEW.lamp_hours, NEW.started_utc_ms, NEW.ended_utc_ms, NEW.outcome, NEW.status_word, NEW.set_tenths, NEW.intensity_mode, NEW.setpoint, NEW.max_output, NEW.light_guide_mm, NEW.measured_ms, NEW.dose, NEW.intensity_reading, NEW.run_id, NEW.step, NEW.cycle, NEW.profile_id, NEW.file_name, NEW.cycles_planned, NEW.cycles_completed, NEW.detail, NEW.accepted_utc_ms, NEW.utc_offset_min, NEW.adapter_serial, NEW.asset, NEW.process_start, NEW.operator_name, NEW.received_utc_ms, NEW.revision, NEW.installation_id, NEW.received_at, NEW.written_by) ON CONFLICT (id) DO UPDATE SET kind = excluded.kind, station = excluded.station, os_user = excluded.os_user, process_id = excluded.process_id, port = excluded.port, firmware = excluded.firmware, lamp_type = excluded.lamp_type, lamp_hours = excluded.lamp_hours, started_utc_ms = excluded.started_utc_ms, ended_utc_ms = excluded.ended_utc_ms, outcome = excluded.outcome, status_word = excluded.status_word, set_tenths = excluded.set_tenths, intensity_mode = excluded.intensity_mode, setpoint = excluded.setpoint, max_output = excluded.max_output, light_guide_mm = excluded.light_guide_mm, measured_ms = excluded.measured_ms, dose = excluded.dose, intensity_reading = excluded.intensity_reading, run_id = excluded.run_id, step = excluded.step, cycle = excluded.cycle, profile_id = excluded.profile_id, file_name = excluded.file_name, cycles_planned = excluded.cycles_planned, cycles_completed = excluded.cycles_completed, detail = excluded.detail, accepted_utc_ms = excluded.accepted_utc_ms, utc_offset_min = excluded.utc_offset_min, adapter_serial = excluded.adapter_serial, asset = excluded.asset, process_start = excluded.process_start, operator_name = excluded.operator_name, received_utc_ms = excluded.received_utc_ms, revision = excluded.revision, installation_id = excluded.installation_id, received_at = excluded.received_at, written_by = excluded.written_by WHERE entries.revision < excluded.revision; RETURN NULL; END $$;
UPDATE server_schema SET version = 6, oldest_writer = 1, oldest_reader = 1 WHERE version < 6;
\endif

-- The months ahead, each a partition of entry_versions.
SELECT to_regprocedure('public.entry_versions_add_months(bigint)') IS NOT NULL AS haldra_months \gset
\if :haldra_months
SELECT entry_versions_add_months();
\endif

-- The text searches' indexes, where pg_trgm may be added.
DO $$ BEGIN CREATE EXTENSION IF NOT EXISTS pg_trgm; EXCEPTION WHEN OTHERS THEN RAISE NOTICE 'pg_trgm cannot be added (%): the text searches read every row', SQLERRM; END $$;
SELECT NOT EXISTS (SELECT 1 FROM pg_class c JOIN pg_index i ON i.indexrelid = c.oid WHERE c.relname = 'entries_file_name_trgm' AND c.relnamespace = 'public'::regnamespace AND i.indisvalid) AND EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'pg_trgm') AS haldra_build \gset
\if :haldra_build
DROP INDEX CONCURRENTLY IF EXISTS entries_file_name_trgm;
CREATE INDEX CONCURRENTLY IF NOT EXISTS entries_file_name_trgm ON entries USING gin (file_name gin_trgm_ops);
\endif
SELECT NOT EXISTS (SELECT 1 FROM pg_class c JOIN pg_index i ON i.indexrelid = c.oid WHERE c.relname = 'entries_detail_trgm' AND c.relnamespace = 'public'::regnamespace AND i.indisvalid) AND EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'pg_trgm') AS haldra_build \gset
\if :haldra_build
DROP INDEX CONCURRENTLY IF EXISTS entries_detail_trgm;
CREATE INDEX CONCURRENTLY IF NOT EXISTS entries_detail_trgm ON entries USING gin (detail gin_trgm_ops);
\endif
SELECT NOT EXISTS (SELECT 1 FROM pg_class c JOIN pg_index i ON i.indexrelid = c.oid WHERE c.relname = 'profiles_text_trgm' AND c.relnamespace = 'public'::regnamespace AND i.indisvalid) AND EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'pg_trgm') AS haldra_build \gset
\if :haldra_build
DROP INDEX CONCURRENTLY IF EXISTS profiles_text_trgm;
CREATE INDEX CONCURRENTLY IF NOT EXISTS profiles_text_trgm ON profiles USING gin (text gin_trgm_ops);
\endif
