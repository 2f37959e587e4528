// The Administrator window (dialog 133): the firmware revisions of the
// unit's two boards and, once the administrator password has been given,
// the unit's PLC shutter trigger mode and lamp compatibility. It has no link
// of its own: every command goes through the main window's exchange, while
// the main window's poll timer is stopped.
#pragma once

#include <string>

#include <cstdint>

#include "journal/recorder.h"
#include "platform/secrets/password_store.h"
#include "platform/ui/dialog_window.h"
#include "platform/ui/settings.h"
#include "unit/unit.h"

namespace haldra::admin {

namespace id {
inline constexpr int Password = 1155;
inline constexpr int CheckPassword = 1156;
inline constexpr int BoardRevision = 1157;
inline constexpr int IoRevision = 1158;
inline constexpr int PlcPulsed = 1159;
inline constexpr int PlcLevel = 1160;
inline constexpr int SetPlcMode = 1161;
inline constexpr int LampStandard = 1162;
inline constexpr int LampSurfaceCure = 1163;
inline constexpr int SetLampCompatibility = 1164;
inline constexpr int CloseWindow = 1165;
inline constexpr int GetRevisions = 1166;
inline constexpr int ChangePassword = 1167;
}  // namespace id

// The watchdog that closes the window once an exchange went unanswered.
inline constexpr int kWatchdogTimer = 5;
inline constexpr int kWatchdogIntervalMs = 500;
// End code of a window closed because the unit stopped answering.
inline constexpr int kNoResponseEndCode = 5;

// The "UCS" argument: the family code of the lamp type letter (bits 0 to 6
// of lampTypeValue) in the high byte, lampTypeValue's low byte with bit 7
// set for standard (selection 0) or cleared for surface cure in the low.
int LampCompatibilityWord(int lampTypeValue, int lampCompatSelection);

class AdministratorWindow : public ui::DialogWindow {
  public:
    // link is the main window's; the password is checked against settings.
    AdministratorWindow(unit::Unit& unit, ui::Settings& settings, QWidget* parent = nullptr);

    // The opening steps; DoModal runs them, tests call them.
    void Initialize();
    // Firmware read and changes made go on record in journal.
    void RecordTo(journal::Recorder* journal) { journal_ = journal; }
    // At a station the signed-in administrator's role opens the settings:
    // no numeric password is asked or can be changed. signedIn names who,
    // for the password field's description. Before Initialize.
    void OpenForRole(const std::string& signedIn) { openedBy_ = signedIn; }

  protected:
    void OnInitDialog() override;
    void OnOK() override {}  // Enter never closes the window
    void OnCancel(ui::CloseReason reason) override;
    std::optional<int> ButtonForEnter(int control) const override;

  private:
    void BuildMessageMap();
    // Gives the call's result back, noting for the watchdog that the unit
    // stopped answering when it went unanswered.
    template <typename T>
    unit::Result<T> Heard(unit::Result<T> result) {
        if (result.noAnswer()) {
            noResponse = true;
        }
        return result;
    }

    void ReadFirmwareRevisions();
    // Enables what the password (or the role) opens.
    void OpenSettings();
    void Record(const std::string& change);
    void ReadLampCompatibility();
    void ReadPlcMode();
    void CheckPassword();
    void OnPlcRadio(int selection);
    void OnLampRadio(int selection);
    void SetPlcMode();
    void SetLampCompatibility();
    void OnWatchdog();
    void CloseWindow();
    void ChangePassword();
    void OnPasswordTextChanged();

    // The radio groups to and from the two selections.
    void ShowSelections();
    void TakeSelections();
    void SetPasswordFieldState(std::uint8_t state);

    std::int32_t plcModeSelection = -1;     // 0 pulsed, 1 level, -1 none
    std::int32_t unitPlcMode = -1;          // as last read with "GPM"; -1 unknown
    std::int32_t lampCompatSelection = -1;  // 0 standard, 1 surface cure, -1 none
    std::int32_t unitLampCompat = -1;       // as last read with "GLT"; -1 unknown
    std::int32_t lampTypeValue = 0;         // low byte of the last "GLT" reply
    std::uint8_t passwordFieldState = 0;    // 0 normal, 1 typed into, 2 rejected
    bool noResponse = false;                // an exchange went unanswered
    // The unit took a new lamp compatibility; the operator is still to be
    // told to reset it.
    bool resetNeeded = false;
    bool damagedEntryTold_ = false;  // the damaged stored password, told once a window

    unit::Unit& unit_;
    ui::Settings& settings_;
    secrets::PasswordStore passwords_;
    journal::Recorder* journal_ = nullptr;
    bool initialized_ = false;
    std::string openedBy_;  // who the role opened the window for; empty: the password does
};

// Runs the window modally over owner; false when it closed because the unit
// stopped answering.
// openedBy: at a station, who signed in with the role that opens it.
bool RunAdministratorWindow(QWidget* owner, unit::Unit& unit, ui::Settings& settings,
                            journal::Recorder* journal = nullptr,
                            const std::string& openedBy = {});

}  // namespace haldra::admin
