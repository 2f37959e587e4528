// Dialog 131, the Rampline window, as data.
#pragma once

#include "platform/ui/dialog_template.h"

namespace haldra::profiles {

const ui::DialogTemplate& RamplineDialogTemplate();

}  // namespace haldra::profiles
