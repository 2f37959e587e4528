#include "tools/cli/journal_listing.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>

#include "journal/journal_path.h"
#include "journal/journal_query.h"
#include "journal/journal_store.h"
#include "journal/service_snapshot.h"
#include "journal/version_chain.h"
#include "tools/cli/command_line.h"

namespace haldra::cli {

const char* const kJournalHelp =
    "With --journal, prints the exposure journal's entries oldest first, one a\n"
    "row: CSV with a header row (RFC 4180, UTF-8, CRLF line ends) or JSON Lines\n"
    "(one object a line, keyed by the CSV's column names). Times are UTC in\n"
    "ISO 8601 with milliseconds, durations in seconds, numbers with a point.\n"
    "\n"
    "  --journal            print the journal's entries\n"
    "  --journal-file FILE  read FILE instead of the panel's journal,\n"
    "                       $XDG_DATA_HOME/Haldra Control Panel/journal.sqlite\n"
    "                       (~/.local/share/... when XDG_DATA_HOME is not set);\n"
    "                       at a station (the station's [Station] Mode), the\n"
    "                       station's journal, read through the journal\n"
    "                       service, or its file for an account that may read\n"
    "                       it (root)\n"
    "  --journal-service PATH\n"
    "                       read the journal of the journal service listening\n"
    "                       at PATH (a copy it hands any local account)\n"
    "  --journal-server URL read the plant's journal on a PostgreSQL server,\n"
    "                       postgresql://user@host:port/database?sslmode=...;\n"
    "                       the password comes from ~/.pgpass or PGPASSFILE\n"
    "  --since DATE         only entries started at or after DATE\n"
    "  --until DATE         only entries started before DATE; a day alone is\n"
    "                       included whole\n"
    "  --format csv|json    CSV (the default) or JSON Lines\n"
    "  --verify             check the journal's record instead of listing it:\n"
    "                       every version's hash recomputed along the chain,\n"
    "                       each entry's current row against its latest\n"
    "                       version, no version missing; with --journal-server\n"
    "                       the server's copy, and with both the file's\n"
    "                       versions against those the server holds. Prints\n"
    "                       \"verified: N versions, chain head HASH\", or the\n"
    "                       first version that does not fit, and exits 5\n"
    "  --refused            list the rows of the file a server refused for good\n"
    "                       (a constraint or trigger of its own) and that wait\n"
    "                       set aside: change, entry, revision, server, UTC\n"
    "                       time and the server's reason, separated by tabs\n"
    "DATE is a day, 2026-12-16, a calendar day of this computer's local time\n"
    "(from its midnight; the days of the Journal window's From and To), or an\n"
    "ISO 8601 time, 2026-12-16T21:04:05.123Z or 2026-12-16T22:04:05+01:00,\n"
    "local time when it carries neither Z nor an offset. The journal is only\n"
    "read, never made or changed: exit status 4 when it cannot be read or the\n"
    "listing not written, 5 when --verify found a version that does not fit.\n";

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;

// The station's file, whose [Station] Mode makes this PC a station, and
// the journal the station's service keeps. Compiled in, as the panel has
// them: no option moves them.
constexpr char kStationConfig[] = "/etc/haldra-control-panel/haldra-control-panel.conf";
constexpr char kStationJournal[] = "/var/lib/haldra-control-panel/journal.sqlite";

struct Options {
    journal::JournalSource source{journal::DefaultJournalPath(), {}};
    // --journal-file or --journal-service, beside a server: that journal
    // against it
    bool fileNamed = false;
    bool verify = false;
    bool refused = false;
    journal::Filter filter;
    journal::ExportFormat format = journal::ExportFormat::Csv;
};

// A local day alone (its start, or with endOfDay the next day's start), as
// the Journal window takes its days, or an ISO 8601 time, in UTC
// milliseconds.
std::optional<std::int64_t> ParseTime(const QString& text, bool endOfDay) {
    static const QRegularExpression day(R"(^\d{4}-\d{2}-\d{2}$)");
    static const QRegularExpression time(
        R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d{1,3})?)?(Z|[+-]\d{2}:\d{2})?$)");
    if (day.match(text).hasMatch()) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        if (!date.isValid()) {
            return std::nullopt;
        }
        return journal::LocalDayStartUtcMs(endOfDay ? date.addDays(1) : date);
    }
    if (!time.match(text).hasMatch()) {
        return std::nullopt;
    }
    // No offset written: local time, as a day alone is and as the window
    // shows its times.
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        return std::nullopt;
    }
    return parsed.toMSecsSinceEpoch();
}

void Usage(const std::string& what) {
    std::fprintf(stderr, "haldra-cli: %s (try --help)\n", what.c_str());
}

// --since and --until: a bound of the filter each.
struct TimeOption {
    std::string_view name;
    std::optional<std::int64_t> journal::Filter::*bound;
    bool endOfDay;  // a day alone is included whole
};
constexpr TimeOption kTimeOptions[] = {
    {"--since", &journal::Filter::fromUtcMs, false},
    {"--until", &journal::Filter::untilUtcMs, true},
};

// The time option at argv[i], its value read into filter (nothing there
// when it is no time) and kept as written in text; nullptr when argv[i] is
// another option.
const TimeOption* TimeOptionAt(int argc, char** argv, int& i, journal::Filter& filter,
                               std::string& text) {
    for (const TimeOption& option : kTimeOptions) {
        if (const auto value = OptionValue(option.name, argc, argv, i)) {
            text = *value;
            filter.*option.bound = ParseTime(QString::fromStdString(*value), option.endOfDay);
            return &option;
        }
    }
    return nullptr;
}

// The options, or nothing once a usage error has been told.
std::optional<Options> Parse(int argc, char** argv) {
    Options options;
    std::string since, until;  // as written, to name them back
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--journal") {
            continue;
        }
        if (arg == "--verify") {
            options.verify = true;
            continue;
        }
        if (arg == "--refused") {
            options.refused = true;
            continue;
        }
        if (const auto file = OptionValue("--journal-file", argc, argv, i)) {
            if (file->empty()) {
                Usage("--journal-file needs a file name");
                return std::nullopt;
            }
            options.source.file = QString::fromLocal8Bit(file->c_str());
            options.fileNamed = true;
        } else if (const auto socket = OptionValue("--journal-service", argc, argv, i)) {
            if (socket->empty()) {
                Usage("--journal-service needs the service's socket");
                return std::nullopt;
            }
            options.source.service = QString::fromLocal8Bit(socket->c_str());
        } else if (const auto url = OptionValue("--journal-server", argc, argv, i)) {
            QString error;
            options.source.server =
                journal::ParseServerAddress(QString::fromUtf8(url->c_str()), error);
            if (!options.source.server) {
                Usage("--journal-server: " + error.toStdString());
                return std::nullopt;
            }
        } else if (const auto format = OptionValue("--format", argc, argv, i)) {
            if (*format != "csv" && *format != "json") {
                Usage("--format needs csv or json");
                return std::nullopt;
            }
            options.format =
                *format == "csv" ? journal::ExportFormat::Csv : journal::ExportFormat::JsonLines;
        } else if (std::string text;
                   const TimeOption* option = TimeOptionAt(argc, argv, i, options.filter, text)) {
            (option->bound == &journal::Filter::fromUtcMs ? since : until) = text;
            if (!(options.filter.*option->bound)) {
                Usage(std::string(option->name) +
                      " needs a day such as 2026-12-16 or a time such as 2026-12-16T21:04:05Z");
                return std::nullopt;
            }
        } else {
            Usage("--journal does not go with " + std::string(arg));
            return std::nullopt;
        }
    }
    if (options.source.service) {
        if (options.fileNamed) {
            Usage("--journal-file and --journal-service name two journals: give one");
            return std::nullopt;
        }
        options.fileNamed = true;
    }
    const journal::Filter& f = options.filter;
    if (options.refused && (options.verify || options.source.server)) {
        Usage("--refused lists a journal file's rows: it takes no --verify or --journal-server");
        return std::nullopt;
    }
    if (options.verify && (f.fromUtcMs || f.untilUtcMs)) {
        Usage("--verify checks the whole journal: it takes no --since or --until");
        return std::nullopt;
    }
    if (f.fromUtcMs && f.untilUtcMs && *f.fromUtcMs >= *f.untilUtcMs) {
        // A range that is empty by how it was written is a slip, not a
        // question whose answer is "nothing".
        Usage("--since " + since + " is not before --until " + until);
        return std::nullopt;
    }
    return options;
}

// The station's file makes this PC a station: [Station] Mode set to
// anything but personal, read as the panel reads it (a value it does not
// know counts as station, so that a slip in the file opens nothing).
bool AtStation() {
    if (!QFileInfo(kStationConfig).isFile()) {
        return false;
    }
    const QSettings station(kStationConfig, QSettings::IniFormat);
    const QString mode = station.value("Station/Mode").toString().trimmed();
    return !mode.isEmpty() && mode.compare("personal", Qt::CaseInsensitive) != 0;
}

// At a station, with no journal named, the station's journal is read: its
// file by an account that may (root), else through the service, which
// hands every local account a copy.
void ChooseStationJournal(Options& options) {
    if (options.fileNamed || !AtStation()) {
        return;
    }
    options.source.file = kStationJournal;
    if (::access(kStationJournal, R_OK) != 0) {
        options.source.service = QString(journal::kStationServiceSocket);
    }
}

// "the journal FILE", "the journal server …", "the station's journal
// (through haldra-journald at …)".
QByteArray Named(const journal::JournalSource& source) {
    const QByteArray described = QFile::encodeName(source.Describe());
    return source.service && !source.server ? described : "the journal " + described;
}

// Opens the journal of source for a check; false once the reason is told.
bool OpenToVerify(journal::ReadOnlyJournal& reader) {
    if (reader.Open()) {
        return true;
    }
    std::fprintf(stderr, "haldra-cli: cannot read %s: %s\n", Named(reader.source()).constData(),
                 reader.error().toUtf8().constData());
    return false;
}

int Verify(const Options& options, int& argc, char** argv) {
    // Qt's database drivers are plugins, loaded only with an application.
    QCoreApplication application(argc, argv);
    const bool server = options.source.server.has_value();
    const bool file = !server || options.fileNamed;
    std::optional<journal::ReadOnlyJournal> local;
    std::optional<journal::ReadOnlyJournal> remote;
    if (file) {
        local.emplace(journal::JournalSource{options.source.file, {}, options.source.service});
        if (!OpenToVerify(*local)) {
            return kExitJournal;
        }
    }
    if (server) {
        remote.emplace(options.source);
        if (!OpenToVerify(*remote)) {
            return kExitJournal;
        }
    }
    journal::ChainCheck check =
        file ? journal::VerifyFile(local->database()) : journal::VerifyServer(remote->database());
    if (file && server && check.fits) {
        const journal::ChainCheck against =
            journal::VerifyFileAgainstServer(local->database(), remote->database());
        if (!against.fits) {
            check = against;
        } else {
            check.started += QString(check.started.isEmpty() ? "" : "; ") +
                             QString("the server holds %1 of them, the same").arg(against.versions);
        }
    }
    if (check.unreadable) {
        std::fprintf(stderr, "haldra-cli: %s\n", check.Text().toUtf8().constData());
        return kExitJournal;
    }
    std::printf("%s\n", check.Text().toUtf8().constData());
    return check.fits ? kExitOk : kExitAltered;
}

int ListRefused(const Options& options, int& argc, char** argv) {
    QCoreApplication application(argc, argv);
    journal::ReadOnlyJournal reader(options.source);
    if (!OpenToVerify(reader)) {
        return kExitJournal;
    }
    if (!reader.database().tables().contains("refused")) {
        return kExitOk;  // an older file: nothing was ever set aside
    }
    QSqlQuery query(reader.database());
    if (!query.exec("SELECT r.change_seq, v.id, v.revision, r.server, r.refused_utc_ms, r.reason "
                    "FROM refused r LEFT JOIN entry_versions v ON v.change_seq = r.change_seq "
                    "ORDER BY r.change_seq, r.server")) {
        std::fprintf(stderr, "haldra-cli: cannot read %s: %s\n", Named(options.source).constData(),
                     query.lastError().text().toUtf8().constData());
        return kExitJournal;
    }
    while (query.next()) {
        const QString time = QDateTime::fromMSecsSinceEpoch(query.value(4).toLongLong(), Qt::UTC)
                                 .toString(Qt::ISODateWithMs);
        // One line each, whatever the server's reason holds.
        const QString line = QStringList{query.value(0).toString(),
                                         query.value(1).toString(),
                                         query.value(2).toString(),
                                         query.value(3).toString(),
                                         time,
                                         query.value(5).toString().simplified()}
                                 .join('\t');
        std::printf("%s\n", line.toUtf8().constData());
    }
    return kExitOk;
}

}  // namespace

int ListJournal(int argc, char** argv) {
    std::optional<Options> options = Parse(argc, argv);
    if (!options) {
        return kExitUsage;
    }
    ChooseStationJournal(*options);
    if (options->verify) {
        return Verify(*options, argc, argv);
    }
    if (options->refused) {
        return ListRefused(*options, argc, argv);
    }
    // Qt's database drivers are plugins, loaded only with an application.
    QCoreApplication application(argc, argv);
    journal::ReadOnlyJournal reader(options->source);
    const QByteArray where = Named(options->source);
    if (!reader.Open()) {
        std::fprintf(stderr, "haldra-cli: cannot read %s: %s\n", where.constData(),
                     reader.error().toUtf8().constData());
        return kExitJournal;
    }
    // A damaged page found half-way would cut the listing short after rows
    // were printed: the whole file is looked through before the first.
    if (!options->source.server) {
        if (const QString damage = journal::DamageFound(reader.database()); !damage.isEmpty()) {
            std::fprintf(stderr,
                         "haldra-cli: %s is damaged (%s); nothing was listed. The "
                         "panel sets a damaged journal aside when it next starts.\n",
                         where.constData(), damage.toUtf8().constData());
            return kExitJournal;
        }
    }
    QFile out;
    QString error;
    if (!out.open(stdout, QIODevice::WriteOnly) ||
        !journal::ExportRows(reader.database(), options->filter, journal::Order::OldestFirst,
                             options->format, out, error) ||
        !out.flush()) {
        std::fprintf(stderr, "haldra-cli: cannot list %s: %s\n", where.constData(),
                     (error.isEmpty() ? out.errorString() : error).toUtf8().constData());
        return kExitJournal;
    }
    return kExitOk;
}

}  // namespace haldra::cli
