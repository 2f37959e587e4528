// haldra-sim: a simulated curing unit on a pseudo-terminal, for trying the
// control panel and the link layer without the hardware.
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/simulator.h"

namespace {

using haldra::sim::Simulator;
using haldra::sim::SimulatorConfig;
using SteadyClock = std::chrono::steady_clock;

// Printed verbatim for --help; every option listed here needs an entry in kOptions and a case in
// ParseOptions.
constexpr const char* kUsage = R"(Usage: haldra-sim [OPTION]...
Serves a simulated curing unit on a pseudo-terminal. The slave path is the
first line printed; each time the device reappears its new path follows.
SIGUSR1 makes the device vanish or come back; SIGINT or SIGTERM end the
program, removing the --link symlink.

  --link PATH             keep a symlink to the slave at PATH, e.g.
                          "$XDG_CONFIG_HOME/Haldra Control Panel/ports/com7"
  --verbose               log every command and reply on stderr
  --help                  show this text
  --version               show the program's version

Unit:
  --warmup-ms N           lamp warm-up time (default 3000)
  --uncalibrated          the unit needs calibration
  --status-bits N         fault bits latched at start until "CLR":
                          1 alarm, 8 shutter homing error, 128 exposure fault
  --unlock-code N         four-digit profile unlock code (default 8096)
  --light-guide-mm D      light guide diameter (default 5.00)
  --max-irradiance E      maximum irradiance in W/cm2 (default 20.00)
  --lamp-hours N          lamp hours at start (default 116)
  --surface-lamp          a surface-curing lamp instead of a standard one
  --board-revision N      "VEB" reply, revision times ten (default 23)
  --io-revision N         "VIO" reply, revision times ten (default 11)
  --no-plc                a unit without the PLC function ("GPM" and "SPM"
                          answer "Err")
  --lamp-type LETTER      lamp type letter reported by "GLT" (default H)
  --lamp-compat C         lamp compatibility reported by "GLT": standard
                          (default) or surface

Faults:
  --silent                answer no command
  --silent-for CMD[,CMD]  answer none of these commands (name or full text)
  --reply TEXT            answer TEXT (Err, Invalid, "Need CAL", EXP or any
                          text) instead of carrying the command out ...
  --reply-count N         ... for the next N replies (default 1)
  --ton-silent            "TON" lights the lamp but is not answered
  --delay-ms N            send each reply N ms after its command
  --late-once-ms N        the first reply leaves N ms late, the next ones
                          in order after it (a unit busy once)
  --garbage               junk bytes in front of every reply line
  --overlong              every reply line padded to 300 characters
  --lf-noise              LF bytes before, inside and after every reply line
  --vanish-after-ms N     the device vanishes N ms after start ...
  --reappear-after-ms N   ... and comes back N ms after vanishing

Profile runs:
  --shutter-delay-ms N    "RUN" opens the shutter N ms late; the exposure
                          time counts from the opening
  --run-err               "RUN" is answered "Err"
  --intensity-exp N       the next N intensity commands (SIL, SPW, SIR) are
                          answered "EXP"
  --run-fault-bits N      status bits that appear during the first run:
                          1 alarm, 8 shutter homing error, 128 exposure
                          fault (latched until "CLR"), 2 the lamp goes out ...
  --run-fault-after-ms N  ... N ms after the first accepted "RUN" (default 0)
)";

// Codes start at 256, so none can equal the '?' that getopt_long returns for an unknown option or
// a missing value.
enum Option : int {
    kLink = 256,
    kVerbose,
    kHelp,
    kVersion,
    kWarmupMs,
    kUncalibrated,
    kStatusBits,
    kUnlockCode,
    kLightGuideMm,
    kMaxIrradiance,
    kLampHours,
    kSurfaceLamp,
    kBoardRevision,
    kIoRevision,
    kNoPlc,
    kLampType,
    kLampCompat,
    kSilent,
    kSilentFor,
    kReply,
    kReplyCount,
    kTonSilent,
    kDelayMs,
    kLateOnceMs,
    kGarbage,
    kOverlong,
    kLfNoise,
    kVanishAfterMs,
    kReappearAfterMs,
    kShutterDelayMs,
    kRunErr,
    kIntensityExp,
    kRunFaultBits,
    kRunFaultAfterMs,
};

// Bit 7 of the "GLT" code: set for standard lamp compatibility.
constexpr int kStandardCompatibility = 0x80;

// config goes to the Simulator as a whole; verbose and the two toggle times are handled by main
// itself.
struct ProgramOptions {
    SimulatorConfig config;
    bool verbose = false;
    std::optional<int> vanishAfterMs;
    std::optional<int> reappearAfterMs;
};

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text, Number low, Number high) {
    Number value{};
    const char* end = text.data() + text.size();
    // from_chars must consume the whole text, so "12ms" or " 12" is refused. The value must also
    // lie in [low, high]: ParseNumber<int>("70000", 0, 9999) is empty.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::istringstream stream(text);
    for (std::string part; std::getline(stream, part, ',');) {
        // Empty pieces are dropped: "GUS,,SCD," gives GUS and SCD.
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

// Returns the options, or the exit code when the program should end now.
std::optional<ProgramOptions> ParseOptions(int argc, char** argv, int& exitCode) {
    // The all-null entry ends the table for getopt_long. With an empty short-option string, only
    // long options are accepted.
    static const option kOptions[] = {
        {"link", required_argument, nullptr, kLink},
        {"verbose", no_argument, nullptr, kVerbose},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {"warmup-ms", required_argument, nullptr, kWarmupMs},
        {"uncalibrated", no_argument, nullptr, kUncalibrated},
        {"status-bits", required_argument, nullptr, kStatusBits},
        {"unlock-code", required_argument, nullptr, kUnlockCode},
        {"light-guide-mm", required_argument, nullptr, kLightGuideMm},
        {"max-irradiance", required_argument, nullptr, kMaxIrradiance},
        {"lamp-hours", required_argument, nullptr, kLampHours},
        {"surface-lamp", no_argument, nullptr, kSurfaceLamp},
        {"board-revision", required_argument, nullptr, kBoardRevision},
        {"io-revision", required_argument, nullptr, kIoRevision},
        {"no-plc", no_argument, nullptr, kNoPlc},
        {"lamp-type", required_argument, nullptr, kLampType},
        {"lamp-compat", required_argument, nullptr, kLampCompat},
        {"silent", no_argument, nullptr, kSilent},
        {"silent-for", required_argument, nullptr, kSilentFor},
        {"reply", required_argument, nullptr, kReply},
        {"reply-count", required_argument, nullptr, kReplyCount},
        {"ton-silent", no_argument, nullptr, kTonSilent},
        {"delay-ms", required_argument, nullptr, kDelayMs},
        {"late-once-ms", required_argument, nullptr, kLateOnceMs},
        {"garbage", no_argument, nullptr, kGarbage},
        {"overlong", no_argument, nullptr, kOverlong},
        {"lf-noise", no_argument, nullptr, kLfNoise},
        {"vanish-after-ms", required_argument, nullptr, kVanishAfterMs},
        {"reappear-after-ms", required_argument, nullptr, kReappearAfterMs},
        {"shutter-delay-ms", required_argument, nullptr, kShutterDelayMs},
        {"run-err", no_argument, nullptr, kRunErr},
        {"intensity-exp", required_argument, nullptr, kIntensityExp},
        {"run-fault-bits", required_argument, nullptr, kRunFaultBits},
        {"run-fault-after-ms", required_argument, nullptr, kRunFaultAfterMs},
        {nullptr, 0, nullptr, 0},
    };
    // One day in milliseconds, the ceiling for every time option; 86 400 000 fits an int.
    constexpr int kMaxMs = 24 * 3600 * 1000;
    ProgramOptions options;
    auto& unit = options.config.unit;
    auto& faults = options.config.commandFaults;
    auto& line = options.config.lineFaults;
    // Held apart until all options are read, so --reply-count and --reply may come in either
    // order.
    std::optional<int> replyCount;
    const auto fail = [&](const std::string& message) {
        std::cerr << "haldra-sim: " << message << "\nTry 'haldra-sim --help'.\n";
        // Exit code 2 marks a usage error; returning nullopt lets each case simply return
        // fail(...).
        exitCode = 2;
        return std::nullopt;
    };

    // Stops getopt_long from printing its own message, so unknown options reach the default case
    // and get this program's wording.
    opterr = 0;
    int index = -1;
    // index is reset after each option because getopt_long sets it only for a recognised long
    // option; -1 leaves the name empty.
    for (int code; (code = getopt_long(argc, argv, "", kOptions, &index)) != -1; index = -1) {
        // optarg is null for options without a value.
        const std::string value = optarg != nullptr ? optarg : "";
        // The option as its table names it: argv[optind - 1] is its value
        // when the value came as a word of its own.
        const std::string name = index >= 0 ? std::string("--") + kOptions[index].name : "";
        const std::string bad = "invalid value '" + value + "' for " + name;
        const auto integer = [&](int low, int high) { return ParseNumber<int>(value, low, high); };
        std::optional<int> number;
        std::optional<double> real;
        switch (code) {
            case kLink:
                options.config.linkPath = value;
                break;
            case kVerbose:
                options.verbose = true;
                break;
            case kHelp:
                std::cout << kUsage;
                exitCode = 0;
                return std::nullopt;
            case kVersion:
                std::cout << "haldra-sim " HALDRA_VERSION "\n";
                exitCode = 0;
                return std::nullopt;
            case kWarmupMs:
                if (!(number = integer(0, kMaxMs))) {
                    return fail(bad);
                }
                unit.warmupMs = *number;
                break;
            case kUncalibrated:
                unit.calibrated = false;
                break;
            case kStatusBits:
                number = integer(0, 255);
                // Only bits inside kLatchedAlarmBits may be set; any other bit refuses the value.
                if (!number || (*number & ~haldra::sim::kLatchedAlarmBits) != 0) {
                    return fail(bad + " (use 1, 8, 128 or their sum)");
                }
                unit.alarmBits = *number;
                break;
            case kUnlockCode:
                // The length check makes "0042" valid and "42" not: the code must be written with
                // four digits.
                if (!(number = integer(0, 9999)) || value.size() != 4) {
                    return fail(bad);
                }
                unit.unlockCode = *number;
                break;
            case kLightGuideMm:
                if (!(real = ParseNumber<double>(value, 0.01, 100.0))) {
                    return fail(bad);
                }
                unit.lightGuideMm = *real;
                break;
            case kMaxIrradiance:
                if (!(real = ParseNumber<double>(value, haldra::sim::kMinIrradiance, 1e6))) {
                    return fail(bad);
                }
                unit.maxIrradiance = *real;
                break;
            case kLampHours:
                if (!(number = integer(0, 16383))) {
                    return fail(bad);
                }
                unit.lampHours = *number;
                break;
            case kSurfaceLamp:
                unit.standardLamp = false;
                break;
            case kBoardRevision:
            case kIoRevision:
                if (!(number = integer(0, 255))) {
                    return fail(bad);
                }
                (code == kBoardRevision ? unit.boardRevision : unit.ioRevision) = *number;
                break;
            case kNoPlc:
                unit.plcFunction = false;
                break;
            case kLampType:
                if (value.size() != 1 || value[0] < 'A' || value[0] > 'Z') {
                    return fail(bad + " (use one capital letter)");
                }
                // The letter replaces the low bits and bit 7 is kept: with standard compatibility
                // (0x80) and 'H' the code becomes 0x80 | 'H'.
                unit.lampCompatibility =
                    (unit.lampCompatibility & kStandardCompatibility) | value[0];
                break;
            case kLampCompat:
                if (value != "standard" && value != "surface") {
                    return fail(bad + " (use standard or surface)");
                }
                // Only bit 7 changes, so --lamp-type and --lamp-compat may come in either order.
                unit.lampCompatibility = (unit.lampCompatibility & ~kStandardCompatibility) |
                                         (value == "standard" ? kStandardCompatibility : 0);
                break;
            case kSilent:
                faults.silentAll = true;
                break;
            case kSilentFor:
                // A later --silent-for replaces the earlier list instead of adding to it.
                faults.silentCommands = SplitCommas(value);
                break;
            case kReply:
                faults.forcedReply = value;
                break;
            case kReplyCount:
                // A count of 0 is accepted.
                if (!(replyCount = integer(0, 1'000'000'000))) {
                    return fail(bad);
                }
                break;
            case kTonSilent:
                faults.tonSilent = true;
                break;
            case kDelayMs:
                if (!(number = integer(0, kMaxMs))) {
                    return fail(bad);
                }
                line.replyDelayMs = *number;
                break;
            case kLateOnceMs:
                if (!(number = integer(0, kMaxMs))) {
                    return fail(bad);
                }
                line.lateOnceMs = *number;
                break;
            case kGarbage:
                line.garbage = true;
                break;
            case kOverlong:
                line.overlong = true;
                break;
            case kLfNoise:
                line.lfNoise = true;
                break;
            case kVanishAfterMs:
            case kReappearAfterMs:
                if (!(number = integer(0, kMaxMs))) {
                    return fail(bad);
                }
                (code == kVanishAfterMs ? options.vanishAfterMs : options.reappearAfterMs) = number;
                break;
            case kShutterDelayMs:
            case kRunFaultAfterMs:
                if (!(number = integer(0, kMaxMs))) {
                    return fail(bad);
                }
                (code == kShutterDelayMs ? faults.shutterDelayMs : faults.runFaultAfterMs) = *number;
                break;
            case kRunErr:
                faults.runErr = true;
                break;
            case kIntensityExp:
                if (!(number = integer(0, 1'000'000'000))) {
                    return fail(bad);
                }
                faults.intensityExpCount = *number;
                break;
            case kRunFaultBits:
                // At least one bit must be set, and besides the latched bits only status::LampOn
                // is allowed.
                number = integer(1, 255);
                if (!number ||
                    (*number & ~(haldra::sim::kLatchedAlarmBits | haldra::sim::status::LampOn)) != 0) {
                    return fail(bad + " (use 1, 2, 8, 128 or their sum)");
                }
                faults.runFaultBits = *number;
                break;
            default:
                // getopt_long returns '?' for an unknown option or a missing value; argv[optind -
                // 1] is then the word that failed.
                return fail(std::string("unknown or incomplete option ") + argv[optind - 1]);
        }
    }
    // Any word left after the options is refused.
    if (optind < argc) {
        return fail(std::string("unexpected argument ") + argv[optind]);
    }
    if (replyCount && faults.forcedReply.empty()) {
        return fail("--reply-count needs --reply");
    }
    if (!faults.forcedReply.empty()) {
        // --reply without --reply-count answers in place of a single command.
        faults.forcedReplyCount = replyCount.value_or(1);
    }
    return options;
}

// Flips between present and vanished; reports each change.
void ToggleDevice(Simulator& simulator, bool& vanished) {
    if (vanished) {
        // An empty path means the reappearance failed; the device stays vanished, and the next
        // toggle tries again.
        const std::string path = simulator.Reappear();
        vanished = path.empty();
        if (!vanished) {
            // Only paths go to stdout, status goes to stderr, so a script reading stdout sees each
            // new slave path; endl flushes it at once.
            std::cout << path << std::endl;
        }
        std::cerr << (vanished ? "haldra-sim: could not reappear\n" : "haldra-sim: reappeared\n");
    } else {
        simulator.Vanish();
        vanished = true;
        std::cerr << "haldra-sim: device vanished\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    auto options = ParseOptions(argc, argv, exitCode);
    if (!options) {
        return exitCode;
    }
    if (options->verbose) {
        // Without --verbose the config's log is left as it is.
        options->config.log = [](const std::string& line) { std::cerr << line << '\n'; };
    }

    // Blocked before the server thread starts, so it inherits the mask and
    // the signals arrive only through the signalfd.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    // Without the block, SIGINT or SIGTERM would end the process at once and skip Stop, which
    // removes the --link symlink.
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
        std::perror("haldra-sim: pthread_sigmask");
        return 1;
    }
    // The descriptor becomes readable when one of the blocked signals is pending.
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("haldra-sim: signalfd");
        return 1;
    }

    Simulator simulator(options->config);
    std::string error;
    if (!simulator.Start(error)) {
        std::cerr << "haldra-sim: " << error << '\n';
        return 1;
    }
    // The first line on stdout is the slave path, flushed so a waiting reader gets it now.
    std::cout << simulator.slavePath() << std::endl;

    bool vanished = false;
    std::optional<SteadyClock::time_point> nextToggle;
    if (options->vanishAfterMs) {
        nextToggle = SteadyClock::now() + std::chrono::milliseconds(*options->vanishAfterMs);
    }
    for (;;) {
        // With no timed toggle pending, poll waits for a signal only.
        int timeoutMs = -1;
        if (nextToggle) {
            // Rounding up keeps poll from waking before the deadline; a deadline already past
            // gives 0, which polls without waiting.
            const auto wait =
                std::chrono::ceil<std::chrono::milliseconds>(*nextToggle - SteadyClock::now());
            timeoutMs = static_cast<int>(std::max<std::int64_t>(wait.count(), 0));
        }
        pollfd fd{signalFd, POLLIN, 0};
        const int ready = poll(&fd, 1, timeoutMs);
        if (ready == 0) {
            ToggleDevice(simulator, vanished);
            nextToggle.reset();
            // A reappearance is scheduled only after a vanish. A toggle that brought the device
            // back schedules nothing, so each of the two timed toggles happens once unless
            // reappearing fails.
            if (vanished && options->reappearAfterMs) {
                nextToggle =
                    SteadyClock::now() + std::chrono::milliseconds(*options->reappearAfterMs);
            }
            continue;
        }
        signalfd_siginfo info{};
        // A poll error or a short read is ignored and the loop waits again.
        if (ready < 0 || read(signalFd, &info, sizeof info) != sizeof info) {
            continue;
        }
        if (info.ssi_signo == SIGUSR1) {
            // SIGUSR1 leaves nextToggle alone, so a pending timed toggle still fires later and
            // flips whatever state the device is in by then.
            ToggleDevice(simulator, vanished);
            continue;
        }
        // SIGINT and SIGTERM end the loop.
        break;
    }
    simulator.Stop();
    close(signalFd);
    return 0;
}
