/*
 * The main window: it owns the unit session and its journal recorder, turns each control's
 * notification into a panel call or a queued action, and keeps the connection and journal status
 * lines current. Construction builds the session, the panel and the message map. Initialize runs
 * once, from OnInitDialog. RecordTo and ForwardTo attach the journal's outputs, and AfterMessage
 * refreshes the wait cursor and the connection line. In station mode it also keeps a sign-in with
 * an idle lock, and it gates the controls and two menu entries by the roles of whoever is signed
 * in. For menu entries, the panel's own wish is kept in panelMenuEnables_, apart from the role
 * refusal, so that either one can change without losing the other.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QIcon>
#include <QMenuBar>
#include <algorithm>

#include "admin/administrator_window.h"
#include "app/about_dialog.h"
#include "app/main_dialog_template.h"
#include "journal/journal_health.h"
#include "journal/journal_path.h"
#include "journal/journal_window.h"
#include "platform/secrets/password_store.h"
#include "platform/ui/led.h"
#include "platform/ui/message_box.h"
#include "platform/ui/station_config.h"
#include "profiles/rampline_window.h"

namespace haldra::app {

namespace {
namespace id = panel::id;
using panel::PendingAction;

// The group boxes carry a heavier font than the rest of the window.
constexpr int kGroupBoxes[] = {id::SessionGroup, id::StatusGroup,  id::LampGroup,
                               id::ShutterGroup, id::ReadingGroup, id::ExposureGroup};

// What each control that changes the unit does, as the table of roles
// names it. Close Shutter has none: stopping light is never refused. The
// reading buttons have none either: reading commands nothing.
std::optional<access::Action> ActionOf(int control) {
    using access::Action;
    // Each field and its Up, Down and Set buttons map to one action, so a role gets the whole
    // group or none of it. ClearCalibration counts as changing set points, and the port list
    // counts as connecting.
    switch (control) {
        case id::Connect:
        case id::PortList:
            return Action::Connect;
        case id::Disconnect:
            return Action::Disconnect;
        case id::LampOn:
        case id::ClearAlarm:  // the session asks the same of "CLR"
            return Action::LampOn;
        case id::LampOff:
            return Action::LampOff;
        case id::OpenShutter:
            return Action::Shutter;
        case id::ExposureTimer:
            return Action::TimedExposure;
        case id::IrisLevel:
        case id::IrisUp:
        case id::IrisDown:
        case id::SetIris:
            return Action::SetIris;
        case id::ExposureTime:
        case id::ExposureUp:
        case id::ExposureDown:
        case id::SetExposure:
            return Action::SetExposureTime;
        case id::Setpoint:
        case id::SetpointUp:
        case id::SetpointDown:
        case id::SetSetpoint:
        case id::ClearCalibration:
            return Action::SetSetPoints;
        default:
            return std::nullopt;
    }
}

// The same 21 controls for which ActionOf returns an action; ApplyAccess re-gates only these. A
// case added to ActionOf but not here would not be refreshed when the signed-in roles change.
constexpr int kGatedControls[] = {
    id::Connect,          id::PortList,    id::Disconnect,    id::LampOn,       id::ClearAlarm,
    id::LampOff,          id::OpenShutter, id::ExposureTimer, id::IrisLevel,    id::IrisUp,
    id::IrisDown,         id::SetIris,     id::ExposureTime,  id::ExposureUp,   id::ExposureDown,
    id::SetExposure,      id::Setpoint,    id::SetpointUp,    id::SetpointDown, id::SetSetpoint,
    id::ClearCalibration,
};

// Menu entries as {popup, position}; the menu bar's own as {-1, position}.
constexpr std::pair<int, int> kRamplineEntry{panel::menu::Popup, panel::menu::Rampline};
// -1 marks a menu bar entry; ApplyMenuItem and the enable overrides tell the two kinds apart by a
// negative first member.
constexpr std::pair<int, int> kAdministratorEntry{-1, panel::menu_bar::Administrator};

// Calls back at every key, click, wheel turn or pointer move anywhere in
// the program, and lets the event go on.
class InputWatch final : public QObject {
  public:
    // The callback is moved in and held for the filter's lifetime.
    explicit InputWatch(std::function<void()> onInput) : onInput_(std::move(onInput)) {}

  protected:
    // The base eventFilter's answer is passed on, so no event is swallowed. Pointer movement alone
    // counts as input, so someone only watching and moving the mouse keeps the station unlocked.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::MouseButtonPress:
            case QEvent::MouseMove:
            case QEvent::Wheel:
            case QEvent::TouchBegin:
                onInput_();
                break;
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> onInput_;
};

}  // namespace

MainWindow::MainWindow(ui::Settings& settings, const Clock& clock,
                       std::unique_ptr<unit::Unit> standIn)
    : ui::DialogWindow(MainDialogTemplate(), &MainMenuTemplate()) {
    // The recorder is made first so its plain pointer can be kept before the unique_ptr moves into
    // the session.
    auto recorder = std::make_unique<journal::Recorder>(clock, journal::ThisStation());
    journal_ = recorder.get();
    // With a given unit, the session talks to it instead of making its own.
    session_ = standIn
                   ? std::make_unique<unit::UnitSession>(std::move(recorder), std::move(standIn))
                   : std::make_unique<unit::UnitSession>(std::move(recorder));
    AddStatusLine(kConnectionStatusLine);
    AddStatusLine(kJournalStatusLine);
    SetItemText(kJournalStatusLine, "Journal: not kept");
    // Read once here; Initialize only uses it to test whether the saved port is among the listed
    // ones.
    state_.savedPort = settings.GetProfileInt("Configuration", "COM Port", 0);
    // Only the low byte counts, and only 1 means Power: a stored 0x101 gives Power, while 0 or 2
    // give Irradiance.
    state_.setpointMode = (settings.GetProfileInt("Configuration", "Setpoint", 0) & 0xFF) == 1
                              ? panel::SetpointMode::Power
                              : panel::SetpointMode::Irradiance;
    // subWindows starts empty; the two lambdas below fill it, after the panel already exists.
    panel_ = std::make_unique<panel::ControlPanel>(
        panel::PanelContext{state_, *this, *this, *session_, settings, clock, {}});
    panel_->context.subWindows.rampline = [this, &settings] { return RunRamplineWindow(settings); };
    // stationMode_ is set after this lambda is made, but it is read only when the lambda runs.
    // Outside station mode, or with no one signed in, openedBy stays empty.
    panel_->context.subWindows.administrator = [this, &settings] {
        // At a station the menu entry is there only for a role that opens
        // the settings, which then asks no numeric password.
        const auto& signedIn = session_->signedIn();
        const std::string openedBy = stationMode_ && signedIn
                                         ? signedIn->user + " (" + signedIn->roles.Words() + ")"
                                         : std::string();
        return admin::RunAdministratorWindow(this, *session_, settings, journal_, openedBy);
    };
    // Built before the station settings are read, so the map is the same in both modes.
    BuildMessageMap();
    const ui::StationConfig station(settings);
    stationMode_ = station.Mode() == ui::StationMode::Station;
    if (stationMode_) {
        roleGroups_ = {station.OperatorGroup(), station.ProcessEngineerGroup(),
                       station.QualityGroup(), station.AdministratorGroup()};
        // Minutes to milliseconds: 10 gives 600000. SignedIn starts the lock only for a value
        // above zero, so 0 means no idle lock.
        idleLockMs_ = station.IdleLockMinutes() * 60 * 1000;
        ownTitle_ = windowTitle();
        AddStatusLine(kSignInStatusLine);
        session_->CheckAccess(true);
        // The gate holds exactly the controls ActionOf maps, and it asks ControlRefusal for the
        // reason a control is refused.
        gate_.emplace(
            *this, [](int id) { return ActionOf(id).has_value(); },
            [this](int id) { return ControlRefusal(id); });
        connect(session_.get(), &unit::UnitSession::accessChanged, this, [this] { ApplyAccess(); });
        // Single shot: the lock fires once, and input restarts it through InputWatch.
        idleLock_.setSingleShot(true);
        // A coarse timer may fire 5% off: thirty seconds early on ten
        // minutes, which an operator would notice as a lock too soon.
        idleLock_.setTimerType(Qt::PreciseTimer);
        connect(&idleLock_, &QTimer::timeout, this, [this] { LockAfterIdle(); });
    }
}

// The program's end is recorded before any sign-out, while the session, which owns the recorder
// journal_ points to, still exists.
MainWindow::~MainWindow() {
    journal_->ProgramEnding();
    // Each sign-in on record has its end, also when the program ends
    // under it (closed, or a signal).
    if (session_->signedIn()) {
        journal_->SignedOut(false, "the program ended");
    }
}

// journalSender_ is read each time the health lambda runs, so a ForwardTo made after this call
// still shows up in the health.
void MainWindow::RecordTo(journal::JournalWriter& writer) {
    journal_->SetSink(&writer);
    journalWriter_ = &writer;
    WatchRecord([this] { return journal::HealthOf(*journalWriter_, journalSender_); });
}

void MainWindow::RecordTo(journal::ServiceSink& sink) {
    journal_->SetSink(&sink);
    journalService_ = &sink;
    WatchRecord([this] { return journal::HealthOf(*journalService_); });
}

// Any nonzero Journal/Required value makes the journal required. Each health report updates the
// status lines and the reason opening the shutter is refused.
void MainWindow::WatchRecord(std::function<unit::JournalHealth()> look) {
    journal_->RequireJournal(panel_->context.settings.GetProfileInt("Journal", "Required", 0) != 0);
    // The writer, the sender and the service's sink work on threads of
    // their own; the session looks at what they say every second, never
    // waiting for them, and the window shows what it tells.
    connect(session_.get(), &unit::UnitSession::journalHealth, this,
            [this](const unit::JournalHealth& health) {
                ShowJournalHealth(health);
                ShowStartRefusal(health.startRefusal);
            });
    session_->WatchJournal(std::move(look));
}

// Only records the sender and adds its line; the health lambda installed by RecordTo(writer) picks
// the sender up on its next look.
void MainWindow::ForwardTo(journal::JournalSender& sender) {
    journalSender_ = &sender;
    AddStatusLine(kJournalServerStatusLine);
    session_->LookAtJournal();
}

// Adds the server line only to give the reason; ForwardTo is not called in this case.
void MainWindow::ShowJournalServerNotUsed(const QString& why) {
    AddStatusLine(kJournalServerStatusLine);
    SetItemText(kJournalServerStatusLine, ("Journal server not used: " + why).toStdString());
}

// Goes through this class's SetItemDescription, so it reaches the gate when the gate holds
// OpenShutter. An open Rampline window gets the same reason.
void MainWindow::ShowStartRefusal(const std::string& why) {
    SetItemDescription(id::OpenShutter, why);
    if (openRampline_) {
        openRampline_->ShowStartRefusal(why);
    }
}

// Each line is rewritten only when its text differs. The server line is shown only when there is
// both a sender and a server part in the health. Each of the three warning boxes is shown without
// waiting, so the session's once-a-second report is never held up by an open box.
void MainWindow::ShowJournalHealth(const unit::JournalHealth& health) {
    if (journalSender_ && health.server) {
        const std::string server =
            journal::ServerStatusText(journalSender_->server(), *health.server).toStdString();
        if (GetItemText(kJournalServerStatusLine) != server) {
            SetItemText(kJournalServerStatusLine, server);
        }
    }
    const std::string& path = health.path;
    std::string line = "Journal: " + path;
    // Worked out in every case, but used only when restarts is above zero.
    const std::string restartedAt = QDateTime::fromMSecsSinceEpoch(health.restartedUtcMs)
                                        .toLocalTime()
                                        .toString("HH:mm:ss")
                                        .toStdString();
    if (health.restarts > 0) {
        // Stays on the line: whoever looks later still sees that the file
        // holds only what came after.
        line += " (started anew at " + restartedAt + ": " + health.restartedBecause + ")";
    }
    // A failure replaces the whole line, the restart note included: "Journal not written (reason):
    // 12 records kept, trying again".
    if (health.failing) {
        line = "Journal not written (" + health.problem + "): " + std::to_string(health.waiting) +
               " records kept, trying again";
    }
    if (GetItemText(kJournalStatusLine) != line) {
        SetItemText(kJournalStatusLine, line);
    }
    // Over the Rampline window while it runs modally: a box under it could
    // not be answered until it closed.
    QWidget* boxParent = openRampline_ ? static_cast<QWidget*>(openRampline_) : this;
    // journalFailureTold_ is only set in this file, so only the first failure of the run brings a
    // box; the status line tells the rest.
    if (health.failing && !journalFailureTold_) {
        journalFailureTold_ = true;
        ui::ShowMessageBoxWithoutWaiting(
            boxParent,
            "The exposure journal " + path + " cannot be written: " + health.problem +
                ".\n\nThe program goes on working. The records are kept and written as soon as "
                "the journal can be written again; the line at the bottom of the window tells "
                "how many are waiting.",
            "Journal", ui::Icon::Warning);
    }
    // One box per new count, not per restart: if the count goes from 1 to 3 between reports, one
    // box is shown and the stored count becomes 3.
    if (health.restarts > journalRestartsTold_) {
        journalRestartsTold_ = health.restarts;
        ui::ShowMessageBoxWithoutWaiting(
            boxParent,
            "The exposure journal " + path + ": " + health.restartedBecause + ".\n\nFrom " +
                restartedAt +
                " the program writes to a journal at that path again, and a record there says "
                "so. The records written before then went into the other file and are not in "
                "this one.",
            "Journal", ui::Icon::Warning);
    }
    if (!health.setAsideAs.empty() && !journalSetAsideTold_) {
        journalSetAsideTold_ = true;
        ui::ShowMessageBoxWithoutWaiting(boxParent,
                                         "The exposure journal was damaged. It was moved to " +
                                             health.setAsideAs +
                                             " and a new journal was started in its place.",
                                         "Journal", ui::Icon::Warning);
    }
}

namespace {
// Tool tip and accessible description for each small button, set once in Initialize.
const std::pair<int, const char*> kButtonPurposes[] = {
    {id::GetStatus, "Reads the unit's status word and shows it on the indicator lamps"},
    {id::GetLampHours, "Reads the lamp's hours from the unit"},
    {id::GetIntensity, "Reads the output the unit measures now"},
    {id::IrisUp, "Sends the iris level one percent higher, then reads it back"},
    {id::IrisDown, "Sends the iris level one percent lower, then reads it back"},
    {id::GetIris, "Reads the iris level the unit holds"},
    {id::SetIris, "Sends the typed iris level to the unit"},
    {id::ExposureUp, "Sends the exposure time one second longer, then reads it back"},
    {id::ExposureDown, "Sends the exposure time one second shorter, then reads it back"},
    {id::GetExposure, "Reads the exposure time the unit holds"},
    {id::SetExposure, "Sends the typed exposure time to the unit"},
    {id::GetMaxOutput, "Reads the unit's maximum output"},
    {id::GetLightGuide, "Reads the light guide's diameter from the unit"},
    {id::SetpointUp, "Sends the set point one unit higher, then reads it back"},
    {id::SetpointDown, "Sends the set point one unit lower, then reads it back"},
    {id::GetSetpoint, "Reads the set point the unit holds"},
    {id::SetSetpoint, "Sends the typed set point to the unit"},
};
}  // namespace

// Guarded by initialized_, so a second OnInitDialog changes nothing. The panel is set up before
// the station part, and ApplyAccess runs only after signIn_ and the Sign In action exist.
void MainWindow::Initialize() {
    if (initialized_) {
        return;
    }
    initialized_ = true;
    SetIcon(ui::ApplicationIcon());
    for (const int group : kGroupBoxes) {
        // Same font for every id in kGroupBoxes.
        SetItemFont(group, "Arial Black", 12, 600);
    }
    // The small buttons say what they ask of the unit, to the eye and to a
    // screen reader alike.
    for (const auto& [control, purpose] : kButtonPurposes) {
        Item(control)->setToolTip(QString::fromUtf8(purpose));
        SetItemDescription(control, purpose);
    }
    // Set up before the station part, whose ApplyAccess then gates controls that the panel has
    // already enabled or disabled.
    panel_->Initialize();
    if (stationMode_) {
        if (auto* bar = findChild<QMenuBar*>()) {
            // Last on the bar, so that the panel's positions stay as they are.
            signInOut_ = bar->addAction("Si&gn In");
            connect(signInOut_, &QAction::triggered, this, [this] {
                if (session_->signedIn()) {
                    SignOut();
                } else {
                    signIn_->Ask("");
                }
            });
        }
        // Parented to the window, so Qt deletes it with the window. Its refusal callback records
        // each refused sign-in in the session.
        signIn_ = new SignInDialog(
            signInServices_, roleGroups_,
            [this](const std::string& user, access::RoleSet roles) { SignedIn(user, roles); },
            [this](const std::string& user, const std::string& why) {
                session_->SignInRefused(user, why);
            },
            this);
        // The timer is restarted only while it runs, so input while nobody is signed in starts no
        // lock. Any input also drops a lock that was put off until the Rampline window closes.
        inputWatch_ = std::make_unique<InputWatch>([this] {
            lockWhenRamplineCloses_ = false;
            if (idleLock_.isActive()) {
                idleLock_.start();
            }
        });
        // Filters events for the whole application, so input in the Rampline window or the journal
        // window also counts.
        qApp->installEventFilter(inputWatch_.get());
        ApplyAccess();
        // At a station the first thing shown is the sign-in prompt.
        signIn_->Ask("");
    }
    const link::PortTable& ports = state_.ports;
    // Only the first portCount entries of the table are valid, so the searches end there.
    const bool savedListed =
        std::find(ports.portTable.begin(), ports.portTable.begin() + ports.portCount,
                  state_.savedPort) != ports.portTable.begin() + ports.portCount;
    // The simulator's port is chosen only if the saved port is not listed. For example, with saved
    // port 3, table {1, 5, 7} and simulator port 7, index 2 is selected.
    if (state_.simulatorPort != 0 && !savedListed) {
        const auto preferred =
            std::find(ports.portTable.begin(), ports.portTable.begin() + ports.portCount,
                      state_.simulatorPort);
        if (preferred != ports.portTable.begin() + ports.portCount) {
            ComboSetCurSel(id::PortList, static_cast<int>(preferred - ports.portTable.begin()));
        }
    }
    // Fills the connection line and the cursor once before any message has arrived.
    AfterMessage();
}

void MainWindow::OnInitDialog() {
    Initialize();
}

// Three ways to handle a notification: queue(code) and queueMenu(code) leave a pending action for
// the dispatcher, the lambdas on p call the panel at once, and the lambdas on this stay in the
// window.
void MainWindow::BuildMessageMap() {
    panel::ControlPanel* p = panel_.get();
    // Returns a closure over the panel pointer and the code, so each entry queues its own action
    // when it fires.
    auto queue = [p](std::uint8_t code) { return [p, code] { p->dispatch.QueueAction(code); }; };
    auto queueMenu = [p](std::uint8_t code) {
        return [p, code] { p->dispatch.QueueMenuAction(code); };
    };
    using ui::Notification;
    std::vector<ui::MessageEntry> map = {
        {id::Connect, Notification::Clicked, [p] { p->connection.OnConnect(); }},
        {id::PortList, Notification::ListOpening, [p] { p->connection.RefreshPortList(); }},
        {id::Disconnect, Notification::Clicked, queue(PendingAction::Disconnect)},
        {id::GetStatus, Notification::Clicked, queue(PendingAction::PollStatus)},
        {id::ClearCalibration, Notification::Clicked, queue(PendingAction::ClearCalibration)},
        {id::ClearAlarm, Notification::Clicked, queue(PendingAction::ClearAlarm)},
        {id::GetLampHours, Notification::Clicked, queue(PendingAction::ReadLampHours)},
        {id::LampOn, Notification::Clicked, queue(PendingAction::LampOn)},
        {id::LampOff, Notification::Clicked, queue(PendingAction::LampOff)},
        {id::OpenShutter, Notification::Clicked, queue(PendingAction::OpenShutter)},
        {id::CloseShutter, Notification::Clicked, queue(PendingAction::CloseShutter)},
        {id::GetIntensity, Notification::Clicked, queue(PendingAction::ReadIntensity)},
        {id::GetIris, Notification::Clicked, queue(PendingAction::ReadIrisLevel)},
        {id::SetIris, Notification::Clicked, queue(PendingAction::SetIrisLevel)},
        {id::GetExposure, Notification::Clicked, queue(PendingAction::ReadExposureTime)},
        {id::SetExposure, Notification::Clicked, queue(PendingAction::SetExposureTime)},
        {id::GetMaxOutput, Notification::Clicked, queue(PendingAction::ReadMaxOutput)},
        {id::GetLightGuide, Notification::Clicked, queue(PendingAction::ReadLightGuide)},
        {id::GetLampType, Notification::Clicked, queue(PendingAction::ReadLampType)},
        {id::GetSetpoint, Notification::Clicked, [p] { p->setpoints.OnGetSetpoint(); }},
        {id::SetSetpoint, Notification::Clicked, [p] { p->setpoints.OnSetSetpoint(); }},
        {id::IrisUp, Notification::Clicked, [p] { p->iris.OnIrisStep(id::IrisUp); }},
        {id::IrisDown, Notification::Clicked, [p] { p->iris.OnIrisStep(id::IrisDown); }},
        {id::ExposureUp, Notification::Clicked, [p] { p->iris.OnExposureStep(id::ExposureUp); }},
        {id::ExposureDown, Notification::Clicked,
         [p] { p->iris.OnExposureStep(id::ExposureDown); }},
        {id::SetpointUp, Notification::Clicked, [p] { p->setpoints.OnStep(id::SetpointUp); }},
        {id::SetpointDown, Notification::Clicked, [p] { p->setpoints.OnStep(id::SetpointDown); }},
        {id::ComputeDose, Notification::Clicked, [p] { p->setpoints.UpdateDose(); }},
        {id::IrisLevel, Notification::TextChanged,
         [p] { p->editing.OnTextChanged(id::IrisLevel); }},
        {id::ExposureTime, Notification::TextChanged,
         [p] { p->editing.OnTextChanged(id::ExposureTime); }},
        {id::Setpoint, Notification::TextChanged, [p] { p->editing.OnTextChanged(id::Setpoint); }},
        {id::MenuUseIrradiance, Notification::Clicked,
         queueMenu(PendingAction::UseIrradianceSetpoint)},
        {id::MenuUsePower, Notification::Clicked, queueMenu(PendingAction::UsePowerSetpoint)},
        {id::MenuRampline, Notification::Clicked, queueMenu(PendingAction::OpenRampline)},
        {id::MenuSetupSystem, Notification::Clicked, queueMenu(PendingAction::OpenAdministrator)},
        {id::MenuExit, Notification::Clicked, [this] { Exit(); }},
        {id::MenuJournal, Notification::Clicked, [this] { ShowJournal(); }},
        {id::MenuAbout, Notification::Clicked, [this] { ShowAbout(); }},
        {panel::kPollTimer, Notification::Timer, [p] { p->dispatch.PollTimerTick(); }},
        {panel::kCountdownTimer, Notification::Timer, [p] { p->lamp.CountdownTick(); }},
    };
    // Handed to DialogWindow, which looks each notification up in this map.
    SetMessageMap(std::move(map));
}

// Queued actions are run from here, not from the click handlers that queued them.
void MainWindow::OnIdle() {
    panel_->dispatch.IdleDispatcher();
}

// Enter is passed to the editing part, which decides what it means for the field that has focus.
void MainWindow::PreTranslateKeyDown(int qtKey) {
    if (IsEnterKey(qtKey)) {
        panel_->editing.OnEnterKey();
    }
}

// Any close but Escape goes through Exit and its confirmation.
void MainWindow::OnCancel(ui::CloseReason reason) {
    // Escape never closes the window; the close box asks first.
    if (reason != ui::CloseReason::EscapeKey) {
        Exit();
    }
}

// The dialog ends only if the editing part confirms; otherwise the window stays open.
void MainWindow::Exit() {
    if (panel_->editing.ConfirmExit()) {
        EndDialog(ui::IdCancel);
    }
}

// The Rampline window gets these values as they are when it opens.
profiles::UnitFacts MainWindow::RamplineFacts() const {
    return {state_.unitCalibrated, state_.IsPower(), state_.maxOutput, state_.spotArea};
}

// Returns false only when the Rampline window was closed by its watchdog. While it runs, the main
// window is minimized and openRampline_ points to it, so journal warnings and EndForExit reach it.
// The password store lives only for this call.
bool MainWindow::RunRamplineWindow(ui::Settings& settings) {
    secrets::PasswordStore passwords(settings);
    profiles::RamplineWindow rampline(
        *session_, settings, panel_->context.clock, RamplineFacts(),
        [this, &passwords](long long typed) {
            // At a station the role is the key to the table.
            if (stationMode_) {
                return session_->Allows(access::Action::UnlockProfiles)
                           ? secrets::PasswordCheck::Match
                           : secrets::PasswordCheck::Mismatch;
            }
            return passwords.Check(secrets::Password::RamplineTable, typed);
        },
        passwords.DamagedEntryText(secrets::Password::RamplineTable),
        secrets::UnitUnlockCode(settings));
    if (stationMode_) {
        rampline.FollowRoles([this](access::Action action) { return session_->WhyNot(action); });
    }
    // Only the Rampline window takes input while it is open.
    rampline.setWindowModality(Qt::ApplicationModal);
    // Minimized before the modal loop starts and restored after it returns.
    showMinimized();
    rampline.RecordTo(*journal_);
    openRampline_ = &rampline;
    const int result = rampline.DoModal();
    openRampline_ = nullptr;
    // The run's cut-off is carried back into the panel's state.
    state_.runCutOff = rampline.state().runCutOff;
    showNormal();
    // An idle lock that fell due during the run is done now, unless input came in since.
    if (lockWhenRamplineCloses_) {
        lockWhenRamplineCloses_ = false;
        LockAfterIdle();
    }
    return result != profiles::kClosedByWatchdog;
}

// Order matters: the flag is set, an open Rampline run is ended, and the shutter is closed while
// the port is still open; only then is the port closed.
void MainWindow::EndForExit() {
    state_.programEnding = true;
    if (openRampline_) {
        openRampline_->EndForExit();
    }
    panel_->lamp.CloseShutterBeforeExit();
    if (session_->isOpen()) {
        session_->ClosePort();
    }
}

// The journal service's socket takes the place of the writer's file when there is a service. With
// neither, the default journal path is read.
void MainWindow::ShowJournal() {
    // It only reads, on its own connection: it may stay open beside the
    // panel, connected or not.
    std::optional<journal::ServerAddress> server;
    if (journalSender_) {
        server = journalSender_->server();
    }
    journal::JournalSource station{
        journalWriter_ ? journalWriter_->path() : journal::DefaultJournalPath(), {}};
    if (journalService_) {
        station = journal::JournalSource{{}, {}, journalService_->socketPath()};
    }
    journal::JournalWindow* window = journal::OpenJournalWindow(this, station, server);
    // Export is gated by role only at a station; ApplyAccess later renews this on every open
    // journal window.
    if (stationMode_) {
        window->FollowExportAccess(
            [this] { return session_->WhyNot(access::Action::ExportJournal); });
    }
}

void MainWindow::ShowAbout() {
    AboutDialog about(this);
    about.DoModal();
}

// The wait cursor is shown for a queued action unless it is a status poll or a lamp-hours read.
// The connection line's text comes from the connect state and from how the link was lost, and it
// is rewritten only when it changes.
void MainWindow::AfterMessage() {
    // The twice-a-second status poll is no work of the operator's: an
    // hourglass flickering over every control for it tells nothing (and
    // costs more than the poll). Clicks wait for it all the same.
    const bool background = state_.pendingAction == PendingAction::PollStatus ||
                            state_.pendingAction == PendingAction::ReadLampHours;
    SetWaitCursor(state_.actionQueued && !background);
    // The greyed buttons show the connection only to those who see them;
    // a lost unit stays told until the next connect.
    const bool connected = state_.sessionOpen && session_->isOpen();
    const std::string status =
        connected ? "Connected to COM" + std::to_string(state_.selectedPort)
        : state_.linkLost == panel::PanelState::LinkLost::DuringExposure
            ? "Not connected: no response from unit. The exposure was cut off and the shutter's "
              "state is not known: check the unit and its cable."
        : state_.linkLost == panel::PanelState::LinkLost::Idle
            ? "Not connected: no response from unit. Check the unit and its cable."
            : "Not connected";
    if (GetItemText(kConnectionStatusLine) != status) {
        SetItemText(kConnectionStatusLine, status);
    }
}

// An ordered list of controls to take focus after the given one; empty means none is suggested.
std::vector<int> MainWindow::NextFocusAfter(int control) const {
    // The way through a session: connect, lamp on, set, open, close, open …
    switch (control) {
        case id::PortList:  // disabled by the connect
        case id::Connect:
            // Never Disconnect, which a stray Enter would press.
            return {id::LampOn, id::OpenShutter, id::CloseShutter, id::GetStatus};
        case id::Disconnect:
        case id::LampOff:
            return {id::Connect, id::LampOn};
        case id::LampOn:
        case id::SetExposure:
        case id::SetSetpoint:
        case id::SetIris:
        case id::CloseShutter:
            return {id::OpenShutter};
        case id::OpenShutter:
            return {id::CloseShutter, id::OpenShutter};
        default:
            return {};
    }
}

// Ids that are not Led controls are ignored. The accessible name follows the light, so a screen
// reader hears, for example, "Lamp: warming up" while the lamp on lamp is yellow.
void MainWindow::SetLed(int id, int colour, int mode, int shape) {
    if (auto* led = qobject_cast<ui::Led*>(Item(id))) {
        led->SetLed(colour, mode, shape);
        const QString name = QString::fromStdString(IndicatorName(id, colour, mode));
        if (led->accessibleName() != name) {
            led->setAccessibleName(name);
        }
    }
}

}  // namespace haldra::app

namespace haldra::app {

// Recorded in the session first; that session's accessChanged signal then leads to ApplyAccess.
void MainWindow::SignedIn(const std::string& user, access::RoleSet roles) {
    session_->SignIn(user, roles);
    if (idleLockMs_ > 0) {
        idleLock_.start(idleLockMs_);
    }
}

// The timer is stopped first, so it cannot fire on a session that is already signed out.
void MainWindow::SignOut() {
    idleLock_.stop();
    session_->SignOut();
    if (signIn_) {
        signIn_->Ask("");
    }
}

// Does nothing outside station mode or with nobody signed in. During a Rampline run it only marks
// the lock for when the window closes.
void MainWindow::LockAfterIdle() {
    if (!stationMode_ || !session_->signedIn()) {
        return;
    }
    if (openRampline_) {
        // A profile run sends each step's exposure as a call of its own:
        // signing out in the middle would have the session refuse the next
        // step and cut the run short. The lock waits for the window.
        lockWhenRamplineCloses_ = true;
        return;
    }
    // The unit times an exposure in progress by itself, and the session
    // never refuses closing the shutter: the exposure runs to its end,
    // and Close Shutter stays usable to anyone at the unit meanwhile,
    // because stopping light is a safety step.
    idleLock_.stop();
    // Whole minutes: 600000 gives "after 10 minutes without input", and 60000 gives "after 1
    // minute without input".
    const int minutes = idleLockMs_ / 60000;
    const std::string idle = "after " + std::to_string(minutes) +
                             (minutes == 1 ? " minute" : " minutes") + " without input";
    session_->SignOut(true, "locked " + idle);
    signIn_->Ask("The station was locked " + idle +
                 ". An exposure in progress goes on to its end; Close Shutter stops it.");
}

// Brings every role-dependent thing in line with who is signed in: the export access of each
// journal window, each gated control, the two gated menu entries, the sign-in line, the title and
// the Sign In/Out text.
void MainWindow::ApplyAccess() {
    for (journal::JournalWindow* window : findChildren<journal::JournalWindow*>()) {
        window->FollowExportAccess(
            [this] { return session_->WhyNot(access::Action::ExportJournal); });
    }
    for (const int control : kGatedControls) {
        gate_->Apply(control);
    }
    ApplyMenuItem(kRamplineEntry);
    ApplyMenuItem(kAdministratorEntry);
    DrawMenuBar();
    const auto& who = session_->signedIn();
    const std::string line = who ? "Signed in: " + who->user + " (" + who->roles.Words() + ")"
                                 : "Not signed in: sign in to use the unit";
    SetItemText(kSignInStatusLine, line);
    // ownTitle_ was saved in the constructor, so the title is rebuilt from it each time and does
    // not grow.
    setWindowTitle(ownTitle_ + " \u2014 " + QString::fromStdString(line));
    if (signInOut_) {
        signInOut_->setText(who ? "Si&gn Out" : "Si&gn In");
    }
}

// Empty, which means allowed, outside station mode and for controls that ActionOf does not map.
std::string MainWindow::ControlRefusal(int id) const {
    const auto action = ActionOf(id);
    return stationMode_ && action ? session_->WhyNot(*action) : std::string();
}

// Only the Administrator and Rampline entries can be refused, and only at a station.
std::string MainWindow::MenuRefusal(std::pair<int, int> item) const {
    if (!stationMode_) {
        return {};
    }
    if (item == kAdministratorEntry) {
        return session_->WhyNot(access::Action::AdministratorSettings);
    }
    // A role that may edit profiles is never refused; any other is asked whether it may run them.
    if (item == kRamplineEntry) {
        // The window is for running profiles and for changing them.
        if (session_->Allows(access::Action::EditProfile)) {
            return {};
        }
        return session_->WhyNot(access::Action::RunProfile);
    }
    return {};
}

// The panel's wish comes from panelMenuEnables_ or, the first time, from the menu's current state,
// and it is stored. The entry is enabled only if that wish holds and no role refuses it: a wish to
// enable plus a refusal gives a greyed entry that carries the reason.
void MainWindow::ApplyMenuItem(std::pair<int, int> item) {
    const auto wish = panelMenuEnables_.find(item);
    const bool enable = wish != panelMenuEnables_.end() ? wish->second
                        : item.first < 0
                            ? DialogWindow::IsMenuBarItemEnabled(item.second)
                            : DialogWindow::IsMenuItemEnabledByPosition(item.first, item.second);
    panelMenuEnables_[item] = enable;
    const std::string refusal = MenuRefusal(item);
    const bool allowed = refusal.empty();
    DialogWindow::SetMenuItemReason(item.first, item.second, refusal);
    if (item.first < 0) {
        DialogWindow::EnableMenuBarItem(item.second, enable && allowed);
    } else {
        DialogWindow::EnableMenuItemByPosition(item.first, item.second, enable && allowed);
    }
}

// Gated controls keep the panel's wish in the gate, which combines it with the role refusal; other
// controls are enabled directly.
void MainWindow::EnableItem(int id, bool enable) {
    if (gate_ && gate_->Holds(id)) {
        gate_->Enable(id, enable);
    } else {
        DialogWindow::EnableItem(id, enable);
    }
}

// For gated controls this returns the panel's wish, not whether the control looks enabled.
bool MainWindow::IsItemEnabled(int id) const {
    return gate_ && gate_->Holds(id) ? gate_->Enabled(id) : DialogWindow::IsItemEnabled(id);
}

// For gated controls the gate keeps the description, along with any refusal.
void MainWindow::SetItemDescription(int id, const std::string& description) {
    if (gate_ && gate_->Holds(id)) {
        gate_->Describe(id, description);
    } else {
        DialogWindow::SetItemDescription(id, description);
    }
}

// Only the Rampline entry at a station is combined with roles; every other entry goes straight to
// DialogWindow.
void MainWindow::EnableMenuItemByPosition(int popup, int position, bool enable) {
    const std::pair item{popup, position};
    if (!stationMode_ || item != kRamplineEntry) {
        DialogWindow::EnableMenuItemByPosition(popup, position, enable);
        return;
    }
    panelMenuEnables_[item] = enable;
    ApplyMenuItem(item);
}

// At a station, a stored wish is returned, so the panel reads back what it asked for even if a
// role greys the entry.
bool MainWindow::IsMenuItemEnabledByPosition(int popup, int position) const {
    if (stationMode_) {
        if (const auto wish = panelMenuEnables_.find({popup, position});
            wish != panelMenuEnables_.end()) {
            return wish->second;
        }
    }
    return DialogWindow::IsMenuItemEnabledByPosition(popup, position);
}

// Same as the menu item case, for the Administrator entry on the bar.
void MainWindow::EnableMenuBarItem(int position, bool enable) {
    const std::pair item{-1, position};
    if (!stationMode_ || item != kAdministratorEntry) {
        DialogWindow::EnableMenuBarItem(position, enable);
        return;
    }
    panelMenuEnables_[item] = enable;
    ApplyMenuItem(item);
}

bool MainWindow::IsMenuBarItemEnabled(int position) const {
    if (stationMode_) {
        if (const auto wish = panelMenuEnables_.find({-1, position});
            wish != panelMenuEnables_.end()) {
            return wish->second;
        }
    }
    return DialogWindow::IsMenuBarItemEnabled(position);
}

}  // namespace haldra::app
