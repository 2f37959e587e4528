// haldra-cli: talk to the unit from scripts and service sessions.
//   haldra-cli --port PORT COMMAND...   one exchange per command
//   haldra-cli --port PORT --status     the status word spelt out
//   haldra-cli --list                   the port list
//   haldra-cli --journal [...]          the exposure journal as CSV or JSON
//   haldra-cli --journal --verify       its record checked along its hash chain
//   haldra-cli --journal-server URL --setup-server
//                                       the plant's journal server set up
//   haldra-cli --self-check             the installation checked, one line a check
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QStringList>

#include "journal/server_address.h"
#include "journal/server_setup.h"
#include "link/exchange.h"
#include "link/exchange_trace.h"
#include "link/number_text.h"
#include "link/port_description.h"
#include "link/port_map.h"
#include "link/serial_port.h"
#include "link/status_readout.h"
#include "tools/cli/command_line.h"
#include "tools/cli/journal_listing.h"
#include "tools/cli/self_check.h"
#include "unit/unit.h"

namespace {

using namespace haldra::link;
using haldra::cli::OptionValue;

// Codes 4 and 5 belong to the journal listing and are declared in its header. kExitNoResponse is
// also what a stopped server setup returns, and kExitUsage is also what a port or trace that
// cannot be opened returns.
constexpr int kExitOk = 0;
constexpr int kExitNoResponse = 1;
constexpr int kExitUsage = 2;
constexpr int kExitRefused = 3;

// The help is written in three parts so that the journal's paragraph, kept beside the listing code
// as kJournalHelp, sits between the unit's usage and the other options.
void PrintHelp(std::FILE* out) {
    std::fputs(
        "Usage: haldra-cli [--trace FILE] --port PORT COMMAND...\n"
        "  or:  haldra-cli [--trace FILE] --port PORT --status [--format text|json]\n"
        "  or:  haldra-cli --list\n"
        "  or:  haldra-cli --journal [--journal-file FILE | --journal-service PATH |\n"
        "                  --journal-server URL] [--since DATE] [--until DATE]\n"
        "                  [--format csv|json]\n"
        "  or:  haldra-cli --journal --verify [--journal-file FILE | --journal-service PATH]\n"
        "                  [--journal-server URL]\n"
        "  or:  haldra-cli --journal --refused [--journal-file FILE | --journal-service PATH]\n"
        "  or:  haldra-cli --journal-server URL --setup-server\n"
        "  or:  haldra-cli --self-check [--journal-service PATH] [--journal-file FILE]\n"
        "\n"
        "Sends each COMMAND to the unit on PORT (a device path such as /dev/ttyUSB0,\n"
        "or COMn from the port list) and prints one line per command: the numeric\n"
        "exchange status, a tab, and the reply text.\n"
        "\n"
        "Statuses: 2 READY, 3 CLOSED, 4 Need CAL, 5 Err, 6 data, 7 Received,\n"
        "          8 Invalid, 9 EXP, 10 Done, 39 no response (the words \"no response\"\n"
        "          stand in place of the reply text).\n"
        "A command may hold \\xNN escapes for raw bytes (the binary SCS step form,\n"
        "exactly 11 bytes); a text command is at most 46 characters without CR, LF\n"
        "or zero bytes. Replies show other bytes than printable ASCII as \\xNN.\n"
        "\n",
        out);
    std::fputs(haldra::cli::kJournalHelp, out);
    std::fputs(
        "\n"
        "With --setup-server, makes or brings up to date the journal on the plant's\n"
        "server, connected as the URL's login, which must be allowed to create roles\n"
        "and objects in the database (its owner's); prints what it did. Running it\n"
        "again changes nothing on a server that is up to date. Stations never change\n"
        "the server's schema. --server-setup-sql prints the same steps as SQL for psql\n"
        "(the file server-setup.sql the package ships).\n"
        "\n"
        "  --status      send GUS and print the status word, one indicator a line\n"
        "                (name and value; with --format json one JSON object)\n"
        "  --trace FILE  write every frame sent, reply line received and result to\n"
        "                FILE with the milliseconds since start (unlock code masked)\n"
        "  --list        print the port list: COM number, device, stable by-id name\n"
        "                (or -), USB adapter (or -), separated by tabs\n"
        "  --self-check  check this installation for its qualification, one line a\n"
        "                check (PASS, FAIL or SKIP, its name, what it found): the\n"
        "                programs' versions, the station's file, the journal service\n"
        "                (or the one at --journal-service PATH), the journal's chain\n"
        "                (or that of --journal-file FILE), the journal server, PAM;\n"
        "                exit status 0 when none failed, 1 when one did\n"
        "  --help        show this text\n"
        "  --version     show the program's version\n"
        "\n"
        "Exit status: 0 every command got a reply (whatever it said), 1 some command\n"
        "got none, 2 the port could not be opened or the arguments are wrong, 3 the\n"
        "unit answered --status with something other than a status word (Err, say).\n",
        out);
}

// Gives a hex digit's value from 0 to 15, for either letter case, and -1 for any other character:
// 'b' and 'B' both give 11, and 'g' gives -1.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Expands \xNN escapes; nothing when an escape is malformed.
std::optional<std::string> Unescape(const std::string& text) {
    // The loop reads the text one character at a time. A doubled backslash becomes one backslash.
    // A backslash followed by x and two hex digits becomes that byte, so "A\x41" gives "AA".
    // Anything else after a backslash (a lone one at the end, "\x4", or "\xG1") makes the whole
    // command nothing.
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            bytes += '\\';
            ++i;
        } else if (text[i] == '\\') {
            // i + 3 must still index the text, because the escape takes four characters: with
            // "\x41" of size 4 and i = 0, i + 3 = 3 is in range.
            if (i + 3 >= text.size() || text[i + 1] != 'x' || HexDigit(text[i + 2]) < 0 ||
                HexDigit(text[i + 3]) < 0) {
                return std::nullopt;
            }
            bytes += static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
            // Together with the loop's ++i this steps past all four characters of the escape.
            i += 3;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

// The reply as the command side reads it: printable ASCII as it is, a
// backslash doubled, every other byte as \xNN, so that nothing the device
// sends can drive the operator's terminal.
std::string Escape(std::string_view bytes) {
    // Escape writes its hex in upper case, and Unescape reads either case. A reply printed here
    // therefore reads back as the same bytes when it is given again as a command: byte 0x1B prints
    // as \x1B.
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is tested first because it is printable ASCII. Without this test a reply
        // holding a literal "\x41" could not be told apart from an escaped byte.
        if (c == '\\') {
            text += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += c;
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 0x0F];
        }
    }
    return text;
}

// An empty field would leave two tabs side by side, so the dash keeps every --list line at four
// visible columns.
std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

// Prints one tab-separated line per entry of the port map. The adapter text goes through Escape so
// that no byte in it reaches the terminal unescaped. Listing always succeeds with status 0, even
// when there are no ports and nothing is printed.
int ListPorts() {
    for (const auto& entry : ScanPortMap()) {
        const PortDescription description = DescribePort(entry.device);
        std::printf("%s\t%s\t%s\t%s\n", entry.name.c_str(), entry.device.c_str(),
                    OrDash(description.byIdName).c_str(),
                    OrDash(Escape(AdapterText(description))).c_str());
    }
    return kExitOk;
}

// The commands are stored here already unescaped and already passed by CheckCommand, so
// RunCommands sends them as they stand.
struct Options {
    std::string portName;
    std::string tracePath;
    std::string format = "text";  // of --status: text or json
    bool status = false;
    std::vector<std::string> commands;
};

// The steps run in this order: the port is opened, then the trace, then the exchange is built on
// the port. A failure at either of the first two steps returns kExitUsage before anything is sent.
int RunCommands(const Options& options) {
    SerialPort port;
    if (!RunOpenSequence(port, options.portName)) {
        // A path typed here need never have been a port: not an adapter
        // unplugged, and in the line's words, not the panel's.
        const bool typedPath = options.portName.rfind('/', 0) == 0;
        const bool noDevice = typedPath && port.lastError() == PortError::OpenFailed &&
                              port.lastErrno() == ENOENT;
        const bool notSerial =
            port.lastError() == PortError::SetUpFailed && port.lastErrno() == ENOTTY;
        // The cases are tested in order, first match wins. A missing typed path and ENOTTY get
        // their own words ahead of the generic set-up text, and the port's own error text comes
        // only when none of the other cases matched.
        const std::string reason =
            noDevice                                  ? "there is no such device"
            : notSerial                               ? "it is not a serial port"
            : port.lastError() == PortError::SetUpFailed
                ? "it could not be set up as a serial line (" +
                      std::string(std::strerror(port.lastErrno())) + ")"
            : port.lastError() == PortError::None ? "it could not be set up"
                                                  : port.lastErrorText();
        std::fprintf(stderr, "haldra-cli: cannot open port %s: %s\n", options.portName.c_str(),
                     reason.c_str());
        // A name typed here need never have been listed.
        const std::string advice =
            port.lastError() == PortError::NotInPortList || noDevice || notSerial
                ? "Run haldra-cli --list to see the ports there are."
                : port.lastErrorAdvice();
        if (!advice.empty()) {
            std::fprintf(stderr, "%s\n", advice.c_str());
        }
        return kExitUsage;
    }
    // The trace is created only when --trace was given, and it stays alive until the function
    // returns. Because of that, the pointer handed to SetTrace below stays valid for every
    // exchange.
    std::optional<ExchangeTrace> trace;
    if (!options.tracePath.empty()) {
        trace.emplace(options.tracePath, haldra::ProgramClock());
        if (!trace->isOpen()) {
            std::fprintf(stderr, "haldra-cli: cannot write the trace %s: %s\n",
                         options.tracePath.c_str(), trace->error().c_str());
            return kExitUsage;
        }
    }
    CommandExchange exchange(port);
    if (trace) {
        exchange.SetTrace(&*trace);
    }
    // --status sends no COMMANDs. A missing status word returns 1 when the unit gave no answer,
    // and 3 when it answered with something else.
    if (options.status) {
        haldra::unit::LinkUnit unit(exchange);
        const auto status = unit.Status();
        if (!status) {
            std::fprintf(stderr, "haldra-cli: no status word from the unit (%s)\n",
                         std::string(haldra::unit::RefusalName(status.refusal())).c_str());
            return status.noAnswer() ? kExitNoResponse : kExitRefused;
        }
        std::fputs((options.format == "json" ? StatusReadoutJson(status->word)
                                             : StatusReadout(status->word))
                       .c_str(),
                   stdout);
        return kExitOk;
    }
    int exitCode = kExitOk;
    // Commands go out in the order given. A command with no response sets the exit status to 1,
    // but the loop still sends the rest.
    for (const auto& command : options.commands) {
        const ExchangeStatus status = exchange.SendCommand(command);
        if (status == StatusNoResponse) {
            exitCode = kExitNoResponse;
            std::printf("%d\tno response\n", static_cast<int>(status));
        } else {
            std::printf("%d\t%s\n", static_cast<int>(status),
                        Escape(exchange.replyBytes()).c_str());
        }
        // Each line is flushed as soon as it is printed, so a script reading a pipe sees each
        // reply before the next command is sent.
        std::fflush(stdout);
    }
    return exitCode;
}

// field points at the Options string that the option's value fills, and needs names the value in
// the error message when it is empty.
struct ValueOption {
    std::string_view name;
    const char* needs;
    std::string Options::*field;
};
constexpr ValueOption kValueOptions[] = {
    {"--port", "a port name", &Options::portName},
    {"--trace", "a file name", &Options::tracePath},
    {"--format", "text or json", &Options::format},
};

// Looks for an exact match anywhere in argv, so these modes win whatever order the arguments come
// in.
bool Wants(int argc, char** argv, std::string_view option) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == option) {
            return true;
        }
    }
    return false;
}

// The database's owner sets the server up; a station only writes to it.
int SetUpJournalServer(int argc, char** argv) {
    // Only --journal-server and --setup-server are taken; any other argument is a usage error. If
    // --journal-server appears twice, the later URL is the one used.
    std::string url;
    for (int i = 1; i < argc; ++i) {
        if (const auto value = OptionValue("--journal-server", argc, argv, i)) {
            url = *value;
        } else if (std::string_view(argv[i]) != "--setup-server") {
            std::fprintf(stderr,
                         "haldra-cli: --setup-server takes only --journal-server URL, not %s\n",
                         argv[i]);
            return kExitUsage;
        }
    }
    if (url.empty()) {
        std::fputs("haldra-cli: --setup-server needs --journal-server URL (try --help)\n", stderr);
        return kExitUsage;
    }
    QString error;
    const auto server = haldra::journal::ParseServerAddress(QString::fromUtf8(url.c_str()), error);
    if (!server) {
        std::fprintf(stderr, "haldra-cli: --journal-server: %s\n", error.toUtf8().constData());
        return kExitUsage;
    }
    // The application is made only after the arguments are checked, because Qt loads its database
    // drivers as plugins only once an application exists.
    QCoreApplication application(argc, argv);
    QStringList said;
    bool done = false;
    {
        QSqlDatabase db = haldra::journal::AddServerConnection(*server, "haldra-cli-setup");
        if (!db.open()) {
            error = haldra::journal::PlainServerProblem(*server, db.lastError());
        } else {
            done = haldra::journal::SetUpServer(db, said, error);
        }
    }
    QSqlDatabase::removeDatabase("haldra-cli-setup");
    const QByteArray where = server->Describe().toUtf8();
    // The steps that were carried out are printed even when the setup stopped later, so the
    // operator can see how far it got.
    for (const QString& line : said) {
        std::printf("%s: %s\n", where.constData(), line.toUtf8().constData());
    }
    if (!done) {
        std::fprintf(stderr, "haldra-cli: %s: the setup stopped: %s\n", where.constData(),
                     error.toUtf8().constData());
        return kExitNoResponse;
    }
    return kExitOk;
}

}  // namespace

// The modes are tried in a fixed order: self-check, the setup SQL, server setup, the journal, and
// then the unit's commands. A mode earlier in that order wins, for example --setup-server over
// --journal.
int main(int argc, char** argv) {
    if (haldra::cli::WantsMode(argc, argv, "--self-check")) {
        return haldra::cli::SelfCheck(argc, argv);
    }
    if (Wants(argc, argv, "--server-setup-sql")) {
        std::fputs(haldra::journal::ServerSetupSql().toUtf8().constData(), stdout);
        return kExitOk;
    }
    if (Wants(argc, argv, "--setup-server")) {
        return SetUpJournalServer(argc, argv);
    }
    if (haldra::cli::WantsMode(argc, argv, "--journal")) {
        return haldra::cli::ListJournal(argc, argv);
    }
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // --help, --version and --list act as soon as the loop reaches them. An error in an
        // argument before them is reported first and ends the run.
        if (arg == "--help" || arg == "-h") {
            PrintHelp(stdout);
            return kExitOk;
        }
        if (arg == "--version") {
            std::puts("haldra-cli " HALDRA_VERSION);
            return kExitOk;
        }
        if (arg == "--list") {
            return ListPorts();
        }
        const ValueOption* taken = nullptr;
        // Each value option is tried at position i. OptionValue advances i when the value is a
        // separate argument, and the outer loop then continues past it.
        for (const ValueOption& option : kValueOptions) {
            if (const auto value = OptionValue(option.name, argc, argv, i)) {
                if (value->empty()) {
                    std::fprintf(stderr, "haldra-cli: %s needs %s (try --help)\n",
                                 option.name.data(), option.needs);
                    return kExitUsage;
                }
                options.*option.field = *value;
                taken = &option;
                break;
            }
        }
        if (taken != nullptr) {
            continue;
        }
        if (arg == "--status") {
            options.status = true;
        } else if (arg.rfind("--", 0) == 0) {
            std::fprintf(stderr, "haldra-cli: unknown option %s (try --help)\n", arg.c_str());
            return kExitUsage;
        } else {
            const auto command = Unescape(arg);
            // An argument that unescapes to nothing, such as an empty one, is refused here, before
            // CheckCommand is asked.
            if (!command || command->empty()) {
                std::fprintf(stderr, "haldra-cli: bad command \"%s\"\n", arg.c_str());
                return kExitUsage;
            }
            // Refused before anything is sent: the unit must get exactly
            // what was asked, or nothing.
            if (const CommandFault fault = CheckCommand(*command); fault != CommandFault::None) {
                std::fprintf(stderr, "haldra-cli: command \"%s\" cannot be sent: %s\n", arg.c_str(),
                             DescribeCommandFault(fault));
                return kExitUsage;
            }
            options.commands.push_back(*command);
        }
    }
    // The format is checked after the loop because --format may come before --status on the
    // command line.
    if (options.format != "text" && options.format != "json") {
        std::fprintf(stderr, "haldra-cli: --format takes text or json, not %s\n",
                     options.format.c_str());
        return kExitUsage;
    }
    if (options.format != "text" && !options.status) {
        std::fputs("haldra-cli: --format is for --status (try --help)\n", stderr);
        return kExitUsage;
    }
    // The comparison rejects two cases: no commands and no --status (true == true), and commands
    // together with --status (false == false). Exactly one of the two has to be given.
    if (options.portName.empty() || options.commands.empty() == !options.status) {
        std::fputs("haldra-cli: need --port PORT and either --status or COMMANDs (try --help)\n",
                   stderr);
        return kExitUsage;
    }
    return RunCommands(options);
}
