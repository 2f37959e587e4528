#include "profiles/rampline_window.h"

#include <QApplication>

#include "platform/ui/file_dialog.h"
#include "platform/ui/led.h"
#include "profiles/rampline_template.h"
#include "profiles/run_plot.h"

namespace haldra::profiles {

namespace {

constexpr const char* kProfileFilter = "Text Documents(*.txt)";

// A graph that draws nothing, for a window whose plot could not be made.
class NoGraph final : public RunGraph {
  public:
    void Clear() override {}
    void SetAxisCaptions(const std::string&, const std::string&) override {}
    void SetRanges(double, double) override {}
    void AddPoint(double, double) override {}
};

const char* IntensityUnit(IntensityMode mode) {
    switch (mode) {
        case IntensityLevel:
            return " (%)";
        case IntensityPower:
            return " (W)";
        case IntensityIrradiance:
            return " (W/cm²)";
    }
    return "";
}

}  // namespace

RamplineWindow::RamplineWindow(panel::PanelContext& main,
                               std::function<bool(long long)> tablePasswordMatches,
                               int unitUnlockCode, QWidget* parent)
    : ui::DialogWindow(RamplineDialogTemplate(), nullptr, parent) {
    RunGraph* runGraph = graph();
    if (!runGraph) {
        missingGraph_ = std::make_unique<NoGraph>();
        runGraph = missingGraph_.get();
    }
    logic_ = std::make_unique<RamplineLogic>(
        RamplineContext{state_, *this, *this, *runGraph, main.link, main.settings, main.clock,
                        main.state, std::move(tablePasswordMatches), unitUnlockCode});
    BuildMessageMap();
}

RamplineWindow::~RamplineWindow() = default;

RunPlot* RamplineWindow::graph() const {
    return qobject_cast<RunPlot*>(Item(id::Graph));
}

void RamplineWindow::Initialize() {
    if (initialized_) {
        return;
    }
    initialized_ = true;
    SetIcon(ui::ApplicationIcon());
    for (const int group : {id::TableGroup, id::RunGroup}) {
        SetItemFont(group, "Arial Black", 12, 600);
    }
    logic_->Initialize();
    NameIntensityCells();
}

void RamplineWindow::NameIntensityCells() {
    for (int row = 0; row < kMaxSteps; ++row) {
        Item(id::Intensity(row))
            ->setAccessibleName(QString::fromStdString("Step " + std::to_string(row + 1) +
                                                       " intensity" +
                                                       IntensityUnit(state_.intensityMode)));
    }
}

void RamplineWindow::BuildMessageMap() {
    RamplineLogic* logic = logic_.get();
    using ui::Notification;
    std::vector<ui::MessageEntry> map;
    for (int cell = id::FirstValueCell; cell <= id::LastValueCell; ++cell) {
        map.push_back(
            {cell, Notification::TextChanged, [logic, cell] { logic->table.OnTextChanged(cell); }});
        map.push_back({cell, Notification::KillFocus,
                       [logic, cell] { logic->table.ValidateCell(cell, false); }});
    }
    const std::vector<ui::MessageEntry> rest = {
        {id::CycleCount, Notification::TextChanged,
         [logic] { logic->table.OnTextChanged(id::CycleCount); }},
        {id::CycleCount, Notification::KillFocus,
         [logic] { logic->table.ValidateCycleCount(false); }},
        {id::Unlock, Notification::Clicked, [logic] { logic->table.UnlockEditing(); }},
        {id::ClearAll, Notification::Clicked, [logic] { logic->table.OnClearAll(); }},
        {id::Open, Notification::Clicked, [logic] { logic->files.OpenProfileFile(); }},
        {id::Save, Notification::Clicked, [logic] { logic->table.SaveProfile(); }},
        {id::Download, Notification::Clicked, [logic] { logic->download.DownloadProfile(); }},
        {id::ClearRampline, Notification::Clicked, [logic] { logic->download.OnClearRampline(); }},
        {id::Start, Notification::Clicked, [logic] { logic->run.Start(); }},
        {id::Continue, Notification::Clicked, [logic] { logic->run.Continue(); }},
        {id::Stop, Notification::Clicked, [logic] { logic->run.Stop(); }},
        {id::CloseWindow, Notification::Clicked, [logic] { logic->CloseWithConfirmation(); }},
        // The hidden buttons of the template do nothing.
        {id::SaveProfileHidden, Notification::Clicked, [] {}},
        {id::RunHidden, Notification::Clicked, [] {}},
        {id::CancelHidden, Notification::Clicked, [] {}},
        {kGraphTimer, Notification::Timer, [logic] { logic->graph.GraphTimerTick(); }},
        {kWatchdogTimer, Notification::Timer, [logic] { logic->WatchdogTick(); }},
    };
    map.insert(map.end(), rest.begin(), rest.end());
    SetMessageMap(std::move(map));
}

void RamplineWindow::OnCancel(ui::CloseReason reason) {
    // Escape never closes the window; the close box asks first.
    if (reason != ui::CloseReason::EscapeKey) {
        logic_->CloseWithConfirmation();
    }
}

void RamplineWindow::PreTranslateKeyDown(int qtKey) {
    if (!IsEnterKey(qtKey)) {
        return;
    }
    for (int control = id::FirstValueCell; control <= id::CycleCount; ++control) {
        if (ItemHasFocus(control)) {
            logic_->OnEnterKey(control);
            return;
        }
    }
}

void RamplineWindow::SetStepLed(int control, int colour, int mode) {
    auto* led = qobject_cast<ui::Led*>(Item(control));
    if (!led) {
        return;
    }
    led->SetLed(colour, mode, 0);
    const int step = control - id::FirstStepLed + 1;
    const char* phase = mode == led::Grey      ? "not running"
                        : colour == led::Green ? "dwell running"
                                               : "exposure running";
    led->setAccessibleDescription(
        QString::fromStdString("Step " + std::to_string(step) + ": " + phase));
}

bool RamplineWindow::PumpOneMessage() {
    if (ended_) {
        return false;
    }
    // With the graph timer stopped nothing may come for a while; the run
    // only passes here then on its way out, so it must not wait.
    if (IsTimerRunning(kGraphTimer)) {
        ui::DialogWindow::PumpOneMessage();
    } else {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return !ended_;
}

void RamplineWindow::EndDialog(int result) {
    ended_ = true;
    ui::DialogWindow::EndDialog(result);
}

std::optional<std::string> RamplineWindow::AskOpenFileName() {
    return ui::GetOpenFileName(this, "Open", kProfileFilter, "txt");
}

std::optional<std::string> RamplineWindow::AskSaveFileName() {
    return ui::GetSaveFileName(this, "Save As", kProfileFilter, "txt");
}

}  // namespace haldra::profiles
