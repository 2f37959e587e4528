// The main window: dialog 102 with menu 129. It owns the port, the link to
// the unit and the panel logic, and wires its controls to that logic.
#pragma once

#include <QPointer>
#include <QTimer>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "access/roles.h"
#include "app/sign_in_dialog.h"
#include "journal/journal_sender.h"
#include "journal/journal_writer.h"
#include "journal/recorder.h"
#include "journal/service_sink.h"
#include "panel/control_panel.h"
#include "platform/ui/control_gate.h"
#include "platform/ui/dialog_window.h"
#include "platform/ui/settings.h"
#include "unit/unit_session.h"

namespace haldra::profiles {
class RamplineWindow;
struct UnitFacts;
}  // namespace haldra::profiles

namespace haldra::app {

// At a station: who is signed in, in words, below the journal's lines.
inline constexpr int kSignInStatusLine = 1202;

class MainWindow : public ui::DialogWindow, private panel::Indicators {
  public:
    // Reads "COM Port" and "Setpoint" from the settings store.
    // With standIn, the window's unit is that double instead of one over a
    // serial port (a test's).
    explicit MainWindow(ui::Settings& settings, const Clock& clock = ProgramClock(),
                        std::unique_ptr<unit::Unit> standIn = nullptr);
    ~MainWindow() override;

    // The window's start-up steps; DoModal runs them, tests call them.
    void Initialize();
    // Lists the built-in simulator as COM comNumber, opened at device, and
    // selects it at start-up when the saved port is not in the list. Call
    // before Initialize.
    void AddSimulatorPort(int comNumber, const std::string& device) {
        state_.simulatorPort = comNumber;
        state_.simulatorDevice = device;
    }

    // The one way any window talks to the unit.
    unit::UnitSession& session() { return *session_; }
    unit::Unit& unit() { return *session_; }
    // Every exchange from now on also goes to trace (nullptr: none).
    void TraceExchanges(link::ExchangeTrace* trace) { session_->TraceExchanges(trace); }

    panel::ControlPanel& panel() { return *panel_; }
    // What the Rampline window takes from this one.
    profiles::UnitFacts RamplineFacts() const;
    // The program ends without asking (a signal): an exposure in progress,
    // from this window or a Rampline run, is ended with "CLS" before the
    // port closes.
    void EndForExit();
    panel::PanelState& state() { return state_; }
    const link::SerialPort& port() const { return session_->port(); }

    // What happens with the unit goes on record here; it writes nowhere
    // until given a sink.
    journal::Recorder& journal() { return *journal_; }
    // Rows go to writer, whose state the journal status line shows; the
    // operator is told once when the journal cannot be written.
    void RecordTo(journal::JournalWriter& writer);
    // At a station, rows go to the station's journal service through sink
    // instead, which keeps them while the service is away; the line tells
    // whether it takes them, and the Journal window reads the service.
    void RecordTo(journal::ServiceSink& sink);
    // Rows also go on to the plant's server through sender; a line of its
    // own tells whether the server takes them, never a message box (a
    // server away is no fault of the station's).
    void ForwardTo(journal::JournalSender& sender);
    // The server named in the settings cannot be used: the line says why.
    void ShowJournalServerNotUsed(const QString& why);

    // At a station ([Station] Mode in the station's file) the window starts
    // with nobody signed in: the controls that change the unit stay greyed
    // and the sign-in box is shown. services answers for PAM and the
    // account's groups; call before Initialize.
    bool stationMode() const { return stationMode_; }
    void SetSignInServices(SignInServices services) { signInServices_ = std::move(services); }
    SignInDialog* signInDialog() const { return signIn_; }
    // Signs the operator out and asks for the next one.
    void SignOut();
    // What the idle lock's timer runs: signs out and asks again. An
    // exposure or a Rampline run in progress goes on to its end.
    void LockAfterIdle();
    // 0: the station never locks.
    int idleLockIntervalMs() const { return idleLockMs_; }
    bool idleLockRunning() const { return idleLock_.isActive(); }
    int idleLockRemainingMs() const { return idleLock_.remainingTime(); }

    // DialogControls, through which the panel's logic enables its controls.
    // At a station a control is enabled when the panel's state enables it
    // and the signed-in roles allow its action; the logic reads back its
    // own wish, so that what it decides from a button's state still holds.
    void EnableItem(int id, bool enable) override;
    bool IsItemEnabled(int id) const override;
    void SetItemDescription(int id, const std::string& description) override;
    void EnableMenuItemByPosition(int popup, int position, bool enable) override;
    bool IsMenuItemEnabledByPosition(int popup, int position) const override;
    void EnableMenuBarItem(int position, bool enable) override;
    bool IsMenuBarItemEnabled(int position) const override;

  protected:
    void OnInitDialog() override;
    void OnIdle() override;
    void OnOK() override {}  // Enter never closes the window
    void OnCancel(ui::CloseReason reason) override;
    void PreTranslateKeyDown(int qtKey) override;
    void AfterMessage() override;
    std::vector<int> NextFocusAfter(int control) const override;

  private:
    void SetLed(int id, int colour, int mode, int shape) override;
    // The roles' verdict on every control, menu entry and line, as the
    // session tells who is signed in.
    void ApplyAccess();
    // Enabled and described as the panel wants it and the roles allow.
    void ApplyMenuItem(std::pair<int, int> item);
    // "" when the control's action is allowed or it has none.
    std::string ControlRefusal(int id) const;
    std::string MenuRefusal(std::pair<int, int> item) const;
    void SignedIn(const std::string& user, access::RoleSet roles);
    void BuildMessageMap();
    void Exit();
    void ShowAbout();
    void ShowJournal();
    // The journal's state on its lines, as the session tells it; the
    // operator is told once of each trouble.
    void ShowJournalHealth(const unit::JournalHealth& health);
    // With [Journal] Required, Open says in its description why it will
    // not start an exposure, and the Rampline window's buttons likewise.
    void ShowStartRefusal(const std::string& why);
    // Runs the Rampline window modally; false when it closed because the
    // unit stopped answering.
    bool RunRamplineWindow(ui::Settings& settings);

    panel::PanelState state_;
    // The unit: its port, its calls and the record the session keeps,
    // which journal_ names with the journal's own calls.
    std::unique_ptr<unit::UnitSession> session_;
    journal::Recorder* journal_ = nullptr;
    // Records and shows the journal's health as look tells it.
    void WatchRecord(std::function<unit::JournalHealth()> look);

    journal::JournalWriter* journalWriter_ = nullptr;
    journal::ServiceSink* journalService_ = nullptr;
    journal::JournalSender* journalSender_ = nullptr;
    bool journalFailureTold_ = false;
    bool journalSetAsideTold_ = false;
    std::uint64_t journalRestartsTold_ = 0;
    std::unique_ptr<panel::ControlPanel> panel_;
    bool initialized_ = false;
    profiles::RamplineWindow* openRampline_ = nullptr;

    bool stationMode_ = false;
    access::RoleGroups roleGroups_;
    SignInServices signInServices_;
    QPointer<SignInDialog> signIn_;
    QAction* signInOut_ = nullptr;  // the menu bar's Sign In / Sign Out
    // At a station: the controls the roles hold, and what the panel's logic
    // last asked of a gated menu entry (menu entries as {popup, position},
    // the menu bar's own as {-1, position}).
    std::optional<ui::ControlGate> gate_;
    std::map<std::pair<int, int>, bool> panelMenuEnables_;
    QString ownTitle_;
    int idleLockMs_ = 0;
    QTimer idleLock_;
    // Restarts idleLock_ at every key or click anywhere in the program.
    std::unique_ptr<QObject> inputWatch_;
    bool lockWhenRamplineCloses_ = false;
};

}  // namespace haldra::app
