// The Rampline window: dialog 131. It owns the profile logic and wires its
// controls, timers and keys to it; the link to the unit and the settings
// store are the main window's.
#pragma once

#include <functional>
#include <memory>

#include "panel/panel_context.h"
#include "platform/ui/dialog_window.h"
#include "profiles/rampline_logic.h"

namespace haldra::profiles {

class RunPlot;

class RamplineWindow : public ui::DialogWindow, private RamplineHost {
    Q_OBJECT

  public:
    RamplineWindow(panel::PanelContext& main, std::function<bool(long long)> tablePasswordMatches,
                   int unitUnlockCode, QWidget* parent = nullptr);
    ~RamplineWindow() override;

    RamplineLogic& logic() { return *logic_; }
    RamplineState& state() { return state_; }
    RunPlot* graph() const;

    // The window's start-up steps; DoModal runs them, tests call them.
    void Initialize();

  protected:
    void OnInitDialog() override { Initialize(); }
    void OnOK() override {}  // Enter never closes the window
    void OnCancel(ui::CloseReason reason) override;
    void PreTranslateKeyDown(int qtKey) override;

  private:
    // RamplineHost
    void SetStepLed(int control, int colour, int mode) override;
    bool PumpOneMessage() override;
    void EndDialog(int result) override;
    std::optional<std::string> AskOpenFileName() override;
    std::optional<std::string> AskSaveFileName() override;

    void BuildMessageMap();
    void NameIntensityCells();

    RamplineState state_;
    std::unique_ptr<RunGraph> missingGraph_;  // stands in when the plot cannot be made
    std::unique_ptr<RamplineLogic> logic_;
    bool ended_ = false;
    bool initialized_ = false;
};

}  // namespace haldra::profiles
