/*
 * The administrator dialog reads the unit's firmware revisions, lamp compatibility and PLC trigger
 * mode when it opens, and keeps the settings controls disabled until the numeric administrator
 * password matches or a role opened the window. plcModeSelection and lampCompatSelection hold the
 * chosen radio, with -1 meaning unknown; unitPlcMode and unitLampCompat hold what the unit last
 * reported, and each Set button is enabled only when the two differ. Each change that succeeds is
 * written to the journal through Record. A watchdog timer ends the dialog with kNoResponseEndCode
 * once noResponse is set, and RunAdministratorWindow reports that case as false.
 */
#include "admin/administrator_window.h"

#include <string>
#include <utility>

#include "admin/change_password_dialog.h"
#include "link/number_text.h"
#include "platform/ui/edit_state.h"
#include "platform/ui/message_box.h"
#include "platform/ui/station_config.h"

namespace haldra::admin {

namespace {

using ui::ControlKind;

constexpr int kStandardBit = 0x80;  // bit 7 of the "GLT" code: standard lamp compatibility

// Controls with id -1 are static labels that no handler addresses. Change Password starts disabled
// and is enabled only by OpenSettings.
ui::DialogTemplate AdministratorTemplate() {
    ui::DialogTemplate d;
    d.caption = "Administrator";
    d.width = 184;
    d.height = 217;
    d.controls = {
        {-1, ControlKind::Static, "Enter &Password:", 10, 10, 58, 8, ui::StyleNone, "", ""},
        {id::Password, ControlKind::Edit, "", 70, 8, 62, 14,
         ui::Border | ui::AutoHScroll | ui::Password, "", ""},
        {id::CheckPassword, ControlKind::PushButton, "O&K", 138, 8, 36, 14, ui::StyleNone, "", ""},
        {id::ChangePassword, ControlKind::PushButton, "&Change Password\u2026", 70, 26, 104, 14,
         ui::Disabled, "", ""},
        {-1, ControlKind::Static, "Software Revision:", 10, 48, 80, 8, ui::StyleNone, "", ""},
        {-1, ControlKind::Static, "Intergrated Board", 16, 62, 70, 8, ui::StyleNone, "", ""},
        {id::BoardRevision, ControlKind::Edit, "", 90, 60, 40, 14,
         ui::Border | ui::AutoHScroll | ui::ReadOnly, "", ""},
        {-1, ControlKind::Static, "I/O Board ", 16, 80, 70, 8, ui::StyleNone, "", ""},
        {id::IoRevision, ControlKind::Edit, "", 90, 78, 40, 14,
         ui::Border | ui::AutoHScroll | ui::ReadOnly, "", ""},
        {id::GetRevisions, ControlKind::PushButton, "&GetSW", 138, 69, 36, 14, ui::StyleNone, "",
         ""},
        {-1, ControlKind::Static, "PLC Shutter Trigger Mode Select", 10, 102, 164, 8, ui::StyleNone,
         "", ""},
        {id::PlcPulsed, ControlKind::RadioButton, "P&ulsed Start/Stop", 16, 114, 110, 10, ui::Group,
         "", ""},
        {id::PlcLevel, ControlKind::RadioButton, "&Level Start/Stop", 16, 128, 110, 10,
         ui::StyleNone, "", ""},
        {id::SetPlcMode, ControlKind::PushButton, "Set", 138, 119, 36, 14, ui::StyleNone,
         "Set PLC trigger mode", ""},
        {-1, ControlKind::Static, "Lamp Compatibility", 10, 148, 164, 8, ui::Group, "", ""},
        {id::LampStandard, ControlKind::RadioButton, "&Standard", 16, 160, 110, 10, ui::Group, "",
         ""},
        {id::LampSurfaceCure, ControlKind::RadioButton, "Sur&face Cure", 16, 174, 110, 10,
         ui::StyleNone, "", ""},
        {id::SetLampCompatibility, ControlKind::PushButton, "Set", 138, 165, 36, 14, ui::StyleNone,
         "Set lamp compatibility", ""},
        {id::CloseWindow, ControlKind::PushButton, "Close &Window", 62, 196, 60, 14, ui::StyleNone,
         "", ""},
    };
    return d;
}

// The lamp family the unit's driver knows a lamp type letter by.
int FamilyCode(int letter) {
    // Any letter not listed gives 0, so the word built from it has a zero high byte.
    switch (letter) {
        case 'B':
        case 'C':
        case 'D':
            return 'n';
        case 'G':
            return 'G';
        case 'H':
            return 'R';
        case 'J':
            return 'L';
        default:
            return 0;
    }
}

}  // namespace

// Only the low byte of lampTypeValue counts, and the standard bit is masked off before the family
// lookup so it cannot change the letter. Example: lampTypeValue 0x47 ('G') with selection 0 gives
// compatibility 0x47|0x80 = 0xC7 and family 'G' = 0x47, so the word is 0x47*256 + 0xC7 = 0x47C7.
// With selection 1 it is 0x4747.
int LampCompatibilityWord(int lampTypeValue, int lampCompatSelection) {
    const int lowByte = lampTypeValue & 0xFF;
    const int compatibility =
        lampCompatSelection == 0 ? (lowByte | kStandardBit) : (lowByte & ~kStandardBit);
    return FamilyCode(lowByte & 0x7F) * 256 + compatibility;
}

AdministratorWindow::AdministratorWindow(unit::Unit& unit, ui::Settings& settings, QWidget* parent)
    : ui::DialogWindow(AdministratorTemplate(), nullptr, parent),
      unit_(unit),
      settings_(settings),
      passwords_(settings) {
    // Names are the captions a voice-control user sees; what a control is
    // for is its description.
    for (const auto& [control, purpose] : {
             std::pair{id::CheckPassword, "Check the administrator password"},
             std::pair{id::ChangePassword, "Change the administrator or Rampline table password"},
             std::pair{id::BoardRevision, "Software revision of the integrated board"},
             std::pair{id::IoRevision, "Software revision of the I/O board"},
             std::pair{id::GetRevisions, "Read the software revisions again"},
             std::pair{id::PlcPulsed, "PLC shutter trigger mode"},
             std::pair{id::PlcLevel, "PLC shutter trigger mode"},
             std::pair{id::LampStandard, "Lamp compatibility"},
             std::pair{id::LampSurfaceCure, "Lamp compatibility"},
         }) {
        SetItemDescription(control, purpose);
    }
    BuildMessageMap();
}

// Radio clicks pass 0 or 1, the same values the selection fields use. The watchdog timer's ticks
// arrive through this same map.
void AdministratorWindow::BuildMessageMap() {
    using ui::Notification;
    SetMessageMap({
        {id::CheckPassword, Notification::Clicked, [this] { CheckPassword(); }},
        {id::GetRevisions, Notification::Clicked, [this] { ReadFirmwareRevisions(); }},
        {id::PlcPulsed, Notification::Clicked, [this] { OnPlcRadio(0); }},
        {id::PlcLevel, Notification::Clicked, [this] { OnPlcRadio(1); }},
        {id::LampStandard, Notification::Clicked, [this] { OnLampRadio(0); }},
        {id::LampSurfaceCure, Notification::Clicked, [this] { OnLampRadio(1); }},
        {id::SetPlcMode, Notification::Clicked, [this] { SetPlcMode(); }},
        {id::SetLampCompatibility, Notification::Clicked, [this] { SetLampCompatibility(); }},
        {id::CloseWindow, Notification::Clicked, [this] { CloseWindow(); }},
        {id::ChangePassword, Notification::Clicked, [this] { ChangePassword(); }},
        {id::Password, Notification::TextChanged, [this] { OnPasswordTextChanged(); }},
        {kWatchdogTimer, Notification::Timer, [this] { OnWatchdog(); }},
    });
}

void AdministratorWindow::OnInitDialog() {
    Initialize();
}

// initialized_ keeps a second OnInitDialog from reading the unit again or restarting the timer.
// The reads come before ShowSelections so the radios show the unit's values, and the settings
// controls stay off until a password or a role opens them.
void AdministratorWindow::Initialize() {
    if (initialized_) {
        return;
    }
    initialized_ = true;
    SetPasswordFieldState(0);
    ReadFirmwareRevisions();
    ReadLampCompatibility();
    ReadPlcMode();
    EnableItem(id::CheckPassword, true);
    for (const int control : {id::PlcPulsed, id::PlcLevel, id::LampStandard, id::LampSurfaceCure,
                              id::SetPlcMode, id::SetLampCompatibility}) {
        EnableItem(control, false);
    }
    ShowSelections();
    SetTimer(kWatchdogTimer, kWatchdogIntervalMs);
    // openedBy_ is set by OpenForRole before DoModal. OpenSettings enables Change Password, so the
    // password controls must be disabled after it and not before.
    if (!openedBy_.empty()) {
        OpenSettings();
        // The role stands in for the numeric passwords, which the station
        // neither asks nor keeps.
        const std::string why = "Not needed: " + openedBy_ + " signed in with a role that opens "
                                "these settings";
        for (const int control : {id::Password, id::CheckPassword, id::ChangePassword}) {
            EnableItem(control, false);
            SetItemDescription(control, why);
        }
    }
}

// Both Set buttons are enabled here whatever the unit reported; the next radio click narrows that
// again through OnPlcRadio or OnLampRadio.
void AdministratorWindow::OpenSettings() {
    EnableItem(id::CheckPassword, false);
    for (const int control : {id::PlcPulsed, id::PlcLevel, id::LampStandard, id::LampSurfaceCure,
                              id::SetPlcMode, id::SetLampCompatibility, id::ChangePassword}) {
        EnableItem(control, true);
    }
    SetPasswordFieldState(0);
    // On to what was opened: the PLC mode first.
    SetFocusTo(plcModeSelection == 1 ? id::PlcLevel : id::PlcPulsed);
}

// A revision that was not heard leaves its field's text as it was and goes to the journal as an
// empty optional.
void AdministratorWindow::ReadFirmwareRevisions() {
    std::optional<std::int32_t> board;
    std::optional<std::int32_t> io;
    if (const auto revision = Heard(unit_.BoardRevision())) {
        board = *revision;
        SetItemText(id::BoardRevision, link::FormatRevision(*board));
    }
    if (const auto revision = Heard(unit_.IoRevision())) {
        io = *revision;
        SetItemText(id::IoRevision, link::FormatRevision(*io));
    }
    if (journal_) {
        journal_->FirmwareRead(board, io);
    }
}

void AdministratorWindow::Record(const std::string& change) {
    if (journal_) {
        journal_->AdminChanged(change);
    }
}

// Bit 7 set means standard (selection 0) and clear means surface cure (1). No answer gives -1, so
// neither radio is checked. Any other failure keeps the previous selection, which is then copied
// into unitLampCompat like the rest.
void AdministratorWindow::ReadLampCompatibility() {
    const auto read = Heard(unit_.LampCompatibility());
    if (read) {
        const int code = *read;
        lampTypeValue = code & 0xFF;
        lampCompatSelection = (code & kStandardBit) != 0 ? 0 : 1;
        // resetNeeded is set only by a successful SetLampCompatibility, so the reset notice
        // appears on the read-back after a change and not when the window opens.
        if (resetNeeded) {
            resetNeeded = false;
            MessageBox("Please exit GUI and reset unit!", "Information", ui::Icon::None);
        }
    } else if (read.noAnswer()) {
        lampCompatSelection = -1;
    }
    unitLampCompat = lampCompatSelection;
}

// Any nonzero mode counts as level (1). An Error refusal counts as pulsed, no answer as -1, and
// any other refusal keeps the previous selection.
void AdministratorWindow::ReadPlcMode() {
    const auto mode = Heard(unit_.PlcMode());
    if (mode) {
        plcModeSelection = *mode != 0 ? 1 : 0;
    } else if (mode.RefusedWith(unit::Refusal::Error)) {
        // A unit without the PLC function works pulsed.
        plcModeSelection = 0;
    } else if (mode.noAnswer()) {
        plcModeSelection = -1;
    }
    unitPlcMode = plcModeSelection;
}

// Text that does not scan as an integer counts as a mismatch without passwords_ being asked. After
// any failure the field is emptied, set to state 2 and focused again.
void AdministratorWindow::CheckPassword() {
    const auto typed = link::ScanInteger(GetItemText(id::Password));
    const auto check = typed ? passwords_.Check(secrets::Password::Administrator, *typed)
                             : secrets::PasswordCheck::Mismatch;
    if (check == secrets::PasswordCheck::Match) {
        OpenSettings();
        return;
    }
    // Once told why, the operator needs no second explanation per attempt.
    if (check == secrets::PasswordCheck::Damaged && !damagedEntryTold_) {
        damagedEntryTold_ = true;
        MessageBox(passwords_.DamagedEntryText(secrets::Password::Administrator), "Error",
                   ui::Icon::Error);
    } else {
        MessageBox("Password Incorrect", "Error", ui::Icon::Error);
    }
    // Retyping starts afresh: what was wrong is not kept to be added to.
    SetItemText(id::Password, "");
    SetPasswordFieldState(2);
    SetFocusTo(id::Password);
}

// A "Set" is offered only when the unit's value is known and differs from
// the one selected.
void AdministratorWindow::OnPlcRadio(int selection) {
    plcModeSelection = selection;
    // Example: the unit reports pulsed (0). Clicking Level enables Set, and clicking Pulsed again
    // disables it. While unitPlcMode is -1, Set stays off.
    EnableItem(id::SetPlcMode, unitPlcMode != -1 && unitPlcMode != selection);
}

void AdministratorWindow::OnLampRadio(int selection) {
    lampCompatSelection = selection;
    EnableItem(id::SetLampCompatibility, unitLampCompat != -1 && unitLampCompat != selection);
}

// TakeSelections reads the radios themselves rather than the fields. After success the mode is
// read back, so the radios show what the unit now reports. A failure other than Error leaves the
// button as it was.
void AdministratorWindow::SetPlcMode() {
    TakeSelections();
    if (plcModeSelection != 0 && plcModeSelection != 1) {
        return;
    }
    const auto set = Heard(unit_.SetPlcMode(plcModeSelection));
    if (set.RefusedWith(unit::Refusal::Error)) {
        MessageBox("Functionality available in Haldra-Pro only", "Information",
                   ui::Icon::Information);
        EnableItem(id::SetPlcMode, false);
    } else if (set) {
        Record(plcModeSelection == 0 ? "PLC trigger mode set to pulsed"
                                     : "PLC trigger mode set to level");
        ReadPlcMode();
        ShowSelections();
        EnableItem(id::SetPlcMode, false);
    }
}

// After success, unitLampCompat is updated and resetNeeded is raised before the read-back, which
// then shows the reset notice. A refusal re-enables Set for another try; no answer leaves it as it
// was.
void AdministratorWindow::SetLampCompatibility() {
    TakeSelections();
    // Neither radio is selected only when "GLT" went unanswered: sending
    // would overwrite the unit's lamp code with a guess.
    if (lampCompatSelection != 0 && lampCompatSelection != 1) {
        return;
    }
    const int word = LampCompatibilityWord(lampTypeValue, lampCompatSelection);
    const auto set = Heard(unit_.SetLampCompatibility(word));
    if (set) {
        Record(lampCompatSelection == 0 ? "lamp compatibility set to standard"
                                        : "lamp compatibility set to surface cure");
        unitLampCompat = lampCompatSelection;
        resetNeeded = true;
        ReadLampCompatibility();
        ShowSelections();
        EnableItem(id::SetLampCompatibility, false);
    } else if (!set.noAnswer()) {
        EnableItem(id::SetLampCompatibility, true);
    }
}

// The timer is killed before the box opens, so no later tick can raise a second box while this one
// waits.
void AdministratorWindow::OnWatchdog() {
    // A box already up is answered first: one box at a time.
    if (!noResponse || ui::MessageBoxOpen()) {
        return;
    }
    KillTimer(kWatchdogTimer);
    MessageBox("No response from unit. Administrator window will be closed", "Action",
               ui::Icon::Error);
    EndDialog(kNoResponseEndCode);
}

void AdministratorWindow::CloseWindow() {
    KillTimer(kWatchdogTimer);
    EndDialog(ui::IdCancel);
}

// Escape does nothing. Every other way of closing asks first, while Close Window ends the dialog
// without asking.
void AdministratorWindow::OnCancel(ui::CloseReason reason) {
    if (reason == ui::CloseReason::EscapeKey) {
        return;
    }
    if (MessageBox("Are you sure you want to exit?", "Action", ui::Icon::Warning,
                   ui::Buttons::YesNo) == ui::IdYes) {
        EndDialog(ui::IdCancel);
    }
}

// Any password whose hash key the station's settings set is greyed out and described as such. When
// the administrator choice is off, the Rampline table is selected in its place.
void AdministratorWindow::ChangePassword() {
    ChangePasswordDialog dialog(passwords_, this);
    // A password the station's file holds is changed there, by whoever
    // keeps the station, for every user at once.
    const std::pair<int, const char*> choices[] = {
        {change_id::Administrator, secrets::kAdministratorHashKey},
        {change_id::RamplineTable, secrets::kRamplineHashKey},
    };
    for (const auto& [radio, key] : choices) {
        if (settings_.SetByStation(secrets::kSecuritySection, key)) {
            dialog.EnableItem(radio, false);
            dialog.SetItemDescription(radio, ui::SetByStationDescription());
        }
    }
    if (!dialog.IsItemEnabled(change_id::Administrator)) {
        dialog.CheckItem(change_id::Administrator, false);
        dialog.CheckItem(change_id::RamplineTable, true);
    }
    if (dialog.DoModal() == ui::IdOk) {
        // Which password, never what it was or became.
        Record(dialog.changedAdministrator() ? "administrator password changed"
                                             : "Rampline table password changed");
    }
}

// Only the password field maps Enter to a button; Enter in any other control triggers none.
std::optional<int> AdministratorWindow::ButtonForEnter(int control) const {
    // Enter in the password field is its OK; with nothing typed, nothing.
    if (control == id::Password) {
        return GetItemText(id::Password).empty() ? std::nullopt
                                                 : std::optional<int>(id::CheckPassword);
    }
    return std::nullopt;
}

// Only focused typing moves the field to state 1, so text that code sets while focus is elsewhere
// leaves the state alone.
void AdministratorWindow::OnPasswordTextChanged() {
    if (ItemHasFocus(id::Password)) {
        SetPasswordFieldState(1);
    }
}

void AdministratorWindow::ShowSelections() {
    CheckItem(id::PlcPulsed, plcModeSelection == 0);
    CheckItem(id::PlcLevel, plcModeSelection == 1);
    CheckItem(id::LampStandard, lampCompatSelection == 0);
    CheckItem(id::LampSurfaceCure, lampCompatSelection == 1);
}

// A pair with neither radio checked gives -1, which both Set handlers refuse to send.
void AdministratorWindow::TakeSelections() {
    plcModeSelection = IsItemChecked(id::PlcPulsed) ? 0 : IsItemChecked(id::PlcLevel) ? 1 : -1;
    lampCompatSelection = IsItemChecked(id::LampStandard)      ? 0
                          : IsItemChecked(id::LampSurfaceCure) ? 1
                                                               : -1;
}

// The number is cast straight to ui::EditState. This window uses 0 after opening or reset, 1 while
// typing and 2 after a wrong password.
void AdministratorWindow::SetPasswordFieldState(std::uint8_t state) {
    passwordFieldState = state;
    ui::ShowEditState(*this, id::Password, static_cast<ui::EditState>(state));
}

// The journal and the role are handed over before DoModal because Initialize reads openedBy_
// during OnInitDialog. The result is false only when the watchdog closed the window.
bool RunAdministratorWindow(QWidget* owner, unit::Unit& unit, ui::Settings& settings,
                            journal::Recorder* journal, const std::string& openedBy) {
    AdministratorWindow window(unit, settings, owner);
    window.RecordTo(journal);
    window.OpenForRole(openedBy);
    return window.DoModal() != kNoResponseEndCode;
}

}  // namespace haldra::admin
