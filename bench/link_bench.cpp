// The link's costs: building a frame, classifying a reply, and whole
// exchanges with the simulated unit over a real pseudo-terminal, answered
// and unanswered. The exchanges report CPU time per exchange for the
// calling thread and for the whole process (which adds the simulator's
// server thread), so a busy wait on either side shows up.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <string>
#include <string_view>

#include "link/exchange.h"
#include "link/frame.h"
#include "link/serial_port.h"
#include "sim/line_codec.h"
#include "sim/simulator.h"

namespace {

using namespace haldra;

// The 11-byte step record with CR, LF and zero bytes in its payload.
const std::string kStepRecord("SCS\x00\x0D\x0A\x0D\x00\x00\x00\x00", 11);

void BM_BuildFrame(benchmark::State& state, std::string_view command) {
    link::FrameBytes frame{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(command);
        const bool binary = link::BuildFrame(command, frame);
        benchmark::DoNotOptimize(binary);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK_CAPTURE(BM_BuildFrame, GUS, std::string_view("GUS"));
BENCHMARK_CAPTURE(BM_BuildFrame, SIL42, std::string_view("SIL42"));
BENCHMARK_CAPTURE(BM_BuildFrame, SCS_binary, std::string_view(kStepRecord));

// ClassifyReply strips the line in place, so every call gets a fresh copy
// of the line as it came off the wire; the copy is part of the time.
void BM_ClassifyReply(benchmark::State& state, std::string_view text) {
    const std::string line = sim::EncodeReply(text, {});
    link::ReplyBuffer arrived;
    line.copy(arrived.replyText.data(), line.size());
    arrived.replyLength = static_cast<std::uint8_t>(line.size());
    for (auto _ : state) {
        link::ReplyBuffer reply = arrived;
        benchmark::DoNotOptimize(reply);
        benchmark::DoNotOptimize(link::ClassifyReply(reply));
    }
}
// "64" is data, which is checked against every keyword first.
BENCHMARK_CAPTURE(BM_ClassifyReply, READY, std::string_view("READY"));
BENCHMARK_CAPTURE(BM_ClassifyReply, Received, std::string_view("Received"));
BENCHMARK_CAPTURE(BM_ClassifyReply, data_64, std::string_view("64"));

double CpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double WallSeconds() {
    using Seconds = std::chrono::duration<double>;
    return Seconds(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU seconds of the calling thread and of the whole process.
struct CpuReading {
    double thread = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    double process = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    double wall = WallSeconds();
};

// A simulated unit and the port opened on it as Connect opens a real one.
class UnitOnPty {
  public:
    explicit UnitOnPty(benchmark::State& state) {
        std::string error;
        if (!unit_.Start(error)) {
            state.SkipWithError(("simulator: " + error).c_str());
            return;
        }
        if (!port_.OpenPort(unit_.slavePath()) || !port_.ConfigurePort() ||
            !port_.SetPortTimeouts() || !port_.PurgePort()) {
            state.SkipWithError("cannot open the simulator's pseudo-terminal");
            return;
        }
        ready_ = true;
    }
    bool ready() const { return ready_; }
    sim::Simulator& unit() { return unit_; }
    link::CommandExchange& exchange() { return exchange_; }

  private:
    sim::Simulator unit_;
    link::SerialPort port_;
    link::CommandExchange exchange_{port_};
    bool ready_ = false;
};

// Per-exchange CPU counters; the simulator's share is the process's time
// less the calling thread's, the server thread being the only other one.
void ReportCpu(benchmark::State& state, const CpuReading& start, double scale, const char* unit) {
    const CpuReading end;
    const auto n = static_cast<double>(state.iterations());
    const double thread = (end.thread - start.thread) * scale / n;
    const double process = (end.process - start.process) * scale / n;
    state.counters[std::string("caller_cpu_") + unit] = thread;
    state.counters[std::string("sim_cpu_") + unit] = process - thread;
    state.counters[std::string("proc_cpu_") + unit] = process;
}

void BM_ExchangeGUS(benchmark::State& state) {
    UnitOnPty setup(state);
    if (!setup.ready()) {
        return;
    }
    const CpuReading start;
    for (auto _ : state) {
        if (setup.exchange().SendCommand("GUS") != link::StatusData) {
            state.SkipWithError("GUS was not answered with data");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    ReportCpu(state, start, 1e6, "us");
}
BENCHMARK(BM_ExchangeGUS)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Each exchange sends twice and waits out both reply windows (about 1 s),
// so a few iterations are enough. The wait must be spent asleep in poll().
void BM_ExchangeUnanswered(benchmark::State& state) {
    UnitOnPty setup(state);
    if (!setup.ready()) {
        return;
    }
    setup.unit().SetSilent(true);
    const CpuReading start;
    for (auto _ : state) {
        if (setup.exchange().SendCommand("GUS") != link::StatusNoResponse) {
            state.SkipWithError("a silent unit was heard");
            break;
        }
    }
    const CpuReading end;
    ReportCpu(state, start, 1e3, "ms");
    const double wall = end.wall - start.wall;
    state.counters["caller_core_pct"] = (end.thread - start.thread) / wall * 100.0;
    state.counters["proc_core_pct"] = (end.process - start.process) / wall * 100.0;
}
BENCHMARK(BM_ExchangeUnanswered)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
