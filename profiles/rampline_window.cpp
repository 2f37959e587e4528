/*
 * Hosts the Rampline dialog on the generic dialog window and connects it to the window logic. The
 * constructor builds the template, uses a graph that draws nothing if the graph control is
 * missing, and creates the logic over one context that names this window as both its controls and
 * its host. Control notifications and the two timers reach the logic parts through a message map.
 * The window also keeps the run controls anchored when enlarged, draws the step lamps, runs
 * deferred actions in order, and gates role-bound controls once FollowRoles is called. When asking
 * for file names it remembers the last folder for each kind of file.
 */
#include "profiles/rampline_window.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/ui/file_dialog.h"
#include "platform/ui/led.h"
#include "profiles/rampline_template.h"
#include "profiles/run_graph_widget.h"

namespace haldra::profiles {

namespace {

// Profile files are opened and saved as plain text with the txt extension.
constexpr const char* kProfileFilter = "Text Documents(*.txt)";

// A graph that draws nothing, for a window whose plot could not be made.
class NoGraph final : public RunGraph {
  public:
    // Every drawing call is ignored, so the logic can run without knowing that the plot is
    // missing.
    void Clear() override {}
    void SetAxisCaptions(const std::string&, const std::string&) override {}
    void SetRanges(double, double) override {}
    void AddPoint(double, double) override {}
};

// Settings of the folders last used, one key per kind of file.
constexpr char kFolderSection[] = "Folders";
// Each kind of file keeps its own last folder under the "Folders" section.
constexpr char kProfileFolder[] = "Profile files";
constexpr char kPictureFolder[] = "Graph pictures";
constexpr char kRunFolder[] = "Run exports";

// A stopped lamp maps to the same phase as a running one. Off, and any other value, falls back to
// SetUp.
RunPhase PhaseOf(StepLamp lamp) {
    switch (lamp) {
        case StepLamp::Exposure:
        case StepLamp::StoppedInExposure:
            return RunPhase::Exposure;
        case StepLamp::Dwell:
        case StepLamp::StoppedInDwell:
            return RunPhase::Dwell;
        case StepLamp::Off:
            break;
    }
    return RunPhase::SetUp;
}

}  // namespace

RamplineWindow::RamplineWindow(unit::Unit& unit, ui::Settings& settings, const Clock& clock,
                               UnitFacts facts,
                               std::function<secrets::PasswordCheck(long long)> checkTablePassword,
                               std::string damagedPasswordText, int unitUnlockCode, QWidget* parent)
    : ui::DialogWindow(RamplineDialogTemplate(), nullptr, parent),
      settings_(settings),
      clock_(clock) {
    // The status line exists before the logic runs, so AfterMessage always has a line to write.
    AddStatusLine(kLockStatusLine);
    RunGraph* runGraph = graph();
    if (!runGraph) {
        missingGraph_ = std::make_unique<NoGraph>();
        runGraph = missingGraph_.get();
    }
    // This window is passed twice, once as the controls the parts use and once as the host that
    // ends the dialog.
    logic_ = std::make_unique<RamplineLogic>(RamplineContext{
        state_, *this, *this, *runGraph, unit, settings, clock, facts,
        std::move(checkTablePassword), std::move(damagedPasswordText), unitUnlockCode});
    if (RunGraphWidget* plot = graph()) {
        // Saving a picture and exporting a run exist only with a real plot, so they are connected
        // only here.
        connect(plot, &RunGraphWidget::SavePictureRequested, this, [this] { SaveGraphPicture(); });
        connect(plot, &RunGraphWidget::ExportRunRequested, this, [this] { ExportRun(); });
    }
    // The map is built after the logic exists, because its handlers capture the logic pointer.
    BuildMessageMap();
    for (const int control : {id::RunGroup, id::Graph, id::Start, id::Continue, id::Stop,
                              id::RunHidden, id::CancelHidden, id::CloseWindow}) {
        if (QWidget* widget = Item(control)) {
            // The run controls' geometry is recorded at template size, before enlarging is
            // allowed. ControlsResized always offsets from these rectangles, not from the current
            // ones, so repeated resizes do not add up.
            runControlsAtTemplateSize_[control] = widget->geometry();
        }
    }
    AllowEnlarging();
}

RamplineWindow::~RamplineWindow() = default;

void RamplineWindow::ControlsResized(QSize extra) {
    for (const auto& [control, base] : runControlsAtTemplateSize_) {
        QRect placed = base;
        if (control == id::RunGroup || control == id::Graph) {
            // The group and the graph grow by the whole extra size. Close Window follows the
            // bottom-right corner, and the other run buttons only move down. With 100 by 50 extra,
            // the graph grows by 100 by 50, Close Window moves right 100 and down 50, and Start
            // moves down 50.
            placed.setSize(base.size() + extra);
        } else if (control == id::CloseWindow) {
            placed.translate(extra.width(), extra.height());
        } else {
            placed.translate(0, extra.height());
        }
        // Only controls found at construction are in the map, so Item returns a widget here.
        Item(control)->setGeometry(placed);
    }
}

RunGraphWidget* RamplineWindow::graph() const {
    return qobject_cast<RunGraphWidget*>(Item(id::Graph));
}

void RamplineWindow::Initialize() {
    // The check makes a second call do nothing, so the logic's start-up, including the watchdog
    // timer, runs only once.
    if (initialized_) {
        return;
    }
    initialized_ = true;
    SetIcon(ui::ApplicationIcon());
    for (const int group : {id::TableGroup, id::RunGroup}) {
        SetItemFont(group, "Arial Black", 12, 600);
    }
    logic_->Initialize();
    // The cell names and the graph's set-point unit read state_.intensityMode, so they come after
    // the logic has set it up.
    NameIntensityCells();
    if (RunGraphWidget* plot = graph()) {
        plot->SetSetPointUnit(field::IntensityUnit(state_.intensityMode));
    }
    for (const int radio : {id::LevelRadio, id::IrradianceRadio, id::PowerRadio}) {
        SetItemDescription(radio,
                           "Unit of the intensity column, as the main window's mode sets it");
    }
    // A locked table is opened with the password.
    if (!state_.editingUnlocked) {
        SetFocusTo(id::Password);
    }
    // The status line is brought in line with the lock state it starts in.
    AfterMessage();
}

std::optional<int> RamplineWindow::ButtonForEnter(int control) const {
    // Enter in the password field is its OK; with nothing typed, nothing.
    if (control == id::Password) {
        // An empty field gives no button, so Enter there does nothing until something is typed.
        return GetItemText(id::Password).empty() ? std::nullopt : std::optional<int>(id::Unlock);
    }
    return std::nullopt;
}

std::vector<int> RamplineWindow::NextFocusAfter(int control) const {
    // The way through a run: unlock, fill, save, start, stop, continue …
    switch (control) {
        case id::Password:  // disabled once the table is open
        case id::Unlock:
            return {id::Exposure(0)};
        case id::Start:
        case id::Continue:
            return {id::Stop};
        case id::Stop:
            return {id::Continue, id::Start};
        case id::Save:
        case id::Download:
            return {id::Start};
        default:
            return {};
    }
}

void RamplineWindow::AfterMessage() {
    const char* status = state_.editingUnlocked ? "Table unlocked" : "Table locked";
    // The text is written only when it changes, since this may run after every message.
    if (GetItemText(kLockStatusLine) != status) {
        SetItemText(kLockStatusLine, status);
    }
}

void RamplineWindow::NameIntensityCells() {
    for (int row = 0; row < kMaxSteps; ++row) {
        Item(id::Intensity(row))
            ->setAccessibleName(
                QString::fromStdString("Step " + std::to_string(row + 1) + " intensity (" +
                                       field::IntensityUnit(state_.intensityMode) + ")"));
    }
}

void RamplineWindow::BuildMessageMap() {
    RamplineLogic* logic = logic_.get();
    using ui::Notification;
    std::vector<ui::MessageEntry> map;
    // The loop covers all 30 value cells, 1099 to 1128 inclusive, each with a text-change handler
    // and a focus-loss check.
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
        {id::Unlock, Notification::Clicked, [this] { Unlock(); }},
        {id::ClearAll, Notification::Clicked, [logic] { logic->table.OnClearAll(); }},
        {id::Open, Notification::Clicked, [logic] { logic->files.OpenProfileFile(); }},
        {id::Save, Notification::Clicked, [logic] { logic->table.SaveProfile(); }},
        {id::Download, Notification::Clicked, [logic] { logic->download.DownloadProfile(); }},
        {id::ClearRampline, Notification::Clicked, [logic] { logic->download.OnClearRampline(); }},
        {id::Start, Notification::Clicked, [this] { StartRun(); }},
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
    // This walks 1099 through 1129, which covers every value cell and then the cycle count. The
    // first focused control found gets the Enter.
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
    // Dwell lamps are green and the rest red. Off shows grey, and any other lamp is lit.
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
    if (RunGraphWidget* plot = graph()) {
        // The graph numbers steps from 1, while rows count from 0.
        plot->ShowStep(row + 1, PhaseOf(lamp));
    }
    // The colour stays in the description.
    led->setAccessibleName(
        QString::fromStdString("Step " + std::to_string(row + 1) + ": " + phase));
}

void RamplineWindow::Defer(std::function<void()> action) {
    deferred_.push_back(std::move(action));
    // A zero-delay single shot is scheduled only for the first queued action outside a run.
    // Actions added while RunDeferred is running join the queue and are taken by its loop.
    if (!runningDeferred_ && deferred_.size() == 1) {
        QTimer::singleShot(0, this, [this] { RunDeferred(); });
    }
}

void RamplineWindow::RunDeferred() {
    // A box shown here lets timers run; actions deferred meanwhile wait
    // for it and come next, in order.
    runningDeferred_ = true;
    // Each action is taken off the queue before it is called, so an action that shows a box and
    // lets more actions be queued does not run twice. Once the dialog has ended, the remaining
    // actions are dropped by the clear.
    while (!deferred_.empty() && !IsEnded()) {
        const std::function<void()> action = std::move(deferred_.front());
        deferred_.pop_front();
        action();
    }
    deferred_.clear();
    runningDeferred_ = false;
}

void RamplineWindow::RecordTo(ProfileRecord& record) {
    // With the record set in the context, the parts' journal check can refuse a start. The reason
    // is shown on Start, Continue and Download.
    logic_->context.record = &record;
    logic_->run.RecordTo(record);
    ShowStartRefusal(record.StartRefusal());
}

void RamplineWindow::ShowStartRefusal(const std::string& why) {
    for (const int control : {id::Start, id::Continue, id::Download}) {
        SetItemDescription(control, why);
    }
}

namespace {

// What each profile control does, as the table of roles names it. Stop and
// Close have none: ending a run's light is never refused.
std::optional<access::Action> ActionOf(int control) {
    using access::Action;
    switch (control) {
        case id::Password:
        case id::Unlock:
            return Action::UnlockProfiles;
        case id::Open:
        case id::Save:
        case id::ClearAll:
            return Action::EditProfile;
        case id::Download:
            return Action::DownloadProfile;
        case id::ClearRampline:
            return Action::ClearUnitProfile;
        case id::Start:
        case id::Continue:
            return Action::RunProfile;
        default:
            return std::nullopt;
    }
}

// These nine controls are the ones the gate takes over, each with an action from ActionOf.
constexpr int kRoleControls[] = {id::Password,      id::Unlock,   id::Open,
                                 id::Save,          id::ClearAll, id::Download,
                                 id::ClearRampline, id::Start,    id::Continue};

// At a station the role is the key to the table: the password field stays
// empty and greyed.
constexpr char kPasswordNotAsked[] =
    "Not asked at this station: Unlock opens the table to a role that may change profiles.";

}  // namespace

void RamplineWindow::FollowRoles(std::function<std::string(access::Action)> whyNot) {
    whyNot_ = std::move(whyNot);
    // The gate holds every control that has an action and asks RoleRefusal why it is refused.
    gate_.emplace(
        *this, [](int id) { return ActionOf(id).has_value(); },
        [this](int id) { return RoleRefusal(id); });
    for (const int control : kRoleControls) {
        // Applying each control right away shows the role refusals before the operator acts.
        gate_->Apply(control);
    }
}

std::string RamplineWindow::RoleRefusal(int id) const {
    if (!whyNot_) {
        // Without FollowRoles nothing is refused by role.
        return {};
    }
    if (id == id::Password) {
        // Once roles are followed, the password field always carries this text, since the role
        // replaces the password.
        return kPasswordNotAsked;
    }
    const auto action = ActionOf(id);
    return action ? whyNot_(*action) : std::string();
}

void RamplineWindow::EnableItem(int id, bool enable) {
    // Requests for gated controls go through the gate rather than directly to the widget. All
    // other controls use the base window.
    if (gate_ && gate_->Holds(id)) {
        gate_->Enable(id, enable);
    } else {
        DialogWindow::EnableItem(id, enable);
    }
}

bool RamplineWindow::IsItemEnabled(int id) const {
    // Gated controls report the enabled state the gate keeps for them.
    return gate_ && gate_->Holds(id) ? gate_->Enabled(id) : DialogWindow::IsItemEnabled(id);
}

void RamplineWindow::SetItemDescription(int id, const std::string& description) {
    if (gate_ && gate_->Holds(id)) {
        gate_->Describe(id, description);
    } else {
        DialogWindow::SetItemDescription(id, description);
    }
}

void RamplineWindow::Unlock() {
    if (whyNot_) {
        if (!whyNot_(access::Action::UnlockProfiles).empty()) {
            // A role that may not unlock gets no message here and no change.
            return;
        }
        // The table logic reads a number from the field; the check the main
        // window hands it at a station asks the role, not the number.
        ui::DialogWindow::SetItemText(id::Password, "0");
    }
    logic_->table.UnlockEditing();
    if (whyNot_) {
        // The field is emptied again, so the "0" is never left showing.
        ui::DialogWindow::SetItemText(id::Password, "");
    }
}

void RamplineWindow::EndForExit() {
    // Ending for program exit skips the confirmation but still abandons the run first.
    logic_->EndNow(ui::IdCancel);
}

void RamplineWindow::EndDialog(int result) {
    ui::DialogWindow::EndDialog(result);
}

void RamplineWindow::StartRun() {
    logic_->run.Start();
    RunGraphWidget* plot = graph();
    // The plot's clock starts only if Start actually began a run. It reports seconds since the
    // start, so 2500 ms later it reads 2.5.
    if (plot && logic_->run.running()) {
        const long long start = clock_.MillisSinceStart();
        plot->BeginRun([this, start] {
            return static_cast<double>(clock_.MillisSinceStart() - start) / 1000.0;
        });
    }
}

std::optional<std::string> RamplineWindow::AskFileName(bool save, const char* kind,
                                                       const std::string& caption,
                                                       const std::string& filter,
                                                       const std::string& extension,
                                                       const std::string& suggestedName) {
    std::string folder = settings_.GetProfileString(kFolderSection, kind, "");
    if (folder.empty()) {
        // With no folder stored for this kind, the home folder is used, in the file system's
        // encoding.
        folder = QFile::encodeName(QDir::homePath()).toStdString();
    }
    const std::string suggested = (std::filesystem::path(folder) / suggestedName).string();
    std::optional<std::string> chosen =
        save ? ui::GetSaveFileName(this, caption, filter, extension, suggested)
             : ui::GetOpenFileName(this, caption, filter, extension, suggested);
    if (chosen) {
        // Only a chosen file updates the stored folder, which is its parent folder. The settings
        // are synced straight away.
        settings_.WriteProfileString(kFolderSection, kind,
                                     std::filesystem::path(*chosen).parent_path().string());
        settings_.Sync();
    }
    return chosen;
}

std::optional<std::string> RamplineWindow::AskOpenFileName() {
    auto chosen = AskFileName(false, kProfileFolder, "Open", kProfileFilter, "txt",
                              profileFile_.empty() ? "rampline-profile.txt" : profileFile_);
    if (chosen) {
        // Only the file name is kept. The folder is remembered separately in the settings.
        profileFile_ = std::filesystem::path(*chosen).filename().string();
    }
    return chosen;
}

std::optional<std::string> RamplineWindow::AskSaveFileName() {
    auto chosen = AskFileName(true, kProfileFolder, "Save As", kProfileFilter, "txt",
                              profileFile_.empty() ? "rampline-profile.txt" : profileFile_);
    if (chosen) {
        profileFile_ = std::filesystem::path(*chosen).filename().string();
    }
    return chosen;
}

namespace {
// The run's time for a file name and for the picture's title.
QDateTime RunTime(const RunGraphWidget& plot) {
    // A run with no valid start time uses the current time instead.
    return plot.RunStartedAt().isValid() ? plot.RunStartedAt() : QDateTime::currentDateTime();
}
std::string RunFileName(const RunGraphWidget& plot, const char* extension) {
    // The name is built from the run time to the minute, followed by the given extension.
    return "rampline-run-" + RunTime(plot).toString("yyyy-MM-dd-HHmm").toStdString() + "." +
           extension;
}
}  // namespace

void RamplineWindow::SaveGraphPicture() {
    RunGraphWidget* plot = graph();
    const auto path = AskFileName(true, kPictureFolder, "Save graph as PNG", "PNG images (*.png)",
                                  "png", RunFileName(*plot, "png"));
    if (!path) {
        return;
    }
    // The picture's title names the last profile file, or says the profile is unsaved, followed by
    // the run time.
    const std::string title = (profileFile_.empty() ? "unsaved profile" : profileFile_) + " — " +
                              RunTime(*plot).toString("yyyy-MM-dd HH:mm").toStdString();
    if (!plot->SavePng(*path, title)) {
        MessageBox("The graph could not be saved to " + *path, "Error", ui::Icon::Error);
    }
}

void RamplineWindow::ExportRun() {
    RunGraphWidget* plot = graph();
    const auto path = AskFileName(true, kRunFolder, "Export run as CSV", "CSV files (*.csv)", "csv",
                                  RunFileName(*plot, "csv"));
    // An error is shown only when a path was chosen and the export failed. Cancelling the dialog
    // shows nothing.
    if (path && !plot->ExportCsv(*path)) {
        MessageBox("The run could not be exported to " + *path, "Error", ui::Icon::Error);
    }
}

}  // namespace haldra::profiles
