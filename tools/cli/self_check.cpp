#include "tools/cli/self_check.h"

#include <grp.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>

#include "access/pam_sign_in.h"
#include "journal/journal_path.h"
#include "journal/journal_query.h"
#include "journal/server_address.h"
#include "journal/server_setup.h"
#include "journal/service_snapshot.h"
#include "journal/version_chain.h"
#include "tools/cli/command_line.h"

namespace haldra::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Compiled in, as the panel and the journal listing have them: the check
// looks where the installed programs look, and no option moves it.
constexpr char kStationConfig[] = "/etc/haldra-control-panel/haldra-control-panel.conf";
constexpr char kStationJournal[] = "/var/lib/haldra-control-panel/journal.sqlite";

// A program that does not answer --version in this long is reported, not
// waited for.
constexpr int kVersionWaitMs = 10000;

Finding Pass(QString found) {
    return {Verdict::Pass, std::move(found)};
}
Finding Fail(QString found) {
    return {Verdict::Fail, std::move(found)};
}
Finding Skip(QString found) {
    return {Verdict::Skip, std::move(found)};
}

struct Options {
    std::optional<QString> service;  // --journal-service
    std::optional<QString> file;     // --journal-file
};

std::optional<Options> Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--self-check") {
            continue;
        }
        std::optional<QString>* field = nullptr;
        std::optional<std::string> value;
        if ((value = OptionValue("--journal-service", argc, argv, i))) {
            field = &options.service;
        } else if ((value = OptionValue("--journal-file", argc, argv, i))) {
            field = &options.file;
        } else {
            std::fprintf(stderr, "haldra-cli: --self-check does not go with %s (try --help)\n",
                         argv[i]);
            return std::nullopt;
        }
        if (value->empty()) {
            std::fprintf(stderr, "haldra-cli: %s needs a path (try --help)\n",
                         std::string(arg.substr(0, arg.find('='))).c_str());
            return std::nullopt;
        }
        *field = QString::fromLocal8Bit(value->c_str());
    }
    return options;
}

// A value as the panel reads it: one with a comma in it comes back from
// QSettings as a list.
QString Text(const QSettings& file, const QString& key) {
    const QVariant value = file.value(key);
    return (value.typeId() == QMetaType::QStringList ? value.toStringList().join(", ")
                                                     : value.toString())
        .trimmed();
}

struct Role {
    const char* key;
    const char* defaultGroup;
};
constexpr Role kRoles[] = {
    {"Operator Group", "haldra-operator"},
    {"Process Engineer Group", "haldra-engineer"},
    {"Quality Group", "haldra-quality"},
    {"Administrator Group", "haldra-admin"},
};

}  // namespace

// Reads the station's file without the windows' library, as the journal
// listing does, and judges each value the way the panel takes it; a value
// the panel would quietly replace by its default fails here, for IT meant
// something else by it.
Finding CheckStationFile(const QString& path, Station& station) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        return Pass(path + " absent: a personal PC");
    }
    if (!info.isFile() || ::access(QFile::encodeName(path).constData(), R_OK) != 0) {
        // The panel then starts without the station's settings: what the
        // administrator meant to close would be open.
        return Fail(path + " cannot be read (" +
                    (info.isFile() ? QString("no permission to read it") : "it is no file") +
                    "): the panel would start without it");
    }
    const QSettings file(path, QSettings::IniFormat);
    QStringList said;
    QStringList problems;
    // The panel still holds what it could read of a damaged file, and so
    // do the checks after this one.
    if (file.status() != QSettings::NoError) {
        problems << "it is damaged (not all of it reads as an INI file; the panel holds only "
                    "what it could read)";
    }
    const QString mode = Text(file, "Station/Mode");
    station.atStation = !mode.isEmpty() && mode.compare("personal", Qt::CaseInsensitive) != 0;
    if (!station.atStation) {
        said << "personal mode";
    } else if (mode.compare("station", Qt::CaseInsensitive) == 0) {
        said << "station mode";
    } else {
        problems << "[Station] Mode \"" + mode +
                        "\" is neither personal nor station (the panel takes it as station)";
    }
    if (station.atStation) {
        if (Text(file, "Station/Idle Lock Minutes").isEmpty()) {
            said << "idle lock 10 min (the default)";
        } else {
            const QString text = Text(file, "Station/Idle Lock Minutes");
            bool number = false;
            const int minutes = text.toInt(&number);
            if (!number || minutes < 0) {
                problems << "[Station] Idle Lock Minutes \"" + text +
                                "\" is no whole number of 0 or more (the panel takes 10)";
            } else {
                said << (minutes == 0 ? QString("never locks when idle")
                                      : QString("idle lock %1 min").arg(minutes));
            }
        }
        QStringList groups;
        for (const Role& role : kRoles) {
            QString group = Text(file, QString("Roles/") + role.key);
            if (group.isEmpty()) {
                group = role.defaultGroup;
            }
            groups << group;
            if (::getgrnam(group.toLocal8Bit().constData()) == nullptr) {
                problems << "the group " + group + " (" + role.key + ") does not exist";
            }
        }
        said << "roles " + groups.join('/') +
                    (problems.isEmpty() ? " (each group exists)" : QString());
        if (file.contains("Journal/Service")) {
            station.socket = Text(file, "Journal/Service");
            said << "journal service at " + station.socket;
        }
    }
    station.serverUrl = Text(file, "Journal/Server");
    if (!station.serverUrl.isEmpty()) {
        station.server = journal::ParseServerAddress(station.serverUrl, station.serverError);
        if (station.server) {
            said << "journal server " + station.server->Describe();
        } else {
            problems << "[Journal] Server: " + station.serverError;
        }
    }
    if (!problems.isEmpty()) {
        return Fail(path + ": " + problems.join("; "));
    }
    return Pass(path + ": " + said.join(", "));
}

namespace {

// What name's --version says, found beside this program, in the
// package's folder of programs no user starts (the journal service), or on
// PATH.
struct Sibling {
    QString name;
    QString path;     // empty: not found
    QString version;  // empty: it gave none
    QString note;     // why there is no version, in words
};

Sibling AskVersion(const QString& name) {
    Sibling sibling{name, {}, {}, {}};
    const QString here = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
         {here + '/' + name, here + "/../lib/haldra-control-panel/" + name}) {
        if (sibling.path.isEmpty() && QFileInfo(candidate).isExecutable()) {
            sibling.path = QFileInfo(candidate).canonicalFilePath();
        }
    }
    if (sibling.path.isEmpty()) {
        sibling.path = QStandardPaths::findExecutable(name);
    }
    if (sibling.path.isEmpty()) {
        return sibling;
    }
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(sibling.path, {"--version"});
    if (!process.waitForFinished(kVersionWaitMs)) {
        process.kill();
        process.waitForFinished();
        sibling.note = "did not answer --version";
        return sibling;
    }
    const QString said = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    const QString line = said.section('\n', 0, 0).simplified();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 ||
        !line.startsWith(name + ' ')) {
        sibling.note = "has no --version";
        return sibling;
    }
    sibling.version = line.mid(name.size() + 1);
    return sibling;
}

// The programs of one installation come from one package: one of another
// version beside this one is half an upgrade.
Finding CheckProgram() {
    const QString version = HALDRA_VERSION;
    QStringList said{"haldra-cli " + version + " (" + QCoreApplication::applicationFilePath() +
                     ")"};
    bool mixed = false;
    for (const char* name : {"haldra-control-panel", "haldra-journald"}) {
        const Sibling sibling = AskVersion(name);
        if (sibling.path.isEmpty()) {
            said << sibling.name +
                        " not found beside it, in ../lib/haldra-control-panel or on PATH";
        } else if (sibling.version.isEmpty()) {
            said << sibling.name + " (" + sibling.path + ") " + sibling.note;
        } else if (sibling.version != version) {
            mixed = true;
            said << sibling.name + " " + sibling.version + " (" + sibling.path +
                        "), not this program's version";
        } else {
            said << sibling.name + " " + sibling.version + " (" + sibling.path + ")";
        }
    }
    return mixed ? Fail(said.join("; ")) : Pass(said.join("; "));
}

std::optional<QString> ServiceSocket(const Options& options, const Station& station) {
    if (options.service) {
        return options.service;
    }
    if (station.atStation) {
        return station.socket;
    }
    return std::nullopt;
}

Finding CheckService(const Options& options, const Station& station) {
    const std::optional<QString> socket = ServiceSocket(options, station);
    if (!socket) {
        return Skip("a personal PC keeps no journal service (--journal-service PATH checks one)");
    }
    QString error;
    const journal::ServiceSnapshot copy = journal::FetchServiceSnapshot(*socket, error);
    if (!copy.valid()) {
        return Fail(error);
    }
    return Pass(*socket + ": handed a copy of its journal, " + QString::number(copy.bytes()) +
                " bytes");
}

// The journal whose chain is checked: the file named, the service's copy,
// at a station its file where this account may read it (root), else the
// panel's own journal of this account.
std::optional<journal::JournalSource> ChainSource(const Options& options, const Station& station) {
    if (options.file) {
        return journal::JournalSource{*options.file, {}};
    }
    if (const std::optional<QString> socket = ServiceSocket(options, station)) {
        if (!options.service && ::access(kStationJournal, R_OK) == 0) {
            return journal::JournalSource{kStationJournal, {}};
        }
        return journal::JournalSource{{}, {}, *socket};
    }
    const QString own = journal::DefaultJournalPath();
    if (!QFileInfo::exists(own)) {
        return std::nullopt;
    }
    return journal::JournalSource{own, {}};
}

Finding CheckChain(const Options& options, const Station& station) {
    const std::optional<journal::JournalSource> source = ChainSource(options, station);
    if (!source) {
        return Skip("no journal at " + journal::DefaultJournalPath() + " yet");
    }
    const QString where = source->Describe();
    journal::ReadOnlyJournal reader(*source);
    if (!reader.Open()) {
        return Fail("cannot read " + where + ": " + reader.error());
    }
    const journal::ChainCheck check = journal::VerifyFile(reader.database());
    const QString found = check.Text() + ", in " + where;
    if (check.unreadable) {
        return Fail("cannot check " + where + ": " + check.problem);
    }
    return check.fits ? Pass(found) : Fail(found);
}

// Connected with this account's own password file: at a station the
// journal service connects with its own, so a refusal here may be this
// account's alone, which the reason then says.
Finding CheckServer(const Station& station) {
    if (station.serverUrl.isEmpty()) {
        return Skip("none set: the station's file names none");
    }
    if (!station.server) {
        return Fail("[Journal] Server: " + station.serverError);
    }
    const journal::ServerAddress& server = *station.server;
    const QString where = server.Describe();
    const QString connection = "haldra-cli-self-check";
    std::optional<Finding> finding;
    {
        QSqlDatabase db = journal::AddServerConnection(server, connection);
        QString error;
        std::optional<journal::ServerSchema> schema;
        if (!db.open()) {
            finding = Fail(where + ": " + journal::PlainServerProblem(server, db.lastError()));
        } else if (QSqlQuery readOnly(db);
                   !readOnly.exec("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY")) {
            finding =
                Fail(where + ": " + journal::PlainServerProblem(server, readOnly.lastError()));
        } else if (const QString encoding = journal::ServerEncodingProblem(db);
                   !encoding.isEmpty()) {
            finding = Fail(where + ": " + encoding);
        } else if (!(schema = journal::ReadServerSchema(db, error))) {
            finding = Fail(where + ": " +
                           (error.isEmpty() ? QString("has no journal yet: its owner runs "
                                                      "haldra-cli --journal-server URL "
                                                      "--setup-server")
                                            : error));
        } else {
            const QString versions = QString("schema %1, this program writes %2")
                                         .arg(schema->version)
                                         .arg(journal::kServerSchemaVersion);
            if (schema->version < journal::kOldestServerThisWrites) {
                finding = Fail(where + ": " + versions + ": too old, this program writes to " +
                               QString::number(journal::kOldestServerThisWrites) +
                               " or newer; its owner brings it up to date with haldra-cli "
                               "--setup-server");
            } else if (schema->oldestWriter > journal::kServerSchemaVersion) {
                finding = Fail(where + ": " + versions +
                               QString(": too new, it takes rows only from programs of schema "
                                       "%1 or newer")
                                   .arg(schema->oldestWriter));
            } else {
                QString note = "; it takes this program's rows";
                if (schema->version < journal::kServerSchemaVersion) {
                    note +=
                        ", though what it has no columns for waits at the station until "
                        "its owner brings it up to date";
                }
                finding = Pass(where + ": " + versions + note);
            }
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return *finding;
}

// Answers no question: the check only opens the service, it signs nobody in.
int NoConversation(int, const pam_message**, pam_response**, void*) {
    return PAM_CONV_ERR;
}

Finding CheckSignIn(const Station& station) {
    if (!station.atStation) {
        return Skip("a personal PC signs nobody in");
    }
    // Without its own file PAM quietly takes the service "other", which
    // may let anyone in or no one.
    const QString path = QString("/etc/pam.d/") + access::kPamService;
    if (!QFileInfo(path).isFile()) {
        return Fail(path + " is missing: PAM would use its service \"other\" instead");
    }
    const pam_conv conversation{NoConversation, nullptr};
    pam_handle_t* handle = nullptr;
    const int started = ::pam_start(access::kPamService, nullptr, &conversation, &handle);
    if (started != PAM_SUCCESS) {
        return Fail(path + ": PAM cannot start the service: " + ::pam_strerror(handle, started));
    }
    ::pam_end(handle, PAM_SUCCESS);
    return Pass(path + " loads");
}

// Whatever a file or another program said, one line on the terminal.
QByteArray Printable(const QString& text) {
    QString line = text.simplified();
    for (QChar& c : line) {
        if (c.category() == QChar::Other_Control) {
            c = '?';
        }
    }
    return line.toUtf8();
}

}  // namespace

int SelfCheck(int argc, char** argv) {
    const std::optional<Options> options = Parse(argc, argv);
    if (!options) {
        return kExitUsage;
    }
    // Qt's database drivers are plugins, loaded only with an application.
    QCoreApplication application(argc, argv);
    Station station;
    // The station's file goes first: the checks after it ask it whether
    // this PC is a station.
    const Finding configuration = CheckStationFile(kStationConfig, station);
    const std::pair<const char*, Finding> report[] = {
        {"program", CheckProgram()},
        {"configuration", configuration},
        {"journal service", CheckService(*options, station)},
        {"journal chain", CheckChain(*options, station)},
        {"journal server", CheckServer(station)},
        {"sign-in (PAM)", CheckSignIn(station)},
    };
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    for (const auto& [name, finding] : report) {
        const char* verdict = finding.verdict == Verdict::Pass   ? "PASS"
                              : finding.verdict == Verdict::Fail ? "FAIL"
                                                                 : "SKIP";
        (finding.verdict == Verdict::Pass   ? passed
         : finding.verdict == Verdict::Fail ? failed
                                            : skipped)++;
        std::printf("%s  %-15s  %s\n", verdict, name, Printable(finding.found).constData());
    }
    std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    return failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace haldra::cli
