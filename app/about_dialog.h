// The About box (dialog 100).
#pragma once

#include "platform/ui/dialog_window.h"

namespace haldra::app {

class AboutDialog : public ui::DialogWindow {
  public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace haldra::app
