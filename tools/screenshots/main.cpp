// haldra-screenshots OUTDIR [--measure-seconds N]: the real main window,
// offscreen unless a platform is chosen, talking over a real pseudo-terminal
// to a simulated unit that appears as COM5 in a throw-away config folder.
// Saves main-window-disconnected.png, main-window-connected.png,
// rampline-mid-run.png and administrator-window.png; at a scale factor
// other than 1 (QT_SCALE_FACTOR) the names end in "@<factor>x". With
// --measure-seconds it then runs the window's own loop, polling, for N
// seconds and prints the CPU time that took; with --no-recording the
// journal's recorder writes nowhere meanwhile.
#include <time.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QPixmap>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "admin/administrator_window.h"
#include "app/main_window.h"
#include "journal/journal_path.h"
#include "journal/journal_writer.h"
#include "panel/control_ids.h"
#include "platform/ui/message_box.h"
#include "platform/ui/settings.h"
#include "profiles/rampline_ids.h"
#include "profiles/rampline_window.h"
#include "profiles/run_graph_widget.h"
#include "sim/simulator.h"

namespace {

namespace fs = std::filesystem;
using namespace haldra;
namespace id = panel::id;

constexpr int kUnitPort = 5;

// A config folder that lives as long as the program, so nothing the window
// saves reaches the user's settings or device map.
class ThrowAwayConfigHome {
  public:
    ThrowAwayConfigHome() {
        char pattern[] = "/tmp/haldra-screenshots-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) {
            root_ = pattern;
            ::setenv("XDG_CONFIG_HOME", pattern, 1);
            ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        }
    }
    ~ThrowAwayConfigHome() {
        std::error_code ignored;
        if (!root_.empty()) {
            fs::remove_all(root_, ignored);
        }
    }
    ThrowAwayConfigHome(const ThrowAwayConfigHome&) = delete;
    ThrowAwayConfigHome& operator=(const ThrowAwayConfigHome&) = delete;

    bool ok() const { return !root_.empty(); }
    fs::path portsFolder() const { return root_ / "Haldra Control Panel" / "ports"; }

  private:
    fs::path root_;
};

double CpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct CpuReading {
    double thread = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    double process = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
};

void Click(app::MainWindow& window, int control) {
    if (auto* button = qobject_cast<QAbstractButton*>(window.Item(control))) {
        button->click();
    }
    window.PumpMessages();
}

int PortIndex(app::MainWindow& window, int comNumber) {
    const auto& ports = window.state().ports;
    for (int i = 0; i < ports.portCount; ++i) {
        if (ports.portTable[static_cast<std::size_t>(i)] == comNumber) {
            return i;
        }
    }
    return -1;
}

// "main-window.png" at scale 1, "main-window@2x.png" at scale 2.
fs::path ScaledName(const fs::path& file, const QWidget& window) {
    const double ratio = window.devicePixelRatioF();
    if (ratio == 1.0) {
        return file;
    }
    fs::path scaled = file;
    scaled.replace_filename(file.stem().string() + "@" + QString::number(ratio).toStdString() +
                            "x" + file.extension().string());
    return scaled;
}

bool Save(QWidget& window, const fs::path& name) {
    const fs::path file = ScaledName(name, window);
    if (!window.grab().save(QString::fromStdString(file.string()), "PNG")) {
        std::fprintf(stderr, "haldra-screenshots: cannot write %s\n", file.c_str());
        return false;
    }
    std::printf("wrote %s\n", file.c_str());
    return true;
}

// Runs the window's real loop for the given time; its poll timer keeps
// sending status requests the whole while.
void MeasurePolling(app::MainWindow& window, sim::Simulator& unit, int seconds, const char* what) {
    const std::size_t framesBefore = unit.FrameCount();
    QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &window,
                       [&window] { window.EndDialog(0); });
    const CpuReading start;
    window.DoModal();
    const CpuReading end;
    const double wall = std::chrono::duration<double>(end.wall - start.wall).count();
    const double gui = end.thread - start.thread;
    const double process = end.process - start.process;
    std::printf(
        "measured %.2f s of polling %s (%zu frames heard by the unit)\n"
        "  GUI thread:     %8.2f ms CPU = %.3f %% of one core\n"
        "  whole process:  %8.2f ms CPU = %.3f %% of one core (adds the simulator's thread)\n",
        wall, what, unit.FrameCount() - framesBefore, gui * 1e3, gui / wall * 100.0, process * 1e3,
        process / wall * 100.0);
}

// The Rampline window in the middle of a three-step run, graph and step
// lamps showing; the run is stopped once the picture is taken.
bool SaveRamplineMidRun(app::MainWindow& window, ui::Settings& settings, const fs::path& file) {
    const char* steps[][3] = {{"3.0", "1.0", "5.0"}, {"2.0", "1.0", "8.0"}, {"3.0", "1.0", "12.0"}};
    settings.WriteProfileInt("Table", "Line", 3);
    settings.WriteProfileInt("Table", "Intensity Mode", profiles::IntensityIrradiance);
    settings.WriteProfileString("Table", "Cycle", "2");
    for (int step = 1; step <= 3; ++step) {
        const auto* row = steps[step - 1];
        settings.WriteProfileString("Table", "Exp_time" + std::to_string(step), row[0]);
        settings.WriteProfileString("Table", "DWell_time" + std::to_string(step), row[1]);
        settings.WriteProfileString("Table", "Intensity" + std::to_string(step), row[2]);
    }
    profiles::RamplineWindow rampline(
        window.unit(), settings, window.panel().context.clock, window.RamplineFacts(),
        [](long long) { return secrets::PasswordCheck::Mismatch; }, "",
        sim::UnitSettings{}.unlockCode);
    rampline.Initialize();
    rampline.ShowAndActivate();
    bool saved = false;
    // The run goes on the window's timer; this tool's own flow (no handler
    // of the program) waits in a loop of its own until the picture is taken.
    QEventLoop run;
    QTimer::singleShot(5600, &rampline, [&] {
        rampline.graph()->Redraw();
        saved = Save(rampline, file);
        qobject_cast<QAbstractButton*>(rampline.Item(profiles::id::Stop))->click();
        run.quit();
    });
    qobject_cast<QAbstractButton*>(rampline.Item(profiles::id::Start))->click();
    run.exec();
    return saved;
}

// The Administrator window unlocked with the default password, so that its
// choices show enabled.
bool SaveAdministrator(app::MainWindow& window, ui::Settings& settings, const fs::path& file) {
    admin::AdministratorWindow administrator(window.unit(), settings, &window);
    administrator.Initialize();
    administrator.ShowAndActivate();
    administrator.SetItemText(admin::id::Password, "8096");
    qobject_cast<QAbstractButton*>(administrator.Item(admin::id::CheckPassword))->click();
    administrator.PumpMessages();
    return Save(administrator, file);
}

int Run(const fs::path& outDir, int measureSeconds, bool recording, const fs::path& portsFolder) {
    ui::ScopedMessageBoxRecorder boxes;
    sim::SimulatorConfig config;
    config.unit.warmupMs = 0;  // ready as soon as the lamp is on
    config.linkPath = (portsFolder / ("com" + std::to_string(kUnitPort))).string();
    sim::Simulator unit(config);
    std::string error;
    if (!unit.Start(error)) {
        std::fprintf(stderr, "haldra-screenshots: simulator not started: %s\n", error.c_str());
        return 1;
    }

    ui::Settings settings("haldra-control-panel");
    journal::JournalWriter writer(journal::DefaultJournalPath(), ProgramClock());
    auto window = std::make_unique<app::MainWindow>(settings);
    window->RecordTo(writer);
    window->Initialize();
    window->ShowAndActivate();
    window->PumpMessages();
    bool saved = Save(*window, outDir / "main-window-disconnected.png");

    window->ComboSetCurSel(id::PortList, PortIndex(*window, kUnitPort));
    Click(*window, id::Connect);
    Click(*window, id::LampOn);
    window->FireTimer(panel::kPollTimer);
    window->PumpMessages();
    if (!window->state().connected || !window->IsItemEnabled(id::OpenShutter)) {
        std::fprintf(stderr, "haldra-screenshots: the window did not reach lamp-ready\n");
        saved = false;
    }
    saved = Save(*window, outDir / "main-window-connected.png") && saved;
    saved = SaveRamplineMidRun(*window, settings, outDir / "rampline-mid-run.png") && saved;
    saved = SaveAdministrator(*window, settings, outDir / "administrator-window.png") && saved;

    if (measureSeconds > 0) {
        // Two runs, one of each, tell what keeping the journal costs.
        if (!recording) {
            window->journal().SetSink(nullptr);
        }
        MeasurePolling(*window, unit, measureSeconds,
                       recording ? "into the journal" : "without recording");
    }
    for (const auto& text : boxes.texts()) {
        std::fprintf(stderr, "message box: %s\n", text.c_str());
    }
    window.reset();
    unit.Stop();
    return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path outDir;
    int measureSeconds = 0;
    bool recording = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--measure-seconds") == 0 && i + 1 < argc) {
            measureSeconds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--no-recording") == 0) {
            recording = false;
        } else if (outDir.empty() && argv[i][0] != '-') {
            outDir = argv[i];
        } else {
            outDir.clear();
            break;
        }
    }
    if (outDir.empty()) {
        std::fputs("Usage: haldra-screenshots OUTDIR [--measure-seconds N [--no-recording]]\n",
                   stderr);
        return 2;
    }
    std::error_code fsError;
    fs::create_directories(outDir, fsError);
    if (fsError) {
        std::fprintf(stderr, "haldra-screenshots: %s: %s\n", outDir.c_str(),
                     fsError.message().c_str());
        return 1;
    }
    // Set before Qt starts: the platform and the settings path are read once.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ThrowAwayConfigHome home;
    if (!home.ok()) {
        std::perror("haldra-screenshots: mkdtemp");
        return 1;
    }
    QApplication application(argc, argv);
    return Run(outDir, measureSeconds, recording, home.portsFolder());
}
