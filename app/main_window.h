// The main window: dialog 102 with menu 129. It owns the port, the link to
// the unit and the panel logic, and wires its controls to that logic.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "journal/journal_sender.h"
#include "journal/journal_writer.h"
#include "journal/recorder.h"
#include "panel/control_panel.h"
#include "platform/ui/dialog_window.h"
#include "platform/ui/settings.h"
#include "unit/unit_session.h"

namespace haldra::profiles {
class RamplineWindow;
struct UnitFacts;
}  // namespace haldra::profiles

namespace haldra::app {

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
    // Rows also go on to the plant's server through sender; a line of its
    // own tells whether the server takes them, never a message box (a
    // server away is no fault of the station's).
    void ForwardTo(journal::JournalSender& sender);
    // The server named in the settings cannot be used: the line says why.
    void ShowJournalServerNotUsed(const QString& why);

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
    journal::JournalWriter* journalWriter_ = nullptr;
    journal::JournalSender* journalSender_ = nullptr;
    bool journalFailureTold_ = false;
    bool journalSetAsideTold_ = false;
    std::uint64_t journalRestartsTold_ = 0;
    std::unique_ptr<panel::ControlPanel> panel_;
    bool initialized_ = false;
    profiles::RamplineWindow* openRampline_ = nullptr;
};

}  // namespace haldra::app
