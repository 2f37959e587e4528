// haldra-journald: the station's journal service. Owns the station's
// journal file, takes rows from the panels of every account on the
// station over a Unix socket, stamps each with the account that sent it
// and passes the journal on to the plant's server when given one.
#include <getopt.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include "journal/journal_sender.h"
#include "journal/journal_writer.h"
#include "journal/server_address.h"
#include "journald/service.h"

namespace {

constexpr const char* kDefaultJournal = "/var/lib/haldra-control-panel/journal.sqlite";
constexpr const char* kDefaultConfig = "/etc/haldra-control-panel/haldra-control-panel.conf";

constexpr const char* kUsage = R"(Usage: haldra-journald [OPTION]...
Keeps the station's exposure journal for the panels of every account on the
station: takes their rows over a Unix socket, stamps each with the account
and process that sent it, and writes it to the journal; hands any reader a
read-only copy of it on the same socket. Started by the
system's service manager (socket activation), or on the socket --socket names.
SIGTERM or SIGINT end it.

  --socket PATH           listen on PATH (without socket activation)
  --journal PATH          the journal file (default
                          /var/lib/haldra-control-panel/journal.sqlite)
  --journal-server URL    pass the journal on to the plant's PostgreSQL
                          server at URL (postgresql://user@host/database);
                          without it, the station's [Journal] Server
  --config PATH           the station's configuration (default
                          /etc/haldra-control-panel/haldra-control-panel.conf)
  --help                  show this text
  --version               show the program's version
)";

enum Option : int { kSocket = 256, kJournal, kJournalServer, kConfig, kHelp, kVersion };

struct ProgramOptions {
    std::string socketPath;
    std::string journalPath = kDefaultJournal;
    std::string journalServer;
    std::string configPath = kDefaultConfig;
};

void Log(const std::string& text) {
    std::fprintf(stderr, "haldra-journald: %s\n", text.c_str());
}

// The options, or the exit status when the program should end now.
std::optional<ProgramOptions> ParseOptions(int argc, char** argv, int& exitCode) {
    static const option kOptions[] = {
        {"socket", required_argument, nullptr, kSocket},
        {"journal", required_argument, nullptr, kJournal},
        {"journal-server", required_argument, nullptr, kJournalServer},
        {"config", required_argument, nullptr, kConfig},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    ProgramOptions options;
    opterr = 0;
    int option = 0;
    while ((option = ::getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
        switch (option) {
            case kSocket:
                options.socketPath = optarg;
                break;
            case kJournal:
                options.journalPath = optarg;
                break;
            case kJournalServer:
                options.journalServer = optarg;
                break;
            case kConfig:
                options.configPath = optarg;
                break;
            case kHelp:
                std::fputs(kUsage, stdout);
                exitCode = 0;
                return std::nullopt;
            case kVersion:
                std::printf("haldra-journald %s\n", HALDRA_VERSION);
                exitCode = 0;
                return std::nullopt;
            default:
                Log(std::string(optopt == 0 ? "unknown option or one without its value: "
                                            : "an option without its value: ") +
                    argv[optind - 1] + " (see --help)");
                exitCode = 2;
                return std::nullopt;
        }
    }
    if (optind < argc) {
        Log(std::string("an argument that is no option: ") + argv[optind]);
        exitCode = 2;
        return std::nullopt;
    }
    if (options.journalPath.empty()) {
        Log("--journal: an empty path");
        exitCode = 2;
        return std::nullopt;
    }
    return options;
}

// The plant's server the station's configuration names ([Journal] Server),
// so that IT sets it once for the panels and the service; empty when none.
// The INI reader takes a value with a comma for a list: joined again as it
// was written.
std::string StationJournalServer(const std::string& configPath) {
    if (!QFileInfo::exists(QString::fromStdString(configPath))) {
        return {};
    }
    QSettings station(QString::fromStdString(configPath), QSettings::IniFormat);
    const QVariant value = station.value("Journal/Server");
    const QString text = value.typeId() == QMetaType::QStringList
                             ? value.toStringList().join(',')
                             : value.toString();
    return text.trimmed().toStdString();
}

// The socket the service manager passed (the first of LISTEN_FDS, at fd 3),
// when it was passed to this process; -1 otherwise.
int ActivatedSocket() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    if (pid == nullptr || fds == nullptr) {
        return -1;
    }
    char* end = nullptr;
    const long listenPid = std::strtol(pid, &end, 10);
    if (*pid == '\0' || *end != '\0' || listenPid != ::getpid()) {
        return -1;
    }
    const long count = std::strtol(fds, &end, 10);
    if (*fds == '\0' || *end != '\0' || count < 1) {
        return -1;
    }
    // Not for the children of this process (it has none, but the sender's
    // database library might).
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    constexpr int kFirst = 3;
    struct stat st {};
    if (::fstat(kFirst, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        Log("the service manager's fd 3 is no socket");
        return -1;
    }
    return kFirst;
}

// Listens at path, in place of a socket an earlier run left there; open
// to every account, since the service records who each one is.
int ListenAt(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        Log(path + ": the name is too long for a socket");
        return -1;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        Log(std::string("socket: ") + std::strerror(errno));
        return -1;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        ::unlink(path.c_str());
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0666) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        Log(path + ": " + std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace haldra;
    // The journal and what is held beside it are this account's alone.
    ::umask(077);
    int exitCode = 0;
    const std::optional<ProgramOptions> options = ParseOptions(argc, argv, exitCode);
    if (!options) {
        return exitCode;
    }
    std::optional<journal::ServerAddress> server;
    const bool fromStation = options->journalServer.empty();
    const std::string serverUrl =
        fromStation ? StationJournalServer(options->configPath) : options->journalServer;
    if (!serverUrl.empty()) {
        QString error;
        server = journal::ParseServerAddress(QString::fromStdString(serverUrl), error);
        if (!server) {
            Log((fromStation ? options->configPath + ", [Journal] Server: "
                             : std::string("--journal-server: ")) +
                error.toStdString());
            return 2;
        }
    }

    // Blocked before any thread starts, so that every thread leaves them
    // to the signalfd.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    const int stopFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (stopFd < 0) {
        Log(std::string("signalfd: ") + std::strerror(errno));
        return 1;
    }

    int listener = ActivatedSocket();
    bool madeSocket = false;
    if (listener < 0) {
        if (options->socketPath.empty()) {
            Log("no socket: started neither by the service manager nor with --socket");
            return 2;
        }
        listener = ListenAt(options->socketPath);
        if (listener < 0) {
            return 1;
        }
        madeSocket = true;
    }

    QCoreApplication application(argc, argv);
    const QString journalPath =
        QDir::cleanPath(QFileInfo(QString::fromStdString(options->journalPath)).absoluteFilePath());
    // Rows the writer cannot write by the end are held beside the journal:
    // the service's own folder, which outlives it (its /var/tmp does not).
    journal::JournalWriter::Options writing;
    writing.holdFolders =
        QStringList{QFileInfo(journalPath).absolutePath() + "/held journal records"};
    // The sender outlives the writer, so that the last rows written are
    // passed on while the server answers.
    std::optional<journal::JournalSender> sender;
    if (server) {
        sender.emplace(journalPath, *server, ProgramClock());
    }
    journal::JournalWriter writer(journalPath, ProgramClock(), writing);
    if (sender) {
        writer.SetWrittenListener([&sender] { sender->Nudge(); });
    }
    Log("keeping " + journalPath.toStdString() +
        (server ? ", passed on to " + server->Describe().toStdString() : std::string()));
    {
        // A reader's copy waits a moment for the rows already answered, so
        // that a panel's last row is in the Journal window it opens next.
        journald::JournalService::Journal copies{
            journalPath, [&writer] { writer.Flush(std::chrono::seconds(1)); }};
        journald::JournalService service(listener, writer, std::move(copies));
        service.Serve(stopFd);
    }
    if (madeSocket) {
        ::unlink(options->socketPath.c_str());
    }
    const QString unwritten = journal::EndingText(writer.End(), journalPath);
    if (!unwritten.isEmpty()) {
        Log(unwritten.toStdString());
    }
    Log("stopped");
    ::close(stopFd);
    return 0;
}
