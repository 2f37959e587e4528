// haldra-control-panel: the operator's panel for the curing light source.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/application.h"

namespace {
void PrintHelp() {
    std::puts(
        "Usage: haldra-control-panel [--simulator] [--trace FILE] [--journal FILE]\n"
        "                            [--journal-server URL]\n"
        "\n"
        "  --simulator   also start a simulated unit and list it as a COM port\n"
        "                (COM99 unless that number is taken), to try the panel\n"
        "                without hardware\n"
        "  --trace FILE  write every frame sent, reply line received and result\n"
        "                to FILE with the milliseconds since start, for service\n"
        "                (the unlock code is masked)\n"
        "  --journal FILE  keep the exposure journal in FILE (an SQLite database)\n"
        "                instead of the one the settings name, by default\n"
        "                $XDG_DATA_HOME/Haldra Control Panel/journal.sqlite\n"
        "  --journal-server URL  also pass the journal on to the plant's PostgreSQL\n"
        "                server, postgresql://user@host:port/database?sslmode=…\n"
        "                (the password comes from ~/.pgpass or PGPASSFILE); the\n"
        "                rows wait in the journal file while it is away\n"
        "  --help        show this text\n"
        "  --version     show the program's version");
}
// Without a display Qt's window system plugin aborts with a core dump and
// a hint to reinstall; say plainly what is missing instead. A platform
// chosen on purpose (offscreen, vnc …) needs no display.
const char* MissingDesktop() {
    // A variable counts as set only when present and non-empty, so DISPLAY= with nothing after it
    // counts as unset.
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // An unset or empty QT_QPA_PLATFORM leaves Qt to pick a display platform. The comparison
    // checks only a prefix, so "wayland-egl" counts as wayland and needs a display too.
    const bool displayPlatform = platform == nullptr || *platform == '\0' ||
                                 std::strncmp(platform, "xcb", 3) == 0 ||
                                 std::strncmp(platform, "wayland", 7) == 0;
    // Either variable is enough. For example, QT_QPA_PLATFORM=offscreen passes with neither set.
    if (displayPlatform && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
        return "DISPLAY or WAYLAND_DISPLAY not set";
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    haldra::app::StartOptions options;
    // Options are read in order. The first unknown one ends the program with status 2, while
    // --help or --version ends it at once with 0, even after other options. A repeated option
    // keeps its last value.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--simulator") == 0) {
            options.withSimulator = true;
        } else if (std::strcmp(argv[i], "--trace") == 0 || std::strcmp(argv[i], "--journal") == 0 ||
                   std::strcmp(argv[i], "--journal-server") == 0) {
            const bool server = std::strcmp(argv[i], "--journal-server") == 0;
            // A value that is missing or begins with "--" is refused. So "--trace --simulator" is
            // an error rather than a trace file named "--simulator", and a file name beginning
            // with "--" cannot be given.
            if (i + 1 == argc || std::strncmp(argv[i + 1], "--", 2) == 0) {
                std::fprintf(stderr, "haldra-control-panel: %s needs %s (try --help)\n", argv[i],
                             server ? "a URL" : "a file name");
                return 2;
            }
            // The reference picks the field to fill: --journal-server fills journalServer, --trace
            // fills tracePath, and the remaining case, --journal, fills journalPath.
            std::string& value = server                                 ? options.journalServer
                                 : std::strcmp(argv[i], "--trace") == 0 ? options.tracePath
                                                                        : options.journalPath;
            value = argv[i + 1];
            // Skips the value just taken, so it is not read as an option.
            ++i;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintHelp();
            return 0;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("haldra-control-panel " HALDRA_VERSION);
            return 0;
        } else {
            std::fprintf(stderr, "haldra-control-panel: unknown option %s (try --help)\n", argv[i]);
            return 2;
        }
    }
    // This check runs before QApplication is built, since building it is where the window system
    // plugin would abort.
    if (const char* missing = MissingDesktop()) {
        std::fprintf(stderr,
                     "haldra-control-panel: needs a desktop session (%s); start it from the "
                     "desktop, or over ssh with -X\n",
                     missing);
        return 2;
    }
    QApplication application(argc, argv);
    // The process exits with whatever InitInstance returns: 2 when a start option is refused, 0
    // once the window has closed.
    return haldra::app::Application().InitInstance(options);
}
