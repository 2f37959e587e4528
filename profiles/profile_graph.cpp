/*
 * Keeps the run graph's axis ranges and plots the set point over time. InitGraph clears the graph
 * and sets a starting range for the intensity mode; FitGraphToProfile raises the y range to the
 * table's highest intensity and the x range to cover the first step. WidenGraphForStep and
 * WidenIfAtEdge push the x range out as the run goes on. PlotRunPoint, called from the run's phase
 * loops, and GraphTimerTick add points at a time built from phaseStart and graphTimeOffset, and
 * both update lastPlotTime, which the run reads back as the next phase's offset.
 */
#include "profiles/profile_graph.h"

#include <cmath>

#include "link/number_text.h"
#include "profiles/rampline_logic.h"

namespace haldra::profiles {

namespace {
constexpr double kInitialXMax = 10;
constexpr double kPointSpacing = 0.02;
}  // namespace

void ProfileGraph::InitGraph() {
    RamplineState& s = state();
    context().graph.Clear();
    s.xMax = kInitialXMax;
    // Starting y range: 50 for level, 2 for power, 10 for any other mode.
    s.yMax = s.intensityMode == IntensityLevel ? 50 : s.intensityMode == IntensityPower ? 2 : 10;
    context().graph.SetRanges(s.xMax, s.yMax);
    context().graph.SetAxisCaptions("Exposure Time(S)", "Set Point");
}

double ProfileGraph::RowSeconds(int row) const {
    // A blank or unreadable cell counts as 0 seconds.
    const auto seconds = [this](int cell) { return link::ScanNumber(Text(cell)).value_or(0.0); };
    return seconds(id::Exposure(row)) + seconds(id::Dwell(row));
}

void ProfileGraph::FitGraphToProfile() {
    RamplineState& s = state();
    double highest = s.yMax;
    // Rows are scanned up to the first blank intensity cell; the maximum starts at the current
    // yMax, so nothing here shrinks the range.
    for (int row = 0; row < kMaxSteps; ++row) {
        const std::string text = Text(id::Intensity(row));
        if (text.empty()) {
            break;
        }
        highest = std::max(highest, link::ScanNumber(text).value_or(0.0));
    }
    switch (s.intensityMode) {
        case IntensityLevel:
            // Level mode only takes 50 or 100: a highest value of 50 or more gives 100.
            s.yMax = highest < 50 ? 50 : 100;
            break;
        case IntensityPower:
            // Power and irradiance grow by one step only, even if the highest value is further
            // above: yMax 2 with a highest of 3.5 becomes 4.
            if (s.yMax <= highest) {
                s.yMax += 2;
            }
            break;
        case IntensityIrradiance:
            if (s.yMax <= highest) {
                s.yMax += 10;
            }
            break;
    }
    // Only a run from step 1 fits x to the first step's exposure plus dwell, in steps of 5: 23 s
    // with xMax 10 gives 25.
    if (s.startStep == 1) {
        const double first = RowSeconds(0);
        while (s.xMax < first) {
            s.xMax += 5;
        }
    }
    context().graph.SetRanges(s.xMax, s.yMax);
}

void ProfileGraph::WidenGraphForStep(int step) {
    RamplineState& s = state();
    // Step 1 is covered by FitGraphToProfile; a range already past the last plotted time is left
    // alone.
    if (step < 2 || step > s.stepCount || s.xMax > s.lastPlotTime) {
        return;
    }
    const auto seconds = static_cast<long long>(std::ceil(RowSeconds(step - 1)));
    const long long tens = seconds / 10;
    const long long units = seconds % 10;
    // Units 1 to 4 round up to the next five and units 5 to 9 to the next ten, while a whole
    // multiple of ten is added as it is: 23 s adds 25, 27 s adds 30, 20 s adds 20.
    const long long increase = units == 0 ? seconds : units <= 4 ? 10 * tens + 5 : 10 * tens + 10;
    s.xMax += static_cast<double>(increase);
    context().graph.SetRanges(s.xMax, s.yMax);
}

double ProfileGraph::PlottedTime() const {
    // Time since the current phase began plus the plot time of the phases before it.
    return Now() - state().phaseStart + state().graphTimeOffset;
}

double ProfileGraph::PlottedHeight() const {
    // Outside exposures the curve runs just above the time axis.
    return state().plotIntensity != 0 ? state().plotIntensity : state().yMax / 40;
}

void ProfileGraph::WidenIfAtEdge(double t) {
    RamplineState& s = state();
    // A point within 0.2 of the right edge widens the x range by 1.
    if (t > s.xMax - 0.2) {
        s.xMax += 1;
        context().graph.SetRanges(s.xMax, s.yMax);
    }
}

void ProfileGraph::PlotRunPoint() {
    RamplineState& s = state();
    if (s.exposurePhase) {
        // In an exposure the height is the running step's intensity cell; a step number outside
        // 1..kMaxSteps keeps the last height.
        if (s.currentStep >= 1 && s.currentStep <= kMaxSteps) {
            s.plotIntensity = static_cast<float>(
                link::ScanNumber(Text(id::Intensity(s.currentStep - 1))).value_or(0.0));
        }
        s.stoppedInExposure = false;
    } else {
        s.plotIntensity = 0;
    }
    const double t = PlottedTime();
    WidenIfAtEdge(t);
    // A point closer than kPointSpacing to the last is not added, but lastPlotTime still moves to
    // t.
    if (t >= s.lastPlotTime + kPointSpacing) {
        context().graph.AddPoint(t, PlottedHeight());
    }
    s.lastPlotTime = t;
}

void ProfileGraph::GraphTimerTick() {
    const double t = PlottedTime();
    WidenIfAtEdge(t);
    // The timer adds its point without the spacing check.
    context().graph.AddPoint(t, PlottedHeight());
    state().lastPlotTime = t;
}

}  // namespace haldra::profiles
