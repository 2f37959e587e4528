#include "journal/server_setup.h"

#include <chrono>
#include <thread>

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "journal/entry_sql.h"
#include "journal/schema.h"

namespace haldra::journal {

namespace {

using Run = SetupStatement::Run;

// The entries table on the server has the columns a journal file had at
// this version of its schema; the server's own steps add to it since.
constexpr int kFileSchemaOfServerEntries = 6;
// Two owners running the setup at once take turns.
constexpr int kSetupLock = 72070012;
// How long a statement waits for a lock before it gives up and is tried
// again, and how often: the stations' inserts queue behind a waiting DDL
// statement, so it must never hold them up as long as a second.
const char* const kLockTimeout = "800ms";

const char* const kServerSchemaTable =
    "CREATE TABLE IF NOT EXISTS server_schema (version BIGINT NOT NULL, oldest_writer BIGINT NOT "
    "NULL, oldest_reader BIGINT NOT NULL)";

// The statements that come before the steps, on every run.
QStringList Prologue() {
    return {
        QString("SELECT pg_advisory_lock(%1)").arg(kSetupLock),
        "DO $$ BEGIN IF (SELECT pg_encoding_to_char(encoding) FROM pg_database WHERE datname = "
        "current_database()) <> 'UTF8' THEN RAISE EXCEPTION 'the database % does not keep its "
        "texts in UTF-8: it is made again with ENCODING ''UTF8''', current_database(); END IF; "
        "END $$",
        kServerSchemaTable,
        "INSERT INTO server_schema (version, oldest_writer, oldest_reader) SELECT 0, 0, 0 WHERE "
        "NOT EXISTS (SELECT 1 FROM server_schema)",
    };
}

// A statement of a journal file's schema as the server takes it: made only
// where missing, an index built beside the rows.
std::optional<SetupStatement> AsServerStatement(const QString& statement) {
    if (statement.startsWith("UPDATE") || statement.startsWith("INSERT") ||
        statement.contains("TABLE forwarded")) {
        // Numbering the file's changes, its first version, what it sent:
        // none of them a server's.
        return std::nullopt;
    }
    if (statement.startsWith("CREATE INDEX ")) {
        QString sql = statement;
        sql.replace("CREATE INDEX ", "CREATE INDEX CONCURRENTLY IF NOT EXISTS ");
        return SetupStatement{Run::Concurrently, sql, statement.section(' ', 2, 2)};
    }
    QString sql = statement;
    sql.replace("CREATE TABLE ", "CREATE TABLE IF NOT EXISTS ");
    sql.replace("ADD COLUMN ", "ADD COLUMN IF NOT EXISTS ");
    return SetupStatement{Run::Once, sql};
}

SetupStatement Once(const QString& sql) {
    return {Run::Once, sql};
}

// Creates what is missing only: CREATE ROLE, POLICY and TRIGGER have no
// IF NOT EXISTS of their own.
SetupStatement OnceUnless(const QString& exists, const QString& create) {
    return Once("DO $$ BEGIN IF NOT EXISTS (" + exists + ") THEN " + create + "; END IF; END $$");
}

QString CreateRole(const char* role) {
    return QString(
               "IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '%1') THEN CREATE ROLE "
               "%1 NOLOGIN; END IF;")
        .arg(role);
}

// The newest version of each entry, as the owner writes it into entries,
// with the entry's columns the server has at that step.
QString ApplyVersionFunction(const QStringList& entryColumns) {
    QStringList columns = entryColumns;
    columns << "revision"
            << "installation_id"
            << "received_at"
            << "written_by";
    QStringList values;
    for (const QString& column : columns) {
        values << "NEW." + column;
    }
    return "CREATE OR REPLACE FUNCTION entry_versions_apply() RETURNS trigger LANGUAGE plpgsql "
           "SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$ BEGIN "
           "INSERT INTO public.entries AS entries (" +
           columns.join(", ") + ") VALUES (" + values.join(", ") +
           ") ON CONFLICT (id) DO UPDATE SET " + EntryUpdates(entryColumns) +
           ", revision = excluded.revision, installation_id = excluded.installation_id, "
           "received_at = excluded.received_at, written_by = excluded.written_by WHERE "
           "entries.revision < excluded.revision; RETURN NULL; END $$";
}

// Who may add and read versions, on entry_versions whichever table it is.
const char* const kStationsAddOwn =
    "CREATE POLICY stations_add_own ON entry_versions FOR INSERT TO haldra_station WITH CHECK "
    "(written_by = session_user AND received_at = now())";
const char* const kReadersReadAll =
    "CREATE POLICY readers_read_all ON entry_versions FOR SELECT TO haldra_reader USING (true)";

SetupStep FirstStep() {
    SetupStep step{
        1, "roles, the journal's tables, the versions stations add, and their rights", {}};
    auto& s = step.statements;
    s.push_back(Once("DO $$ BEGIN " + CreateRole("haldra_owner") + " " +
                     CreateRole("haldra_station") + " " + CreateRole("haldra_reader") +
                     " IF NOT pg_has_role(current_user, 'haldra_owner', 'MEMBER') THEN GRANT "
                     "haldra_owner TO current_user; END IF; END $$"));
    // The owner role may own what is made in the schema.
    s.push_back(Once("GRANT USAGE, CREATE ON SCHEMA public TO haldra_owner"));
    // The tables stations made themselves before the server had an owner
    // are taken over as they are.
    for (int version = 1; version <= kFileSchemaOfServerEntries; ++version) {
        for (const QString& statement : MigrationTo(version, Dialect::Server)) {
            if (std::optional<SetupStatement> server = AsServerStatement(statement)) {
                s.push_back(*server);
            }
        }
    }
    // Readers of an older program still find the version they know.
    s.push_back(Once(QString("INSERT INTO journal_schema (version) SELECT %1 WHERE NOT EXISTS "
                             "(SELECT 1 FROM journal_schema)")
                         .arg(kFileSchemaOfServerEntries)));
    // Who wrote the newest version of each row, from where and when.
    s.push_back(Once("ALTER TABLE entries ADD COLUMN IF NOT EXISTS installation_id UUID"));
    s.push_back(Once("ALTER TABLE entries ADD COLUMN IF NOT EXISTS received_at TIMESTAMPTZ"));
    s.push_back(Once("ALTER TABLE entries ADD COLUMN IF NOT EXISTS written_by TEXT"));
    // Every version a station sent, never changed: the key is the entry and
    // its revision, so that a version sent twice is kept once.
    s.push_back(Once(
        "CREATE TABLE IF NOT EXISTS entry_versions (LIKE entries INCLUDING DEFAULTS, PRIMARY KEY "
        "(id, revision))"));
    s.push_back(Once(
        "ALTER TABLE entry_versions ALTER COLUMN change_seq SET NOT NULL, ALTER COLUMN "
        "installation_id SET NOT NULL, ALTER COLUMN received_at SET DEFAULT now(), ALTER COLUMN "
        "received_at SET NOT NULL, ALTER COLUMN written_by SET DEFAULT session_user, ALTER "
        "COLUMN written_by SET NOT NULL"));
    s.push_back({Run::Concurrently,
                 "CREATE INDEX CONCURRENTLY IF NOT EXISTS entry_versions_by_installation ON "
                 "entry_versions (installation_id, change_seq)",
                 "entry_versions_by_installation"});
    s.push_back(Once(ApplyVersionFunction(EarlierEntryColumns())));
    s.push_back(OnceUnless(
        "SELECT 1 FROM pg_trigger WHERE tgname = 'entry_versions_apply' AND tgrelid = "
        "'public.entry_versions'::regclass",
        "CREATE TRIGGER entry_versions_apply AFTER INSERT ON entry_versions FOR EACH ROW "
        "EXECUTE FUNCTION entry_versions_apply()"));
    // Where a station goes on from: the last of its changes the server
    // holds, which after a restore may be fewer than it sent.
    s.push_back(Once(
        "CREATE OR REPLACE FUNCTION station_resume_point(installation UUID) RETURNS BIGINT "
        "LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS "
        "$$ SELECT COALESCE(MAX(change_seq), 0) FROM public.entry_versions WHERE "
        "installation_id = installation $$"));
    for (const char* object :
         {"TABLE server_schema", "TABLE journal_schema", "TABLE profiles", "TABLE entries",
          "TABLE entry_versions", "FUNCTION entry_versions_apply()",
          "FUNCTION station_resume_point(UUID)"}) {
        s.push_back(Once(QString("ALTER %1 OWNER TO haldra_owner").arg(object)));
    }
    // No login but the owner's may make objects where the journal is.
    s.push_back(Once("REVOKE CREATE ON SCHEMA public FROM PUBLIC"));
    s.push_back(
        Once("REVOKE ALL ON FUNCTION entry_versions_apply(), "
             "station_resume_point(UUID) FROM PUBLIC"));
    s.push_back(Once("GRANT USAGE ON SCHEMA public TO haldra_station, haldra_reader"));
    s.push_back(Once("GRANT SELECT ON server_schema, journal_schema TO PUBLIC"));
    s.push_back(Once("GRANT INSERT ON entry_versions, profiles TO haldra_station"));
    s.push_back(Once("GRANT EXECUTE ON FUNCTION station_resume_point(UUID) TO haldra_station"));
    s.push_back(Once("GRANT SELECT ON entries, profiles, entry_versions TO haldra_reader"));
    // A station adds versions under its own login and at the server's
    // time only (now() is its transaction's start, which the default is).
    s.push_back(Once("ALTER TABLE entry_versions ENABLE ROW LEVEL SECURITY"));
    s.push_back(
        OnceUnless("SELECT 1 FROM pg_policies WHERE tablename = 'entry_versions' AND "
                   "policyname = 'stations_add_own'",
                   kStationsAddOwn));
    s.push_back(
        OnceUnless("SELECT 1 FROM pg_policies WHERE tablename = 'entry_versions' AND "
                   "policyname = 'readers_read_all'",
                   kReadersReadAll));
    return step;
}

// Each version's place in its station's hash chain (version_chain.h), so
// that the server's copy can be checked against itself and the station's
// file. Nullable: a station of version 1 goes on adding versions without.
SetupStep ChainStep() {
    SetupStep step{2, "the hashes that chain each station's versions", {}};
    step.statements.push_back(
        Once("ALTER TABLE entry_versions ADD COLUMN IF NOT EXISTS prev_hash TEXT, ADD COLUMN IF "
             "NOT EXISTS hash TEXT"));
    return step;
}

// Each installation found by skipping from one to the next along the
// tables' indexes (a few reads each, not a read of every row), then its
// last version received and its newest report. The last version is the
// last of its changes: a station sends them in order.
QString StationHealthView() {
    return "CREATE OR REPLACE VIEW station_health AS WITH RECURSIVE sending (installation_id) AS "
           "((SELECT installation_id FROM entry_versions ORDER BY installation_id LIMIT 1) UNION "
           "ALL "
           "SELECT (SELECT v.installation_id FROM entry_versions v WHERE v.installation_id > "
           "sending.installation_id ORDER BY v.installation_id LIMIT 1) FROM sending WHERE "
           "sending.installation_id IS NOT NULL), reporting (installation_id) AS ((SELECT "
           "installation_id FROM station_reports ORDER BY installation_id LIMIT 1) UNION ALL "
           "SELECT "
           "(SELECT r.installation_id FROM station_reports r WHERE r.installation_id > "
           "reporting.installation_id ORDER BY r.installation_id LIMIT 1) FROM reporting WHERE "
           "reporting.installation_id IS NOT NULL), installations AS (SELECT installation_id FROM "
           "sending WHERE installation_id IS NOT NULL UNION SELECT installation_id FROM reporting "
           "WHERE installation_id IS NOT NULL) SELECT i.installation_id, COALESCE(r.station, "
           "v.station) AS station, COALESCE(r.written_by, v.written_by) AS login, v.received_at AS "
           "last_received_at, v.started_utc_ms AS last_started_utc_ms, "
           "to_timestamp(v.started_utc_ms "
           "/ 1000.0) AS last_started_at, r.reported_at, r.rows_waiting, r.rows_refused, "
           "GREATEST(v.received_at, r.reported_at) AS last_heard_at FROM installations i LEFT JOIN "
           "LATERAL (SELECT station, written_by, received_at, started_utc_ms FROM entry_versions "
           "WHERE installation_id = i.installation_id ORDER BY change_seq DESC LIMIT 1) v ON true "
           "LEFT JOIN LATERAL (SELECT station, written_by, reported_at, rows_waiting, rows_refused "
           "FROM station_reports WHERE installation_id = i.installation_id ORDER BY reported_at "
           "DESC "
           "LIMIT 1) r ON true";
}

// What each station says of its sending, and the line's health read off
// it and the versions received. A report is a heartbeat, not a record: a
// station adds one a minute or so, never changes one, and the view takes
// each installation's newest. Its rows waiting are those its file holds
// that the server has not taken, as the station counted them then.
SetupStep ReportStep() {
    SetupStep step{3, "the stations' reports of rows waiting, and the view station_health", {}};
    auto& s = step.statements;
    s.push_back(Once(
        "CREATE TABLE IF NOT EXISTS station_reports (installation_id UUID NOT NULL, station TEXT "
        "NOT NULL, reported_at TIMESTAMPTZ NOT NULL DEFAULT now(), rows_waiting BIGINT NOT NULL, "
        "rows_refused BIGINT NOT NULL, written_by TEXT NOT NULL DEFAULT session_user)"));
    s.push_back({Run::Concurrently,
                 "CREATE INDEX CONCURRENTLY IF NOT EXISTS station_reports_by_installation ON "
                 "station_reports (installation_id, reported_at)",
                 "station_reports_by_installation"});
    s.push_back(Once(StationHealthView()));
    for (const char* object : {"TABLE station_reports", "VIEW station_health"}) {
        s.push_back(Once(QString("ALTER %1 OWNER TO haldra_owner").arg(object)));
    }
    s.push_back(Once("GRANT INSERT ON station_reports TO haldra_station"));
    s.push_back(Once("GRANT SELECT ON station_reports, station_health TO haldra_reader"));
    // A station reports under its own login and at the server's time, as
    // it adds versions.
    s.push_back(Once("ALTER TABLE station_reports ENABLE ROW LEVEL SECURITY"));
    s.push_back(
        OnceUnless("SELECT 1 FROM pg_policies WHERE tablename = 'station_reports' AND "
                   "policyname = 'stations_report_own'",
                   "CREATE POLICY stations_report_own ON station_reports FOR INSERT TO "
                   "haldra_station WITH CHECK (written_by = session_user AND "
                   "reported_at = now())"));
    s.push_back(
        OnceUnless("SELECT 1 FROM pg_policies WHERE tablename = 'station_reports' AND "
                   "policyname = 'readers_read_all'",
                   "CREATE POLICY readers_read_all ON station_reports FOR SELECT TO "
                   "haldra_reader USING (true)"));
    return step;
}

// Where entry_versions is still the table of the earlier versions, true.
const char* const kVersionsUnpartitioned =
    "(SELECT relkind FROM pg_class WHERE oid = to_regclass('public.entry_versions')) = 'r'";
// How many versions the move copies in one transaction.
constexpr int kCopyBatch = 2000;

// Makes the months from the one holding first_ms (this month when null,
// ten years back at most) through the third after this one, each a
// partition of its own, in UTC; a month already there, or one of which
// the default partition holds rows (they would have to move), is left as
// it is. Run by the setup and monthly by the owner; a partition is made
// beside the table and attached, which never stops the stations' inserts.
QString AddMonthsFunction() {
    return "CREATE OR REPLACE FUNCTION entry_versions_add_months(first_ms BIGINT DEFAULT NULL) "
           "RETURNS INTEGER LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, "
           "public, pg_temp SET lock_timeout = '800ms' AS $$ DECLARE parent REGCLASS; "
           "this_month TIMESTAMP := date_trunc('month', now() AT TIME ZONE 'UTC'); this_ms "
           "NUMERIC := extract(epoch FROM this_month) * 1000; m_start TIMESTAMP; from_ms BIGINT; "
           "until_ms BIGINT; part TEXT; made INTEGER := 0; BEGIN SELECT c.oid INTO parent FROM "
           "pg_class c WHERE c.relnamespace = 'public'::regnamespace AND c.relkind = 'p' AND "
           "c.relname IN ('entry_versions', 'entry_versions_partitioned') ORDER BY c.relname "
           "LIMIT 1; IF parent IS NULL THEN RETURN 0; END IF; m_start := date_trunc('month', "
           "to_timestamp(LEAST(GREATEST(COALESCE(first_ms, this_ms), extract(epoch FROM "
           "this_month - interval '10 years') * 1000), this_ms) / 1000.0) AT TIME ZONE 'UTC'); "
           "WHILE m_start <= this_month + interval '3 months' LOOP from_ms := extract(epoch FROM "
           "m_start) * 1000; until_ms := extract(epoch FROM m_start + interval '1 month') * 1000; "
           "part := 'entry_versions_' || to_char(m_start, 'YYYY_MM'); IF to_regclass('public.' "
           "|| part) IS NULL AND NOT EXISTS (SELECT 1 FROM public.entry_versions_default WHERE "
           "started_utc_ms >= from_ms AND started_utc_ms < until_ms) THEN EXECUTE "
           "format('CREATE TABLE public.%I (LIKE %s INCLUDING DEFAULTS)', part, parent); EXECUTE "
           "format('ALTER TABLE %s ATTACH PARTITION public.%I FOR VALUES FROM (%s) TO (%s)', "
           "parent, part, from_ms, until_ms); made := made + 1; END IF; m_start := m_start + "
           "interval '1 month'; END LOOP; RETURN made; END $$";
}

// entry_versions partitioned by the month of each version's start. A
// partitioned table's keys hold the partition's column, so the key is
// (id, revision, started_utc_ms): a version sent again has the same start
// and is still kept once (the stations' insert says ON CONFLICT DO
// NOTHING without naming a key, which every version of the program did).
// entries stays one table, kept by the same trigger.
//
// A server holding rows is moved without stopping its stations: the new
// table is made beside the old one, a trigger copies each version added
// to the old one into it, the old rows are copied in batches (each its own
// transaction, where it got to kept in entry_versions_copied, so that a
// run stopped half-way goes on from there), then one short transaction
// renames the tables and moves the trigger, rights and row policies; the
// old table is dropped once each installation's versions are all found in
// the new one. Each statement looks at where the move is, so that running
// the setup again does only what is left.
SetupStep PartitionStep() {
    SetupStep step{4, "entry_versions partitioned by the month of each version's start", {}};
    auto& s = step.statements;
    s.push_back(Once(AddMonthsFunction()));
    // Each version added to the old table during the move goes to the new
    // one too; one the copy brought already is left as it is.
    s.push_back(Once(
        "CREATE OR REPLACE FUNCTION entry_versions_copy_new() RETURNS trigger LANGUAGE plpgsql "
        "SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$ BEGIN INSERT INTO "
        "public.entry_versions_partitioned SELECT NEW.* ON CONFLICT DO NOTHING; RETURN NULL; "
        "END $$"));
    for (const char* function :
         {"entry_versions_add_months(BIGINT)", "entry_versions_copy_new()"}) {
        s.push_back(Once(QString("ALTER FUNCTION %1 OWNER TO haldra_owner").arg(function)));
        s.push_back(Once(QString("REVOKE ALL ON FUNCTION %1 FROM PUBLIC").arg(function)));
    }
    // The old rows in key order, a batch a transaction, from where the
    // last run got to.
    s.push_back(Once(
        "CREATE OR REPLACE PROCEDURE entry_versions_copy_rows(batch INTEGER) LANGUAGE plpgsql AS "
        "$$ DECLARE after_id TEXT; after_revision BIGINT; last_id TEXT; last_revision BIGINT; "
        "BEGIN LOOP EXIT WHEN (SELECT relkind FROM pg_class WHERE oid = "
        "to_regclass('public.entry_versions')) IS DISTINCT FROM 'r' OR "
        "to_regclass('public.entry_versions_copied') IS NULL; SELECT id, revision INTO "
        "after_id, after_revision FROM public.entry_versions_copied; SELECT k.id, k.revision "
        "INTO last_id, last_revision FROM (SELECT id, revision FROM public.entry_versions WHERE "
        "(id, revision) > (after_id, after_revision) ORDER BY id, revision LIMIT batch) k ORDER "
        "BY k.id DESC, k.revision DESC LIMIT 1; EXIT WHEN last_id IS NULL; INSERT INTO "
        "public.entry_versions_partitioned SELECT * FROM public.entry_versions WHERE (id, "
        "revision) > (after_id, after_revision) AND (id, revision) <= (last_id, last_revision) "
        "ON CONFLICT DO NOTHING; UPDATE public.entry_versions_copied SET id = last_id, revision "
        "= last_revision; COMMIT; END LOOP; END $$"));
    s.push_back(Once(
        QString("DO $$ BEGIN IF %1 THEN IF to_regclass('public.entry_versions_partitioned') IS "
                "NULL THEN CREATE TABLE public.entry_versions_partitioned (LIKE "
                "public.entry_versions INCLUDING DEFAULTS, CONSTRAINT "
                "entry_versions_partitioned_pkey PRIMARY KEY (id, revision, started_utc_ms)) "
                "PARTITION BY RANGE (started_utc_ms); CREATE INDEX "
                "entry_versions_partitioned_by_installation ON public.entry_versions_partitioned "
                "(installation_id, change_seq); CREATE TABLE public.entry_versions_default "
                "PARTITION OF public.entry_versions_partitioned DEFAULT; ALTER TABLE "
                "public.entry_versions_partitioned OWNER TO haldra_owner; ALTER TABLE "
                "public.entry_versions_default OWNER TO haldra_owner; END IF; CREATE TABLE IF NOT "
                "EXISTS public.entry_versions_copied (id TEXT NOT NULL, revision BIGINT NOT "
                "NULL); ALTER TABLE public.entry_versions_copied OWNER TO haldra_owner; INSERT "
                "INTO public.entry_versions_copied SELECT '', -1 WHERE NOT EXISTS (SELECT 1 FROM "
                "public.entry_versions_copied); END IF; END $$")
            .arg(kVersionsUnpartitioned)));
    // The months the rows span, before any is copied, so that each lands
    // in its own.
    s.push_back(
        Once("SELECT entry_versions_add_months((SELECT MIN(started_utc_ms) FROM "
             "public.entry_versions))"));
    s.push_back(Once(QString("DO $$ BEGIN IF %1 AND NOT EXISTS (SELECT 1 FROM pg_trigger WHERE "
                             "tgname = 'entry_versions_copy' AND tgrelid = "
                             "'public.entry_versions'::regclass) THEN CREATE TRIGGER "
                             "entry_versions_copy AFTER INSERT ON public.entry_versions FOR EACH "
                             "ROW EXECUTE FUNCTION entry_versions_copy_new(); END IF; END $$")
                         .arg(kVersionsUnpartitioned)));
    s.push_back({Run::Outside,
                 QString("CALL entry_versions_copy_rows(%1)").arg(kCopyBatch),
                 {},
                 "copying the versions to the partitioned table"});
    // The switch: the locks are taken view first, in the order a reader of
    // station_health and a station's insert (old table, then the copy)
    // take them, and held only while the catalog changes.
    s.push_back(
        {Run::Once,
         QString(
             "DO $$ BEGIN IF %1 THEN LOCK TABLE public.station_health, public.entry_versions, "
             "public.entry_versions_partitioned IN ACCESS EXCLUSIVE MODE; ALTER TABLE "
             "public.entry_versions RENAME TO entry_versions_unpartitioned; ALTER INDEX IF "
             "EXISTS public.entry_versions_pkey RENAME TO entry_versions_unpartitioned_pkey; "
             "ALTER INDEX IF EXISTS public.entry_versions_by_installation RENAME TO "
             "entry_versions_unpartitioned_by_installation; DROP TRIGGER entry_versions_copy ON "
             "public.entry_versions_unpartitioned; DROP TRIGGER IF EXISTS entry_versions_apply "
             "ON public.entry_versions_unpartitioned; REVOKE ALL ON "
             "public.entry_versions_unpartitioned FROM haldra_station, haldra_reader; ALTER "
             "TABLE public.entry_versions_partitioned RENAME TO entry_versions; ALTER INDEX "
             "public.entry_versions_partitioned_pkey RENAME TO entry_versions_pkey; ALTER "
             "INDEX public.entry_versions_partitioned_by_installation RENAME TO "
             "entry_versions_by_installation; CREATE TRIGGER entry_versions_apply AFTER "
             "INSERT ON public.entry_versions FOR EACH ROW EXECUTE FUNCTION "
             "entry_versions_apply(); GRANT INSERT ON public.entry_versions TO "
             "haldra_station; GRANT SELECT ON public.entry_versions TO haldra_reader; ALTER "
             "TABLE public.entry_versions ENABLE ROW LEVEL SECURITY; %2; %3; %4; END IF; END "
             "$$")
             .arg(kVersionsUnpartitioned, kStationsAddOwn, kReadersReadAll, StationHealthView()),
         {},
         "switching entry_versions to the partitioned table (nothing was switched; the setup "
         "run again once the transactions holding entry_versions have ended goes on from "
         "there)"});
    s.push_back(Once(
        "DO $$ DECLARE short RECORD; BEGIN IF to_regclass('public.entry_versions_unpartitioned') "
        "IS NOT NULL THEN SELECT o.installation_id, COUNT(*) AS held, COUNT(n.id) AS found INTO "
        "short FROM public.entry_versions_unpartitioned o LEFT JOIN public.entry_versions n ON "
        "n.id = o.id AND n.revision = o.revision AND n.started_utc_ms = o.started_utc_ms GROUP "
        "BY o.installation_id HAVING COUNT(*) <> COUNT(n.id) LIMIT 1; IF FOUND THEN RAISE "
        "EXCEPTION 'the partitioned entry_versions holds % of the % versions of installation % "
        "the old table holds: the old table is kept as entry_versions_unpartitioned', "
        "short.found, short.held, short.installation_id; END IF; DROP TABLE "
        "public.entry_versions_unpartitioned; END IF; END $$"));
    s.push_back(Once("DROP PROCEDURE IF EXISTS entry_versions_copy_rows(INTEGER)"));
    s.push_back(Once("DROP FUNCTION IF EXISTS entry_versions_copy_new()"));
    s.push_back(Once("DROP TABLE IF EXISTS entry_versions_copied"));
    return step;
}

// Each installation writes under one login: the first login that adds a
// version or a report of it has it, and another station's login that
// sends under its id is refused (a trigger's exception, which the sender
// sets aside as refused, not as a lost link). Without it a station's
// login could add versions under any installation's id, and the row
// policies, which see only the login, would let them in. A superuser is
// not held to it: it is the owner's own tool. A PC replaced with a new
// login keeps its journal file, and so its id: the owner moves the
// installation to the new login (UPDATE installation_logins).
SetupStep InstallationLoginStep() {
    SetupStep step{5, "each installation bound to the login that first wrote it", {}};
    auto& s = step.statements;
    s.push_back(
        Once("CREATE TABLE IF NOT EXISTS installation_logins (installation_id UUID PRIMARY KEY, "
             "login TEXT NOT NULL, bound_at TIMESTAMPTZ NOT NULL DEFAULT now())"));
    s.push_back(Once("ALTER TABLE installation_logins OWNER TO haldra_owner"));
    s.push_back(Once("GRANT SELECT ON installation_logins TO haldra_reader"));
    s.push_back(Once(
        "CREATE OR REPLACE FUNCTION installation_login_check() RETURNS trigger LANGUAGE plpgsql "
        "SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$ DECLARE bound "
        "TEXT; BEGIN IF (SELECT rolsuper FROM pg_roles WHERE rolname = session_user) THEN "
        "RETURN NEW; END IF; SELECT login INTO bound FROM public.installation_logins WHERE "
        "installation_id = NEW.installation_id; IF NOT FOUND THEN INSERT INTO "
        "public.installation_logins (installation_id, login) VALUES (NEW.installation_id, "
        "session_user) ON CONFLICT DO NOTHING; SELECT login INTO bound FROM "
        "public.installation_logins WHERE installation_id = NEW.installation_id; END IF; IF "
        "bound IS DISTINCT FROM session_user THEN RAISE EXCEPTION 'installation % writes as %, "
        "not as %', NEW.installation_id, bound, session_user; END IF; RETURN NEW; END $$"));
    s.push_back(Once("ALTER FUNCTION installation_login_check() OWNER TO haldra_owner"));
    s.push_back(Once("REVOKE ALL ON FUNCTION installation_login_check() FROM PUBLIC"));
    // The installations a server already holds keep the login of their
    // first version and their first report.
    s.push_back(
        Once("INSERT INTO installation_logins (installation_id, login) SELECT DISTINCT ON "
             "(installation_id) installation_id, written_by FROM entry_versions ORDER BY "
             "installation_id, change_seq ON CONFLICT DO NOTHING"));
    s.push_back(
        Once("INSERT INTO installation_logins (installation_id, login) SELECT DISTINCT ON "
             "(installation_id) installation_id, written_by FROM station_reports ORDER BY "
             "installation_id, reported_at ON CONFLICT DO NOTHING"));
    for (const char* table : {"entry_versions", "station_reports"}) {
        s.push_back(
            OnceUnless(QString("SELECT 1 FROM pg_trigger WHERE tgname = '%1_login' AND tgrelid = "
                               "'public.%1'::regclass")
                           .arg(table),
                       QString("CREATE TRIGGER %1_login BEFORE INSERT ON %1 FOR EACH ROW EXECUTE "
                               "FUNCTION installation_login_check()")
                           .arg(table)));
    }
    return step;
}

// Who was signed in at a shared station and when its journal service took
// the row: columns stations of earlier versions leave empty. Added to the
// partitioned table, they reach every month attached to it.
SetupStep OperatorStep() {
    SetupStep step{
        6, "who was signed in at a station, and when its journal service took a row", {}};
    auto& s = step.statements;
    for (const char* table : {"entries", "entry_versions"}) {
        s.push_back(Once(QString("ALTER TABLE %1 ADD COLUMN IF NOT EXISTS operator_name TEXT, "
                                 "ADD COLUMN IF NOT EXISTS received_utc_ms BIGINT")
                             .arg(table)));
    }
    s.push_back(Once(ApplyVersionFunction(EntryColumns())));
    return step;
}

// The months ahead, on every run of a server partitioned by month.
const char* const kMonthsPartitioned =
    "to_regprocedure('public.entry_versions_add_months(bigint)') IS NOT NULL";
const char* const kAddMonths = "SELECT entry_versions_add_months()";

// The trigram indexes of the texts, for ILIKE, where the pg_trgm extension
// may be added: looked at on every run, since a server without them keeps
// its journal all the same, its searches reading every row.
const char* const kTrigramPresent = "EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'pg_trgm')";

std::vector<SetupStatement> TextIndex() {
    return {
        Once("DO $$ BEGIN CREATE EXTENSION IF NOT EXISTS pg_trgm; EXCEPTION WHEN OTHERS THEN "
             "RAISE NOTICE 'pg_trgm cannot be added (%): the text searches read every row', "
             "SQLERRM; END $$"),
        {Run::Concurrently,
         "CREATE INDEX CONCURRENTLY IF NOT EXISTS entries_file_name_trgm ON entries USING gin "
         "(file_name gin_trgm_ops)",
         "entries_file_name_trgm"},
        {Run::Concurrently,
         "CREATE INDEX CONCURRENTLY IF NOT EXISTS entries_detail_trgm ON entries USING gin "
         "(detail gin_trgm_ops)",
         "entries_detail_trgm"},
        {Run::Concurrently,
         "CREATE INDEX CONCURRENTLY IF NOT EXISTS profiles_text_trgm ON profiles USING gin (text "
         "gin_trgm_ops)",
         "profiles_text_trgm"},
    };
}

QString VersionUpdate(int version) {
    // Each step so far keeps what the stations and readers of version 1
    // write and read; a step that did not would raise these.
    return QString(
               "UPDATE server_schema SET version = %1, oldest_writer = 1, oldest_reader = 1 "
               "WHERE version < %1")
        .arg(version);
}

// True when the index is there and usable; a concurrent build that failed
// leaves an invalid one, dropped before it is built again.
QString IndexMissing(const QString& index) {
    return "NOT EXISTS (SELECT 1 FROM pg_class c JOIN pg_index i ON i.indexrelid = c.oid WHERE "
           "c.relname = '" +
           index + "' AND c.relnamespace = 'public'::regnamespace AND i.indisvalid)";
}

// psql's lines for one statement.
QString FileLines(const SetupStatement& statement, const QString& alsoIf = {}) {
    if (statement.run != Run::Concurrently) {
        return statement.sql + ";\n";
    }
    const QString condition =
        IndexMissing(statement.index) + (alsoIf.isEmpty() ? QString() : " AND " + alsoIf);
    return "SELECT " + condition + " AS haldra_build \\gset\n\\if :haldra_build\nDROP INDEX " +
           "CONCURRENTLY IF EXISTS " + statement.index + ";\n" + statement.sql + ";\n\\endif\n";
}

bool IsLockTimeout(const QSqlError& error) {
    return error.nativeErrorCode() == "55P03";
}

QString FirstLine(const QSqlError& error) {
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    QString line = text.section('\n', 0, 0).trimmed();
    if (line.startsWith("ERROR:")) {
        line = line.mid(6).trimmed();
    }
    return line;
}

class Runner {
  public:
    Runner(QSqlDatabase& db, int lockTries) : db_(db), lockTries_(lockTries) {}

    // Runs sql in a transaction of its own with the short lock time-out,
    // again while it only timed out waiting for a lock; what names it in an
    // error, result gets the first value it returns.
    bool Once(const QString& sql, const QString& what = {}, QVariant* result = nullptr) {
        for (int attempt = 1;; ++attempt) {
            QSqlError failure;
            {
                QSqlQuery query(db_);
                if (!db_.transaction()) {
                    error = FirstLine(db_.lastError());
                    return false;
                }
                if (query.exec(QString("SET LOCAL lock_timeout = '%1'").arg(kLockTimeout)) &&
                    query.exec(sql)) {
                    if (result) {
                        *result = query.next() ? query.value(0) : QVariant();
                    }
                    query.finish();
                    if (db_.commit()) {
                        return true;
                    }
                }
                failure = query.lastError().isValid() ? query.lastError() : db_.lastError();
            }
            db_.rollback();
            if (!IsLockTimeout(failure) || attempt >= lockTries_) {
                error = FirstLine(failure) +
                        (IsLockTimeout(failure) ? QString(" (tried %1 times)").arg(attempt)
                                                : QString()) +
                        ": " + (what.isEmpty() ? sql.left(80) : what);
                return false;
            }
            ++lockRetries;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }

    // Outside any transaction, as a concurrent index build must be.
    bool Outside(const QString& sql, const QString& what = {}) {
        for (int attempt = 1;; ++attempt) {
            QSqlQuery query(db_);
            if (query.exec(QString("SET lock_timeout = '%1'").arg(kLockTimeout)) &&
                query.exec("SET statement_timeout = 0") && query.exec(sql) &&
                query.exec("RESET lock_timeout")) {
                return true;
            }
            const QSqlError failure = query.lastError();
            if (!IsLockTimeout(failure) || attempt >= lockTries_) {
                error = FirstLine(failure) + ": " + (what.isEmpty() ? sql.left(80) : what);
                return false;
            }
            ++lockRetries;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }

    std::optional<bool> Ask(const QString& condition) {
        QSqlQuery query(db_);
        if (!query.exec("SELECT " + condition) || !query.next()) {
            error = FirstLine(query.lastError());
            return std::nullopt;
        }
        return query.value(0).toBool();
    }

    // Built where missing; true in built when it was.
    bool Index(const SetupStatement& statement, bool& built) {
        const std::optional<bool> missing = Ask(IndexMissing(statement.index));
        if (!missing) {
            return false;
        }
        built = *missing;
        if (!*missing) {
            return true;
        }
        const std::optional<bool> invalid =
            Ask("EXISTS (SELECT 1 FROM pg_class WHERE relname = '" + statement.index +
                "' AND relnamespace = 'public'::regnamespace)");
        return invalid &&
               (!*invalid || Outside("DROP INDEX CONCURRENTLY IF EXISTS " + statement.index)) &&
               Outside(statement.sql);
    }

    bool Run(const SetupStatement& statement, bool& changed) {
        bool built = false;
        const bool done = statement.run == Run::Once      ? Once(statement.sql, statement.what)
                          : statement.run == Run::Outside ? Outside(statement.sql, statement.what)
                                                          : Index(statement, built);
        changed = changed || built;
        return done;
    }

    QString error;
    // How often a statement gave up waiting for a lock and was tried again.
    int lockRetries = 0;

  private:
    QSqlDatabase& db_;
    int lockTries_;
};

}  // namespace

const std::vector<SetupStep>& ServerSetupSteps() {
    static const std::vector<SetupStep> steps = {
        FirstStep(),   ChainStep(), ReportStep(), PartitionStep(), InstallationLoginStep(),
        OperatorStep()};
    return steps;
}

QString ServerSetupSql() {
    QString sql =
        "-- The plant's journal server: what `haldra-cli --journal-server URL --setup-server`\n"
        "-- does, for psql, run by the database's owner (a login that may create roles):\n"
        "--   psql -v ON_ERROR_STOP=1 -d journal -f server-setup.sql\n"
        "-- Running it again on a server that is up to date changes nothing but the\n"
        "-- months of entry_versions made ahead. A statement that waited too long for a\n"
        "-- lock stops the run; run it again later: it goes on from there. Not in one\n"
        "-- transaction (no psql -1): the rows are copied to the partitions in many.\n"
        "-- Made from the program's own list of steps: do not edit by hand.\n"
        "\\set ON_ERROR_STOP on\n" +
        QString("SET lock_timeout = '%1';\n").arg(kLockTimeout) + "SET statement_timeout = 0;\n";
    for (const QString& statement : Prologue()) {
        sql += statement + ";\n";
    }
    for (const SetupStep& step : ServerSetupSteps()) {
        sql += QString("\n-- Version %1: %2.\n").arg(step.version).arg(step.what);
        sql += QString("SELECT version < %1 AS haldra_step FROM server_schema \\gset\n")
                   .arg(step.version);
        sql += "\\if :haldra_step\n";
        for (const SetupStatement& statement : step.statements) {
            sql += FileLines(statement);
        }
        sql += VersionUpdate(step.version) + ";\n\\endif\n";
    }
    sql += "\n-- The months ahead, each a partition of entry_versions.\n";
    sql += QString("SELECT %1 AS haldra_months \\gset\n\\if :haldra_months\n%2;\n\\endif\n")
               .arg(kMonthsPartitioned, kAddMonths);
    sql += "\n-- The text searches' indexes, where pg_trgm may be added.\n";
    for (const SetupStatement& statement : TextIndex()) {
        sql += FileLines(statement, kTrigramPresent);
    }
    return sql;
}

bool SetUpServer(QSqlDatabase& db, QStringList& said, QString& error, const SetupOptions& options) {
    if (const QString problem = ServerEncodingProblem(db); !problem.isEmpty()) {
        error = problem;
        return false;
    }
    // What is there already is skipped without a notice for each.
    QSqlQuery(db).exec("SET client_min_messages = warning");
    Runner run(db, options.lockTries);
    const auto fail = [&] {
        error = run.error;
        QSqlQuery(db).exec(QString("SELECT pg_advisory_unlock(%1)").arg(kSetupLock));
        return false;
    };
    for (const QString& statement : Prologue()) {
        if (!run.Once(statement)) {
            return fail();
        }
    }
    bool changed = false;
    std::optional<ServerSchema> found = ReadServerSchema(db, error);
    if (!found && !error.isEmpty()) {
        return fail();
    }
    const int before = found ? found->version : 0;
    for (const SetupStep& step : ServerSetupSteps()) {
        if (step.version <= before || step.version > options.upTo) {
            continue;
        }
        for (const SetupStatement& statement : step.statements) {
            if (!run.Run(statement, changed)) {
                run.error =
                    QString("version %1 (%2): ").arg(step.version).arg(step.what) + run.error;
                return fail();
            }
        }
        if (!run.Once(VersionUpdate(step.version))) {
            return fail();
        }
        said << QString("made version %1: %2").arg(step.version).arg(step.what);
        changed = true;
    }
    const std::optional<bool> partitioned = run.Ask(kMonthsPartitioned);
    if (!partitioned) {
        return fail();
    }
    QVariant months;
    if (*partitioned && !run.Once(kAddMonths, "making the months ahead", &months)) {
        return fail();
    }
    if (months.toInt() > 0) {
        said << QString("made the partitions of %1 months of entry_versions").arg(months.toInt());
        changed = true;
    }
    const std::optional<bool> hadTrigrams = run.Ask(kTrigramPresent);
    if (!hadTrigrams) {
        return fail();
    }
    std::vector<SetupStatement> text = TextIndex();
    if (!run.Once(text.front().sql)) {
        return fail();
    }
    const std::optional<bool> trigrams = run.Ask(kTrigramPresent);
    if (!trigrams) {
        return fail();
    }
    if (*trigrams && !*hadTrigrams) {
        said << "added the extension pg_trgm";
        changed = true;
    }
    if (!*trigrams) {
        said << "pg_trgm cannot be added by this login: the text searches read every row (a "
                "login allowed to add it runs the setup again)";
    }
    for (auto it = text.begin() + 1; *trigrams && it != text.end(); ++it) {
        bool built = false;
        if (!run.Index(*it, built)) {
            return fail();
        }
        if (built) {
            said << "built the index " + it->index;
            changed = true;
        }
    }
    QSqlQuery(db).exec(QString("SELECT pg_advisory_unlock(%1)").arg(kSetupLock));
    if (run.lockRetries > 0) {
        said << QString("waited for locks others held: statements were tried again %1 times")
                    .arg(run.lockRetries);
    }
    if (!changed && before > kServerSchemaVersion) {
        said << QString(
                    "the server's journal is newer (version %1) than this program's setup "
                    "knows (up to %2); nothing changed")
                    .arg(before)
                    .arg(kServerSchemaVersion);
    } else if (!changed) {
        said << QString("the server's journal is up to date (version %1); nothing changed")
                    .arg(kServerSchemaVersion);
    }
    error.clear();
    return true;
}

std::optional<ServerSchema> ReadServerSchema(QSqlDatabase& db, QString& error) {
    error.clear();
    QSqlQuery query(db);
    if (!query.exec("SELECT to_regclass('public.server_schema') IS NOT NULL") || !query.next()) {
        error = FirstLine(query.lastError());
        return std::nullopt;
    }
    if (!query.value(0).toBool()) {
        return std::nullopt;
    }
    if (!query.exec("SELECT version, oldest_writer, oldest_reader FROM server_schema") ||
        !query.next()) {
        error = query.lastError().isValid() ? FirstLine(query.lastError())
                                            : QString("the server's schema has no version");
        return std::nullopt;
    }
    const ServerSchema schema{query.value(0).toInt(), query.value(1).toInt(),
                              query.value(2).toInt()};
    if (schema.version == 0) {
        return std::nullopt;
    }
    return schema;
}

QString ServerEncodingProblem(QSqlDatabase& db) {
    QSqlQuery query(db);
    if (!query.exec("SELECT current_database(), pg_encoding_to_char(encoding) FROM pg_database "
                    "WHERE datname = current_database()") ||
        !query.next()) {
        return FirstLine(query.lastError());
    }
    if (query.value(1).toString() == "UTF8") {
        return {};
    }
    return QString(
               "the database %1 keeps its texts in %2, not UTF-8, so names and details "
               "could not be kept as written: its owner makes it again with ENCODING "
               "'UTF8'")
        .arg(query.value(0).toString(), query.value(1).toString());
}

}  // namespace haldra::journal
