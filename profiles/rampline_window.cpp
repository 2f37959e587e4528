#include "profiles/rampline_window.h"

#include <QTimer>

#include "platform/ui/file_dialog.h"
#include "platform/ui/led.h"
#include "profiles/rampline_template.h"
#include "profiles/run_graph_widget.h"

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

RamplineWindow::RamplineWindow(link::CommandExchange& link, ui::Settings& settings,
                               const Clock& clock, UnitFacts facts,
                               std::function<secrets::PasswordCheck(long long)> checkTablePassword,
                               std::string damagedPasswordText, int unitUnlockCode, QWidget* parent)
    : ui::DialogWindow(RamplineDialogTemplate(), nullptr, parent) {
    AddStatusLine(kLockStatusLine);
    RunGraph* runGraph = graph();
    if (!runGraph) {
        missingGraph_ = std::make_unique<NoGraph>();
        runGraph = missingGraph_.get();
    }
    logic_ = std::make_unique<RamplineLogic>(RamplineContext{
        state_, *this, *this, *runGraph, link, settings, clock, facts,
        std::move(checkTablePassword), std::move(damagedPasswordText), unitUnlockCode});
    BuildMessageMap();
}

RamplineWindow::~RamplineWindow() = default;

RunGraphWidget* RamplineWindow::graph() const {
    return qobject_cast<RunGraphWidget*>(Item(id::Graph));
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
    for (const int radio : {id::LevelRadio, id::IrradianceRadio, id::PowerRadio}) {
        SetItemDescription(radio,
                           "Unit of the intensity column, as the main window's mode sets it");
    }
    // A locked table is opened with the password.
    if (!state_.editingUnlocked) {
        SetFocusTo(id::Password);
    }
    AfterMessage();
}

void RamplineWindow::AfterMessage() {
    const char* status = state_.editingUnlocked ? "Table unlocked" : "Table locked";
    if (GetItemText(kLockStatusLine) != status) {
        SetItemText(kLockStatusLine, status);
    }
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
        {kGraphTimer, Notification::Timer, [logic] { logic->run.Tick(); }},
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

void RamplineWindow::ShowStepLamp(int row, StepLamp lamp) {
    auto* led = qobject_cast<ui::Led*>(Item(id::StepLed(row)));
    if (!led) {
        return;
    }
    const bool dwell = lamp == StepLamp::Dwell || lamp == StepLamp::StoppedInDwell;
    led->SetLed(dwell ? ui::Led::Green : ui::Led::Red,
                lamp == StepLamp::Off ? ui::Led::Grey : ui::Led::Lit, 0);
    const char* phase = "";
    switch (lamp) {
        case StepLamp::Off:
            phase = "not running";
            break;
        case StepLamp::Exposure:
            phase = "exposure running";
            break;
        case StepLamp::Dwell:
            phase = "dwell";
            break;
        case StepLamp::StoppedInExposure:
            phase = "stopped in its exposure";
            break;
        case StepLamp::StoppedInDwell:
            phase = "stopped in its dwell";
            break;
    }
    // The colour stays in the description.
    led->setAccessibleName(
        QString::fromStdString("Step " + std::to_string(row + 1) + ": " + phase));
}

void RamplineWindow::Defer(std::function<void()> action) {
    deferred_.push_back(std::move(action));
    if (!runningDeferred_ && deferred_.size() == 1) {
        QTimer::singleShot(0, this, [this] { RunDeferred(); });
    }
}

void RamplineWindow::RunDeferred() {
    // A box shown here lets timers run; actions deferred meanwhile wait
    // for it and come next, in order.
    runningDeferred_ = true;
    while (!deferred_.empty() && !IsEnded()) {
        const std::function<void()> action = std::move(deferred_.front());
        deferred_.pop_front();
        action();
    }
    deferred_.clear();
    runningDeferred_ = false;
}

void RamplineWindow::EndForExit() {
    logic_->EndNow(ui::IdCancel);
}

void RamplineWindow::EndDialog(int result) {
    ui::DialogWindow::EndDialog(result);
}

std::optional<std::string> RamplineWindow::AskOpenFileName() {
    return ui::GetOpenFileName(this, "Open", kProfileFilter, "txt");
}

std::optional<std::string> RamplineWindow::AskSaveFileName() {
    return ui::GetSaveFileName(this, "Save As", kProfileFilter, "txt");
}

}  // namespace haldra::profiles
