// The main window's layout (dialog 102) and its menu (menu 129).
#pragma once

#include <string>

#include "platform/ui/dialog_template.h"

namespace haldra::app {

const ui::DialogTemplate& MainDialogTemplate();
const ui::MenuTemplate& MainMenuTemplate();

// The status line below the controls, which tells the connection in words.
inline constexpr int kConnectionStatusLine = 1199;
// The line below it, which tells where the journal is written or why not.
inline constexpr int kJournalStatusLine = 1200;
// Only with a journal server: whether it takes the rows, or how many wait.
inline constexpr int kJournalServerStatusLine = 1201;

// What an indicator's light means, as its accessible name: "Lamp: warming
// up", "Shutter: open", "Alarm Off: not lit". Empty for other controls.
std::string IndicatorName(int controlId, int colour, int mode);

}  // namespace haldra::app
