// The About box (dialog 100).
#pragma once

#include "platform/ui/dialog_window.h"

namespace haldra::app {

class CAboutDlg : public ui::DialogWindow {
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace haldra::app
