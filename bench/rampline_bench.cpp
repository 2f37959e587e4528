// The Rampline window's costs: the run graph's append-and-redraw at 10 k,
// 100 k and 1 M points of a run (it should not grow), and the CPU a running
// profile takes while it waits on the shutter and the dwell, drawing
// included. Offscreen unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <QAbstractButton>
#include <QApplication>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "platform/ui/message_box.h"
#include "profiles/rampline_ids.h"
#include "profiles/rampline_window.h"
#include "profiles/run_graph_widget.h"
#include "sim/simulator.h"

namespace {

using namespace haldra;

constexpr double kPointSeconds = 0.02;  // one point per graph timer tick

// A run as the graph sees it: 10 s exposures at 5.0 and 7.5 W/cm² with 5 s
// dwells just above the axis, a point every 20 ms.
double RunHeight(long long point) {
    const double t = static_cast<double>(point) * kPointSeconds;
    const double inCycle = std::fmod(t, 30.0);
    return inCycle < 10 ? 5.0 : inCycle < 15 ? 0.25 : inCycle < 25 ? 7.5 : 0.25;
}

// One iteration is one redraw period of a running profile: five points
// (100 ms of run) and a redraw; every tenth iteration the time axis grows
// by 1 s, as it does once the run has reached its right end.
void BM_GraphAppendAndRedraw(benchmark::State& state) {
    const long long points = state.range(0);
    profiles::RunGraphWidget plot;
    plot.resize(640, 400);
    plot.show();
    plot.Clear();
    plot.SetAxisCaptions("Exposure Time(S)", "Set Point");
    double xMax = static_cast<double>(points) * kPointSeconds;
    plot.SetRanges(xMax, 10);
    for (long long i = 0; i < points; ++i) {
        plot.AddPoint(static_cast<double>(i) * kPointSeconds, RunHeight(i));
    }
    plot.Redraw();
    long long next = points;
    long long period = 0;
    for (auto _ : state) {
        for (int i = 0; i < 5; ++i, ++next) {
            plot.AddPoint(static_cast<double>(next) * kPointSeconds, RunHeight(next));
        }
        if (++period % 10 == 0) {
            xMax += 1;
            plot.SetRanges(xMax, 10);
        }
        plot.Redraw();
    }
    state.counters["kept_points"] = static_cast<double>(plot.KeptPoints().size());
}
BENCHMARK(BM_GraphAppendAndRedraw)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMicrosecond);

// The redraw of everything (axes, the whole run) that a grown time axis
// brings at most once a second and at least every 5 s.
void BM_GraphFullRedraw(benchmark::State& state) {
    const long long points = state.range(0);
    profiles::RunGraphWidget plot;
    plot.resize(640, 400);
    plot.show();
    plot.Clear();
    const double xMax = static_cast<double>(points) * kPointSeconds;
    plot.SetRanges(xMax, 10);
    for (long long i = 0; i < points; ++i) {
        plot.AddPoint(static_cast<double>(i) * kPointSeconds, RunHeight(i));
    }
    bool wide = false;
    for (auto _ : state) {
        wide = !wide;
        plot.SetRanges(wide ? xMax * 1.01 : xMax, 10);
        plot.Redraw();
    }
    state.counters["kept_points"] = static_cast<double>(plot.KeptPoints().size());
}
BENCHMARK(BM_GraphFullRedraw)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMicrosecond);

double CpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double WallSeconds() {
    using Seconds = std::chrono::duration<double>;
    return Seconds(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One profile step of a 6 s exposure and a 4 s dwell, run by the real
// window against the simulator; the time is almost all waiting.
void BM_RunningProfileCpu(benchmark::State& state) {
    char folder[] = "/tmp/haldra-bench-XXXXXX";
    const std::filesystem::path home = ::mkdtemp(folder);
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    const auto ports = home / "Haldra Control Panel" / "ports";
    std::filesystem::create_directories(ports);
    sim::SimulatorConfig config;
    config.unit.warmupMs = 0;
    config.linkPath = (ports / "com5").string();
    sim::Simulator unit(config);
    std::string error;
    if (!unit.Start(error)) {
        state.SkipWithError(("simulator: " + error).c_str());
        return;
    }
    ui::ScopedMessageBoxRecorder boxes;
    {
        ui::Settings settings("haldra-control-panel");
        settings.WriteProfileInt("Configuration", "COM Port", 5);
        settings.WriteProfileInt("Table", "Line", 1);
        settings.WriteProfileInt("Table", "Intensity Mode", profiles::IntensityIrradiance);
        settings.WriteProfileString("Table", "Cycle", "1");
        settings.WriteProfileString("Table", "Exp_time1", "6.0");
        settings.WriteProfileString("Table", "DWell_time1", "4.0");
        settings.WriteProfileString("Table", "Intensity1", "2.0");
        settings.Sync();

        app::MainWindow main(settings);
        main.Initialize();
        qobject_cast<QAbstractButton*>(main.Item(panel::id::Connect))->click();
        main.PumpMessages();
        if (!main.state().connected || !main.unit().LampOn().ok()) {
            state.SkipWithError("could not connect to the simulator");
            return;
        }
        profiles::RamplineWindow rampline(
            main.unit(), settings, main.panel().context.clock, main.RamplineFacts(),
            [](long long) { return secrets::PasswordCheck::Mismatch; }, "",
            sim::UnitSettings{}.unlockCode);
        rampline.Initialize();
        rampline.show();
        auto* start = qobject_cast<QAbstractButton*>(rampline.Item(profiles::id::Start));
        const double thread0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double wall0 = WallSeconds();
        for (auto _ : state) {
            start->click();
            // The run goes on the window's graph timer; the benchmark itself
            // (no handler of the program) waits for its last word.
            while (boxes.texts().empty()) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
        }
        const double wall = WallSeconds() - wall0;
        state.counters["run_s"] = wall;
        state.counters["gui_core_pct"] =
            (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0) / wall * 100;
        state.counters["proc_core_pct"] =
            (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0) / wall * 100;
        if (boxes.texts().empty() || boxes.texts().back() != "Rampline is completed!") {
            state.SkipWithError("the run did not complete");
        }
    }
    unit.Stop();
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_RunningProfileCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
