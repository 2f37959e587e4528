// The main window's layout (dialog 102) and its menu (menu 129).
#pragma once

#include "platform/ui/dialog_template.h"

namespace haldra::app {

const ui::DialogTemplate& MainDialogTemplate();
const ui::MenuTemplate& MainMenuTemplate();

}  // namespace haldra::app
