// The Rampline window: dialog 131. It owns the profile logic and wires its
// controls, timers and keys to it; the link to the unit and the settings
// store are the main window's. Messages of the run are shown from the
// event loop, one at a time, while the run goes on under them.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "access/roles.h"

#include "platform/ui/control_gate.h"
#include "platform/ui/dialog_window.h"
#include "profiles/rampline_logic.h"

namespace haldra::profiles {

class RunGraphWidget;

// The status line that tells whether the table is locked.
inline constexpr int kLockStatusLine = 1198;

class RamplineWindow : public ui::DialogWindow, private RamplineHost {
    Q_OBJECT

  public:
    RamplineWindow(unit::Unit& unit, ui::Settings& settings, const Clock& clock, UnitFacts facts,
                   std::function<secrets::PasswordCheck(long long)> checkTablePassword,
                   std::string damagedPasswordText, int unitUnlockCode, QWidget* parent = nullptr);
    ~RamplineWindow() override;

    RamplineLogic& logic() { return *logic_; }
    RamplineState& state() { return state_; }
    RunGraphWidget* graph() const;

    // The window's start-up steps; DoModal runs them, tests call them.
    void Initialize();
    // The program ends: a run closes the shutter, then the window ends.
    void EndForExit();
    // Runs, downloads and clears go on record there.
    void RecordTo(ProfileRecord& record);
    // Start, Continue and Download say in their descriptions why the
    // station's journal keeps them from starting; "" when nothing does.
    void ShowStartRefusal(const std::string& why);

    // At a station: whyNot gives "" for an action the signed-in roles
    // allow and otherwise the sentence that says why not. Each profile
    // control is enabled only when the window's state enables it and its
    // action is allowed, and tells whyNot in its description and tool tip.
    // The table password is not asked: Unlock opens the table to a role
    // that may unlock it. Call before Initialize.
    void FollowRoles(std::function<std::string(access::Action)> whyNot);

    // DialogControls, as the profile logic enables its controls; the logic
    // reads back its own wish.
    void EnableItem(int id, bool enable) override;
    bool IsItemEnabled(int id) const override;
    void SetItemDescription(int id, const std::string& description) override;

  protected:
    void OnInitDialog() override { Initialize(); }
    void OnOK() override {}  // Enter never closes the window
    void OnCancel(ui::CloseReason reason) override;
    void PreTranslateKeyDown(int qtKey) override;
    void AfterMessage() override;
    std::vector<int> NextFocusAfter(int control) const override;
    std::optional<int> ButtonForEnter(int control) const override;
    void ControlsResized(QSize extra) override;

  private:
    // RamplineHost
    void ShowStepLamp(int row, StepLamp lamp) override;
    void Defer(std::function<void()> action) override;
    void EndDialog(int result) override;
    std::optional<std::string> AskOpenFileName() override;
    std::optional<std::string> AskSaveFileName() override;

    void BuildMessageMap();
    // The roles' verdict on one control: "" when they allow it or it
    // changes nothing they are asked about.
    std::string RoleRefusal(int id) const;
    void Unlock();
    void NameIntensityCells();
    void RunDeferred();
    void StartRun();
    void SaveGraphPicture();
    void ExportRun();
    // A file name from the operator, offered suggestedName in the folder
    // last used for files of the kind (a settings key).
    std::optional<std::string> AskFileName(bool save, const char* kind, const std::string& caption,
                                           const std::string& filter, const std::string& extension,
                                           const std::string& suggestedName);

    ui::Settings& settings_;
    const Clock& clock_;
    std::string profileFile_;  // the profile's file, once opened or saved
    RamplineState state_;
    std::unique_ptr<RunGraph> missingGraph_;  // stands in when the plot cannot be made
    std::unique_ptr<RamplineLogic> logic_;
    bool initialized_ = false;
    std::deque<std::function<void()>> deferred_;
    bool runningDeferred_ = false;
    // Where the run's controls sit at the template's size: the graph and
    // its group take an enlarged window's room, the run's buttons stay
    // below the graph.
    std::map<int, QRect> runControlsAtTemplateSize_;
    std::function<std::string(access::Action)> whyNot_;
    std::optional<ui::ControlGate> gate_;  // the controls the roles hold
};

}  // namespace haldra::profiles
