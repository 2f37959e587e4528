/*
 * Builds the About box from a fixed template: the program icon, its name, the version compiled in
 * through HALDRA_VERSION, and an OK default button. The base dialog window closes it on OK.
 */
#include "app/about_dialog.h"

#include "platform/ui/led.h"

namespace haldra::app {

namespace {
ui::DialogTemplate AboutTemplate() {
    ui::DialogTemplate d;
    d.caption = "About";
    d.width = 209;
    d.height = 82;
    d.controls = {
        {-1, ui::ControlKind::Icon, ui::kIconResource256, 14, 14, 21, 20, ui::StyleNone,
         "Haldra Control Panel icon", ""},
        {-1, ui::ControlKind::Static, "Haldra Control Panel", 41, 17, 90, 8, ui::StyleNone, "", ""},
        {-1, ui::ControlKind::Static, "Version " HALDRA_VERSION, 137, 17, 50, 8, ui::StyleNone, "", ""},
        {ui::IdOk, ui::ControlKind::PushButton, "OK", 77, 60, 50, 14, ui::DefaultButton, "", ""},
    };
    return d;
}
}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : ui::DialogWindow(AboutTemplate(), nullptr, parent) {}

}  // namespace haldra::app
