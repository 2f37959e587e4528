/*
 * Builds the Rampline window's dialog template as data, once. The left group holds the table
 * header, the intensity radio buttons, one line per step (a step number, three value cells and a
 * lamp), the cycle and password fields, and the table buttons. The right group holds the graph and
 * the run buttons. The template is made in a function-local static, which also registers the lamp
 * and graph control classes before any dialog is built from it. Value cells, the cycle fields,
 * Save, Continue and Stop start disabled; the window's control rule enables them later.
 */
#include "profiles/rampline_template.h"

#include "platform/ui/led.h"
#include "profiles/rampline_ids.h"
#include "profiles/run_graph_widget.h"

namespace haldra::profiles {

namespace {

using ui::ControlKind;
using ui::ControlSpec;

// Each edit field gets a border and scrolls horizontally when its text is wider than the cell.
constexpr unsigned kEdit = ui::Border | ui::AutoHScroll;

// The table's geometry, in dialog units.
constexpr int kRowTop = 50;
// The pitch is 2 units taller than a cell, which leaves a gap between rows. Row r starts at 50 +
// 14r, so row 3 starts at 92.
constexpr int kRowPitch = 14;
constexpr int kCellHeight = 12;
constexpr int kStepNumberX = 18;
constexpr int kExposureX = 52;
constexpr int kDwellX = 98;
constexpr int kIntensityX = 144;
constexpr int kLedX = 200;
constexpr int kTableButtonX = 224;
// The run group starts to the right of the table group, which ends at 7 + 278 = 285.
constexpr int kRunLeft = 292;

ControlSpec Static(const char* caption, int x, int y, int w, int h) {
    // ID -1 gives the label no control ID, so no code can address it.
    return {-1, ControlKind::Static, caption, x, y, w, h, ui::StyleNone, "", ""};
}
ControlSpec Button(int control, const char* caption, int x, int y, int w, int h,
                   unsigned style = ui::StyleNone) {
    return {control, ControlKind::PushButton, caption, x, y, w, h, style, "", ""};
}
// Without a name a field is named by the static before it.
ControlSpec Edit(int control, int x, int y, int w, const std::string& name,
                 unsigned style = ui::StyleNone) {
    // Every edit has the cell height, and its extra style is added on top of the border and scroll
    // style.
    return {control, ControlKind::Edit, "", x, y, w, kCellHeight, kEdit | style, name, ""};
}
ControlSpec Radio(int control, const char* caption, int x, int y, unsigned style) {
    // Radio buttons all take a fixed 76 by 10 size.
    return {control, ControlKind::RadioButton, caption, x, y, 76, 10, style, "", ""};
}

std::vector<ControlSpec> Controls() {
    std::vector<ControlSpec> controls = {
        {id::TableGroup, ControlKind::GroupBox, "Rampline Table", 7, 7, 278, 226, ui::SunkenEdge,
         "", ""},
        Static("Number", kStepNumberX - 4, 22, 38, 8),
        Static("of Steps", kStepNumberX - 4, 31, 38, 8),
        Static("Exposure", kExposureX, 22, 42, 8),
        Static("Time(S)", kExposureX, 31, 42, 8),
        Static("Dwell", kDwellX, 22, 42, 8),
        Static("Time(S)", kDwellX, 31, 42, 8),
        Static("Intensity", kIntensityX, 16, 50, 8),
        Radio(id::LevelRadio, "&Level (%)", kIntensityX, 25, ui::Group),
        Radio(id::IrradianceRadio, "&Irradiance (W/cm²)", kIntensityX, 36, ui::StyleNone),
        Radio(id::PowerRadio, "Pow&er (W)", kIntensityX, 36, ui::Hidden | ui::Disabled),
    };
    for (int row = 0; row < kMaxSteps; ++row) {
        const int y = kRowTop + row * kRowPitch;
        const std::string step = "Step " + std::to_string(row + 1);
        // The step number cell is read-only and carries the Group style.
        controls.push_back(Edit(id::StepNumber(row), kStepNumberX, y, 26, step + " number",
                                ui::ReadOnly | ui::Group));
        controls.push_back(
            Edit(id::Exposure(row), kExposureX, y, 40, step + " exposure time (s)", ui::Disabled));
        controls.push_back(
            Edit(id::Dwell(row), kDwellX, y, 40, step + " dwell time (s)", ui::Disabled));
        controls.push_back(
            Edit(id::Intensity(row), kIntensityX, y, 50, step + " intensity", ui::Disabled));
        // Each lamp is a custom "Led" control. Its accessible name starts as "not running" and is
        // replaced when the step's lamp changes.
        controls.push_back({id::StepLed(row), ControlKind::Custom, "", kLedX, y + 1, 11, 9,
                            ui::BlackFrame, step + ": not running", "Led"});
    }
    // The cycle and password rows start 4 units below the last table row. Ten rows, for example,
    // give 50 + 140 + 4 = 194.
    const int below = kRowTop + kMaxSteps * kRowPitch + 4;
    const std::vector<ControlSpec> rest = {
        Static("Rampline C&ycle", 14, below + 2, 56, 8),
        Edit(id::CycleCount, 72, below, 40, "", ui::Disabled),
        Static("Cycle Le&ft", 122, below + 2, 40, 8),
        Edit(id::CyclesLeft, 164, below, 40, "", ui::Disabled),
        Static("Enable &Password", 14, below + 20, 56, 8),
        Edit(id::Password, 72, below + 18, 40, "", ui::Password),
        Button(id::Unlock, "O&K", 122, below + 17, 40, 14),
        Button(id::ClearAll, "Clear &All", kTableButtonX, kRowTop, 54, 14),
        Button(id::Open, "&Open", kTableButtonX, kRowTop + 20, 54, 14),
        Button(id::Save, "Sa&ve", kTableButtonX, kRowTop + 40, 54, 14, ui::Disabled),
        Button(id::Download, "&Download", kTableButtonX, kRowTop + 70, 54, 14),
        Button(id::ClearRampline, "Clear &Rampline", kTableButtonX, kRowTop + 90, 54, 14),
        Button(id::SaveProfileHidden, "Save Profile", kTableButtonX, kRowTop + 110, 54, 14,
               ui::Hidden),
        {id::RunGroup, ControlKind::GroupBox, "Run Rampline", kRunLeft, 7, 278, 226, ui::SunkenEdge,
         "", ""},
        {id::Graph, ControlKind::Custom, "", kRunLeft + 8, 20, 262, 180, ui::StyleNone, "Run graph",
         "RunGraphWidget"},
        Button(id::Start, "&Start", kRunLeft + 8, 208, 50, 16),
        Button(id::Continue, "&Continue", kRunLeft + 64, 208, 50, 16, ui::Disabled),
        Button(id::Stop, "S&top", kRunLeft + 120, 208, 50, 16, ui::Disabled),
        Button(id::RunHidden, "Run", kRunLeft + 176, 208, 50, 16, ui::Hidden),
        Button(id::CancelHidden, "Cancel Btn", kRunLeft + 176, 208, 50, 16, ui::Hidden),
        Button(id::CloseWindow, "Close &Window", kRunLeft + 212, 208, 58, 16),
    };
    // The remaining controls are appended after the table rows, so the rows come first in the
    // control order.
    controls.insert(controls.end(), rest.begin(), rest.end());
    return controls;
}

}  // namespace

const ui::DialogTemplate& RamplineDialogTemplate() {
    // The lambda runs once, on the first call. Later calls return the same template without
    // registering the classes again.
    static const ui::DialogTemplate dialog = [] {
        ui::RegisterLedControlClass();
        RunGraphWidget::RegisterControlClass();
        ui::DialogTemplate result;
        result.caption = "Rampline";
        // At the usual font it fits a 1024 by 768 screen; it may be enlarged.
        result.width = 577;
        result.height = 240;
        result.controls = Controls();
        return result;
    }();
    return dialog;
}

}  // namespace haldra::profiles
