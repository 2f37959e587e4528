/*
 * Keeps the time and set-point ranges of a run's graph and turns clock readings into plotted
 * times. Init and FitToProfile set the ranges before a run; WidenForStep and Plot widen the time
 * axis as the run goes on. StartCycle and StartPhase set the origin that Plot measures from: a
 * phase carries on from the last plotted time, and a cycle starts again at 0. Every range change
 * reaches the graph through SetRanges.
 */
#include "profiles/run_graph_drawing.h"

#include <algorithm>
#include <cmath>

namespace haldra::profiles {

namespace {

constexpr double kInitialXMax = 10;
constexpr double kFirstStepGrain = 5;
constexpr double kEdgeMargin = 0.2;

double StepSeconds(const ProfileStep& step) {
    return (step.exposureTenths + step.dwellTenths) / 10.0;
}

double FirstYMax(IntensityMode mode) {
    return mode == IntensityLevel ? 50 : mode == IntensityPower ? 2 : 10;
}

}  // namespace

void RunGraphDrawing::SetRanges() {
    graph_.SetRanges(xMax_, yMax_);
}

void RunGraphDrawing::Init(IntensityMode mode) {
    graph_.Clear();
    xMax_ = kInitialXMax;
    yMax_ = FirstYMax(mode);
    SetRanges();
    graph_.SetAxisCaptions("Exposure Time(S)", "Set Point");
}

void RunGraphDrawing::FitToProfile(const Profile& profile) {
    double highest = 0;
    for (const ProfileStep& step : profile.steps) {
        highest = std::max(highest, field::IntensityValue(profile.mode, step.intensity));
    }
    const double first = FirstYMax(profile.mode);
    switch (profile.mode) {
        case IntensityLevel:
            // Level mode has only two tops: 50 when every set point is below 50, otherwise 100.
            yMax_ = highest < 50 ? 50 : 100;
            break;
        case IntensityPower:
        case IntensityIrradiance:
            // One step up when the largest set point reaches the first top.
            yMax_ = first <= highest ? 2 * first : first;
            break;
    }
    if (!profile.steps.empty()) {
        const double seconds = StepSeconds(profile.steps.front());
        if (seconds > xMax_) {
            // Whole 5-second grains: a first step of 23 s on a 10 s axis adds 5 * ceil(13 / 5) =
            // 15, so the axis ends at 25.
            xMax_ += kFirstStepGrain * std::ceil((seconds - xMax_) / kFirstStepGrain);
        }
    }
    SetRanges();
}

void RunGraphDrawing::WidenForStep(const Profile& profile, int index) {
    // Step 0 is covered by FitToProfile. While the last plotted time is still left of the right
    // edge, the axis is left alone.
    if (index < 1 || index >= static_cast<int>(profile.steps.size()) || xMax_ > lastPlotTime_) {
        return;
    }
    const auto seconds = static_cast<long long>(
        std::ceil(StepSeconds(profile.steps[static_cast<std::size_t>(index)])));
    const long long tens = seconds / 10;
    const long long units = seconds % 10;
    // Rounded up to the next 5 or 10 seconds: 23 s adds 25, 27 s adds 30, and a round 20 s adds
    // exactly 20.
    const long long increase = units == 0 ? seconds : units <= 4 ? 10 * tens + 5 : 10 * tens + 10;
    xMax_ += static_cast<double>(increase);
    SetRanges();
}

void RunGraphDrawing::StartCycle(double now) {
    phaseStart_ = now;
    timeOffset_ = lastPlotTime_ = 0;
}

void RunGraphDrawing::StartPhase(double now) {
    timeOffset_ = lastPlotTime_;
    phaseStart_ = now;
}

void RunGraphDrawing::Plot(double now, double height) {
    const double t = now - phaseStart_ + timeOffset_;
    // Within 0.2 s of the right edge, each point adds one second to the axis, so the curve never
    // reaches the border.
    if (t > xMax_ - kEdgeMargin) {
        xMax_ += 1;
        SetRanges();
    }
    if (height != 0) {
        graph_.AddPoint(t, height);
    } else {
        // A dwell is drawn at a fortieth of the set-point top, for example at 1.25 when the top is
        // 50.
        graph_.AddDwellPoint(t, yMax_ / 40);
    }
    lastPlotTime_ = t;
}

}  // namespace haldra::profiles
